// Frame fingerprints, the frame event record and the frame history.
//
// Every guest store to RAM or scratchpad and every MMIO write feeds one
// running 64-bit fingerprint (FNV-style mixes with start value
// 0x14650FB0739D0383 and prime 0x100000001B3, plus an order-free sum of
// SplitMix64 terms); at each VBlank a copy goes into a ring of 32768, so
// two runs can be compared frame by frame. The event record keeps every
// store, MMIO access and watched read of one armed frame. The history
// keeps per-frame CPU and device registers with four snapshot windows of
// 128 bytes each. Rings that fail to allocate are switched off with one
// message; the game runs on.
#include "debug_server_frames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controllers/sio_diag.h"
#include "controllers/sio_pad.h"
#include "cpu_state.h"
#include "debug_server_commands.h"
#include "debug_server_fpfollow.h"
#include "debug_server_input.h"
#include "debug_server_protocol.h"
#include "debug_pages.h"
#include "debug_ring_seq.h"
#include "debug_server_freeze_sections.h"
#include "debug_server_wtrace.h"
#include "diagnostics/diag_stamps.h"
#include "machine/psx_memory_watchers.h"
#include "machine/psx_mmio.h"
#include "psx_memory.h"

namespace {

// The same basis and prime stand in the follower's file. A run with the follower and one without
// give equal fingerprints only while the two pairs match.
constexpr uint64_t kBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kPrime = 0x100000001B3ull;
// Must equal the follower's kSnaps: fp_follow_snapshot and fp_follow_fields take a slot modulo
// that size, so slots of the two rings line up one to one only while the sizes agree.
constexpr uint32_t kFpRing = 32768;
constexpr uint32_t kRecCap = 400000;
// Frame f lives in slot f % 36000, so frame 36005 takes the place of frame 5. At 60 frames a
// second this is ten minutes.
constexpr uint32_t kHistory = 36000;

// Xor first, then multiply, a whole 32-bit word at a time. The result depends on the order of the
// words, so two swapped stores change a chain, while wsum stays the same for them.
inline void mix(uint64_t& h, uint32_t x) { h = (h ^ (uint64_t)x) * kPrime; }

// While the follower runs, the store fields inside fp are not kept up here; a reader must put
// those of fp_follow_fields for the same slot over them.
struct FpEntry {
    uint32_t frame;
    PsxFrameFingerprint fp;
    uint64_t cyc;
};

struct RecEntry {
    uint8_t kind;
    uint32_t addr, val, pc, ra;
    uint64_t cyc;
};

struct FrameDiffEntry {
    uint16_t addr;
    uint8_t mine, theirs;
};

// One frame's state. frame_number tells a reader whether the slot holds the frame it wants or one
// from an earlier lap.
struct PSXFrameRecord {
    uint32_t frame_number;
    int verify_pass;
    int diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo, cop0_sr, cop0_cause, cop0_epc, i_stat, i_mask;
    uint16_t display_area_x, display_area_y, display_w, display_h;
    uint8_t display_disabled;
    uint16_t pad_buttons, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    uint8_t game_data[32];
    char last_func[32];
    uint32_t snapshot_addr[4];
    uint8_t snapshot_data[4][128];
    FrameDiffEntry diffs[32];
};

// Runs on from frame to frame and is not restarted at a VBlank, so once two runs differ in a
// chain, the later frames differ too: the first differing frame is the one to look at.
PsxFrameFingerprint s_fp;
bool s_fp_init;
volatile int s_fmv_quiet;
// -1 until the first call of debug_server_set_fmv_quiet has read the environment, then 0 or 1.
int s_fmv_allowed = -1;
FpEntry* s_fp_ring;
// The slot the next snapshot goes into; once the ring has gone round, this is also the oldest
// entry. s_fp_total counts all snapshots since the last reset and tells the two cases apart.
uint32_t s_fp_head;
uint64_t s_fp_total;
// One shot: set by the frame_fingerprint command, cleared by the next savestate load, which then
// restarts the fingerprint.
int s_fp_reset_on_load;

RecEntry* s_rec_buf;
uint32_t s_rec_count, s_rec_overflow;
// -1 means no frame is armed.
int64_t s_rec_frame = -1;

PSXFrameRecord* s_frame_history;
// The newest frame's number plus one, not the number of records held: quiet frames move it on
// without writing a record.
uint64_t s_history_count;
uint32_t s_snapshot_addrs[4];
int s_snapshot_active[4];

bool s_rings_tried;
DebugPagesAhead s_history_ahead;

void* ring_alloc(size_t bytes, const char* what)
{
    void* p = std::calloc(1, bytes);
    if (!p) {
        std::fprintf(stderr, "tarnwheel: debug %s ring allocation failed (%zu bytes); it stays off\n", what, bytes);
        std::fflush(stderr);
    }
    return p;
}

// A byte of RAM, the scratchpad or the BIOS, read past the bus; 0 elsewhere:
// a slot recorded every frame must not read a device register (a FIFO or
// a latch would lose what the game reads next).
uint8_t peek8(uint32_t addr)
{
    // Stays 0 when the peek stores nothing. The word is little-endian, so the low two address bits
    // choose the shift: at an address ending in 6 the word at 4 is read and shifted by 16, and
    // 0x11223344 gives 0x22.
    uint32_t v = 0;
    psx_peek_word(addr & ~3u, &v);
    return (uint8_t)(v >> (8 * (addr & 3u)));
}

// Only a range test. With a count of 36010, frames 10 to 36009 pass; whether the slot was really
// written for the frame is for history_record to check.
bool history_held(uint64_t f)
{
    const uint64_t oldest = s_history_count > kHistory ? s_history_count - kHistory : 0;
    return s_frame_history && f >= oldest && f < s_history_count;
}

const PSXFrameRecord* history_record(uint64_t f)
{
    if (!history_held(f))
        return nullptr;
    const PSXFrameRecord* r = &s_frame_history[f % kHistory];
    // A quiet frame is counted but leaves its slot as it was. If frame 36005 was quiet, slot 5
    // still holds frame 5, and the comparison turns that into null instead of handing out the
    // wrong frame.
    return r->frame_number == (uint32_t)f ? r : nullptr;
}

}  // namespace

