// SPU and audio views: the SPU's registers, voices, sound RAM and event
// ring, the audio trace between the SPU and the host (taps, counters,
// events, WAV dumps of a tap) and the host output bridge.
//
// Everything runs on the main thread with the SPU and the trace; only the
// bridge figures come from the audio callback's side and are a momentary
// view. These replies say "err" for their own failures, as clients of
// the audio views expect. audio_wav writes inside the diagnostics folder
// (the server's rule, see debug_server_protocol.cpp), beside the target,
// and renames, so a failed dump leaves an existing file whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "frame/host_audio_out.h"
#include "machine/psx_irq.h"
#include "media/audio_trace.h"
#include "media/spu.h"

namespace {

// Masks that keep a value within the six or five hex digits its format shows, since %06X and %05X
// set only a minimum width. kM24 leaves one bit for each of the 24 voices.
constexpr uint32_t kM24 = 0xFFFFFF, kM20 = 0xFFFFF;

// Works on the 64-bit request value, so the callers narrow to uint32_t only after the range is
// certain. A count of -5 becomes 1 instead of a huge unsigned number.
long long clamp_ll(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

void send_alloc_err(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id); }

// The kind is the index into the table, so the order of the names matters, and the bound of 6 must
// grow with the table. Kind 0 and anything past the end both read "?".
const char* spu_kind_name(uint8_t kind)
{
    static const char* const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind < 6 ? names[kind] : "?";
}

// The same scheme with eleven names: kind 10 is "SINK_DROP", and 11 or more gives "?".
const char* audio_kind_name(uint16_t kind)
{
    static const char* const names[] = {"?",      "REG",     "RENDER",  "SKIP", "UNDERRUN", "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA",     "XA_ZERO", "SINK_DROP"};
    return kind < 11 ? names[kind] : "?";
}

}  // namespace

extern "C" {

// Joins three sources in one reply: the debug info, the global register state and the g_spu_
// counters, which are read directly. It takes no parameters.
void cmd_spu_status(int id, const char*)
{
    // Both structures start zeroed, so a field that its call does not fill prints as 0 instead of
    // stack contents.
    SpuDebugInfo d{};
    SpuGlobalState g{};
    spu_debug_info(&d);
    spu_get_global_state(&g);
    // The arguments must follow the order of the keys exactly. The 64-bit counters are cast
    // because %llu needs unsigned long long, which uint64_t is not on every platform.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"render_blocks\":%llu,"
        "\"sample_queries\":%llu,\"sample_checks\":%llu,\"sample_pumps\":%llu,\"last_peak\":%d,\"peak\":%d,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, d.ctrl & 0xFFFF, d.active_mask & kM24, d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count,
        (unsigned long long)d.render_frames, (unsigned long long)d.nonzero_frames,
        (unsigned long long)g_spu_render_blocks, (unsigned long long)g_spu_sample_deadline_queries,
        (unsigned long long)g_spu_sample_service_checks, (unsigned long long)g_spu_sample_service_pumps, d.last_peak,
        d.peak, d.cd_frames, (unsigned long long)d.cd_push_frames, (unsigned long long)d.cd_overflow_frames,
        (unsigned long long)d.cd_underflow_frames, g.pmon & kM24, g.non & kM24, g.eon & kM24, g.endx & kM24,
        (unsigned)g.irq_flag, g.irq_addr & kM20, (unsigned)g.reverb_on, g.reverb_mbase & kM20, g.reverb_cur & kM20,
        g.capture_pos & 0xFFF, (unsigned)g.noise_lfsr, g.sweep_l_mask & kM24, g.sweep_r_mask & kM24, g.sweep_main);
}

