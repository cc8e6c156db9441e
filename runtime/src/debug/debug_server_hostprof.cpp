// Host-side instruments as debug commands: the host PC samples as a profile
// of hot host addresses and modules or as a binary dump, the host span ring
// and frame-wall stamps as event lists, the headroom counters with their
// frame history, and the static-call and direct-memory counter snapshots.
//
// The profile bins up to 1,048,576 samples on the main thread, so the bins
// are found through a hash index over first-seen order (ties in the top list
// keep that order) rather than a walk of every bin per sample.
#include "debug_server_hostprof.h"

#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/host_sampler.h"
#include "diagnostics/host_span_ring.h"
#include "dispatch/psx_fntrace.h"
#include "frame/headroom_counters.h"
#include "host/host_new_file.h"
#include "machine/dirty_ram.h"
#include "machine/psx_bus_wait.h"

namespace {

constexpr uint64_t kSampleRing = HOST_SAMPLER_RING;
// One bin holds one address, so a profile tells at most 4096 addresses apart. The number must stay
// below kIndex, or bin_of could run out of empty slots to stop at, and at most 32767, since index
// keeps bin number + 1 in an int16_t.
constexpr int kBins = 4096;
constexpr uint32_t kIndex = 16384;  // hash slots over the bins, a power of two, mostly empty
constexpr int kModules = 24;

struct ProfBins {
    uint64_t rva[kBins];
    uint32_t count[kBins];
    int16_t index[kIndex];  // bin number + 1, 0 empty
    int n;
};

// About 80 KB, kept static rather than on the stack and used again by each profile.
ProfBins s_bins;

// Number of the oldest record a ring of cap entries can still hold when records are numbered from
// 0: with 5000 written and room for 4096 it is 904. Until the ring has filled it is 0.
uint64_t oldest_of(uint64_t total, uint64_t cap) { return total > cap ? total - cap : 0; }

// "from" as a record number, the oldest readable when it is missing or older.
uint64_t from_arg(const char* json, uint64_t oldest)
{
    const long long f = json_get_ll(json, "from", -1);
    return f >= 0 && (uint64_t)f > oldest ? (uint64_t)f : oldest;
}

// Bin of rva, made on first sight; -1 when all bins are taken.
int bin_of(ProfBins& b, uint64_t rva)
{
    // The multiplication spreads neighbouring addresses, and the shift by 50 leaves the top 14
    // bits, which is exactly the range of the 16384 slots. A collision moves on to the next slot,
    // and the mask wraps the walk at the end of the table.
    uint32_t h = (uint32_t)((rva * 0x9E3779B97F4A7C15ull) >> 50) & (kIndex - 1);
    for (;; h = (h + 1) & (kIndex - 1)) {
        const int at = b.index[h];
        if (!at)
            break;
        if (b.rva[at - 1] == rva)
            return at - 1;
    }
    // Tested after the search, so addresses that already have a bin are still counted when the
    // table is full, and just new ones get -1.
    if (b.n == kBins)
        return -1;
    b.rva[b.n] = rva;
    // Set here because a new profile clears the index alone, so the arrays still hold the counts
    // of the one before.
    b.count[b.n] = 0;
    b.index[h] = (int16_t)(b.n + 1);
    return b.n++;
}

// Loaded modules by address range, gathered once per profile (a symbol
// lookup per bin would cost more than the binning): the program first.
struct ModRange {
    // Addresses from lo up to but not including hi.
    uint64_t lo, hi;
    char name[96];
};
constexpr int kRanges = 512;
struct ModRanges {
    ModRange r[kRanges];
    int n;
    // Must be reset together with n before each walk, as the first object seen is the one labelled
    // "(exe)".
    int object;  // objects seen so far
};

// Callback of dl_iterate_phdr, which visits the main program first. Each loadable segment becomes
// one range under the file name without its directory. Once all 512 ranges are taken further
// segments are dropped, and their addresses resolve to "(unknown)".
int add_ranges(dl_phdr_info* info, size_t, void* data)
{
    ModRanges& m = *static_cast<ModRanges*>(data);
    const bool exe = m.object++ == 0;
    const char* name = info->dlpi_name ? info->dlpi_name : "";
    if (const char* slash = std::strrchr(name, '/'))
        name = slash + 1;
    for (int i = 0; i < info->dlpi_phnum && m.n < kRanges; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        ModRange& r = m.r[m.n++];
        // Segment addresses in the headers are relative to where the object was loaded, so the
        // load address is added.
        r.lo = info->dlpi_addr + ph.p_vaddr;
        r.hi = r.lo + ph.p_memsz;
        std::snprintf(r.name, sizeof r.name, "%.95s", exe ? "(exe)" : name);
    }
    // A nonzero result would end the walk at this object.
    return 0;
}

// The name returned is a literal or points into m, so it lasts as long as the ranges do and are
// not gathered again.
const char* module_name(const ModRanges& m, uint64_t rva, uint64_t image_base)
{
    if (!rva)
        return "(non-image pc)";
    // Samples in shared libraries carry an offset from the program's base too. The sum is modulo
    // 2^64, so an offset that wrapped because the address lies below the base comes back to that
    // address.
    const uint64_t pc = image_base + rva;
    for (int i = 0; i < m.n; ++i)
        if (pc >= m.r[i].lo && pc < m.r[i].hi)
            return m.r[i].name;
    return "(unknown)";
}

// Both ends are inclusive and a negative one is open: lo 100 with hi 200 takes frames 100 to 200,
// lo 100 with hi -1 takes everything from 100 on.
bool frame_in(uint32_t frame, long long lo, long long hi)
{
    return (lo < 0 || frame >= (uint64_t)lo) && (hi < 0 || frame <= (uint64_t)hi);
}

long long clamp_ll(long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; }

// A reply buffer of cap bytes; null after the "oom" reply when there is none.
char* reply_buffer(int id, size_t cap, const char* fail = "oom")
{
    // The error reply has already gone out when this returns null, so a caller must just return
    // and not answer again. Otherwise the caller owns the buffer and hands it to send_and_free.
    char* p = static_cast<char*>(std::malloc(cap));
    if (!p)
        send_err(id, fail);
    return p;
}

void send_and_free(DebugReplyBuf& b)
{
    debug_server_send_line(b.p);
    std::free(b.p);
}

const char* comma(bool first) { return first ? "" : ","; }

}  // namespace

