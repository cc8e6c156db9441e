// The write history of the debug server and its commands.
//
// Four rings take guest stores: the write-all ring every store with
// little context (4M records), the range write trace the stores inside a
// list of up to 64 ranges with a register snapshot (256K, overwriting),
// the boot write log the first 256K stores inside the boot ranges (then
// it only counts), and the transition write trace the stores that change
// a value inside the transition ranges (1M). A per-page mask table (2048
// RAM pages plus one entry for the scratchpad) tells the store hook which
// of the range-filtered rings could want a store, so a store nobody
// watches costs one byte load beyond the write-all record. The table is
// rebuilt lazily after a range list changed. Rings are allocated once per
// process (about 250 MiB of address space, touched only as they fill); one
// that cannot be had is switched off with a message.
#include "debug_server_wtrace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu_state.h"
#include "debug_server_commands.h"
#include "debug_server_diagrings.h"
#include "debug_server_protocol.h"
#include "debug_ring_seq.h"
#include "diagnostics/diag_stamps.h"
#include "geometry/pgxp_stats.h"
#include "host/host_appendf.h"
#include "machine/dma.h"
#include "psx_memory.h"

namespace {

// The range and transition sizes must stay powers of two, since their slots are taken with "& (cap
// - 1)". The boot log is filled from the front and never wraps, so that does not bind its size.
constexpr uint32_t kRangeCap = 262144, kBootCap = 262144, kAllCap = WTRACE_ALL_CAP, kTransCap = 1048576;
constexpr int kRangeSlots = 64, kBootSlots = 20, kTransSlots = 24;
// One bit for each range-filtered ring, combined in the mask bytes of the page table.
enum : uint8_t { kTrans = 1, kBoot = 2, kRange = 4 };

// Shared by the range ring and the boot log. The boot dump leaves out s0 to s5 and dma_ch, though
// fill() sets them there too.
struct WriteTraceEntry {
    uint64_t seq;
    uint32_t addr, old_val, new_val, ra, func_addr, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1;
    uint32_t s[6];
    uint32_t frame;
    uint8_t width;
    // The DMA channel that made the store, or -1 when the CPU made it.
    int8_t dma_ch;
    uint8_t pad[2];
};
// stk20 and stk40 are the stack words at sp + 20 and sp + 40, read at the moment of the store, so
// they tell about the caller's frame after the stack has changed.
struct WriteTraceTransEntry {
    uint64_t seq;
    uint32_t addr, old_val, new_val, pc, func_addr, ra, sp, s[4], stk20, stk40, frame;
    uint8_t width, pad[3];
};
// A half-open range of physical addresses: lo is inside, hi is not.
struct Range {
    uint32_t lo, hi;
};

// Each ring pointer stays null when its allocation failed, so code that reaches into a ring tests
// it first.
WriteTraceEntry* s_wtrace;
uint64_t s_wtrace_seq;
// The head moves in step with s_wtrace_seq and equals seq & (kRangeCap - 1). The freeze dump finds
// slots by number and depends on this, so the two must be reset together.
uint32_t s_wtrace_head;
WriteTraceEntry* s_wtrace_boot;
// Goes on counting when the log is full, whereas s_wtrace_boot_count stops at kBootCap. The
// difference is the number of stores dropped.
uint64_t s_wtrace_boot_total;
uint32_t s_wtrace_boot_count;
WriteTraceTransEntry* s_wtrace_trans;
uint64_t s_wtrace_trans_seq;
uint32_t s_wtrace_trans_head;

Range s_wtrace_ranges[kRangeSlots];
int s_wtrace_range_count;
Range s_wtrace_boot_ranges[kBootSlots];
int s_wtrace_boot_range_count;
Range s_wtrace_trans_ranges[kTransSlots];
int s_wtrace_trans_range_count;

// Entries 0 to 2047 each stand for one 4 KiB page below 0x800000; entry 2048 stands for the
// scratchpad.
uint8_t s_debug_write_interest[2049];
// The bits of all rings that have a range armed, used as the answer for addresses the page table
// does not cover.
uint32_t s_debug_write_interest_enabled;
// Starts at 1 so that the first lookup builds the table.
int s_debug_write_interest_dirty = 1;
bool s_history_initialized;
// How many environment ranges were accepted and why the list was refused, kept for the boot and
// transition stats replies.
int s_wtrace_env_ranges;
char s_wtrace_env_error[96];

// Copied whole to the front of s_wtrace_ranges at init. The copy takes its size from this array,
// so the 22 entries may grow but must not pass kRangeSlots.
const Range kBuiltin[] = {
    {0x00079EB0, 0x00079EC0}, {0x00079DF0, 0x00079E04}, {0x0000E044, 0x0000E054}, {0x00066940, 0x00066954},
    {0x001B6810, 0x001B6830}, {0x00007514, 0x00007518}, {0x00007528, 0x00007530}, {0x0000755A, 0x0000755C},
    {0x00007520, 0x00007524}, {0x000074A4, 0x000074A8}, {0x000075C0, 0x000075C8}, {0x000074B8, 0x000074C0},
    {0x000072F0, 0x000072F4}, {0x0000B9D0, 0x0000B9F0}, {0x00066BC0, 0x00066BD0}, {0x00097420, 0x00097430},
    {0x000B4E2C, 0x000B4E40}, {0x000B4E50, 0x000B4E68}, {0x000B4ECC, 0x000B4ED4}, {0x000E3880, 0x000E3888},
    {0x0013AF50, 0x0013AF60}, {0x00007260, 0x00007270},
};

// The records start zeroed, so a slot not yet written reads as number 0 and address 0. A null
// result is passed on after the message, and the caller keeps it as the sign that the ring is off.
template <typename T>
T* ring_alloc(uint32_t n, const char* what)
{
    T* p = (T*)std::calloc(n, sizeof(T));
    if (!p) {
        std::fprintf(stderr, "tarnwheel: debug %s ring allocation failed (%zu bytes); it stays off\n", what,
                     (size_t)n * sizeof(T));
        std::fflush(stderr);
    }
    return p;
}

void add_interest(const Range& r, uint8_t bit)
{
    // An empty or reversed range marks no page. Leaving here also keeps the "- 1" below from
    // wrapping when hi is 0.
    if (r.hi <= r.lo)
        return;
    if (r.lo < 0x800000u) {
        // The last address inside the range, clipped to the table. Without the "- 1" a range
        // ending on a page boundary would mark one page too many: 0x97000 to 0x98000 gives top
        // 0x97FFF and marks page 0x97 alone.
        const uint32_t top = (r.hi < 0x800000u ? r.hi : 0x800000u) - 1;
        for (uint32_t pg = r.lo >> 12; pg <= top >> 12; ++pg)
            s_debug_write_interest[pg] |= bit;
    }
    // Any overlap with the 1 KiB scratchpad at 0x1F800000 sets its single entry.
    if (r.lo < 0x1F800400u && r.hi > 0x1F800000u)
        s_debug_write_interest[2048] |= bit;
}

void rebuild_interest()
{
    // The table is cleared and built anew from all three lists, because ranges can share a page
    // and a bit could not be taken back for one of them alone.
    std::memset(s_debug_write_interest, 0, sizeof s_debug_write_interest);
    s_debug_write_interest_enabled = 0;
    // A ring that was not allocated, or has no ranges, adds no bits, so stores are not slowed on
    // its behalf.
    auto kind = [](const void* ring, const Range* list, int n, uint8_t bit) {
        if (!ring || n <= 0)
            return;
        s_debug_write_interest_enabled |= bit;
        for (int i = 0; i < n; ++i)
            add_interest(list[i], bit);
    };
    kind(s_wtrace_trans, s_wtrace_trans_ranges, s_wtrace_trans_range_count, kTrans);
    kind(s_wtrace_boot, s_wtrace_boot_ranges, s_wtrace_boot_range_count, kBoot);
    kind(s_wtrace, s_wtrace_ranges, s_wtrace_range_count, kRange);
    s_debug_write_interest_dirty = 0;
}

bool in_list(const Range* list, int n, uint32_t a)
{
    // The exact test behind the page mask, which says no more than that some range touches the
    // same 4 KiB. With 0x97420 to 0x97430 armed, a store to 0x97000 passes the mask and fails
    // here.
    for (int i = 0; i < n; ++i)
        if (a >= list[i].lo && a < list[i].hi)
            return true;
    return false;
}

// Reads 0 for any register while no CPU state is set.
uint32_t reg(int r) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[r] : 0; }