extern "C" {

// Nonzero only when a frame is armed and the event buffer exists. It stays set after that frame
// has passed; debug_rec_event makes the exact frame test itself.
int g_debug_rec_armed;

void psx_fp_reset(PsxFrameFingerprint* fp)
{
    *fp = PsxFrameFingerprint{};
    // The chains start at the basis and not at 0, because a chain at 0 would stay 0 through any
    // run of zero words.
    fp->wr_hash = fp->pc_hash = fp->mmio_hash = fp->sp_hash = kBasis;
}

int psx_fp_write_eligible(uint32_t phys, uint32_t ram_live_bytes)
{
    return phys < ram_live_bytes || (phys >= 0x1F800000u && phys <= 0x1F8003FFu);
}

uint64_t psx_fp_write_term(uint32_t phys, uint32_t val) { return fp_write_term(phys, val); }

// Must mix exactly as the follower's consume does, field by field. For RAM the pc has a chain of
// its own, so two runs with equal stores from different code differ in pc_hash alone; for the
// scratchpad address, value and pc share one chain. An address in neither range changes nothing.
void psx_fp_record_write(PsxFrameFingerprint* fp, uint32_t phys, uint32_t val, uint32_t pc, uint32_t ram_live_bytes)
{
    if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) {
        mix(fp->sp_hash, phys);
        mix(fp->sp_hash, val);
        mix(fp->sp_hash, pc);
        ++fp->sp_count;
    } else if (phys < ram_live_bytes) {
        mix(fp->wr_hash, phys);
        mix(fp->wr_hash, val);
        mix(fp->pc_hash, pc);
        ++fp->wcount;
        fp->wsum += psx_fp_write_term(phys, val);
    }
}

// MMIO writes are not among the follower's fields, so this chain is kept here even while the
// follower runs.
void psx_fp_record_mmio(PsxFrameFingerprint* fp, uint32_t addr, uint32_t val, uint32_t pc)
{
    mix(fp->mmio_hash, addr);
    mix(fp->mmio_hash, val);
    mix(fp->mmio_hash, pc);
    ++fp->mmio_count;
}

void psx_fp_note_quiet(PsxFrameFingerprint* fp) { ++fp->quiet_count; }

