// Freeze heartbeat ring, sources and shared formats.
//
// The ring and the label are plain file-level records: the heartbeat
// thread writes them, the dump writer (on the same thread, or with the
// fatal hand-off also there) reads them. The sources are function pointers
// the session registers once before the thread starts; they read the
// machine's counters without locks, so a value may be a few instructions
// stale or torn, which the 20-tick windows tolerate.
//
// The CPU block and the peeks never write past cap: each piece goes in
// only when it fits whole, so a short buffer gives a shorter text, never
// a cut escape or number.
#include "diagnostics/freeze_hb_ring.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "diagnostics/diag_stamps.h"

extern "C" {
// s_ring_head is the slot the next tick overwrites, and s_ring_count stops growing at HB_RING. The
// array alone does not tell a filled slot from an untouched one, so a reader needs the count as
// well.
HbRingEntry s_ring[HB_RING];
uint32_t s_ring_head;
uint32_t s_ring_count;
char s_backend[32] = "psx-runtime";
// Has to be set before the dump writer is called, since it labels the dump about to be written. A
// paused tick puts it back to 0.
volatile uint32_t s_last_wedge_kind;
}

namespace {

FreezeHbSources s_sources;
// Publishes s_sources: the release store of 1 comes after the table is copied, so a reader whose
// acquire load sees 1 also sees every pointer in it.
std::atomic<int> s_have_sources{0};

constexpr uint32_t kScratchBase = 0x1F800000u;
constexpr uint32_t kScratchBytes = 1024;
constexpr uint32_t kRamWindow = 0x800000u;

struct Out {
    char* buf;
    size_t cap;
    size_t pos;
};

void put(Out& o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends one formatted piece. When vsnprintf reports more than the room left, pos stays put and
// the terminator written there wipes the cut tail, so a later, shorter piece may still go in.
void put(Out& o, const char* fmt, ...)
{
    if (o.pos >= o.cap)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(o.buf + o.pos, o.cap - o.pos, fmt, ap);
    va_end(ap);
    if (n > 0 && o.pos + (size_t)n < o.cap)
        o.pos += (size_t)n;
    o.buf[o.pos] = '\0';
}

// Bytes at a guest address: scratchpad or RAM, cut to what the region
// holds; null (and 0) elsewhere.
const uint8_t* guest_bytes(uint32_t vaddr, int len, int* got)
{
    *got = 0;
    if (len <= 0)
        return nullptr;
    // Dropping the top three bits folds the cached and uncached segments onto one physical
    // address: 0x80165000 and 0xA0165000 both become 0x00165000.
    const uint32_t phys = vaddr & 0x1FFFFFFFu;
    const FreezeHbSources* src = freeze_hb_sources();
    if (phys >= kScratchBase && phys < kScratchBase + kScratchBytes) {
        const uint8_t* sp = src && src->scratchpad ? src->scratchpad() : nullptr;
        if (!sp)
            return nullptr;
        // A request that runs over the end is shortened: 64 bytes at 0x1F8003F0 have offset 1008,
        // so got becomes 16.
        const uint32_t off = phys - kScratchBase;
        *got = (int)std::min<uint32_t>((uint32_t)len, kScratchBytes - off);
        return sp + off;
    }
    if (phys < kRamWindow && src && src->ram_at) {
        uint32_t avail = 0;
        const uint8_t* p = src->ram_at(phys, &avail);
        if (!p)
            return nullptr;
        *got = (int)std::min<uint32_t>((uint32_t)len, avail);
        return p;
    }
    return nullptr;
}

}  // namespace

extern "C" {

void freeze_hb_set_sources(const FreezeHbSources* sources)
{
    s_have_sources.store(0, std::memory_order_release);
    s_sources = sources ? *sources : FreezeHbSources{};
    s_have_sources.store(sources ? 1 : 0, std::memory_order_release);
}

const FreezeHbSources* freeze_hb_sources(void)
{
    return s_have_sources.load(std::memory_order_acquire) ? &s_sources : nullptr;
}

// The sample is zeroed first, so a field the callback leaves alone, or a session without sources,
// reads as 0 and not as stack contents.
void freeze_hb_take_sample(FreezeHbSample* out)
{
    *out = FreezeHbSample{};
    const FreezeHbSources* src = freeze_hb_sources();
    if (src && src->sample)
        src->sample(out);
}

int hb_format_ring_entry(char* out, size_t cap, const HbRingEntry* e, const char* sep)
{
    return std::snprintf(out, cap,
                         "    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,"
                         "\"cur_fn\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\","
                         "\"sio_ctrl\":\"0x%04X\",\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,"
                         "\"tcp_ms\":%llu}%s\n",
                         (long long)e->wall_clock, (unsigned long long)e->frame_count,
                         (unsigned long long)e->psx_cycle_count, (unsigned long long)e->exc_reentry,
                         (unsigned long long)e->dirty_ram_insns, e->current_func, e->last_store_pc, e->i_stat,
                         e->sio_stat, e->sio_ctrl, (unsigned)e->in_exception, (unsigned)e->mc_max_state,
                         (unsigned)e->t1_count, (unsigned long long)e->t1_irq_fired,
                         (unsigned long long)e->tcp_stall_ms, sep);
}

void hb_write_ring(FILE* f)
{
    const uint32_t count = s_ring_count > (uint32_t)HB_RING ? (uint32_t)HB_RING : s_ring_count;
    const uint32_t start = count == HB_RING ? s_ring_head % HB_RING : 0;
    char line[512];
    for (uint32_t i = 0; i < count; ++i) {
        const int n = hb_format_ring_entry(line, sizeof line, &s_ring[(start + i) % HB_RING], i + 1 < count ? "," : "");
        // snprintf returns the length it needed, not what it stored, so a result of sizeof line or
        // more means a cut entry, which is left out whole.
        if (n > 0 && (size_t)n < sizeof line)
            std::fwrite(line, 1, (size_t)n, f);
    }
}

// Appends one peek object at offset n and returns the new offset, so calls can be chained. An n
// outside the buffer comes back unchanged. An unreadable address still gives an object, with len 0
// and an empty hex string.
int hb_append_ram_peek(char* out, int n, size_t cap, uint32_t vaddr, int len)
{
    if (!out || n < 0 || (size_t)n >= cap)
        return n;
    int got = 0;
    const uint8_t* p = guest_bytes(vaddr, len < 0 ? 0 : len, &got);
    Out o{out, cap, (size_t)n};
    put(o, "{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", vaddr, got);
    static const char kHex[] = "0123456789abcdef";
    // Both digits of a byte must fit along with the terminator, so a short buffer ends the dump
    // between bytes.
    for (int i = 0; p && i < got && o.pos + 3 < cap; ++i) {
        out[o.pos++] = kHex[p[i] >> 4];
        out[o.pos++] = kHex[p[i] & 15];
    }
    if (o.pos + 2 < cap) {
        out[o.pos++] = '"';
        out[o.pos++] = '}';
    }
    out[o.pos] = '\0';
    return (int)o.pos;
}

// Recovers the callee from a return address. A MIPS call returns past its delay slot, so the jump
// sits at ra - 8. With ra 0x80010008 and the word 0x0C005000 at 0x80010000, the opcode is 3 and
// the target is 0x80014000. The result is 0 when the word is unreadable or no direct jump, for
// example a call through a register.
uint32_t hb_jal_target_from_ra(uint32_t ra)
{
    // Smaller values would wrap around when 8 is subtracted.
    if (ra <= 7)
        return 0;
    const uint32_t at = (ra - 8) & ~3u;
    int got = 0;
    const uint8_t* p = guest_bytes(at, 4, &got);
    if (!p || got < 4)
        return 0;
    uint32_t w;
    std::memcpy(&w, p, 4);
    const uint32_t op = w >> 26;
    if (op != 2 && op != 3)
        return 0;
    return ((ra - 8) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
}

int hb_format_cpu_scratchpad(char* out, size_t cap)
{
    if (!out || cap < 64) {
        if (out && cap)
            out[0] = '\0';
        return 0;
    }
    FreezeCpuRegs r{};
    const FreezeHbSources* src = freeze_hb_sources();
    // A callback that returns 0 may already have filled part of r, so the registers are cleared
    // again.
    if (!(src && src->cpu && src->cpu(&r)))
        r = FreezeCpuRegs{};
    Out o{out, cap, 0};
    out[0] = '\0';
    put(o,
        "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
        "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
        r.pc, r.hi, r.lo, r.sr, r.cause, r.epc, r.sr & 1u, (r.sr >> 10) & 1u);
    for (int i = 0; i < 32; ++i)
        put(o, "%s\"0x%08X\"", i ? "," : "", r.gpr[i]);
    put(o, "]},\n  \"scratchpad\":\"");
    if (const uint8_t* sp = src && src->scratchpad ? src->scratchpad() : nullptr) {
        static const char kHex[] = "0123456789abcdef";
        for (uint32_t i = 0; i < kScratchBytes && o.pos + 3 < cap; ++i) {
            out[o.pos++] = kHex[sp[i] >> 4];
            out[o.pos++] = kHex[sp[i] & 15];
        }
        out[o.pos] = '\0';
    }
    if (o.pos + 2 < cap) {
        out[o.pos++] = '"';
        out[o.pos] = '\0';
    }
    // Aligned down to whole instructions. The ra peek starts 32 bytes earlier and covers 64, which
    // shows eight instructions on each side of the return address; the guards below keep small
    // values from wrapping.
    const uint32_t ra = r.gpr[31] & ~3u, s0 = r.gpr[16] & ~3u;
    const uint32_t jal = hb_jal_target_from_ra(ra);
    put(o, ",\n  \"ram_peeks\":{\"ra\":");
    o.pos = (size_t)hb_append_ram_peek(out, (int)o.pos, cap, ra < 32 ? ra : ra - 32, 64);
    put(o, ",\"s0\":");
    o.pos = (size_t)hb_append_ram_peek(out, (int)o.pos, cap, s0 < 16 ? s0 : s0 - 16, 48);
    put(o, ",\"jal_target\":");
    // Without a recovered target the length is 0, so the key stays present with empty hex and
    // address 0 is not dumped by mistake.
    o.pos = (size_t)hb_append_ram_peek(out, (int)o.pos, cap, jal, jal ? 64 : 0);
    put(o, ",\"overlay_80165000\":");
    o.pos = (size_t)hb_append_ram_peek(out, (int)o.pos, cap, 0x80165000u, 64);
    if (o.pos + 2 < cap) {
        out[o.pos++] = '}';
        out[o.pos] = '\0';
    }
    return (int)o.pos;
}

}  // extern "C"