void cmd_spu_voices(int id, const char*)
{
    // One fixed buffer for the whole reply: the number of voices is constant, and 16384 bytes
    // leave about 680 for each of the 24 rows, the opening included.
    const size_t cap = 16384;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        send_alloc_err(id);
        return;
    }
    SpuGlobalState g{};
    spu_get_global_state(&g);
    DebugReplyBuf b{out, cap, 0};
    debug_reply_put(b,
                    "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                    "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
                    "\"noise_lfsr\":\"0x%04X\",\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                    id, (unsigned)g.ctrl, (unsigned)g.main_vol_l, (unsigned)g.main_vol_r, g.kon_latch & kM24,
                    g.koff_latch & kM24, g.pmon & kM24, g.non & kM24, g.eon & kM24, (unsigned)g.noise_lfsr,
                    g.endx & kM24, g.active_mask & kM24);
    for (int v = 0; v < 24; ++v) {
        // Cleared on every turn, so no value of the previous voice can carry over into this row.
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        // The start and loop registers count in units of 8 bytes and are multiplied to give byte
        // addresses like the ones in cur_addr: 0x0200 prints as 0x01000, and the highest 16-bit
        // value, 0xFFFF, as 0x7FFF8, still five digits. The leading %s is empty for voice 0 and a
        // comma for the others.
        debug_reply_put(b,
                        "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                        "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                        "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                        "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                        v ? "," : "", v, s.active, (unsigned)s.vol_ctrl_l, (unsigned)s.vol_ctrl_r, (unsigned)s.pitch,
                        (unsigned)s.start_lo * 8, (unsigned)s.loop_lo * 8, (unsigned)s.adsr_lo, (unsigned)s.adsr_hi,
                        s.cur_addr, s.repeat_addr, (unsigned)s.last_flags, (int)s.sample_idx, (unsigned)s.phase,
                        (unsigned)s.env_level, (int)s.adsr_phase, (int)s.vol_cur_l, (int)s.vol_cur_r);
    }
    debug_reply_put(b, "]}");
    debug_server_send_line(out);
    std::free(out);
}

void cmd_spu_ram(int id, const char* json)
{
    // Read as 64 bits and narrowed only at the calls below, so addresses in the upper half of the
    // 32-bit range arrive unchanged.
    const long long addr = json_get_ll(json, "addr", 0);
    // The upper limit equals the size of the bytes array below; raise the two together. A missing
    // len reads 16 bytes, and 0 or less reads one.
    const uint32_t len = (uint32_t)clamp_ll(json_get_ll(json, "len", 16), 1, 4096);
    uint8_t bytes[4096];
    // A negative address taken as unsigned lies above sound RAM: nothing.
    const uint32_t got = spu_ram_peek((uint32_t)addr, bytes, len);
    // Two characters for each byte actually read plus the terminating zero. With nothing read this
    // is still one byte, so a null result always means a failed allocation.
    char* hex = (char*)std::malloc((size_t)got * 2 + 1);
    if (!hex) {
        send_alloc_err(id);
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    // The high half of each byte comes first: 0x3C becomes '3' then 'C'.
    for (uint32_t i = 0; i < got; ++i) {
        hex[2 * i] = kHex[bytes[i] >> 4];
        hex[2 * i + 1] = kHex[bytes[i] & 15];
    }
    hex[2 * got] = 0;
    // len reports the bytes read, not the number asked for, so a client can tell that a read was
    // cut short or returned nothing. The address is echoed as its unsigned 32-bit value: -1 shows
    // as 0xFFFFFFFF, because %05X does not shorten it.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id,
                          (uint32_t)addr, got, hex);
    std::free(hex);
}