uint32_t trace_read_word(uint32_t addr)
{
    // Drops the segment bits for the range check, so 0x801FFF00 is judged as 0x001FFF00.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // The "- 4" keeps the whole word inside RAM. Addresses outside RAM and the scratchpad give 0
    // and are not peeked, so tracing does not read device registers through a stray stack pointer.
    if (phys <= g_psx_ram_size - 4 || (phys >= 0x1F800000u && phys <= 0x1F8003FCu)) {
        uint32_t v = 0;
        psx_peek_word(addr & ~3u, &v);
        return v;
    }
    return 0;
}

// Takes the register snapshot at the time of the call, so it has to run inside the store hook,
// before the guest goes on.
void fill(WriteTraceEntry& e, uint64_t seq, uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width)
{
    e.seq = seq;
    e.addr = phys;
    e.old_val = old_val;
    e.new_val = new_val;
    e.ra = reg(31);
    e.func_addr = g_debug_current_func_addr;
    const bool dma = g_dma_exec_depth > 0;
    // During a DMA transfer the last CPU store's PC has nothing to do with this write, so the PC
    // that started the transfer is recorded in its place.
    e.pc = dma ? g_dma_initiator_pc : g_debug_last_store_pc;
    e.cpu_pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
    e.sp = reg(29);
    e.v0 = reg(2);
    e.v1 = reg(3);
    e.a0 = reg(4);
    e.a1 = reg(5);
    e.a2 = reg(6);
    e.a3 = reg(7);
    e.t0 = reg(8);
    e.t1 = reg(9);
    for (int i = 0; i < 6; ++i)
        e.s[i] = reg(16 + i);
    e.frame = (uint32_t)s_frame_count;
    e.width = width;
    e.dma_ch = dma ? (int8_t)g_dma_cur_ch : (int8_t)-1;
    e.pad[0] = e.pad[1] = 0;
}