void fp_record_write(uint32_t phys, uint32_t val, uint32_t pc)
{
    psx_fp_record_write(&s_fp, phys, val, pc, g_psx_ram_size);
}
// Leaves the same state as psx_fp_record_write called for each RAM note in order; the scratchpad
// fields are not touched.
void fp_record_run(const PsxStoreNote* notes, uint32_t n)
{
    // RAM stores, the record's fields in locals through the run.
    uint64_t wr = s_fp.wr_hash, pc = s_fp.pc_hash, sum = s_fp.wsum, count = s_fp.wcount;
    const uint32_t live = g_psx_ram_size;
    for (const PsxStoreNote* e = notes; e != notes + n; ++e) {
        // Only the low 24 bits of a note's `at` are the address; the bits above must not reach the
        // hash or the range test.
        const uint32_t phys = e->at & 0xFFFFFFu;
        if (phys >= live)
            continue;
        mix(wr, phys);
        mix(wr, e->val);
        mix(pc, e->pc);
        ++count;
        sum += psx_fp_write_term(phys, e->val);
    }
    s_fp.wr_hash = wr;
    s_fp.pc_hash = pc;
    s_fp.wsum = sum;
    s_fp.wcount = count;
}
void fp_record_mmio(uint32_t addr, uint32_t val, uint32_t pc) { psx_fp_record_mmio(&s_fp, addr, val, pc); }
void fp_note_quiet(void) { psx_fp_note_quiet(&s_fp); }
void fp_note_quiet_n(uint64_t n) { s_fp.quiet_count += n; }

// The drain comes at 32767 waiting snapshots, one short of the full ring, so that the new post
// never lands on a position or slot the follower has yet to read. Without a ring no snapshot is
// taken or posted.
void fp_snapshot(uint32_t frame)
{
    if (!s_fp_ring)
        return;
    // While the stores' fields follow the write-all ring the slot gets
    // them once the follower reaches this moment; the slot it takes must
    // not still wait for its previous lap's.
    if (g_fp_following && fp_follow_waiting() >= kFpRing - 1)
        fp_follow_drain();
    // Copies the MMIO and quiet fields and the cycle count as they are now; with the follower on,
    // only the store fields come later.
    s_fp_ring[s_fp_head] = {frame, s_fp, diag_guest_cycles()};
    if (g_fp_following)
        fp_follow_snapshot(s_fp_head, wtrace_all_published());
    // Moved on only after the post above, which must name the slot just written.
    s_fp_head = (s_fp_head + 1) % kFpRing;
    ++s_fp_total;
}

// Returns the state in force, not the one asked for: it is 0 after a request for 1 when the
// environment forbids quiet mode.
int debug_server_set_fmv_quiet(int quiet)
{
    // Stores held back were made in the state before.
    psx_debug_store_settle();
    if (s_fmv_allowed < 0) {
        const char* v = std::getenv("PSX_DEBUG_FMV_QUIET");
        // Only a value that begins with '0' forbids quiet mode; an unset variable or any other
        // text allows it.
        s_fmv_allowed = !(v && v[0] == '0');
    }
    s_fmv_quiet = s_fmv_allowed && quiet ? 1 : 0;
    return s_fmv_quiet;
}

int debug_server_fmv_quiet(void) { return s_fmv_quiet ? 1 : 0; }

void debug_server_history_frame(void)
{
    // Stores still held back belong to this frame. Settled later, they would be counted in the
    // next frame's snapshot and the two runs would seem to differ a frame off.
    psx_debug_store_settle();
    if (!s_fmv_quiet)
        fp_snapshot((uint32_t)s_frame_count);
}