// Copies the events out first, then sizes the reply by how many came back. Both buffers are on the
// heap, as a full request takes over a megabyte of text.
void cmd_spu_events(int id, const char* json)
{
    // The clamp also bounds the allocation that follows: at most 4096 events, and 256 when the
    // client names no count.
    const uint32_t count = (uint32_t)clamp_ll(json_get_ll(json, "count", 256), 1, 4096);
    SpuEvent* ev = (SpuEvent*)std::malloc((size_t)count * sizeof(SpuEvent));
    if (!ev) {
        send_alloc_err(id);
        return;
    }
    const uint32_t n = spu_event_get(ev, count);
    // total is the ring's own figure and count the number of rows in this reply, so the two can
    // differ.
    const uint64_t total = spu_event_total();
    // 256 bytes for each row and 256 more for the opening and the closing brackets. A row takes at
    // most 211 bytes even if all its fields but seq were a full 32 bits wide; check this sum when
    // adding a key.
    const size_t cap = (size_t)n * 256 + 256;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        // The event copy already exists at this point and must be released on this path too.
        std::free(ev);
        send_alloc_err(id);
        return;
    }
    DebugReplyBuf b{out, cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                    (unsigned long long)total, n);
    for (uint32_t i = 0; i < n; ++i) {
        const SpuEvent& e = ev[i];
        debug_reply_put(b,
                        "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                        "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                        i ? "," : "", (unsigned long long)e.seq, e.frame, spu_kind_name(e.kind), (int)e.voice,
                        (unsigned)e.pitch, e.addr, (unsigned)e.adsr_lo, (unsigned)e.adsr_hi, (unsigned)e.vol_l,
                        (unsigned)e.vol_r);
    }
    debug_reply_put(b, "]}");
    // The rows are now text in out, so the copy of the events is no longer needed for the send.
    std::free(ev);
    debug_server_send_line(out);
    std::free(out);
}

void cmd_spu_events_reset(int id, const char*)
{
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Puts two views side by side: the trace's counters and taps at the top level, and the host
// bridge's figures under "out". Both have a key named underruns, the outer one from the trace and
// the inner one from the bridge.
void cmd_audio_stats(int id, const char*)
{
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    // These starting values are what the reply shows for any figure the bridge call leaves alone:
    // zero levels, the legacy mode and 44100 Hz.
    double fill_ms = 0, target_ms = 0, correction = 0;
    uint64_t underruns = 0, drops = 0;
    int legacy = 1, host_rate = 44100;
    const int active = psx_audio_out_stats(&fill_ms, &target_ms, &underruns, &drops, &correction, &legacy, &host_rate);
    char taps[1024];
    // The tap rows are built apart and then placed into the reply through one %s, which keeps the
    // loop out of the long format below.
    DebugReplyBuf t{taps, sizeof taps, 0};
    static const char* const names[] = {"spu_out", "cd_in", "host"};
    // i is the tap number in the arrays of s and for audio_trace_tap_rate, so names must keep the
    // same order.
    for (int i = 0; i < 3; ++i)
        debug_reply_put(t, "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                        i ? "," : "", names[i], (unsigned long long)s.tap_frames[i],
                        (unsigned long long)s.tap_nonzero[i], (unsigned long long)s.tap_audible[i], s.tap_peak[i],
                        audio_trace_tap_rate(i));
    // The debug_json_num results are temporaries that live until the end of this full expression,
    // so their text is valid for the length of the call. Storing such a text pointer in a variable
    // first could leave it dangling.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"taps\":[%s],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,"
        "\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
        "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%s,\"target_ms\":%s,\"underruns\":%llu,"
        "\"overflow_drops\":%llu,\"correction\":%s},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
        id, taps, (unsigned long long)s.pump_calls, (unsigned long long)s.pump_skips, (unsigned long long)s.underruns,
        s.queue_hiwater, s.queue_lowater, (unsigned long long)s.mute_events, (unsigned long long)s.unmute_events,
        (unsigned long long)s.events_total, active ? 1 : 0, legacy ? "legacy-push" : "bridge-pull", host_rate,
        debug_json_num(fill_ms, "%.1f").text, debug_json_num(target_ms, "%.1f").text, (unsigned long long)underruns,
        (unsigned long long)drops, debug_json_num(correction, "%.5f").text, spu_output_available(),
        (unsigned long long)spu_output_overflow_drops());
}

