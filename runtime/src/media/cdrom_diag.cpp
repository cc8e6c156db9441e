/*
 * Records what the CD drive does and turns it into log lines and JSON members. Register accesses,
 * commands and sectors go into rings that overwrite their oldest entries; each entry carries a
 * running number, and its slot is that number modulo the ring's size. Sector timing works the same
 * way: cd_timing_begin_sector opens a record and returns its number, and later calls pass that
 * number back to add flags and interrupt times, until the slot is reused. Separate counters follow
 * read streams that end without a sector. The cdrom_debug_ and cdrom_timing_ functions read the
 * rings, and the JSON builders summarise them on request.
 */
#include "cdrom_diag.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "host/host_json_cut.h"
#include "machine/psx_clock.h"
#include "machine/psx_crash.h"

namespace {

CDROMTraceEntry s_trace[kCdTraceEntries];
// Both the count of entries since the last clear and the number the next entry gets; the other two
// rings count alike.
uint64_t s_trace_seq;
CDROMCommandHistoryEntry s_commands[kCdCommandHistoryEntries];
uint64_t s_command_seq;
CDROMSectorHistoryEntry s_sectors[kCdSectorHistoryEntries];
uint64_t s_sector_seq;

template <class E, uint32_t N>
E* next_slot(E (&ring)[N], uint64_t& seq)
{
    E* e = &ring[seq % N];
    // The clear must come before the number is stored, or it would wipe it. A reused slot still
    // holds an old entry, and fields the caller leaves alone must read zero.
    std::memset(e, 0, sizeof *e);
    e->seq = seq++;
    return e;
}

constexpr uint64_t kNoRecord = kCdNoTimingRecord;
// A console sector at single speed; exposures longer than this stalled a load.
constexpr uint64_t kOneSectorCycles = 451584;

CdTimingRecord s_cd_timing[kCdTimingRecords];
uint64_t s_cd_timing_total;
// When the next sector should arrive; 0 means no schedule, and a sector begun then counts as due
// on arrival.
uint64_t s_cd_timing_next_due;
// The record whose interrupt was armed last, and the one still waiting to be armed.
uint64_t s_cd_timing_irq_seq = kNoRecord, s_cd_timing_pending_seq = kNoRecord;
uint64_t s_cd_timing_reset_seq, s_cd_timing_reset_cycle, s_cd_timing_stream_starts;
uint64_t s_probe_count[CD_PROBE_KINDS], s_probe_cycles[CD_PROBE_KINDS];

// The record number the open stream's first sector would get, or kNoRecord with no stream open.
uint64_t s_cd_stream_open_seq = kNoRecord;
uint32_t s_cd_stream_starts, s_cd_silent_reads, s_cd_silent_run, s_cd_silent_run_max;

bool s_bisect_read_arm, s_dma_trace;

uint64_t now() { return psx_cycle_count; }

CdTimingRecord* held(uint64_t seq)
{
    // Refuses numbers not yet given out, which also keeps the subtraction from wrapping, and those
    // whose slot has been reused. Were the ring 256 long with 1000 records begun, 744 would be the
    // oldest still held and 743 gone.
    if (seq >= s_cd_timing_total || s_cd_timing_total - seq > kCdTimingRecords)
        return nullptr;
    CdTimingRecord* r = &s_cd_timing[seq % kCdTimingRecords];
    return r->seq == seq ? r : nullptr;
}

// A switch that is on when its first character is present and not '0'.
bool env_switch(const char* name)
{
    // Only the first character counts: "0", "01" and an empty value are off, while "no" is on.
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// Appends whole "key":value pairs; a pair that does not fit ends the
// fragment, so what was written stays valid and inside the buffer.
struct Fragment {
    char* out;
    // Counts the terminator too. The constructor writes one byte at once, so it must be at least
    // 1; both JSON builders check that first.
    int cap;
    int len = 0;
    bool full = false;

    Fragment(char* o, int c) : out(o), cap(c) { out[0] = 0; }

    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        // Once a pair has failed, shorter ones after it are dropped too, so the output is an
        // unbroken run from the start of the list.
        if (full)
            return;
        // Has to hold the longest pair whole. The late_bins list with five 20-digit numbers takes
        // 118 characters.
        char pair[160];
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(pair, sizeof pair, fmt, ap);
        va_end(ap);
        const int sep = len ? 1 : 0;
        // The extra 1 is for the terminator. With 10 characters written, an 8-character pair needs
        // 10 + 1 + 8 + 1 = 20 bytes, so it fits a cap of 20 but not 19.
        if (n < 0 || size_t(n) >= sizeof pair || len + sep + n + 1 > cap) {
            full = true;
            return;
        }
        if (sep)
            out[len++] = ',';
        // Copies the terminator along but leaves it out of len, so the next comma overwrites it.
        std::memcpy(out + len, pair, size_t(n) + 1);
        len += n;
    }
    void u64(const char* key, uint64_t v) { add("\"%s\":%" PRIu64, key, v); }
    void i32(const char* key, int v) { add("\"%s\":%d", key, v); }
};

uint64_t mean(uint64_t sum, uint64_t n) { return n ? sum / n : 0; }

// "%02x" bytes joined by commas, "-" when there are none.
void hex_list(char* out, size_t cap, const uint8_t* b, int n)
{
    if (n <= 0) {
        std::snprintf(out, cap, "-");
        return;
    }
    size_t len = 0;
    out[0] = 0;
    // A step writes at most a comma, two digits and a terminator, hence the 4. Sixteen bytes come
    // to 47 characters, within the callers' 49-byte buffers.
    for (int i = 0; i < n && len + 4 <= cap; ++i)
        len += size_t(std::snprintf(out + len, cap - len, i ? ",%02x" : "%02x", b[i]));
}

int clamp_line(int n, size_t cap)
{
    // snprintf returns the length it wanted, not what it wrote. For a cap of 100 a result of 140
    // becomes 99, the characters really in the buffer; a failure becomes 0.
    if (n < 0)
        return 0;
    return size_t(n) < cap ? n : int(cap ? cap - 1 : 0);
}

// The crash report sits below the drive and cannot name it.
[[maybe_unused]] const bool s_report_registered = (psx_crash_set_cdrom_stats(cdrom_silent_read_stats), true);

}  // namespace