void debug_server_record_frame(void)
{
    psx_debug_store_settle();
    CPUState* cpu = debug_cpu_ptr;
    if (!s_fmv_quiet && s_frame_history && cpu) {
        // Static, so this function must run on one thread at a time.
        static PSXFrameRecord r;
        // The record still holds the frame before. Without the clearing, a snapshot window since
        // switched off would show its old bytes as if they were this frame's.
        std::memset(&r, 0, sizeof r);
        r.frame_number = (uint32_t)s_frame_count;
        // -1 stands for not verified; cmd_first_failure looks for 0 and so passes over it.
        r.verify_pass = -1;
        std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
        r.hi = cpu->hi;
        r.lo = cpu->lo;
        r.cop0_sr = cpu->cop0[12];
        r.cop0_cause = cpu->cop0[13];
        r.cop0_epc = cpu->cop0[14];
        r.i_stat = i_stat;
        r.i_mask = i_mask;
        r.pad_buttons = (uint16_t)sio_get_pad_buttons_slot(0);
        r.sio_stat = sio_peek_stat();
        r.sio_ctrl = sio_peek_ctrl();
        r.total_dispatches = s_frame_count;
        for (int i = 0; i < 4; ++i) {
            r.snapshot_addr[i] = s_snapshot_addrs[i];
            // Address 0 means the slot is off. The window is read byte by byte through peek8, so
            // its start needs no alignment.
            if (s_snapshot_active[i] && s_snapshot_addrs[i])
                for (uint32_t b = 0; b < 128; ++b)
                    r.snapshot_data[i][b] = peek8(s_snapshot_addrs[i] + b);
        }
        std::snprintf(r.last_func, sizeof r.last_func, "(no tracking)");
        s_history_ahead.wrote((size_t)(s_frame_count % kHistory) * sizeof(PSXFrameRecord));
        // Pairs with ring_seq_read in the freeze dump, which may run while this slot is being
        // rewritten and passes over a record that is not the frame it expects.
        ring_seq_publish<uint32_t>(&s_frame_history[s_frame_count % kHistory], r);
    }
    if (s_fmv_quiet || (s_frame_history && cpu))
        ring_seq_set(&s_history_count, s_frame_count + 1);
    diag_frame_advance();
}

void debug_server_note_savestate_loaded(void)
{
    // Held-back stores were made before the load, so they must go into the old fingerprint before
    // it may be restarted below.
    psx_debug_store_settle();
    input_route_loaded();
    if (s_fp_reset_on_load) {
        s_fp_reset_on_load = 0;
        // Must come before the head goes back to 0: it takes in the remaining records and fills
        // every posted snapshot, so no slot about to be reused is still waiting. The ring's old
        // entries are not cleared; the total of 0 hides them.
        fp_follow_reset();
        psx_fp_reset(&s_fp);
        s_fp_head = 0;
        s_fp_total = 0;
    }
}

// A negative frame disarms. Any call drops the events recorded so far, so a dump must be fetched
// before arming again.
void debug_rec_arm(int64_t frame)
{
    s_rec_count = s_rec_overflow = 0;
    s_rec_frame = frame < 0 ? -1 : frame;
    g_debug_rec_armed = s_rec_frame >= 0 && s_rec_buf;
    // Which pages' stores may be held changes with it.
    psx_debug_store_plain_forget();
}

void debug_rec_event(int kind, uint32_t addr, uint32_t val)
{
    // Arming a frame that has already passed records nothing, since the match is exact.
    if ((int64_t)s_frame_count != s_rec_frame || !s_rec_buf)
        return;
    // When the buffer is full the first 400000 events of the frame are kept and the rest only
    // counted, so total plus overflow is the number that happened.
    if (s_rec_count >= kRecCap) {
        ++s_rec_overflow;
        return;
    }
    RecEntry& e = s_rec_buf[s_rec_count++];
    e.kind = (uint8_t)kind;
    e.addr = addr;
    e.val = val;
    e.pc = g_debug_last_store_pc;
    e.ra = debug_guest_ra();
    e.cyc = diag_guest_cycles();
}

void debug_frames_rings_init(void)
{
    if (!s_fp_init) {
        s_fp_init = true;
        psx_fp_reset(&s_fp);
    }
    if (s_rings_tried)
        return;
    // Set before the allocations, so a failed one is not tried again and its message appears once.
    s_rings_tried = true;
    s_fp_ring = (FpEntry*)ring_alloc(sizeof(FpEntry) * kFpRing, "fingerprint");
    s_rec_buf = (RecEntry*)ring_alloc(sizeof(RecEntry) * kRecCap, "frame event");
}