// PSX_WTRACE_BOOT_RANGES: up to 8 "lo-hi" hex items separated by commas.
void apply_env_ranges()
{
    s_wtrace_env_ranges = 0;
    s_wtrace_env_error[0] = 0;
    const char* v = std::getenv("PSX_WTRACE_BOOT_RANGES");
    if (!v || !*v)
        return;
    // Items are gathered here first and reach the real lists after the whole text has parsed, so
    // one bad item leaves both lists untouched.
    Range got[8];
    int n = 0;
    const char* p = v;
    auto blanks = [&] {
        while (*p == ' ' || *p == '\t')
            ++p;
    };
    auto hexnum = [&](uint32_t* out) {
        blanks();
        const char* s = p;
        // The prefix is stepped over by hand, so a bare "0x" leaves no digits and is refused
        // instead of being read as 0.
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
            s += 2;
        char* end = nullptr;
        errno = 0;
        const unsigned long long x = std::strtoull(s, &end, 16);
        // strtoull takes a sign and negates for a minus, hence the check on the first character.
        // No digits, a range error or a value above 32 bits are refused as well.
        if (end == s || errno || x > 0xFFFFFFFFull || *s == '-' || *s == '+')
            return false;
        // The text position moves on only for a good number, and the value is stored as a physical
        // address.
        p = end;
        *out = (uint32_t)x & 0x1FFFFFFFu;
        return true;
    };
    for (;;) {
        // Reached with n at 8 only after a comma behind the eighth item, so exactly eight items
        // pass.
        if (n == 8) {
            std::snprintf(s_wtrace_env_error, sizeof s_wtrace_env_error, "more than %d ranges", 8);
            break;
        }
        uint32_t lo = 0, hi = 0;
        bool ok = hexnum(&lo);
        blanks();
        ok = ok && *p == '-';
        if (ok)
            ++p;
        ok = ok && hexnum(&hi);
        // A trailing comma ends up here too: "1000-2000," fails with "range 2", as items are
        // counted from 1 in the messages.
        if (!ok) {
            std::snprintf(s_wtrace_env_error, sizeof s_wtrace_env_error, "range %d: expected hex lo-hi", n + 1);
            break;
        }
        // Compared after masking to physical addresses. 80010000-80010010 becomes 0x10000 to
        // 0x10010 and passes, while 1FFFFFF0-20000000 becomes 0x1FFFFFF0 to 0 and is refused.
        if (hi <= lo) {
            std::snprintf(s_wtrace_env_error, sizeof s_wtrace_env_error, "range %d: hi must exceed lo (physical)", n + 1);
            break;
        }
        got[n++] = {lo, hi};
        blanks();
        if (!*p)
            break;
        if (*p != ',') {
            std::snprintf(s_wtrace_env_error, sizeof s_wtrace_env_error, "range %d: expected hex lo-hi", n + 1);
            break;
        }
        ++p;
    }
    if (s_wtrace_env_error[0]) {
        std::printf("tarnwheel: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n",
                    s_wtrace_env_error);
        std::fflush(stdout);
        return;
    }
    // Each range goes to the boot list and to the transition list, not to the range trace. Init
    // has filled one slot in each, so eight more make nine, within both limits.
    for (int i = 0; i < n; ++i) {
        if (s_wtrace_boot_range_count < kBootSlots)
            s_wtrace_boot_ranges[s_wtrace_boot_range_count++] = got[i];
        if (s_wtrace_trans_range_count < kTransSlots)
            s_wtrace_trans_ranges[s_wtrace_trans_range_count++] = got[i];
    }
    s_wtrace_env_ranges = n;
    debug_server_write_interest_invalidate();
}

const char* tf(bool v) { return v ? "true" : "false"; }

uint32_t masked_arg(const char* json, const char* key, uint32_t def)
{
    // Only a given value is masked; the default comes back as it is. A default of 0xFFFFFFFF
    // therefore lies above every physical address and leaves the upper end open.
    uint32_t v;
    return json_get_addr(json, key, &v) ? (v & 0x1FFFFFFFu) : def;
}

int clamp_count(const char* json, int def, int hi)
{
    // Zero and negative counts become 1, and larger ones are cut to hi, which bounds the size of a
    // reply.
    const int c = json_get_int(json, "count", def);
    return c < 1 ? 1 : c > hi ? hi : c;
}

// The number of the oldest record a ring still holds. With a total of 300000 and a capacity of
// 262144 it is 37856; until the ring has wrapped it is 0.
uint64_t oldest_seq(uint64_t total, uint64_t cap) { return total > cap ? total - cap : 0; }
// Gives 0 both for an empty ring and for one holding a single record; the total in the same reply
// tells them apart.
uint64_t newest_seq(uint64_t total) { return total ? total - 1 : 0; }

}  // namespace

