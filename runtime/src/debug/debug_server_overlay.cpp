// Overlay loader, event ring and RAM-region commands: the loader's status,
// candidates and recent native calls; native execution, interrupt-check
// suppression and the shadow diff switched, the shadow state and detail,
// the register log, the resume-path probe, capture and rescan forwarded to
// the loader; the execution event ring dumped, tailed and
// cleared; modified RAM page runs written to files. Client file and folder
// names follow the server's rule (confined to the diagnostics folder, see
// debug_server_protocol.cpp); files are written under a temporary name and
// renamed. Main thread.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "dynamic/autocompile.h"
#include "dynamic/autocompile_report.h"
#include "dynamic/event_ring.h"
#include "dynamic/overlay_capture.h"
#include "dynamic/overlay_diag.h"
#include "dynamic/overlay_history.h"
#include "dynamic/overlay_image_warm.h"
#include "dynamic/overlay_loader.h"
#include "dynamic/overlay_shadow.h"
#include "host/host_new_file.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "psx_hash.h"
#include "psx_memory.h"

namespace {

// A client's file (or folder) name from key, or def: the name as given in
// name, its confined full path in full; 0 (replied) when refused.
bool client_name(int id, const char* json, const char* key, const char* def, size_t cap, bool folder,
                 std::string* name, std::string* full)
{
    // Room past the longest name taken, so a longer one is refused rather
    // than cut to a different name.
    char buf[1024];
    // The result has three cases: 0 means the key is absent and the default is used, a negative
    // value means the text cannot be used and is refused, and anything above is a name from the
    // client.
    const int got = json_read_str(json, key, buf, sizeof buf);
    if (got == 0)
        std::snprintf(buf, sizeof buf, "%s", def);
    // The path is worked out only for a name within the limit. Otherwise *full keeps what the
    // caller passed, which is why the callers pass a fresh, empty string.
    if (got >= 0 && std::strlen(buf) <= cap)
        *full = folder ? debug_server_client_folder(buf) : debug_server_client_path(buf);
    // An empty path means the folder rule refused the name. The error reply is sent here, so a
    // caller that gets false must return without replying again.
    if (got < 0 || std::strlen(buf) > cap || full->empty()) {
        send_err(id, "bad path");
        return false;
    }
    *name = buf;
    return true;
}

// A hexadecimal text argument: 1 and *out when present.
bool hex_arg(const char* json, const char* key, uint32_t* out)
{
    char text[32];
    // Leaves *out as it was when the key is missing, so a caller can tell "no address given" from
    // address 0 by the result.
    if (!json_get_str(json, key, text, sizeof text))
        return false;
    *out = hex_to_u32(text);
    return true;
}

// The folders of dir below the diagnostics folder, which exists; none
// above it.
void make_dirs(const std::string& dir)
{
    // Does nothing when there is no diagnostics folder or dir does not begin with its path.
    const std::string base = debug_server_diagnostics_folder();
    if (base.empty() || dir.compare(0, base.size(), base) != 0)
        return;
    // Starts past the separator after the base, so the base itself is not created. For base "/d"
    // and dir "/d/a/b" it makes "/d/a" and then "/d/a/b", parents first. Results are ignored
    // because an existing folder also reports failure; a folder that is really missing shows up
    // when the first file is written.
    for (size_t i = base.size() + 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            (void)::mkdir(dir.substr(0, i).c_str(), 0755);
}

}  // namespace

extern "C" {

// Answers each call with this error, so a client that knows the command gets a reason and not
// silence.
void cmd_overlay_static_entries(int id, const char*)
{
    send_err(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

// The reply states the mode just asked for and does not read it back from the loader. The other on
// and off commands below work the same way.
void cmd_overlay_diff_on(int id, const char*)
{
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void cmd_overlay_diff_off(int id, const char*)
{
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

void cmd_overlay_shadow_dump(int id, const char*)
{
    // Static because 256 KB is a lot for the stack. The contents are replaced on each call, which
    // is fine while commands run one after another on the main thread.
    static char buf[256 * 1024];
    const size_t n = overlay_loader_dump_shadow(buf, sizeof buf);
    // A returned length at or beyond the buffer size puts the terminator in the last byte, so it
    // stays inside the buffer.
    buf[n < sizeof buf ? n : sizeof buf - 1] = 0;
    // The text goes into the reply as JSON, not as a string. An empty dump must become {}, or the
    // object would lack a value after "shadow".
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}\n", id, buf[0] ? buf : "{}");
}

void cmd_overlay_native_on(int id, const char*)
{
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void cmd_overlay_native_off(int id, const char*)
{
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

void cmd_overlay_capture_dump(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, (int)overlay_capture_write_json());
}

// The loader's result is dropped, so "ok" means that the rescan was run and says nothing about
// what it found.
void cmd_overlay_rescan(int id, const char*)
{
    (void)overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_overlay_native_event_granularity(int id, const char* json)
{
    char mode[64];
    if (!json_get_str(json, "mode", mode, sizeof mode)) {
        send_err(id, "missing mode (conservative|normal)");
        return;
    }
    // Anything but the exact word "conservative" selects normal stepping, a misspelt mode
    // included. The reply names the mode now in force, so a client should check it there.
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

void cmd_event_ring_dump(int id, const char* json)
{
    std::string path, full;
    if (!client_name(id, json, "path", "event_ring.json", 255, false, &path, &full))
        return;
    // Written whole under a temporary name, then renamed over the target.
    const std::string tmp = full + ".tmp";
    // A fresh temporary: a FIFO left at its name would block the frame, a
    // hard link would be written through.
    std::remove(tmp.c_str());
    const int n = event_ring_dump_file(tmp.c_str());
    // The rename comes only after a complete dump, so a reader of the target finds the old file or
    // the new one, not a partial one. After either failure the temporary file is removed.
    if (n < 0 || std::rename(tmp.c_str(), full.c_str()) != 0) {
        std::remove(tmp.c_str());
        send_err(id, "event_ring file open failed");
        return;
    }
    char esc[6 * 255 + 1];  // the 255 bytes allowed, each at most \u00XX
    json_escape_string(esc, sizeof esc, path.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, esc, n);
}

void cmd_event_ring_tail(int id, const char* json)
{
    int n = json_get_int(json, "n", 64);
    // Zero and negative counts become 1, and 4000 is the most. At 256 bytes an event this keeps
    // the buffer to about 1 MB.
    n = n <= 0 ? 1 : n > 4000 ? 4000 : n;
    std::vector<char> buf;
    // resize reports a lack of memory by throwing. It is caught here so that the client gets an
    // error and the exception does not leave a function with C linkage.
    try {
        buf.resize((size_t)n * 256 + 512);
    } catch (...) {
        send_err(id, "alloc failed");
        return;
    }
    int pos = std::snprintf(buf.data(), buf.size(), "{\"id\":%d,\"ok\":true,\"ring\":", id);
    // Two bytes are held back for the closing brace and the terminator that follow the ring's
    // text.
    const size_t room = buf.size() - (size_t)pos - 2;
    const size_t len = event_ring_dump_json(buf.data() + pos, room, n);
    // A length that reaches the room given means the text filled it, so the position moves only to
    // its last byte, the terminator. The closing brace is then written over that byte.
    pos += (int)(len < room ? len : room - 1);
    std::snprintf(buf.data() + pos, buf.size() - (size_t)pos, "}");
    debug_server_send_line(buf.data());
}

void cmd_event_ring_clear(int id, const char*)
{
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

// Walks the bitmap of modified pages from "lo" upwards, joins neighbouring pages into runs, and
// writes each run to a file named after its checksum. The reply lists the runs, unless a file
// could not be written; then it is an error.
void cmd_overlay_dump(int id, const char* json)
{
    char lo_text[32];
    uint32_t lo = 0x98000u;
    // Base 0 needs the prefix for hexadecimal: "0x98000" is the default address, while "98000" is
    // read as decimal. This differs from the addresses read with hex_arg.
    if (json_get_str(json, "lo", lo_text, sizeof lo_text))
        lo = (uint32_t)std::strtoul(lo_text, nullptr, 0);
    std::string asked, dir;
    if (!client_name(id, json, "dir", "overlays", 511, true, &asked, &dir))
        return;
    // Only folders below the diagnostics folder are made, and this must come before the loop opens
    // its first file.
    make_dirs(dir);
    static char out[64 * 1024];
    int pos = std::snprintf(out, sizeof out, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    const uint32_t pages = dirty_ram_get_bitmap_word_count() * 32;
    // Each bitmap word covers 32 pages of 4 KB. The default start 0x98000 is page 152, which is
    // bit 24 of word 4.
    const auto dirty = [](uint32_t p) { return (dirty_ram_get_bitmap_word(p / 32) >> (p % 32)) & 1u; };
    bool first = true, cut = false;
    std::string lost;  // the first region file not written
    // The division rounds down, so a "lo" inside a page begins with that whole page. The step is
    // left out of the loop header because the body moves p by one page or by a whole run.
    for (uint32_t p = lo / 4096; p < pages;) {
        if (!dirty(p)) {
            ++p;
            continue;
        }
        uint32_t end = p;
        // The end is one past the last modified page. If pages 152 to 154 are set, end is 155 and
        // the run is 0x3000 bytes at 0x98000.
        while (end < pages && dirty(end))
            ++end;
        const uint32_t addr = p * 4096, size = (end - p) * 4096;
        const uint32_t ram = g_psx_ram_size;
        // The bitmap may cover more than the RAM in use, so the run is cut at the end of RAM. The
        // checksum and the file cover these bytes, while the listed size is that of the whole run.
        const uint32_t avail = addr >= ram ? 0 : (addr + size > ram ? ram - addr : size);
        const uint32_t crc = crc32_compute(g_psx_ram + addr, avail);
        // Eight digits, ".bin" and the terminator take 13 of the 16 bytes. Since the name comes
        // from the contents, runs with equal bytes share one file, and dumping unchanged memory
        // again replaces a file with the same data.
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        const std::string file = dir + "/" + name, tmp = file + ".tmp";
        // A new file: not through a link or into a FIFO that stands at the name.
        FILE* f = host_temp_create(tmp.c_str(), 1);
        bool written = false;
        // Kept at once, because later library calls may change errno before the message is made.
        int err = errno;
        if (f) {
            // Saves the error of the write before fclose can replace it. The steps below do the
            // same, so the message gives the first step that failed.
            const bool ok = std::fwrite(g_psx_ram + addr, 1, avail, f) == avail;
            err = errno;
            // Buffered data may reach the disk only at the close, so a failed close counts as a
            // failed write even when fwrite accepted everything.
            const bool closed = std::fclose(f) == 0;
            if (ok && !closed)
                err = errno;
            // The file gets its final name only after a complete write and a good close. In the
            // other cases the temporary file is removed below.
            written = ok && closed && std::rename(tmp.c_str(), file.c_str()) == 0;
            if (ok && closed && !written)
                err = errno;
            if (!written)
                std::remove(tmp.c_str());
        }
        // Only the first failure is kept for the message. The loop goes on, so the remaining
        // regions are still written although the reply will be an error.
        if (!written && lost.empty())
            lost = asked + "/" + name + ": " + (err ? std::strerror(err) : "write failed");
        // An entry takes at most 83 characters, so one begun with more than 160 bytes free leaves
        // enough for the closing text. Once the list is full, the loop still writes the files and
        // sets cut.
        if (pos < (int)sizeof out - 160)
            pos += std::snprintf(out + pos, sizeof out - (size_t)pos,
                                 "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", first ? "" : ",",
                                 addr, size, crc, name);
        else
            cut = true;  // the file is written, only the listing is full
        first = false;
        p = end;
    }
    // A list of regions whose files are not there would be read as a dump.
    if (!lost.empty()) {
        send_err(id, ("cannot write " + lost).c_str());
        return;
    }
    // The 160-byte margin above holds this closing.
    std::snprintf(out + pos, sizeof out - (size_t)pos, cut ? "],\"truncated\":true}\n" : "]}\n");
    debug_server_send_line(out);
}

// Autocapture's state from its getters, and the background compiler's own
// status as "compile". "wedged": on, yet no sample for over 30 s.
void cmd_autocompile_status(int id, const char*)
{
    static char compile[4096];
    const int n = autocompile_status_json(compile, sizeof compile);
    // A status that is empty, failed or too long for the buffer is replaced by an empty object,
    // since cut JSON would spoil the whole reply.
    if (n <= 0 || n >= (int)sizeof compile)
        std::snprintf(compile, sizeof compile, "{}");
    int enabled = 0, active = 0, write_state = 0, job = 0, provider = 0;
    uint64_t triggers = 0, pressure = 0, futile = 0;
    uint32_t backoff = 1, job_attempts = 0, provider_attempts = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &pressure);
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_gates(&active, &write_state, &job, &job_attempts, &provider, &provider_attempts);
    // Read once, so the "wedged" flag and the printed time agree. The limit is exclusive: 30000 ms
    // is not yet wedged, 30001 is, and with autocapture off the flag stays 0.
    const uint64_t since = overlay_autocapture_ms_since_sample();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%llu,\"futile_skips\":%llu,\"backoff_mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
        id, enabled, (unsigned long long)triggers, (unsigned long long)futile, backoff, (unsigned long long)pressure,
        (unsigned long long)overlay_autocapture_last_insns_delta(), enabled && since > 30000 ? 1 : 0,
        overlay_autocapture_gate_name(), (unsigned long long)since, active, write_state, job, job_attempts, provider,
        provider_attempts, compile);
}

// Only the compiler the session configured runs; a client names nothing.
void cmd_autocompile_run(int id, const char*)
{
    // "started" is 0 both when no compiler is configured and when the request returns 0. "ok" is
    // true in either case, so a client must look at "started".
    const int started = autocompile_configured() ? autocompile_request() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"gcc\"}\n", id, started);
}

void cmd_overlay_native_block(int id, const char* json)
{
    // Clearing comes before adding, so one request with both "clear" and "addr" replaces the whole
    // list with a single address. The list is read last and shows the result of both; with neither
    // argument the command only reports.
    if (json_get_int(json, "clear", 0))
        overlay_loader_native_block_clear();
    char text[32];
    if (json_get_str(json, "addr", text, sizeof text))
        (void)overlay_loader_native_block_add(hex_to_u32(text));
    uint32_t list[64];
    uint64_t hits = 0;
    const int n = overlay_loader_native_block_list(list, 64, &hits);
    // Sixty-four addresses of 13 characters are at most 831, and the text around them stays below
    // 100, so the writes below do not reach the end of the buffer. A larger list needs a larger
    // buffer.
    char buf[1200];
    int pos = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, n,
                            (unsigned long long)hits);
    // The array holds 64 addresses, so the loop stops there even if the loader returns a higher
    // count.
    for (int i = 0; i < n && i < 64; ++i)
        pos += std::snprintf(buf + pos, sizeof buf - (size_t)pos, "%s\"0x%08X\"", i ? "," : "", list[i]);
    std::snprintf(buf + pos, sizeof buf - (size_t)pos, "]}\n");
    debug_server_send_line(buf);
}

// Builds one JSON object in several steps, each asking the loader or the interrupt code for a
// group of figures and appending it. The object stays open, and each later step begins with a
// comma, until the last append closes it.
void cmd_overlay_loader_status(int id, const char*)
{
    int active = 0, registered = 0, regions_checked = 0, nchecked = 0, file_found = 0;
    char cache_dir[512], game_id[64];
    uint32_t checked[8], last_crc = 0;
    overlay_loader_get_status(&active, &registered, &regions_checked, cache_dir, sizeof cache_dir, game_id,
                              sizeof game_id, checked, 8, &nchecked, &last_crc, &file_found);
    // Each text whole, every byte at its widest escape.
    const char* msg = overlay_loader_last_msg();
    char dir_esc[6 * (sizeof cache_dir - 1) + 1], id_esc[6 * (sizeof game_id - 1) + 1];
    std::vector<char> msg_esc(6 * std::strlen(msg) + 1);
    json_escape_string(dir_esc, sizeof dir_esc, cache_dir);
    json_escape_string(id_esc, sizeof id_esc, game_id);
    json_escape_string(msg_esc.data(), msg_esc.size(), msg);
    // The escaped texts are counted at their full size, and the 4096 bytes are for the fixed keys
    // and numbers. New fields come out of that share.
    std::vector<char> text(4096 + sizeof dir_esc + sizeof id_esc + msg_esc.size());
    char* buf = text.data();
    DebugReplyBuf b{buf, text.size(), 0};
    buf[0] = 0;
    debug_reply_put(b,
                    "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
                    "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
                    id, active, registered, regions_checked, last_crc, file_found, dir_esc, id_esc, msg_esc.data());
    // The "checked" key is left out altogether when no region was checked, so a client must not
    // expect it.
    if (nchecked > 0) {
        debug_reply_put(b, ",\"checked\":[");
        for (int i = 0; i < nchecked; ++i)
            debug_reply_put(b, "%s\"0x%08X\"", i ? "," : "", checked[i]);
        debug_reply_put(b, "]");
    }
    uint32_t loads = 0, inval = 0, unreg = 0, wpc = 0, waddr = 0, wsize = 0, reval = 0;
    uint64_t dnat = 0, dint = 0, stale = 0;
    int regions = 0;
    // The results are positional and do not follow the order of the printed fields: reval comes
    // last here but is printed third. Several share a type, so the compiler would not notice two
    // of them swapped.
    overlay_loader_get_counters(&loads, &inval, &unreg, &dnat, &dint, &stale, &wpc, &waddr, &wsize, &regions, &reval);
    debug_reply_put(b,
                    ",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
                    "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
                    "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
                    regions, loads, inval, reval, unreg, (unsigned long long)dnat, (unsigned long long)dint,
                    (unsigned long long)stale, wpc, waddr, wsize);
    int r0_valid = 0;
    uint32_t r0_writes = 0, r0_lo = 0, r0_hi = 0, r0_crc = 0, rv_att = 0, rv_miss = 0, rv_crc = 0;
    overlay_loader_get_reload_debug(&r0_valid, &r0_writes, &r0_lo, &r0_hi, &r0_crc, &rv_att, &rv_miss, &rv_crc);
    debug_reply_put(b,
                    ",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
                    "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\","
                    "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
                    "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
                    "\"segment_alias_interp\":%llu,\"segment_native\":%llu",
                    r0_valid, r0_writes, r0_lo, r0_hi, r0_crc, rv_att, rv_miss, rv_crc,
                    (unsigned long long)overlay_loader_gen_fastpath(), overlay_loader_range_link_count(),
                    overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
                    overlay_loader_lazy_manifest_overflow(), (unsigned long long)overlay_loader_candidate_overflow(),
                    (unsigned long long)overlay_loader_pair_aliases(),
                    (unsigned long long)overlay_loader_segment_alias_interp(),
                    (unsigned long long)overlay_loader_segment_native());
    uint64_t nd = 0, ni = 0, sn = 0, ss = 0, sc = 0, sx = 0;
    psx_interrupt_delivery_diag(&nd, &ni, &sn, &ss, &sc, &sx);
    debug_reply_put(b,
                    ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
                    "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
                    (unsigned long long)nd, (unsigned long long)ni, (unsigned long long)sn, (unsigned long long)ss,
                    (unsigned long long)sc, (unsigned long long)sx);
    uint64_t cu = 0, cs = 0, cn = 0, csr = 0, cd = 0, ce = 0;
    overlay_loader_get_ci_skip_diag(&cu, &cs, &cn, &csr, &cd, &ce);
    debug_reply_put(b,
                    ",\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,"
                    "\"ci_skip_deliv\":%llu,\"ci_enter\":%llu,\"call_unit_depth\":%d",
                    (unsigned long long)cu, (unsigned long long)cs, (unsigned long long)cn, (unsigned long long)csr,
                    (unsigned long long)cd, (unsigned long long)ce, overlay_loader_call_unit_depth());
    // Closes the object opened at the top. The relaxed atomic loads read each figure whole but set
    // no order between the two, so they need not belong to the same moment.
    debug_reply_put(b, ",\"image_warm_loaded\":%ld,\"image_warm_pending\":%ld}\n",
                    __atomic_load_n(&g_overlay_image_warm_loaded, __ATOMIC_RELAXED),
                    __atomic_load_n(&g_overlay_image_warm_pending, __ATOMIC_RELAXED));
    debug_server_send_line(buf);
}

void cmd_overlay_candidates(int id, const char* json)
{
    static char buf[64 * 1024];
    uint32_t pc = 0;
    const bool at = hex_arg(json, "pc", &pc);
    const int lazy = json_get_int(json, "lazy", 0);
    size_t n;
    // "lazy" has an effect only together with "pc". Without an address the full candidate list is
    // dumped, whatever "lazy" says.
    if (at && lazy)
        n = overlay_loader_dump_lazy_at(pc, buf, sizeof buf);
    else if (at)
        n = overlay_loader_dump_candidates_at(pc, buf, sizeof buf);
    else
        n = overlay_loader_dump_candidates(buf, sizeof buf);
    // A length that reaches the buffer size is treated as a failure: the dump is JSON, and a cut
    // one could not be parsed.
    if (n == 0 || n >= sizeof buf) {
        send_err(id, "candidate dump failed");
        return;
    }
    buf[n] = 0;
    // The dump gets a buffer of its own size, with 128 bytes added for the id and the closing
    // text.
    std::vector<char> out(n + 128);
    std::snprintf(out.data(), out.size(), "{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id, buf);
    debug_server_send_line(out.data());
}

void cmd_overlay_native_ring(int id, const char*)
{
    // Static because 2 MB would be too much for the stack. The reply is then assembled in a heap
    // buffer made to fit the text, which is freed after sending.
    static char ring[2 * 1024 * 1024];
    const long n = (long)overlay_loader_dump_native_ring(ring, sizeof ring);
    ring[n > 0 && (size_t)n < sizeof ring ? n : 0] = 0;
    char* out = (char*)std::malloc((size_t)(n > 0 ? n : 0) + 128);
    if (!out) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    // The ring text is inserted as JSON, so a length of zero or less is replaced by an empty
    // object.
    std::snprintf(out, (size_t)(n > 0 ? n : 0) + 128, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, n > 0 ? ring : "{}");
    debug_server_send_line(out);
    std::free(out);
}

void cmd_overlay_irq_suppress_on(int id, const char*)
{
    // The second argument is the rate limit, and 0 asks for suppression without one.
    // cmd_overlay_irq_ratelimit makes the same call with at least 1.
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void cmd_overlay_irq_suppress_off(int id, const char*)
{
    uint64_t was = 0;
    // Read before suppression is switched off, so the reply gives the count as it stood until
    // then. The two results not needed are passed as null.
    overlay_loader_get_irq_suppress(nullptr, nullptr, &was);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id,
                          (unsigned long long)was);
}

void cmd_overlay_irq_ratelimit(int id, const char* json)
{
    int n = json_get_int(json, "n", 1);
    // Raised to 1 because 0 is what the plain "on" command passes; a client asking for a limit of
    // 0 would otherwise get suppression without a limit.
    if (n <= 0)
        n = 1;
    overlay_loader_set_irq_suppress(1, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void cmd_overlay_shadow_detail(int id, const char*)
{
    static char buf[8 * 1024];
    const size_t n = overlay_loader_dump_shadow_detail(buf, sizeof buf);
    // A dump that does not fit is dropped and shown as {}, unlike in cmd_overlay_shadow_dump,
    // which keeps the part that fits.
    buf[n < sizeof buf ? n : 0] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"detail\":%s}\n", id, buf[0] ? buf : "{}");
}

void cmd_overlay_fp_dump(int id, const char* json)
{
    std::string path, full;
    if (!client_name(id, json, "path", "overlay_fp.json", 511, false, &path, &full))
        return;
    // Written whole under a temporary name, then renamed over the target.
    const std::string tmp = full + ".tmp";
    int n = overlay_loader_write_fp_file(tmp.c_str());
    // A failed write or rename is reported as -1 entries in a reply that still says "ok", unlike
    // in cmd_event_ring_dump. A client has to test "entries" to know whether the file is there.
    if (n < 0 || std::rename(tmp.c_str(), full.c_str()) != 0) {
        std::remove(tmp.c_str());
        n = -1;
    }
    char esc[6 * 511 + 1];  // the 511 bytes allowed, each at most \u00XX
    json_escape_string(esc, sizeof esc, path.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, esc, n);
}

void cmd_overlay_cps_probe(int id, const char* json)
{
    uint32_t addr = 0;
    // The probe is moved only when an address is given, so a request without one reads the results
    // of the probe already set.
    if (hex_arg(json, "addr", &addr))
        overlay_loader_cps_probe_set(addr);
    uint32_t pc = 0, found = 0;
    uint64_t count = 0;
    int ci = 0, nrange = 0, matched = 0, outcome = 0, ncand = 0;
    // As with the loader's counters, these results are positional: ncand comes last but is printed
    // before matched.
    overlay_loader_cps_probe_get(&pc, &count, &found, &ci, &nrange, &matched, &outcome, &ncand);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
                          id, pc, (unsigned long long)count, found, ci, nrange, ncand, matched, outcome);
}
}