void cmd_audio_wav(int id, const char* json)
{
    char path[1024];  // past the 511 bytes a name may have, so a longer one is refused, not cut
    if (!json_get_str(json, "path", path, sizeof path)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"missing path\"}", id);
        return;
    }
    // Without these keys the dump gets tap 0 and start -1. The tap is not checked here;
    // audio_trace_dump_wav reports a bad one through a negative result.
    const int tap = json_get_int(json, "tap", 0);
    const long long start = json_get_ll(json, "start", -1);
    char count_text[32];
    uint64_t count = 0;
    // Taken as text, so the whole unsigned 64-bit range is usable, and base 0 accepts hex as well:
    // "0x100" is 256. A missing or unreadable count stays 0.
    if (json_get_str(json, "count", count_text, sizeof count_text))
        count = std::strtoull(count_text, nullptr, 0);
    // Written beside the target and renamed: a failed dump never leaves a
    // half-written file where a whole one stood.
    int64_t frames = -1;
    // An empty result means the path was refused. frames then keeps its -1, and the request ends
    // in the same error reply as a failed dump.
    const std::string full = debug_server_client_path(path);
    if (!full.empty()) {
        // Being in the target's own folder keeps the temporary on the same file system, which the
        // rename depends on.
        const std::string tmp = full + ".tmp";
        // A fresh temporary: not a FIFO or a hard link left at its name.
        std::remove(tmp.c_str());
        frames = audio_trace_dump_wav(tap, tmp.c_str(), start, count);
        // Zero frames or more counts as a finished dump, and only then is the target touched. A
        // failed rename is turned into -1, so the removal and the error reply below cover it as
        // well.
        if (frames >= 0 && std::rename(tmp.c_str(), full.c_str()) != 0)
            frames = -1;
        if (frames < 0)
            std::remove(tmp.c_str());
    }
    if (frames < 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}", id);
        return;
    }
    // frames is what this dump wrote, while tap_total is the tap's figure when the reply is made.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                          (long long)frames, audio_trace_tap_rate(tap), (unsigned long long)audio_trace_tap_total(tap));
}

// Follows the same steps as cmd_spu_events, on the audio trace's ring and with a higher limit of
// 8192 events.
void cmd_audio_events(int id, const char* json)
{
    const uint32_t count = (uint32_t)clamp_ll(json_get_ll(json, "count", 256), 1, 8192);
    AudioTraceEvent* ev = (AudioTraceEvent*)std::malloc((size_t)count * sizeof(AudioTraceEvent));
    if (!ev) {
        send_alloc_err(id);
        return;
    }
    const uint32_t n = audio_trace_events_get(ev, count);
    const uint64_t total = audio_trace_events_total();
    // A row needs at most 128 bytes: 53 of fixed text, 40 for two 64-bit numbers, 10 for the
    // frame, 9 for the longest kind name and 16 for a and b. The extra 256 hold the opening and
    // the closing brackets.
    const size_t cap = (size_t)n * 192 + 256;
    char* out = (char*)std::malloc(cap);
    if (!out) {
        // Releases the event copy before the error reply, as nothing later would.
        std::free(ev);
        send_alloc_err(id);
        return;
    }
    DebugReplyBuf b{out, cap, 0};
    debug_reply_put(b, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                    (unsigned long long)total, n);
    for (uint32_t i = 0; i < n; ++i)
        debug_reply_put(b, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                        i ? "," : "", (unsigned long long)ev[i].seq, (unsigned long long)ev[i].sample_idx, ev[i].frame,
                        audio_kind_name(ev[i].kind), ev[i].a, ev[i].b);
    debug_reply_put(b, "]}");
    std::free(ev);
    // Sent as one complete line, built beforehand, because the number of rows varies with the
    // request.
    debug_server_send_line(out);
    std::free(out);
}
}