extern "C" {

void debug_server_history_init(void)
{
    // A second run would allocate the rings again, losing the first ones, and put the range lists
    // back to their defaults.
    if (s_history_initialized)
        return;
    s_history_initialized = true;
    // PGXP's store records name the store's PC and frame as the rings do.
    pgxp_set_trace_sources(&g_debug_last_store_pc, &s_frame_count);
    // The freeze dump's thread reads the two ring pointers.
    __atomic_store_n(&s_wtrace, ring_alloc<WriteTraceEntry>(kRangeCap, "range write trace"), __ATOMIC_RELEASE);
    s_wtrace_boot = ring_alloc<WriteTraceEntry>(kBootCap, "boot write log");
    wtrace_all_init();
    s_wtrace_trans = ring_alloc<WriteTraceTransEntry>(kTransCap, "transition write trace");
    std::memcpy(s_wtrace_ranges, kBuiltin, sizeof kBuiltin);
    s_wtrace_range_count = (int)(sizeof kBuiltin / sizeof kBuiltin[0]);
    // Slot 0 of both lists gets the same default range. The counts must be set before the
    // environment ranges are applied, since those are appended behind them.
    s_wtrace_boot_ranges[0] = s_wtrace_trans_ranges[0] = {0x00097420, 0x00097430};
    s_wtrace_boot_range_count = s_wtrace_trans_range_count = 1;
    apply_env_ranges();
    // Needed even though apply_env_ranges() can do the same, because that returns early when the
    // variable is unset or refused.
    debug_server_write_interest_invalidate();
}

// Must follow every change to a range list. Otherwise the table keeps its old bits, and stores in
// a newly armed range are passed over.
void debug_server_write_interest_invalidate(void)
{
    s_debug_write_interest_dirty = 1;
    // The bus asks again which pages' stores it may hold back.
    psx_debug_store_plain_forget();
}

// Returns the mask of rings that may want a store to this physical address. A set bit is a hint,
// not a match; the caller still has to test the range list.
uint32_t debug_server_write_interest_lookup(uint32_t phys)
{
    if (s_debug_write_interest_dirty)
        rebuild_interest();
    if (phys < 0x800000u)
        return s_debug_write_interest[phys >> 12];
    if (phys >= 0x1F800000u && phys <= 0x1F8003FFu)
        return s_debug_write_interest[2048];
    // Outside the table there is no page information, so every armed ring is reported and
    // in_list() decides. A store to 0x1F801810 takes this way.
    return s_debug_write_interest_enabled;
}

void wtrace_store(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width)
{
    // Recorded ahead of the filters, so the write-all ring gets stores that no range covers and
    // stores that leave the value as it was.
    wtrace_all_one(phys, new_val, g_debug_last_store_pc, reg(31), (uint32_t)s_frame_count, width);
    uint32_t mask = debug_server_write_interest_lookup(phys);
    // A store of the same value is no transition. The boot and range bits stay, since those two
    // rings also keep unchanged writes.
    if (old_val == new_val)
        mask &= ~(uint32_t)kTrans;
    if (!mask)
        return;
    if ((mask & kTrans) && s_wtrace_trans && in_list(s_wtrace_trans_ranges, s_wtrace_trans_range_count, phys)) {
        WriteTraceTransEntry& e = s_wtrace_trans[s_wtrace_trans_head];
        const uint32_t sp = reg(29);
        e.seq = s_wtrace_trans_seq++;
        e.addr = phys;
        e.old_val = old_val;
        e.new_val = new_val;
        e.pc = g_debug_last_store_pc;
        e.func_addr = g_debug_current_func_addr;
        e.ra = reg(31);
        e.sp = sp;
        for (int i = 0; i < 4; ++i)
            e.s[i] = reg(16 + i);
        // An sp of 0 is what reg() gives without a CPU state, so no stack is read then.
        e.stk20 = sp ? trace_read_word(sp + 20) : 0;
        e.stk40 = sp ? trace_read_word(sp + 40) : 0;
        e.frame = (uint32_t)s_frame_count;
        e.width = width;
        // Wraps from 1048575 to 0. The head stays equal to seq & (kTransCap - 1), which the
        // transition dump uses to find a record by its number.
        s_wtrace_trans_head = (s_wtrace_trans_head + 1) & (kTransCap - 1);
    }
    if ((mask & kBoot) && s_wtrace_boot && in_list(s_wtrace_boot_ranges, s_wtrace_boot_range_count, phys)) {
        // The number is used up even when the record no longer fits, so the total reports all
        // matching stores.
        const uint64_t seq = s_wtrace_boot_total++;
        if (s_wtrace_boot_count < kBootCap)
            fill(s_wtrace_boot[s_wtrace_boot_count++], seq, phys, old_val, new_val, width);
    }
    // The freeze is tested here for the range trace alone; the boot and transition branches above
    // do not ask for it.
    if ((mask & kRange) && s_wtrace && !capture_frozen() && in_list(s_wtrace_ranges, s_wtrace_range_count, phys)) {
        // The record is built aside and then published into its slot, with the count raised last.
        // The freeze dump may read from another thread, and a count raised first would point it at
        // a slot not yet written.
        WriteTraceEntry e;
        const uint64_t n = s_wtrace_seq;
        fill(e, n, phys, old_val, new_val, width);
        ring_seq_publish<uint64_t>(&s_wtrace[s_wtrace_head], e);
        ring_seq_set(&s_wtrace_seq, n + 1);
        s_wtrace_head = (s_wtrace_head + 1) & (kRangeCap - 1);
    }
}

// The short path for a store that needs nothing but a write-all record, so no old value is asked
// for. It returns 1 after recording, and 0 when it recorded nothing and the store needs the full
// treatment.
int wtrace_store_plain(uint32_t phys, uint32_t new_val, uint8_t width)
{
    if (s_debug_write_interest_dirty)
        rebuild_interest();
    // The address test has to come first, as it keeps the table index below 2048. A bit on the
    // page turns the store away even when its exact address lies outside the range.
    if (phys >= 0x800000u || s_debug_write_interest[phys >> 12] || !wtrace_all_exists() || card_critical_page(phys >> 12))
        return 0;
    wtrace_all_one(phys, new_val, g_debug_last_store_pc, reg(31), (uint32_t)s_frame_count, width);
    return 1;
}

void cmd_wtrace_arm(int id, const char* json)
{
    if (s_wtrace_range_count >= kRangeSlots) {
        send_err(id, "all 64 range slots in use");
        return;
    }
    uint32_t lo, hi;
    if (!json_get_addr(json, "lo", &lo)) {
        send_err(id, "missing lo");
        return;
    }
    if (!json_get_addr(json, "hi", &hi)) {
        send_err(id, "missing hi");
        return;
    }
    // The bounds are not compared: an empty or reversed range takes a slot too, but marks no page
    // and matches no store.
    const int slot = s_wtrace_range_count++;
    s_wtrace_ranges[slot] = {lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
    debug_server_write_interest_invalidate();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_wtrace_ranges[slot].lo, s_wtrace_ranges[slot].hi);
}

void cmd_wtrace_disarm(int id, const char* json)
{
    // A missing slot reads as -1 and is refused like any other slot out of range.
    const int slot = json_get_int(json, "slot", -1);
    if (slot < 0 || slot >= s_wtrace_range_count) {
        send_err(id, "invalid slot");
        return;
    }
    // The ranges behind the slot move down by one, so their slot numbers change. With five armed,
    // disarming slot 2 turns slots 3 and 4 into 2 and 3, and a client has to ask for the list
    // again before disarming another.
    std::memmove(&s_wtrace_ranges[slot], &s_wtrace_ranges[slot + 1],
                 sizeof(Range) * (size_t)(s_wtrace_range_count - slot - 1));
    --s_wtrace_range_count;
    debug_server_write_interest_invalidate();
    send_ok(id);
}

void cmd_wtrace_disarm_all(int id, const char*)
{
    // Stops new records; those already in the ring stay and can still be dumped.
    s_wtrace_range_count = 0;
    debug_server_write_interest_invalidate();
    send_ok(id);
}

void cmd_wtrace_reset(int id, const char*)
{
    if (s_wtrace)
        std::memset(s_wtrace, 0, sizeof(WriteTraceEntry) * kRangeCap);
    // The count goes back to 0 together with the head, so numbers and slots keep matching. The
    // armed ranges are not touched.
    ring_seq_set(&s_wtrace_seq, 0);
    s_wtrace_head = 0;
    send_ok(id);
}

void cmd_wtrace_range(int id, const char* json)
{
    uint32_t lo, hi;
    if (!json_get_addr(json, "lo", &lo)) {
        send_err(id, "missing lo");
        return;
    }
    if (!json_get_addr(json, "hi", &hi)) {
        send_err(id, "missing hi");
        return;
    }
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    // Replaces the whole list, built-in ranges included, by this one range.
    s_wtrace_ranges[0] = {lo, hi};
    // Equal bounds leave the list empty, which turns the range trace off.
    s_wtrace_range_count = lo != hi ? 1 : 0;
    debug_server_write_interest_invalidate();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_wtrace_ranges(int id, const char*)
{
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_wtrace_range_count);
    // The slot numbers are the present positions in the list, the same ones the disarm command
    // takes.
    for (int i = 0; i < s_wtrace_range_count; ++i)
        host_appendf(s, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s_wtrace_ranges[i].lo,
                s_wtrace_ranges[i].hi);
    s += "]}";
    debug_server_send_line(s.c_str());
}

void cmd_wtrace_dump(int id, const char* json)
{
    if (!s_wtrace) {
        send_err(id, "trace not initialized");
        return;
    }
    const uint32_t alo = masked_arg(json, "addr_lo", 0), ahi = masked_arg(json, "addr_hi", 0xFFFFFFFFu);
    uint32_t plo = 0, phi = 0xFFFFFFFFu;
    // Either bound alone switches the PC filter on. The reply repeats both as they were given,
    // while the comparison uses the masked values.
    const bool has_lo = json_get_addr(json, "pc_lo", &plo), has_hi = json_get_addr(json, "pc_hi", &phi);
    const bool pc_filter = has_lo || has_hi;
    // An absent upper bound becomes 0x20000000, one above the highest masked PC, so it shuts
    // nothing out.
    const uint32_t plo_m = plo & 0x1FFFFFFFu, phi_m = has_hi ? (phi & 0x1FFFFFFFu) : 0x20000000u;
    // A negative bound, also the default, means no limit. Unlike the address and PC bounds,
    // frame_hi is included in the range.
    const int flo = json_get_int(json, "frame_lo", -1), fhi = json_get_int(json, "frame_hi", -1);
    const int count = clamp_count(json, 256, 2048);
    const bool newest = json_get_int(json, "newest", 0) != 0;
    const uint64_t total = s_wtrace_seq;
    const uint32_t available = (uint32_t)(total < kRangeCap ? total : kRangeCap);
    // In a full ring the head points at the slot to be overwritten next, which holds the oldest
    // record. After 262145 stores the head is 1 and record 1 is the oldest left.
    const uint32_t first = total >= kRangeCap ? s_wtrace_head : 0;
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"entries\":[",
            id, (unsigned long long)total, available, plo, phi);
    uint32_t emitted = 0;
    // The count limits the records that pass the filters, so the walk may cross the whole ring to
    // find them.
    for (uint32_t k = 0; k < available && (int)emitted < count; ++k) {
        // Adding kRangeCap before subtracting keeps the index from going below zero: with the head
        // at 0, the newest record is in slot 262143.
        const uint32_t slot = newest ? (s_wtrace_head + kRangeCap - 1 - k) & (kRangeCap - 1) : (first + k) & (kRangeCap - 1);
        const WriteTraceEntry& e = s_wtrace[slot];
        if (e.addr < alo || e.addr >= ahi)
            continue;
        // A record without a PC cannot be placed in a PC range, so it is left out while this
        // filter is on.
        if (pc_filter && (!e.pc || (e.pc & 0x1FFFFFFFu) < plo_m || (e.pc & 0x1FFFFFFFu) >= phi_m))
            continue;
        if ((flo >= 0 && (int32_t)e.frame < flo) || (fhi >= 0 && (int32_t)e.frame > fhi))
            continue;
        host_appendf(s,
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                "\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
                emitted ? "," : "", (unsigned long long)e.seq, e.addr, e.old_val, e.new_val, e.ra, e.func_addr, e.pc,
                e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.s[0], e.s[1], e.s[2], e.s[3], e.s[4],
                e.s[5], e.frame, (unsigned)e.width, (int)e.dma_ch);
        ++emitted;
    }
    host_appendf(s, "],\"emitted\":%u}", emitted);
    debug_server_send_line(s.c_str());
}