// The history is allocated at the first reset and kept for later sessions. If both allocations
// fail the pointer stays null and the next reset tries again.
void debug_frames_session_reset(void)
{
    if (!s_frame_history) {
        // A record a frame, each into a page of its own every few frames:
        // made present a stretch ahead of them, so that the frame's end
        // meets no first-touch fault.
        const size_t bytes = sizeof(PSXFrameRecord) * kHistory;
        void* at = debug_pages_alloc_small(bytes);
        if (at) {
            s_history_ahead.base = static_cast<char*>(at);
            s_history_ahead.bytes = bytes;
            s_history_ahead.start();
        } else {
            at = ring_alloc(bytes, "frame history");
        }
        // Release pairs with the acquire load in the freeze dump: a thread that sees the pointer
        // also sees the memory behind it set up.
        __atomic_store_n(&s_frame_history, (PSXFrameRecord*)at, __ATOMIC_RELEASE);
    }
    // Old records are not wiped; a count of 0 puts them outside the range history_held accepts.
    ring_seq_set(&s_history_count, 0);
    for (int i = 0; i < 4; ++i) {
        s_snapshot_addrs[i] = 0;
        s_snapshot_active[i] = 0;
    }
}

void cmd_frame(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

// With reset_on_load the command only arms the restart and lists nothing. Otherwise it lists
// entries from the oldest on, so with a full ring and the default count one gets the oldest 1024;
// frame_lo is the way to later ones.
void cmd_frame_fingerprint(int id, const char* json)
{
    if (json_get_int(json, "reset_on_load", 0) != 0) {
        s_fp_reset_on_load = 1;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
        return;
    }
    // Must come before any fp_follow_fields below, which would otherwise return what an unfilled
    // slot held before.
    fp_follow_drain();
    int count = json_get_int(json, "count", 1024);
    count = count < 1 ? 1 : count > (int)kFpRing ? (int)kFpRing : count;
    const int lo = json_get_int(json, "frame_lo", -1), hi = json_get_int(json, "frame_hi", -1);
    const uint32_t available = s_fp_total < kFpRing ? (uint32_t)s_fp_total : kFpRing;
    // After 32770 snapshots the head is 2, and slot 2 holds the oldest of 32768 entries. Before
    // the ring has gone round the oldest is in slot 0.
    const uint32_t first = s_fp_total >= kFpRing ? s_fp_head : 0;
    // An entry with every number at full width takes 284 characters, so 320 each plus 512 for the
    // frame around them is enough. snprintf returns the length it wanted, so pos must stay below
    // cap or cap - pos would wrap; a new field must be weighed against the 320.
    const size_t cap = (size_t)count * 320 + 512;
    char* buf = (char*)std::malloc(cap);
    if (!buf) {
        send_err(id, "oom");
        return;
    }
    size_t pos = (size_t)std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[",
                                       id, (unsigned long long)s_fp_total, available);
    int written = 0;
    for (uint32_t i = 0; i < available && written < count && s_fp_ring; ++i) {
        const uint32_t slot = (first + i) % kFpRing;
        // A copy, because the follower's fields are laid over it and the ring's own entry must
        // stay as it was.
        FpEntry e = s_fp_ring[slot];
        if (g_fp_following) {
            FpStoreFields st;
            fp_follow_fields(slot, &st);
            e.fp.wr_hash = st.wr_hash;
            e.fp.pc_hash = st.pc_hash;
            e.fp.wcount = st.wcount;
            e.fp.wsum = st.wsum;
            e.fp.sp_hash = st.sp_hash;
            e.fp.sp_count = st.sp_count;
        }
        const int32_t f = (int32_t)e.frame;
        // Both bounds are inclusive, and a negative one means no bound. Entries filtered out do
        // not use up count.
        if ((lo >= 0 && f < lo) || (hi >= 0 && f > hi))
            continue;
        pos += (size_t)std::snprintf(
            buf + pos, cap - pos,
            "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
            "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
            written ? "," : "", e.frame, (unsigned long long)e.fp.wr_hash, (unsigned long long)e.fp.pc_hash,
            (unsigned long long)e.fp.wcount, (unsigned long long)e.fp.wsum, (unsigned long long)e.fp.mmio_hash,
            (unsigned long long)e.fp.mmio_count, (unsigned long long)e.fp.sp_hash,
            (unsigned long long)e.fp.sp_count, (unsigned long long)e.fp.quiet_count, (unsigned long long)e.cyc);
        ++written;
    }
    std::snprintf(buf + pos, cap - pos, "]}\n");
    debug_server_send_line(buf);
    std::free(buf);
}

// Without a frame, or with a negative one, this disarms, and the reply shows armed_frame -1.
void cmd_record_frame(int id, const char* json)
{
    const int frame = json_get_int(json, "frame", -1);
    debug_rec_arm(frame);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          (long long)s_rec_frame, (unsigned long long)s_frame_count);
}