// The register trace's one writer sets every field, and the clear zeroed
// the padding: its slot needs no clearing first.
CDROMTraceEntry* cdrom_diag_next_trace(void)
{
    CDROMTraceEntry* e = &s_trace[s_trace_seq % kCdTraceEntries];
    e->seq = s_trace_seq++;
    return e;
}
CDROMCommandHistoryEntry* cdrom_diag_next_command(void) { return next_slot(s_commands, s_command_seq); }
CDROMSectorHistoryEntry* cdrom_diag_next_sector(void) { return next_slot(s_sectors, s_sector_seq); }

// Writes the entries that n more repeats of the last per_pass register accesses would have left,
// each pass period cycles after the one before. On false the ring is untouched, as every check
// comes before the first write.
bool cdrom_diag_trace_passes(uint32_t per_pass, uint64_t n, uint32_t period, bool stream)
{
    // Four is the size of the pass array below; with fewer entries recorded than per_pass, the
    // index would reach back before the first one.
    if (!per_pass || per_pass > 4 || s_trace_seq < per_pass)
        return false;
    CDROMTraceEntry pass[4];
    // The pattern is copied out first because the loop below may overwrite the slots it came from.
    // With a stream running, its count-down must outlast the whole span: for 10 passes of 100
    // cycles, 1000 is refused and 1001 passes, ending at 1.
    for (uint32_t k = 0; k < per_pass; ++k) {
        pass[k] = s_trace[(s_trace_seq - per_pass + k) % kCdTraceEntries];
        // A count-down at its cap says nothing of the cycles left.
        if ((pass[k].kind != 'R' && pass[k].kind != 'W') || pass[k].pending_delay == 0x7FFFFFFF ||
            (stream && (pass[k].read_delay <= 0 || (uint64_t)pass[k].read_delay <= n * (uint64_t)period)))
            return false;
    }
    // Only the ring's last turn stays; the count-downs are the fields that
    // move with the clock.
    static_assert((kCdTraceEntries & (kCdTraceEntries - 1)) == 0, "the ring's index is masked");
    // Passes that later ones would overwrite are skipped. The division rounds down, so at least a
    // full ring is written: with a ring of 1024, 3 per pass and n = 1000, it skips 658 passes and
    // writes 342, or 1026 entries.
    const uint64_t total = n * per_pass, first = total > kCdTraceEntries ? (total - kCdTraceEntries) / per_pass : 0;
    // Pass 0 lies one period after the recorded one, so later starts at first + 1 periods.
    uint64_t seq = s_trace_seq + first * per_pass, later = (first + 1) * (uint64_t)period;
    for (uint64_t p = first; p < n; ++p, later += period)
        for (uint32_t k = 0; k < per_pass; ++k, ++seq) {
            CDROMTraceEntry* e = &s_trace[seq & (kCdTraceEntries - 1)];
            *e = pass[k];
            e->seq = seq;
            // Stops at 0 once the delay has run out: 250 with a period of 100 gives 150, 50, 0.
            e->pending_delay = (uint64_t)pass[k].pending_delay > later ? int(pass[k].pending_delay - later) : 0;
            if (stream)
                e->read_delay = int(pass[k].read_delay - (int64_t)later);
        }
    // Counts the skipped passes too, so numbering goes on as if each access had been recorded.
    s_trace_seq += total;
    return true;
}