void cmd_wtrace_stats(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                          "\"ranges\":%d}",
                          id, (unsigned long long)s_wtrace_seq, (int)kRangeCap,
                          (unsigned long long)oldest_seq(s_wtrace_seq, kRangeCap),
                          (unsigned long long)newest_seq(s_wtrace_seq), s_wtrace_range_count);
}

void cmd_wtrace_boot_dump(int id, const char* json)
{
    if (!s_wtrace_boot) {
        send_err(id, "boot trace not initialized");
        return;
    }
    const uint32_t alo = masked_arg(json, "addr_lo", 0), ahi = masked_arg(json, "addr_hi", 0xFFFFFFFFu);
    const int count = clamp_count(json, 256, 1024);
    const bool newest = json_get_int(json, "newest", 0) != 0;
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
            (unsigned long long)s_wtrace_boot_total, s_wtrace_boot_count);
    uint32_t emitted = 0;
    for (uint32_t k = 0; k < s_wtrace_boot_count && (int)emitted < count; ++k) {
        // The log does not wrap, so the index is the age: 0 is the first store kept and count - 1
        // the last one.
        const WriteTraceEntry& e = s_wtrace_boot[newest ? s_wtrace_boot_count - 1 - k : k];
        if (e.addr < alo || e.addr >= ahi)
            continue;
        host_appendf(s,
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                emitted ? "," : "", (unsigned long long)e.seq, e.addr, e.old_val, e.new_val, e.ra, e.func_addr, e.pc,
                e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, (unsigned)e.width);
        ++emitted;
    }
    host_appendf(s, "],\"emitted\":%u}", emitted);
    debug_server_send_line(s.c_str());
}