namespace {
const char* rec_kind_str(int k)
{
    // The position is the event's kind code, so the order must follow the codes given to
    // debug_rec_event.
    static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return k >= 0 && k < 5 ? kNames[k] : "?";
}
}  // namespace

// The offset counts all events, before the kind filter. To page through one kind, ask next from
// the last returned "i" plus one, not from the offset plus the number received.
void cmd_record_frame_dump(int id, const char* json)
{
    int offset = json_get_int(json, "offset", 0);
    offset = offset < 0 ? 0 : offset;
    int count = json_get_int(json, "count", 1500);
    count = count < 1 ? 1 : count > 4000 ? 4000 : count;
    const int kind = json_get_int(json, "kind", -1);
    // The longest entry is 134 characters, so 160 leaves room.
    const size_t cap = (size_t)count * 160 + 512;
    char* buf = (char*)std::malloc(cap);
    if (!buf) {
        send_err(id, "oom");
        return;
    }
    size_t pos = (size_t)std::snprintf(
        buf, cap, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
        (long long)s_rec_frame, s_rec_count, s_rec_overflow, offset);
    int written = 0;
    for (uint32_t i = (uint32_t)offset; i < s_rec_count && written < count; ++i) {
        const RecEntry& e = s_rec_buf[i];
        if (kind >= 0 && e.kind != kind)
            continue;
        pos += (size_t)std::snprintf(buf + pos, cap - pos,
                                     "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                                     "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                                     written ? "," : "", i, rec_kind_str(e.kind), e.addr, e.val, e.pc, e.ra,
                                     (unsigned long long)e.cyc);
        ++written;
    }
    std::snprintf(buf + pos, cap - pos, "]}\n");
    debug_server_send_line(buf);
    std::free(buf);
}

void cmd_record_reads_dump(int id, const char* json)
{
    int offset = json_get_int(json, "offset", 0);
    offset = offset < 0 ? 0 : offset;
    int count = json_get_int(json, "count", 1500);
    count = count < 1 ? 1 : count > 4000 ? 4000 : count;
    const size_t cap = (size_t)count * 112 + 512;
    char* buf = (char*)std::malloc(cap);
    if (!buf) {
        send_err(id, "oom");
        return;
    }
    size_t pos = (size_t)std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[",
                                       id, (long long)s_rec_frame, s_rec_count, offset);
    int seen = 0, written = 0;
    for (uint32_t i = 0; i < s_rec_count && written < count; ++i) {
        const RecEntry& e = s_rec_buf[i];
        // The short circuit matters: seen goes up only for MMIO reads, so here the offset counts
        // reads, unlike in the dump above. With offset 2 the first two reads are passed over,
        // wherever they stand in the record.
        if (e.kind != REC_MMIOR || seen++ < offset)
            continue;
        pos += (size_t)std::snprintf(buf + pos, cap - pos, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                                     written ? "," : "", i, e.addr, e.val, e.pc);
        ++written;
    }
    std::snprintf(buf + pos, cap - pos, "]}\n");
    debug_server_send_line(buf);
    std::free(buf);
}

void cmd_history(int id, const char*)
{
    const uint64_t oldest = s_history_count > kHistory ? s_history_count - kHistory : 0;
    // An empty history gives oldest 0 and newest 0, the same as one holding only frame 0; count
    // tells them apart.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          (unsigned long long)s_history_count, (unsigned long long)oldest,
                          (unsigned long long)(s_history_count ? s_history_count - 1 : 0));
}