void cd_diag_init(void)
{
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_sector_history();
    // Closes an open stream before the counters are zeroed, since closing it may count it as
    // silent. The timing ring and its total are left alone, so record numbers keep rising across
    // an init.
    cd_stream_account_end(0);
    s_cd_stream_starts = s_cd_silent_reads = s_cd_silent_run = s_cd_silent_run_max = 0;
    s_cd_timing_next_due = 0;
    s_cd_timing_irq_seq = s_cd_timing_pending_seq = kNoRecord;
    // Both switches are read here and kept, so a change to the environment takes effect at the
    // next init.
    s_bisect_read_arm = env_switch("PSX_RB_CD_BISECT");
    s_dma_trace = env_switch("PSX_CD_DMA_TRACE");
}

uint64_t cd_timing_begin_sector(int lba)
{
    const uint64_t seq = s_cd_timing_total++;
    CdTimingRecord* r = &s_cd_timing[seq % kCdTimingRecords];
    std::memset(r, 0, sizeof *r);
    r->seq = seq;
    r->due_cycle = s_cd_timing_next_due ? s_cd_timing_next_due : now();
    r->buffer_cycle = now();
    r->frame = uint32_t(s_frame_count);
    r->lba = lba;
    return seq;
}

void cd_timing_flag(uint64_t seq, uint8_t flags)
{
    // A record already overwritten is skipped quietly, so a late caller cannot mark the sector
    // that now has its slot.
    if (CdTimingRecord* r = held(seq))
        r->flags |= flags;
}

void cd_timing_arm_irq(uint64_t seq)
{
    CdTimingRecord* r = held(seq);
    if (!r)
        return;
    r->flags |= CD_TIMING_ARMED;
    r->irq_arm_cycle = now();
    // Makes this the record that cd_timing_note_intc completes; a number no longer held leaves the
    // earlier choice standing.
    s_cd_timing_irq_seq = seq;
}

void cd_timing_note_intc(void)
{
    CdTimingRecord* r = held(s_cd_timing_irq_seq);
    // Only the first call after arming sets the time; repeats for the same record must not move
    // it.
    if (!r || (r->flags & CD_TIMING_INTC))
        return;
    r->flags |= CD_TIMING_INTC;
    r->intc_cycle = now();
}

// Points into the ring, so the contents change when the slot is reused.
const CdTimingRecord* cd_timing_lookup(uint64_t seq) { return held(seq); }

void cd_timing_set_due(uint64_t cycle) { s_cd_timing_next_due = cycle; }

void cd_timing_stream_start(int initial_delay)
{
    ++s_cd_timing_stream_starts;
    s_cd_timing_next_due = now() + uint64_t(std::max(initial_delay, 0));
    cd_timing_probe(CD_PROBE_READ_START, initial_delay);
    // The total is the next number to be given out, so any sector begun from here on raises it
    // above this mark. An earlier stream has to be closed by cd_stream_account_end first, or its
    // mark is lost uncounted.
    s_cd_stream_open_seq = s_cd_timing_total;
    ++s_cd_stream_starts;
}