// Folds the stored records into one line per address. It walks them once in the order they were
// written, which is what makes the first and last fields correct, and lists addresses in the order
// they first appear.
void cmd_wtrace_boot_summary(int id, const char* json)
{
    if (!s_wtrace_boot) {
        send_err(id, "boot trace not initialized");
        return;
    }
    struct Summary {
        uint32_t addr;
        uint64_t writes, first_seq, last_seq;
        uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame,
            last_frame, first_width, last_width, nonzero_writes, min_new, max_new, or_new, has_ff, has_ffff;
        uint64_t first_nonzero_seq;
        uint32_t first_nonzero_new, first_nonzero_pc, first_nonzero_frame, transition_count, transitions[8];
    };
    const uint32_t alo = masked_arg(json, "addr_lo", 0), ahi = masked_arg(json, "addr_hi", 0xFFFFFFFFu);
    int max_addrs = json_get_int(json, "max_addrs", 256);
    max_addrs = max_addrs < 1 ? 1 : max_addrs > 1024 ? 1024 : max_addrs;
    // The zeroed memory matters: the write counters and the has_ff flags start from it without
    // being set for a new address.
    Summary* sums = (Summary*)std::calloc((size_t)max_addrs, sizeof(Summary));
    if (!sums) {
        send_err(id, "oom");
        return;
    }
    int distinct = 0;
    bool overflow = false;
    for (uint32_t k = 0; k < s_wtrace_boot_count; ++k) {
        const WriteTraceEntry& e = s_wtrace_boot[k];
        if (e.addr < alo || e.addr >= ahi)
            continue;
        Summary* m = nullptr;
        // A linear search for each record, so the work grows with records times addresses;
        // max_addrs, at most 1024, keeps that bounded.
        for (int i = 0; i < distinct && !m; ++i)
            if (sums[i].addr == e.addr)
                m = &sums[i];
        if (!m) {
            // With the table full, records of new addresses are skipped and flagged as overflow,
            // while the addresses already in it go on being counted over the whole log.
            if (distinct == max_addrs) {
                overflow = true;
                continue;
            }
            m = &sums[distinct++];
            m->addr = e.addr;
            m->first_seq = e.seq;
            m->first_new = e.new_val;
            m->first_pc = e.pc;
            m->first_ra = e.ra;
            m->first_func = e.func_addr;
            m->first_frame = e.frame;
            m->first_width = e.width;
            // Seeded from the first value. Left at the zero from calloc, min_new could never rise
            // above 0.
            m->min_new = m->max_new = m->or_new = e.new_val;
            // The first value written counts as the first transition, so an address in the table
            // has at least one.
            m->transitions[0] = e.new_val;
            m->transition_count = 1;
        } else if (e.new_val != m->last_new) {
            // The first eight values are kept, but the count goes on. Writes of 0, 0, 5, 5, 0 give
            // the list 0, 5, 0 and a count of 3.
            if (m->transition_count < 8)
                m->transitions[m->transition_count] = e.new_val;
            ++m->transition_count;
        }
        ++m->writes;
        m->last_seq = e.seq;
        m->last_new = e.new_val;
        m->last_pc = e.pc;
        m->last_ra = e.ra;
        m->last_func = e.func_addr;
        m->last_frame = e.frame;
        m->last_width = e.width;
        m->min_new = e.new_val < m->min_new ? e.new_val : m->min_new;
        m->max_new = e.new_val > m->max_new ? e.new_val : m->max_new;
        m->or_new |= e.new_val;
        // Compares the whole value and not its low byte: 0x12FF does not set the flag.
        m->has_ff |= e.new_val == 0xFFu;
        m->has_ffff |= e.new_val == 0xFFFFu;
        if (e.new_val) {
            // The counter is still 0 at the first nonzero write, which is how that write is
            // recognised; it must be raised after this test.
            if (!m->nonzero_writes) {
                m->first_nonzero_seq = e.seq;
                m->first_nonzero_new = e.new_val;
                m->first_nonzero_pc = e.pc;
                m->first_nonzero_frame = e.frame;
            }
            ++m->nonzero_writes;
        }
    }
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
            (unsigned long long)s_wtrace_boot_total, s_wtrace_boot_count, distinct, tf(overflow));
    for (int i = 0; i < distinct; ++i) {
        const Summary& m = sums[i];
        host_appendf(s,
                "%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
                "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
                "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
                "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
                "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
                i ? "," : "", m.addr, (unsigned long long)m.writes, (unsigned long long)m.first_seq,
                (unsigned long long)m.last_seq, m.first_new, m.last_new, m.first_pc, m.last_pc, m.first_ra, m.last_ra,
                m.first_func, m.last_func, m.first_frame, m.last_frame, m.first_width, m.last_width, m.nonzero_writes,
                m.min_new, m.max_new, m.or_new, tf(m.has_ff), tf(m.has_ffff));
        // An address that was given only zeros has no such write, and the fields are left out of
        // its entry instead of being shown as 0.
        if (m.nonzero_writes)
            host_appendf(s, ",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                       "\"first_nonzero_frame\":%u",
                    (unsigned long long)m.first_nonzero_seq, m.first_nonzero_new, m.first_nonzero_pc, m.first_nonzero_frame);
        s += ",\"transitions\":[";
        const uint32_t kept = m.transition_count < 8 ? m.transition_count : 8;
        for (uint32_t t = 0; t < kept; ++t)
            host_appendf(s, "%s\"0x%08X\"", t ? "," : "", m.transitions[t]);
        host_appendf(s, "],\"transition_count\":%u}", m.transition_count);
    }
    s += "]}";
    std::free(sums);
    debug_server_send_line(s.c_str());
}