void cmd_get_frame(int id, const char* json)
{
    const int f = json_get_int(json, "frame", -1);
    if (f < 0) {
        send_err(id, "missing frame");
        return;
    }
    // Two errors are kept apart: a frame outside the range, and one inside it whose slot holds
    // another frame, as happens for a quiet frame.
    if (!history_held((uint64_t)f)) {
        send_err(id, "frame not in buffer");
        return;
    }
    const PSXFrameRecord* r = history_record((uint64_t)f);
    if (!r) {
        send_err(id, "frame record mismatch");
        return;
    }
    char buf[8192];
    size_t pos = (size_t)std::snprintf(
        buf, sizeof buf,
        "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
        "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
        "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
        "\"last_func\":\"%s\",\"gpr\":",
        id, r->frame_number, r->verify_pass, r->diff_count, r->cop0_sr, r->cop0_cause, r->cop0_epc, r->i_stat,
        r->i_mask, r->display_area_x, r->display_area_y, r->display_w, r->display_h, r->display_disabled,
        r->pad_buttons, r->sio_stat, r->sio_ctrl, r->dispatch_count, (unsigned long long)r->total_dispatches,
        r->last_func);
    append_word_array(buf, sizeof buf, &pos, r->gpr, 32);
    std::snprintf(buf + pos, sizeof buf - pos, "}");
    debug_server_send_line(buf);
}