void cd_timing_probe(CdProbe kind, int64_t cycles)
{
    // The kind indexes both arrays. A negative delay still counts as an event but adds no cycles.
    if (kind < 0 || kind >= CD_PROBE_KINDS)
        return;
    ++s_probe_count[kind];
    s_probe_cycles[kind] += uint64_t(std::max<int64_t>(cycles, 0));
}

void cd_timing_set_pending(uint64_t seq) { s_cd_timing_pending_seq = seq; }
uint64_t cd_timing_pending(void) { return s_cd_timing_pending_seq; }

void cd_timing_arm_pending(void)
{
    cd_timing_arm_irq(s_cd_timing_pending_seq);
    // Forgotten once armed, so the same record is not armed again by the next call.
    s_cd_timing_pending_seq = kNoRecord;
}

void cd_stream_account_end(int delivered)
{
    // A second call for the same stream does nothing, so it is counted once.
    if (s_cd_stream_open_seq == kNoRecord)
        return;
    // A stream is silent if the caller reports nothing delivered and no record was begun: opened
    // at 40, a total still at 40 is silent and 41 is not. Two silent streams, a good one and three
    // more silent give 5 silent reads and a longest run of 3.
    if (delivered || s_cd_timing_total > s_cd_stream_open_seq) {
        s_cd_silent_run = 0;
    } else {
        ++s_cd_silent_reads;
        s_cd_silent_run_max = std::max(s_cd_silent_run_max, ++s_cd_silent_run);
    }
    s_cd_stream_open_seq = kNoRecord;
}

bool cd_bisect_read_arm_enabled(void) { return s_bisect_read_arm; }
bool cd_dma_trace_enabled(void) { return s_dma_trace; }

int cd_bisect_format_read_arm(char* out, size_t cap, const CdBisectReadArm& a)
{
    if (!out || !cap)
        return 0;
    const int n = std::snprintf(out, cap,
                                "tarnwheel: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x "
                                "lba=%d seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                                (unsigned long long)a.cyc, a.csv, a.rd0, a.mode, a.div, a.cmd, a.lba, a.m, a.s, a.f,
                                a.irq_f, a.present_d);
    return clamp_line(n, cap);
}

int cd_bisect_format_cmd(char* out, size_t cap, const CdBisectCmd& c)
{
    if (!out || !cap)
        return 0;
    // Sixteen is the size the two text buffers below are cut for; a negative count prints as 0
    // with "-" as its list.
    const int n_params = std::clamp(c.n, 0, 16), n_resp = std::clamp(c.rn, 0, 16);
    char params[16 * 3 + 1], resp[16 * 3 + 1];
    hex_list(params, sizeof params, c.params, n_params);
    hex_list(resp, sizeof resp, c.resp, n_resp);
    const int n = std::snprintf(
        out, cap,
        "tarnwheel: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s irq_f=%02x "
        "mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d rMSF=%02d:%02d:%02d tracks=%d "
        "td_lba=%d resim=%d\n",
        c.kind ? c.kind : "?", c.sim, (unsigned long long)c.cyc, c.csv, c.cmd, n_params, params, c.stat, n_resp, resp,
        c.irq_f, c.mode, c.reading, c.pend, c.pend_due, c.pend_cmd, c.seek_m, c.seek_s, c.seek_f, c.seek_lba, c.rm,
        c.rs, c.rf, c.tracks, c.td_lba, c.resim);
    return clamp_line(n, cap);
}

void cd_bisect_emit(const char* line)
{
    std::fputs(line, stderr);
    // Pushes the line out at once, so it is not lost if the process dies right after.
    std::fflush(stderr);
}