extern "C" {

// Works in three passes: filter the samples and count them per address, add the bins up per
// module, then sort out the most frequent addresses. "since", "frames", the frame bounds and
// "pass" all narrow the selection together.
void cmd_host_profile(int id, const char* json)
{
    // Read once, so samples taken while the profile is built do not extend it.
    const uint64_t seq = host_sampler_seq();
    const uint64_t oldest = oldest_of(seq, kSampleRing);
    const long long since = json_get_ll(json, "since", -1);
    uint64_t from = since >= 0 ? (uint64_t)since : oldest;
    if (from < oldest)
        from = oldest;
    const long long frames = json_get_ll(json, "frames", -1);
    const long long lo = json_get_ll(json, "frame_lo", -1), hi = json_get_ll(json, "frame_hi", -1);
    const long long pass = json_get_ll(json, "pass", -1);
    const int top = (int)clamp_ll(json_get_int(json, "top", 60), 1, 400);
    // Used only with a positive "frames". At frame 1000 with "frames" 60 the window starts at 940:
    // a sample of frame 940 gives a difference of 0 and stays, one of 939 gives -1 and goes. The
    // signed difference also holds when the subtraction wraps, as it does early on with a frame
    // count below "frames".
    const uint32_t window_lo = (uint32_t)s_frame_count - (uint32_t)frames;

    ProfBins& b = s_bins;
    // Clearing the index is enough to forget the old bins, because bin_of reaches them through it
    // alone.
    std::memset(b.index, 0, sizeof b.index);
    b.n = 0;
    uint64_t samples = 0, unbinned = 0;
    for (uint64_t q = from; q < seq; ++q) {
        HostSample s;
        if (!host_sampler_get(q, &s))
            continue;
        if (frames > 0 && (int32_t)(s.frame - window_lo) < 0)
            continue;
        if (!frame_in(s.frame, lo, hi) || (pass >= 0 && s.in_pass != (uint64_t)pass))
            continue;
        // Counted before binning, so the bins, and with them the module counts, add up to samples
        // minus unbinned.
        ++samples;
        const int at = bin_of(b, s.rva);
        if (at < 0)
            ++unbinned;
        else
            ++b.count[at];
    }

    struct Module {
        char name[96];
        uint64_t count;
    } mods[kModules];
    // Modules are kept in the order their first bin was made, so the reply does not list them by
    // count.
    int nmods = 0;
    const uint64_t base = host_sampler_image_base();
    // 512 ranges of 112 bytes come to 57 KB, too much to put on the stack lightly. They are
    // gathered anew for each profile, since libraries may have been loaded or unloaded in between.
    static ModRanges s_ranges;
    s_ranges.n = s_ranges.object = 0;
    dl_iterate_phdr(add_ranges, &s_ranges);
    for (int i = 0; i < b.n; ++i) {
        const char* name = module_name(s_ranges, b.rva[i], base);
        int m = 0;
        while (m < nmods && std::strcmp(mods[m].name, name) != 0)
            ++m;
        if (m == nmods) {
            if (nmods < kModules) {
                std::snprintf(mods[nmods].name, sizeof mods[nmods].name, "%s", name);
                mods[nmods++].count = 0;
            } else {
                // With 24 names taken, the bins of any further module are added to the last entry,
                // which then stands for more than the module it names.
                m = kModules - 1;
            }
        }
        mods[m].count += b.count[i];
    }

    // The longest address entry, with 16 hex digits and a 10-digit count, takes 34 characters with
    // its comma, so 48 for each leaves room. The fixed part is for the header and the modules.
    const size_t cap = (size_t)top * 48 + 3328;
    DebugReplyBuf r{reply_buffer(id, cap), cap, 0};
    if (!r.p)
        return;
    debug_reply_put(r,
                    "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
                    "\"unbinned\":%llu,\"top\":[",
                    id, host_sampler_supported(), (unsigned long long)seq, (unsigned long long)base,
                    (unsigned long long)samples, (unsigned long long)unbinned);
    // Largest first; among equal counts the bin seen first.
    static int16_t s_order[kBins];
    int n = 0;
    for (int i = 0; i < b.n; ++i)
        if (b.count[i])
            s_order[n++] = (int16_t)i;
    const int shown = top < n ? top : n;
    // Only the first `shown` places need to be in order. Bin numbers follow first sight, so
    // comparing them settles ties, which a partial sort would otherwise leave in no set order.
    std::partial_sort(s_order, s_order + shown, s_order + n, [&](int16_t x, int16_t y) {
        return b.count[x] != b.count[y] ? b.count[x] > b.count[y] : x < y;
    });
    for (int k = 0; k < shown; ++k)
        debug_reply_put(r, "%s[\"0x%llX\",%u]", comma(k == 0), (unsigned long long)b.rva[s_order[k]],
                        b.count[s_order[k]]);
    debug_reply_put(r, "],\"modules\":[");
    for (int m = 0; m < nmods; ++m) {
        char esc[6 * (sizeof mods[m].name - 1) + 1];
        json_escape_string(esc, sizeof esc, mods[m].name);
        debug_reply_put(r, "%s[\"%s\",%llu]", comma(m == 0), esc, (unsigned long long)mods[m].count);
    }
    debug_reply_put(r, "]}");
    send_and_free(r);
}

// Writes every readable sample within the frame bounds, unlike the profile with no binning and no
// other filter. The reply tells how to read the file: the record size, the image base to add to
// each offset and the number of records written.
void cmd_hr_profile_dump(int id, const char* json)
{
    char path[1024];  // longer than a client path may be, so a long one is refused, not cut
    if (!json_get_str(json, "path", path, sizeof path) || !path[0]) {
        send_err(id, "missing path");
        return;
    }
    const std::string full = debug_server_client_path(path);
    // An empty result means the path was not accepted, and the client gets the same answer as for
    // a file that cannot be created.
    if (full.empty()) {
        send_err(id, "open failed");
        return;
    }
    const long long lo = json_get_ll(json, "frame_lo", -1), hi = json_get_ll(json, "frame_hi", -1);
    const uint64_t seq = host_sampler_seq();
    const uint64_t oldest = oldest_of(seq, kSampleRing);
    // Through a temporary, so a failure leaves an existing file whole.
    const std::string tmp = full + ".tmp";
    FILE* f = host_temp_create(tmp.c_str(), 1);
    if (!f) {
        send_err(id, "open failed");
        return;
    }
    uint64_t written = 0;
    for (uint64_t q = oldest; q < seq; ++q) {
        HostSample s;
        if (!host_sampler_get(q, &s) || !frame_in(s.frame, lo, hi))
            continue;
        // Each record is laid out byte by byte, lowest byte first, so neither struct padding nor
        // the host's byte order gets into the file: the offset at bytes 0 to 7, frame at 8, pass
        // at 12, guest pc at 16 and flags at 20.
        uint8_t rec[24];
        for (int i = 0; i < 8; ++i)
            rec[i] = (uint8_t)(s.rva >> (8 * i));
        const uint32_t w[4] = {s.frame, s.in_pass, s.guest_pc, s.flags};
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i)
                rec[8 + 4 * k + i] = (uint8_t)(w[k] >> (8 * i));
        if (std::fwrite(rec, 1, sizeof rec, f) != sizeof rec) {
            std::fclose(f);
            std::remove(tmp.c_str());
            send_err(id, "write failed");
            return;
        }
        ++written;
    }
    // Buffered data may reach the disk only at the close, so a full disk can show up here first.
    // The rename runs only after a good close and replaces the target in one step.
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), full.c_str()) != 0) {
        std::remove(tmp.c_str());
        send_err(id, "close failed");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"supported\":%d,\"schema\":2,\"record_bytes\":24,"
                          "\"guest_pc_kind\":\"last_entered_function\",\"image_base\":\"0x%llX\",\"seq\":%llu,"
                          "\"written\":%llu}",
                          id, host_sampler_supported(), (unsigned long long)host_sampler_image_base(),
                          (unsigned long long)seq, (unsigned long long)written);
}