namespace {
void frame_list(int id, const char* json, bool compact)
{
    const int start = json_get_int(json, "start", -1), end = json_get_int(json, "end", -1);
    if (start < 0 || end < 0) {
        send_err(id, "missing start/end");
        return;
    }
    // Worked out in 64 bits, since start 0 with end 2147483647 would overflow an int. An end
    // before the start passes and gives an empty list.
    if ((long long)end - start + 1 > 200) {
        send_err(id, "max 200 frames per request");
        return;
    }
    // 200 entries of 320 or 256 characters, plus 256 for the text around them. Raising the limit
    // of 200 frames means raising these too.
    const size_t cap = compact ? 64256 : 51456;
    char* buf = (char*)std::malloc(cap);
    if (!buf) {
        send_err(id, "alloc failed");
        return;
    }
    size_t pos = (size_t)std::snprintf(buf, cap, compact ? "{\"id\":%d,\"ok\":true,\"ts\":[" : "{\"id\":%d,\"ok\":true,\"frames\":[", id);
    for (int f = start; f <= end; ++f) {
        const PSXFrameRecord* r = history_record((uint64_t)f);
        // Every frame asked for yields an entry, a missing one as well, so the comma can go by the
        // frame number. In the compact form entry i is therefore always frame start + i.
        const char* sep = f > start ? "," : "";
        if (compact) {
            if (r)
                pos += (size_t)std::snprintf(buf + pos, cap - pos,
                                             "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\","
                                             "\"pad\":\"0x%04X\",\"dc\":%u}",
                                             sep, r->frame_number, r->verify_pass, r->cop0_sr, r->i_stat, r->i_mask,
                                             r->pad_buttons, r->dispatch_count);
            else
                pos += (size_t)std::snprintf(buf + pos, cap - pos, "%snull", sep);
        } else if (r) {
            pos += (size_t)std::snprintf(buf + pos, cap - pos,
                                         "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                                         sep, r->frame_number, r->verify_pass, r->cop0_sr, r->i_stat, r->pad_buttons);
        } else {
            pos += (size_t)std::snprintf(buf + pos, cap - pos, "%s{\"frame\":%d,\"available\":false}", sep, f);
        }
    }
    std::snprintf(buf + pos, cap - pos, "]}");
    debug_server_send_line(buf);
    std::free(buf);
}
}  // namespace

void cmd_frame_range(int id, const char* json) { frame_list(id, json, false); }
void cmd_frame_timeseries(int id, const char* json) { frame_list(id, json, true); }

void cmd_first_failure(int id, const char*)
{
    const uint64_t oldest = s_history_count > kHistory ? s_history_count - kHistory : 0;
    for (uint64_t f = oldest; f < s_history_count; ++f) {
        const PSXFrameRecord* r = history_record(f);
        if (r && r->verify_pass == 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame_number,
                                  r->diff_count);
            return;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void cmd_read_frame_ram(int id, const char* json)
{
    const int f = json_get_int(json, "frame", -1);
    if (f < 0) {
        send_err(id, "missing frame");
        return;
    }
    if (!s_frame_history) {
        send_err(id, "ring buffer not allocated");
        return;
    }
    uint32_t addr;
    if (!json_get_addr(json, "addr", &addr)) {
        send_err(id, "missing addr");
        return;
    }
    int len = json_get_int(json, "len", 1);
    len = len < 1 ? 1 : len > 128 ? 128 : len;
    const PSXFrameRecord* r = history_record((uint64_t)f);
    if (!r) {
        send_err(id, "frame not in buffer");
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const uint64_t a = r->snapshot_addr[i];
        // The whole range must lie in one window; two adjoining windows are not joined. With a
        // window at 0x80010000, address 0x80010070 and length 16 just fit, length 17 does not. The
        // sums are 64-bit so that an address near the top cannot wrap, and the address must be
        // given in the same form as to set_snapshot.
        if (!a || addr < a || (uint64_t)addr + (uint64_t)len > a + 128)
            continue;
        // 128 bytes make 256 hex digits and a terminator.
        char hex[300];
        size_t pos = 0;
        append_hex_bytes(hex, sizeof hex, &pos, &r->snapshot_data[i][addr - a], (uint32_t)len);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, f,
                              addr, len, hex);
        return;
    }
    send_err(id, "address not in any snapshot region for this frame");
}

void cmd_set_snapshot(int id, const char* json)
{
    const int slot = json_get_int(json, "slot", -1);
    if (slot < 0 || slot > 3) {
        send_err(id, "invalid slot (0-3)");
        return;
    }
    uint32_t addr;
    if (!json_get_addr(json, "addr", &addr)) {
        send_err(id, "missing addr");
        return;
    }
    // Takes effect from the next recorded frame. Each record carries its own window addresses, so
    // earlier frames still answer for the old ones. Address 0 switches the slot off.
    s_snapshot_addrs[slot] = addr;
    s_snapshot_active[slot] = addr != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void cmd_get_snapshots(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":1,"
                          "\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":3,"
                          "\"addr\":\"0x%08X\",\"active\":%d}]}",
                          id, s_snapshot_addrs[0], s_snapshot_active[0], s_snapshot_addrs[1], s_snapshot_active[1],
                          s_snapshot_addrs[2], s_snapshot_active[2], s_snapshot_addrs[3], s_snapshot_active[3]);
}

void debug_server_freeze_dump_frame_history_json(FILE* f, uint32_t max_count)
{
    if (!f)
        return;
    const PSXFrameRecord* ring = __atomic_load_n(&s_frame_history, __ATOMIC_ACQUIRE);
    // Read once: frames that end while the dump is being written are not added to it.
    const uint64_t total = ring_seq_count(&s_history_count);
    std::fputc('[', f);
    if (ring && total && max_count) {
        uint64_t k;
        ring_seq_window(total, kHistory, max_count, &k);
        static PSXFrameRecord r;  // the dump's thread only; one dump at a time
        for (bool first = true; k < total; ++k) {
            // The emulation may overwrite the oldest slots during the dump; such a record, or a
            // quiet frame's slot, is left out rather than printed half changed.
            if (!ring_seq_read<uint32_t>(&ring[k % kHistory], (uint32_t)k, &r))
                continue;
            char func[sizeof r.last_func + 1];
            // The extra byte ends the string even if all 32 bytes of the name are in use.
            std::memcpy(func, r.last_func, sizeof r.last_func);
            func[sizeof r.last_func] = 0;
            char esc[2 * sizeof func + 8];
            json_escape_string(esc, sizeof esc, func);
            std::fprintf(f,
                         "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                         "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                         "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                         "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                         first ? "" : ",", r.frame_number, r.verify_pass, r.cop0_sr, r.cop0_cause, r.cop0_epc, r.i_stat,
                         r.i_mask, r.pad_buttons, r.sio_stat, r.sio_ctrl, r.dispatch_count,
                         (unsigned long long)r.total_dispatches, r.display_area_x, r.display_area_y, r.display_w,
                         r.display_h, r.display_disabled, esc);
            // Cleared only once an entry has been written, so skipped records at the start leave
            // no leading comma.
            first = false;
        }
    }
    std::fputc(']', f);
}
}