void cmd_wtrace_boot_stats(int id, const char*)
{
    char esc[6 * (sizeof s_wtrace_env_error - 1) + 1];
    json_escape_string(esc, sizeof esc, s_wtrace_env_error);
    // newest_seq follows the total, so once the log is full it can name a store that was counted
    // but not kept.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                          id, (unsigned long long)s_wtrace_boot_total, s_wtrace_boot_count, (int)kBootCap,
                          (unsigned long long)newest_seq(s_wtrace_boot_total), s_wtrace_boot_range_count,
                          tf(s_wtrace_boot_count >= kBootCap), s_wtrace_env_ranges, esc);
}

void cmd_wtrace_boot_reset(int id, const char*)
{
    if (s_wtrace_boot)
        std::memset(s_wtrace_boot, 0, sizeof(WriteTraceEntry) * kBootCap);
    // With both counters at 0 the log takes stores again, so the command also serves to catch the
    // next 262144 matching stores after some later point.
    s_wtrace_boot_total = 0;
    s_wtrace_boot_count = 0;
    send_ok(id);
}

void cmd_wtrace_all_dump(int id, const char* json)
{
    if (!wtrace_all_exists()) {
        send_err(id, "wtrace_all not initialized");
        return;
    }
    const uint32_t alo = masked_arg(json, "addr_lo", 0), ahi = masked_arg(json, "addr_hi", 0xFFFFFFFFu);
    const int count = clamp_count(json, 256, 2048);
    const bool newest = json_get_int(json, "newest", 0) != 0;
    // Read once, so the window and the numbers in the reply stay the same throughout.
    const uint64_t total = wtrace_all_published();
    const uint32_t available = (uint32_t)(total < kAllCap ? total : kAllCap);
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, (unsigned long long)total,
            available);
    uint32_t emitted = 0;
    // The records put back a chunk at a time, walked either way.
    constexpr uint32_t kChunk = 512;
    WtraceAllEntry chunk[kChunk];
    const uint64_t oldest = total - available;
    for (uint64_t done = 0; done < available && (int)emitted < count;) {
        const uint32_t len = (uint32_t)(available - done < kChunk ? available - done : kChunk);
        // Each chunk is expanded in ascending order, also when walking backwards. With 1000
        // records and newest set, the first chunk covers 488 to 999 and the second 0 to 487.
        const uint64_t from = newest ? total - done - len : oldest + done;
        const uint32_t got = wtrace_all_expand(from, len, chunk);
        for (uint32_t i = 0; i < len && (int)emitted < count; ++i) {
            const uint32_t at = newest ? len - 1 - i : i;
            const uint64_t seq = from + at;
            // A record that was not expanded stands as zeros, and so passes the address filter
            // only when addr_lo is 0.
            WtraceAllEntry e{};
            if (at < got)
                e = chunk[at];
            if (e.addr < alo || e.addr >= ahi)
                continue;
            host_appendf(s, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                    emitted ? "," : "", (unsigned long long)seq, e.addr, e.val, e.pc, e.ra, e.frame, e.width);
            ++emitted;
        }
        done += len;
    }
    host_appendf(s, "],\"emitted\":%u}", emitted);
    debug_server_send_line(s.c_str());
}

void cmd_wtrace_all_stats(int id, const char*)
{
    const uint64_t total = wtrace_all_published();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}", id,
                          (unsigned long long)total, (int)kAllCap, (unsigned long long)oldest_seq(total, kAllCap),
                          (unsigned long long)newest_seq(total));
}

void cmd_wtrace_all_reset(int id, const char*)
{
    wtrace_all_clear();
    send_ok(id);
}

void cmd_wtrace_trans_dump(int id, const char* json)
{
    if (!s_wtrace_trans) {
        send_err(id, "wtrace_trans not initialized");
        return;
    }
    const uint32_t alo = masked_arg(json, "addr_lo", 0), ahi = masked_arg(json, "addr_hi", 0xFFFFFFFFu);
    const int count = clamp_count(json, 256, 2048);
    const bool newest = json_get_int(json, "newest", 0) != 0;
    const uint64_t total = s_wtrace_trans_seq;
    const uint64_t available = total < kTransCap ? total : kTransCap;
    const uint64_t oldest = total - available;
    uint64_t start = oldest;
    char seq_text[32];
    // The number comes as text and is read with base 0, so decimal and 0x forms both work. It sets
    // where the oldest-first walk begins; with newest set it has no effect.
    if (json_get_str(json, "seq_lo", seq_text, sizeof seq_text)) {
        const unsigned long long v = std::strtoull(seq_text, nullptr, 0);
        // A number already overwritten moves up to the oldest record held, and one past the end
        // gives an empty list. With a total of 1048586 the oldest is 10, so asking for 3 starts at
        // 10.
        start = v < oldest ? oldest : v > total ? total : v;
    }
    std::string s;
    host_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
            (unsigned long long)available);
    int emitted = 0;
    auto emit = [&](uint64_t seq) {
        // The slot follows from the number alone, which holds as long as head and sequence advance
        // and reset together.
        const WriteTraceTransEntry& e = s_wtrace_trans[seq & (kTransCap - 1)];
        if (e.addr < alo || e.addr >= ahi)
            return;
        host_appendf(s,
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                emitted ? "," : "", (unsigned long long)e.seq, e.addr, e.old_val, e.new_val, e.pc, e.func_addr, e.ra,
                e.sp, e.s[0], e.s[1], e.s[2], e.s[3], e.stk20, e.stk40, e.frame, (unsigned)e.width);
        ++emitted;
    };
    if (newest) {
        // seq stays one above the record shown, so the unsigned counter does not pass below zero
        // when oldest is 0, and an empty ring ends the loop at once.
        for (uint64_t seq = total; seq > oldest && emitted < count; --seq)
            emit(seq - 1);
    } else {
        for (uint64_t seq = start; seq < total && emitted < count; ++seq)
            emit(seq);
    }
    host_appendf(s, "],\"emitted\":%d}", emitted);
    debug_server_send_line(s.c_str());
}