extern "C" {

uint64_t cdrom_debug_get_trace(const CDROMTraceEntry** out)
{
    if (out)
        *out = s_trace;
    // The full count, not capped at the ring's size. Once it exceeds that, the oldest entry is at
    // the count modulo the size. The pointer is to the live ring, not a copy.
    return s_trace_seq;
}

uint64_t cdrom_debug_get_command_history(const CDROMCommandHistoryEntry** out)
{
    if (out)
        *out = s_commands;
    return s_command_seq;
}

uint64_t cdrom_debug_get_sector_history(const CDROMSectorHistoryEntry** out)
{
    if (out)
        *out = s_sectors;
    return s_sector_seq;
}

void cdrom_debug_clear_trace(void)
{
    // Nothing recorded since the last clear: still zero, and untouched
    // pages stay unmapped.
    if (s_trace_seq == 0)
        return;
    std::memset(s_trace, 0, sizeof s_trace);
    s_trace_seq = 0;
}

void cdrom_debug_clear_command_history(void)
{
    if (s_command_seq == 0)
        return;
    std::memset(s_commands, 0, sizeof s_commands);
    s_command_seq = 0;
}

void cdrom_debug_clear_sector_history(void)
{
    if (s_sector_seq == 0)
        return;
    std::memset(s_sectors, 0, sizeof s_sectors);
    s_sector_seq = 0;
}

void cdrom_silent_read_stats(uint32_t* starts, uint32_t* silent, uint32_t* longest)
{
    if (starts)
        *starts = s_cd_stream_starts;
    if (silent)
        *silent = s_cd_silent_reads;
    // The worst run so far, not the current one; a stream still open is not in these figures yet.
    if (longest)
        *longest = s_cd_silent_run_max;
}

int cdrom_timing_record(uint64_t seq, CdTimingPub* out)
{
    const CdTimingRecord* r = held(seq);
    if (!r)
        return 0;
    // With a null out the call just tells whether the record is still held.
    if (out)
        *out = *r;
    return 1;
}

uint64_t cdrom_timing_total(void) { return s_cd_timing_total; }

void cdrom_timing_reset(void)
{
    // Moves the starting point instead of emptying the ring, so record numbers already handed out
    // stay usable.
    s_cd_timing_reset_seq = s_cd_timing_total;
    s_cd_timing_stream_starts = 0;
    s_cd_timing_reset_cycle = now();
    std::memset(s_probe_count, 0, sizeof s_probe_count);
    std::memset(s_probe_cycles, 0, sizeof s_probe_cycles);
}

int cdrom_timing_stats_json(char* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    const uint64_t total = s_cd_timing_total;
    const uint64_t since_reset = total - s_cd_timing_reset_seq;
    // Starts at the later of the reset and the oldest record held. With a ring of 256 and a total
    // of 1000, a reset at 900 starts at 900, one at 100 at 744.
    const uint64_t from = std::max(s_cd_timing_reset_seq, total > kCdTimingRecords ? total - kCdTimingRecords : 0);
    // Bin 0 is for sectors exactly on time and 1 to 4 for growing lateness; early ones are counted
    // but have no bin.
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    uint64_t pended = 0, lost = 0, refills = 0, min_due = UINT64_MAX, max_buffer = 0;
    for (uint64_t seq = from; seq < total; ++seq) {
        const CdTimingRecord* r = held(seq);
        // Records without the data flag are left out of all the sums below, though the "records"
        // figure includes them.
        if (!r || !(r->flags & CD_TIMING_DATA))
            continue;
        ++data;
        min_due = std::min(min_due, r->due_cycle);
        max_buffer = std::max(max_buffer, r->buffer_cycle);
        if (r->buffer_cycle == r->due_cycle) {
            ++exact;
            ++bins[0];
        } else if (r->buffer_cycle < r->due_cycle) {
            ++early;
        } else {
            const uint64_t d = r->buffer_cycle - r->due_cycle;
            ++late;
            late_sum += d;
            late_max = std::max(late_max, d);
            // The limits are inclusive: 64 cycles late goes in bin 1, 900 in bin 2 and 1025 in bin
            // 3.
            ++bins[d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4];
        }
        if (r->flags & CD_TIMING_ARMED) {
            // Measured from the sector's arrival, not its due time; the comparison keeps the
            // unsigned difference from wrapping.
            const uint64_t d = r->irq_arm_cycle > r->buffer_cycle ? r->irq_arm_cycle - r->buffer_cycle : 0;
            ++armed;
            arm_sum += d;
            arm_max = std::max(arm_max, d);
        }
        if (r->flags & CD_TIMING_INTC) {
            const uint64_t d = r->intc_cycle > r->buffer_cycle ? r->intc_cycle - r->buffer_cycle : 0;
            ++exposed;
            exp_sum += d;
            exp_max = std::max(exp_max, d);
            exp_over += d > kOneSectorCycles ? 1 : 0;
        }
        pended += (r->flags & CD_TIMING_PENDED) ? 1 : 0;
        lost += (r->flags & CD_TIMING_LOST) ? 1 : 0;
        refills += (r->flags & CD_TIMING_DMA_REFILL) ? 1 : 0;
    }
    Fragment f(out, cap);
    f.u64("stream_starts", s_cd_timing_stream_starts);
    f.u64("records", since_reset);
    // Records since the reset that have left the ring, so the sums above do not cover them.
    f.u64("dropped", since_reset > kCdTimingRecords ? since_reset - kCdTimingRecords : 0);
    f.u64("data_sectors", data);
    f.u64("schedule_exact", exact);
    f.u64("schedule_early", early);
    f.u64("schedule_late", late);
    f.u64("late_cycles_avg", mean(late_sum, late));
    f.u64("late_cycles_max", late_max);
    f.add("\"late_bins\":[%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 "]", bins[0], bins[1], bins[2],
          bins[3], bins[4]);
    f.u64("irq_armed", armed);
    f.u64("arm_delay_avg", mean(arm_sum, armed));
    f.u64("arm_delay_max", arm_max);
    f.u64("intc_exposed", exposed);
    f.u64("exposure_delay_avg", mean(exp_sum, exposed));
    f.u64("exposure_delay_max", exp_max);
    f.u64("exposure_over_1x_sector", exp_over);
    f.u64("pended", pended);
    f.u64("lost", lost);
    f.u64("dma_refills", refills);
    // From the earliest due time to the latest arrival. Without data min_due is still UINT64_MAX,
    // hence the check.
    f.u64("data_span_cycles", data && max_buffer > min_due ? max_buffer - min_due : 0);
    f.u64("window_cycles", now() - s_cd_timing_reset_cycle);
    // Rows are indexed by CdProbe value, so they must keep the enum's order, and a new kind needs
    // its row here or its keys are null.
    static const char* const kProbeKeys[CD_PROBE_KINDS][2] = {{"read_start_count", "read_start_cycles"},
                                                              {"pause_count", "pause_cycles"},
                                                              {"seek_count", "seek_cycles"},
                                                              {"motor_count", "motor_cycles"},
                                                              {"stop_count", "stop_cycles"}};
    uint64_t upper = 0;
    for (int k = 0; k < CD_PROBE_KINDS; ++k) {
        f.u64(kProbeKeys[k][0], s_probe_count[k]);
        f.u64(kProbeKeys[k][1], s_probe_cycles[k]);
        // Adds up the delays as they were fed to the probes, not time measured afterwards.
        upper += s_probe_cycles[k];
    }
    f.u64("latency_upper_cycles", upper);
    // The members have no braces around them. If one did not fit, the cut list is handed on to be
    // closed, with what room is left, and that call's length is returned.
    return f.full ? (int)host_json_close_cut_members(out, (size_t)cap, (size_t)f.len, 1) : f.len;
}

int cdrom_warm_route_stats_json(char* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    // Zeroed first, so a field the call leaves unset is reported as 0.
    CdWarmRouteView v{};
    cdrom_warm_route_view(&v);
    Fragment f(out, cap);
    f.i32("configured", v.configured);
    f.i32("enabled", v.enabled);
    f.i32("armed", v.armed);
    f.i32("active", v.active);
    f.i32("routes", v.routes);
    f.i32("active_route", v.active_route);
    f.i32("arm_lba", v.arm_lba);
    f.i32("route_entries", v.route_entries);
    f.i32("next_entry", v.next_entry);
    f.i32("rate", v.rate);
    f.u64("matches", v.matches);
    f.u64("mismatches", v.mismatches);
    f.u64("sectors", v.sectors);
    f.u64("consumer_waits", v.consumer_waits);
    f.u64("consumer_wait_cycles", v.consumer_wait_cycles);
    return f.full ? (int)host_json_close_cut_members(out, (size_t)cap, (size_t)f.len, 1) : f.len;
}
}