// Sends the running totals and, if asked, a stretch of the per-frame history. "n" counts records
// from "from" on, and without it the history is empty. A positive "frames" overrides both and
// starts that many records before the newest.
void cmd_hr_counters(int id, const char* json)
{
    PsxHeadroomFrame tot;
    psx_headroom_totals(&tot);
    const uint64_t seq = psx_headroom_sequence();
    const uint64_t cap = PSX_HEADROOM_RING;
    const uint64_t oldest = oldest_of(seq, cap);
    long long count = json_get_ll(json, "n", 0);
    const long long fr = json_get_ll(json, "from", -1);
    long long from = fr >= 0 ? fr : (long long)oldest;
    const long long frames = json_get_ll(json, "frames", 0);
    if (frames > 0) {
        count = frames;
        // With 1000 records and "frames" 60 this starts at 940. With "frames" 500 it starts at
        // 500, and the limit of 128 below cuts the far end: records 500 to 627 are sent, and
        // history_next is 628, where the client can go on.
        from = (uint64_t)frames >= seq ? 0 : (long long)(seq - (uint64_t)frames);
    }
    count = clamp_ll(count, 0, 128);
    // Must come before the subtraction below: with from no greater than seq, seq - from cannot
    // wrap, and from + count ends at seq at the latest.
    from = clamp_ll(from, (long long)oldest, (long long)seq);
    if ((uint64_t)count > seq - (uint64_t)from)
        count = (long long)(seq - (uint64_t)from);
    // At the limit of 128 records this is 409,600 bytes.
    const size_t bytes = (size_t)count * 3072 + 16384;
    DebugReplyBuf r{reply_buffer(id, bytes, "alloc failed"), bytes, 0};
    if (!r.p)
        return;
    debug_reply_put(r,
                    "{\"id\":%d,\"ok\":true,\"schema\":1,\"enabled\":true,\"frame\":%llu,\"cycles\":%llu,\"seq\":%llu,"
                    "\"oldest\":%llu,\"capacity\":%u,\"history_from\":%llu,\"history_next\":%llu,"
                    "\"history_limit\":128,",
                    id, (unsigned long long)tot.frame, (unsigned long long)tot.cycles, (unsigned long long)seq,
                    (unsigned long long)oldest, (unsigned)cap, (unsigned long long)from,
                    (unsigned long long)(from + count));
    for (int i = 0; i < PSX_HEADROOM_FIELDS; ++i)
        debug_reply_put(r, "\"%s\":%llu,", psx_headroom_field_names[i], (unsigned long long)tot.values[i]);
    // This literal is a format string, so a percent sign added to the text must be doubled.
    debug_reply_put(
        r,
        "\"memory_supported\":%s,\"canonical_memory_supported\":true,\"coverage\":{\"memory\":\"legacy12 "
        "generated-site totals; canonical/inline widths are disjoint value paths; callback dispatch widths are "
        "separate work\",\"memory_widths\":\"native inline RAM/scratch, canonical psx_read/write helper entries, "
        "legacy runtime fast RAM; u8/u16/u32\",\"callback_widths\":\"maintained CPU store macros and "
        "native-span/overlay fallback dispatches share host history; u8/u16/u32, backing region opaque; forwarding "
        "dispatch and canonical helper work are separate, not additive accesses\",\"helper_sources\":\"CPU, BIOS, "
        "interpreter, host and device callers of canonical helpers; observer/replay entries count even if "
        "substituted/refused\",\"callers\":\"schema2 host samples carry last-entered guest function and exception; "
        "group helper time by guest operation\",\"gpu_hold\":\"explicit drains and implicit catch-up inside "
        "synchronous GPU hold; implicit count is a subset\",\"deadline\":\"earliest advertised at service entry; ties "
        "keep scheduler priority\",\"block_edges\":\"logical IRQ observations; native excludes "
        "frozen/replay\"},\"excluded\":[\"untraced raw peeks\",\"direct host/device buffer "
        "access\"],\"missing\":[\"private callback calls outside maintained CPU bus helpers\"],\"fields\":[",
        "true");
    // The history sends its counts as bare numbers in this same order, so a client pairs them with
    // the names by position.
    for (int i = 0; i < PSX_HEADROOM_FIELDS; ++i)
        debug_reply_put(r, "%s\"%s\"", comma(i == 0), psx_headroom_field_names[i]);
    debug_reply_put(r, "],\"history\":[");
    for (long long i = 0; i < count; ++i) {
        PsxHeadroomFrame h;
        // Stops instead of skipping, so the records sent are an unbroken run that starts at
        // history_from.
        if (!psx_headroom_get((uint64_t)(from + i), &h))
            break;
        debug_reply_put(r, "%s{\"seq\":%llu,\"frame\":%llu,\"cycles\":%llu,\"resets\":[\"0x%llX\",\"0x%llX\"],\"counts\":[",
                        comma(i == 0), (unsigned long long)h.seq, (unsigned long long)h.frame,
                        (unsigned long long)h.cycles, (unsigned long long)h.resets[0],
                        (unsigned long long)h.resets[1]);
        for (int k = 0; k < PSX_HEADROOM_FIELDS; ++k)
            debug_reply_put(r, "%s%llu", comma(k == 0), (unsigned long long)h.values[k]);
        debug_reply_put(r, "]}");
    }
    debug_reply_put(r, "]}");
    send_and_free(r);
}