void cmd_wtrace_trans_stats(int id, const char*)
{
    char esc[6 * (sizeof s_wtrace_env_error - 1) + 1];
    json_escape_string(esc, sizeof esc, s_wtrace_env_error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                          id, (unsigned long long)s_wtrace_trans_seq, (int)kTransCap,
                          (unsigned long long)oldest_seq(s_wtrace_trans_seq, kTransCap),
                          (unsigned long long)newest_seq(s_wtrace_trans_seq), s_wtrace_trans_range_count,
                          s_wtrace_env_ranges, esc);
}

void cmd_wtrace_trans_reset(int id, const char*)
{
    if (s_wtrace_trans)
        std::memset(s_wtrace_trans, 0, sizeof(WriteTraceTransEntry) * kTransCap);
    // Number and head have to return to 0 together, or the dump would look for records in the
    // wrong slots.
    s_wtrace_trans_seq = 0;
    s_wtrace_trans_head = 0;
    send_ok(id);
}

// The freeze dump's sections of the two rings, read while the main thread
// may append: entries are taken by their numbers, torn ones skipped.
void debug_server_freeze_dump_wtrace_all_json(FILE* f, uint32_t max_count)
{
    if (!f)
        return;
    // The brackets are written even when there is no ring, so the section remains a valid, empty
    // JSON array.
    std::fputc('[', f);
    if (wtrace_all_exists()) {
        const uint64_t total = wtrace_all_published();
        uint64_t k;
        // The stores the bus holds back for a batch come after, while no
        // batch went in meanwhile.
        PsxStoreNote held[PSX_DEBUG_STORES_HELD_CAP];
        uint32_t held_frame = 0;
        uint32_t nh = psx_debug_store_held_copy(held, PSX_DEBUG_STORES_HELD_CAP, &held_frame);
        // A changed count means a batch went into the ring after the total was read. The held
        // stores may then be in the ring already and their numbers no longer follow from this
        // total, so they are dropped.
        if (wtrace_all_published() != total)
            nh = 0;
        // The held stores are the newest, so they take their share of max_count first and the ring
        // gets the rest: with a limit of 1000 and 40 held, 960 come from the ring.
        nh = nh < max_count ? nh : max_count;
        ring_seq_window(total, kAllCap, max_count - nh, &k);
        bool first = true;
        constexpr uint32_t kChunk = 256;
        WtraceAllEntry chunk[kChunk];
        while (k < total) {
            const uint32_t len = (uint32_t)(total - k < kChunk ? total - k : kChunk);
            const uint32_t got = wtrace_all_expand(k, len, chunk);
            // Torn: its slot was being written again meanwhile.
            const uint64_t writing = wtrace_all_writing();
            for (uint32_t i = 0; i < got; ++i) {
                // Record n shares its slot with record n + kAllCap. Once the writing count is past
                // that number the slot has been claimed again, and the copy may mix both records.
                if (writing > k + i + kAllCap)
                    continue;
                const WtraceAllEntry& e = chunk[i];
                std::fprintf(f, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,"
                                "\"w\":%u}",
                             first ? "" : ",", (unsigned long long)(k + i), e.addr, e.val, e.pc, e.ra, e.frame, e.width);
                // Cleared only after a record was printed, so skipped ones leave no stray comma.
                first = false;
            }
            k += len;
        }
        for (uint32_t i = 0; i < nh; ++i) {
            // The low 24 bits of "at" are the address and the top 8 the width: 0x04097420 is a
            // 4-byte store to 0x097420. The numbers continue from the total, and all held stores
            // share one frame.
            const PsxStoreNote& e = held[i];
            std::fprintf(f, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,"
                            "\"w\":%u}",
                         first ? "" : ",", (unsigned long long)(total + i), e.at & 0xFFFFFFu, e.val, e.pc, e.ra, held_frame,
                         e.at >> 24);
            first = false;
        }
    }
    std::fputc(']', f);
}

void debug_server_freeze_dump_wtrace_json(FILE* f, uint32_t max_count)
{
    if (!f)
        return;
    // Pairs with the release store at init, so this thread sees either null or a ring whose memory
    // is ready.
    const WriteTraceEntry* ring = __atomic_load_n(&s_wtrace, __ATOMIC_ACQUIRE);
    std::fputc('[', f);
    if (ring) {
        const uint64_t total = ring_seq_count(&s_wtrace_seq);
        uint64_t k;
        ring_seq_window(total, kRangeCap, max_count, &k);
        for (bool first = true; k < total; ++k) {
            WriteTraceEntry e;
            // The slot is checked against the number expected in it. If the writer has reused it
            // meanwhile the read fails, and the record is left out, so gaps in the numbers are
            // normal here.
            if (!ring_seq_read<uint64_t>(&ring[k & (kRangeCap - 1)], k, &e))
                continue;
            std::fprintf(f,
                         "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
                         "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
                         "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\","
                         "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,"
                         "\"dma_ch\":%d}",
                         first ? "" : ",", (unsigned long long)e.seq, e.addr, e.old_val, e.new_val, e.ra, e.func_addr,
                         e.pc, e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.s[0], e.s[1], e.s[2],
                         e.s[3], e.s[4], e.s[5], e.frame, e.width, e.dma_ch);
            first = false;
        }
    }
    std::fputc(']', f);
}
}
