// Execution event ring: a fixed-slot overwrite on the hot paths of
// interrupts, DMA and device scheduling; JSON dumps for the debug server.
#include "event_ring.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/resident_pages.h"
#include "dirty_ram_interp.h"
#include "host/host_json_cut.h"
#include "machine/psx_clock.h"
#include "machine/psx_mmio.h"
#include "overlay_loader.h"

namespace {

static_assert((kEventRingSize & (kEventRingSize - 1)) == 0, "the ring size is a power of two");

EventEntry s_ring[kEventRingSize];
uint64_t s_seq;

// Resident from the start: the ring fills over minutes (see resident_pages.h).
struct Resident {
    Resident() { diag_resident_pages(s_ring, sizeof s_ring); }
} s_resident;

const char* kind_name(uint16_t k)
{
    static const char* const names[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                        "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",        "DEQ"};
    return k < sizeof names / sizeof names[0] ? names[k] : "NONE";
}

const char* mode_name(uint8_t m)
{
    switch (m) {
    case 1:
        return "STATIC";
    case 2:
        return "NATIVE_OVERLAY";
    case 3:
        return "INTERP";
    default:
        return "UNKNOWN";
    }
}

int entry_text(const EventEntry& e, char* buf, size_t cap)
{
    return std::snprintf(buf, cap,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                         "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                         (unsigned long long)e.seq, (unsigned long long)e.cycle, kind_name(e.kind), mode_name(e.mode),
                         e.pc, e.func, e.overlay_fn, e.i_stat, e.i_mask, unsigned(e.detail), e.aux);
}

// The oldest sequence still held: older slots have been overwritten.
uint64_t oldest_held(uint64_t total) { return total > kEventRingSize ? total - kEventRingSize : 0; }

}  // namespace

extern "C" {

void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux)
{
    EventEntry& e = s_ring[s_seq & (kEventRingSize - 1)];
    e.seq = s_seq++;
    e.cycle = psx_cycle_count;
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.overlay_fn = overlay_loader_native_inprogress();
    e.i_stat = i_stat;
    e.i_mask = i_mask;
    e.aux = aux;
    e.kind = uint16_t(kind);
    e.detail = uint8_t(detail);
    // The interpreter's mark, not the phase: it stays set through the
    // translated code and GPU work an interpreted run calls.
    e.mode = e.overlay_fn ? 2 : (g_dirty_interp_active ? 3 : 1);
}

void event_ring_record(uint32_t kind, uint32_t detail) { event_ring_record_aux(kind, detail, 0); }

void event_ring_clear(void)
{
    std::memset(s_ring, 0, sizeof s_ring);
    s_seq = 0;
}

uint64_t event_ring_total(void) { return s_seq; }

int event_ring_dump_file(const char* path)
{
    FILE* f = std::fopen(path ? path : "event_ring.json", "we");
    if (!f)
        return -1;
    const uint64_t total = s_seq;
    int count = 0;
    std::fputs("[", f);
    char buf[512];
    for (uint64_t s = oldest_held(total); s < total; ++s) {
        entry_text(s_ring[s & (kEventRingSize - 1)], buf, sizeof buf);
        std::fputs(count ? ",\n" : "", f);
        std::fputs(buf, f);
        ++count;
    }
    std::fputs("]\n", f);
    // A full disk shows only here: a cut-short dump must not pass as whole.
    const bool written = !std::ferror(f);
    if (std::fclose(f) != 0 || !written)
        return -1;
    return count;
}

int event_ring_dump_json(char* out, size_t cap, int max_entries)
{
    if (!out || cap == 0)
        return 0;
    const uint64_t total = s_seq;
    const uint64_t want = max_entries > 0 ? uint64_t(max_entries) : 256;
    uint64_t start = want < total ? total - want : 0;
    // A request larger than the ring starts at the oldest event still held.
    if (start < oldest_held(total))
        start = oldest_held(total);
    size_t len = 0;
    auto put = [&](const char* s) {
        const size_t n = std::strlen(s);
        if (len + n < cap) {
            std::memcpy(out + len, s, n);
            len += n;
        }
        out[len] = 0;
    };
    char buf[512];
    std::snprintf(buf, sizeof buf, "{\"total\":%llu,\"events\":[", (unsigned long long)total);
    put(buf);
    bool first = true;
    uint64_t s = start;
    for (; s < total && cap > 600 && len < cap - 600; ++s) {
        entry_text(s_ring[s & (kEventRingSize - 1)], buf, sizeof buf);
        if (!first)
            put(",");
        put(buf);
        first = false;
    }
    // A buffer under the margin may not hold the closing; the cut is closed.
    put(s < total ? "],\"truncated\":true}" : "]}");
    return int(host_json_close_cut(out, cap, len));
}
}