void cmd_host_span_ring(int id, const char* json)
{
    const uint64_t total = host_span_total();
    const uint64_t oldest = oldest_of(total, HOST_SPAN_RING);
    const uint64_t from = from_arg(json, oldest);
    const int n = (int)clamp_ll(json_get_int(json, "n", 4096), 1, 65536);
    const size_t cap = (size_t)n * 96 + 160;
    DebugReplyBuf r{reply_buffer(id, cap), cap, 0};
    if (!r.p)
        return;
    debug_reply_put(r, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id,
                    (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)host_clock_us());
    int written = 0;
    // The bound on r.len keeps 128 bytes for one more event and the closing brackets, so the list
    // ends early rather than being cut inside an event. Records that can no longer be read are
    // skipped and do not count towards n.
    for (uint64_t q = from; q < total && written < n && r.len + 128 < r.cap; ++q) {
        HostSpan s;
        if (!host_span_get(q, &s))
            continue;
        // The comma depends on what was written, not on q, because the first records may have been
        // skipped. Each event starts with its own record number, so a client can ask for the rest
        // from the last number plus one.
        debug_reply_put(r, "%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", comma(written == 0), (unsigned long long)q,
                        host_span_kind_name(s.kind), (unsigned long long)s.t0_us, s.dur_us, s.frame, s.emu, s.arg);
        ++written;
    }
    debug_reply_put(r, "]}");
    send_and_free(r);
}

void cmd_frame_wall_ring(int id, const char* json)
{
    const uint64_t total = host_frame_stamp_total();
    const uint64_t oldest = oldest_of(total, HOST_FRAME_STAMP_RING);
    const uint64_t from = from_arg(json, oldest);
    const int n = (int)clamp_ll(json_get_int(json, "n", 20000), 1, 131072);
    const size_t cap = (size_t)n * 64 + 192;
    DebugReplyBuf r{reply_buffer(id, cap), cap, 0};
    if (!r.p)
        return;
    // The values follow in one flat array, six to a record: frame, time, insns, checks, faults,
    // io. Value k of the i-th record sent is at 6 * i + k.
    debug_reply_put(r,
                    "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,"
                    "\"f\":[",
                    id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)from,
                    (unsigned long long)host_clock_us());
    int written = 0;
    // A record with every number at full length takes 76 characters, more than the 64 planned for
    // each, so a list of long values may stop before n. The 96 held back fit one such record and
    // the closing brackets.
    for (uint64_t q = from; q < total && written < n && r.len + 96 < r.cap; ++q) {
        uint32_t frame, insns, checks, faults, io;
        uint64_t t;
        if (!host_frame_stamp_get(q, &frame, &t, &insns, &checks, &faults, &io))
            continue;
        debug_reply_put(r, "%s%u,%llu,%u,%u,%u,%u", comma(written == 0), frame, (unsigned long long)t, insns, checks,
                        faults, io);
        ++written;
    }
    debug_reply_put(r, "]}");
    send_and_free(r);
}

void cmd_static_call_stats(int id, const char*)
{
    // Two values in the reply do not come from this struct: text_memcmp_calls is asked of the
    // dirty-RAM code, and dispatch_iterations is the dispatcher's own running number.
    PsxStaticCallStats s{};
    psx_static_call_get_stats(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"validity_queries\":%llu,\"validity_hits\":%llu,"
                          "\"validity_verifies\":%llu,\"fast_entries\":%llu,\"fast_misses\":%llu,"
                          "\"text_memcmp_calls\":%llu,\"dispatch_iterations\":%llu}",
                          id, (unsigned long long)s.validity_queries, (unsigned long long)s.validity_hits,
                          (unsigned long long)s.validity_verifies, (unsigned long long)s.fast_entries,
                          (unsigned long long)s.fast_misses, (unsigned long long)dirty_ram_text_compare_calls(),
                          (unsigned long long)g_disp_tail_seq);
}

// Loads and stores are split by the path they took. The inline path has counters for RAM and
// scratch alone, while the helper path adds MMIO and everything else. The arguments match the
// names by position only, so a new counter must go into both lists at the same place.
void cmd_direct_memory_stats(int id, const char*)
{
    PSXDirectMemoryStats s{};
    psx_direct_memory_get_stats(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"scope\":\"generated-native-span-accesses\",\"widths\":\"byte-half-word\","
        "\"load_inline_ram\":%llu,\"load_inline_scratch\":%llu,\"load_helper_ram\":%llu,\"load_helper_scratch\":%llu,"
        "\"load_helper_mmio\":%llu,\"load_helper_other\":%llu,\"store_inline_ram\":%llu,"
        "\"store_inline_scratch\":%llu,\"store_helper_ram\":%llu,\"store_helper_scratch\":%llu,"
        "\"store_helper_mmio\":%llu,\"store_helper_other\":%llu}",
        id, (unsigned long long)s.load_inline_ram, (unsigned long long)s.load_inline_scratch,
        (unsigned long long)s.load_helper_ram, (unsigned long long)s.load_helper_scratch,
        (unsigned long long)s.load_helper_mmio, (unsigned long long)s.load_helper_other,
        (unsigned long long)s.store_inline_ram, (unsigned long long)s.store_inline_scratch,
        (unsigned long long)s.store_helper_ram, (unsigned long long)s.store_helper_scratch,
        (unsigned long long)s.store_helper_mmio, (unsigned long long)s.store_helper_other);
}
}
