#pragma once
// CD-ROM diagnostics: the register-level trace, the command and sector
// histories, per-sector timing records with their statistics, the
// silent-read counters and the bisect lines. Fixed rings; entry i lives at
// i modulo the ring size. Nothing here changes what the guest sees.
#include <cstddef>
#include <cstdint>

struct CDROMTraceEntry {
    uint64_t seq;
    uint32_t addr, val, func, pc, frame, i_stat;
    uint8_t kind, width, index_reg, stat_reg, irq_enable, irq_flag, param_count, response_read, response_count,
        sector_available, request_reg, mode_reg, pending_cmd, pending_pending, reading, read_cmd;
    int sector_read_pos, sector_size, pending_delay, read_delay;
};

struct CDROMCommandHistoryEntry {
    uint64_t seq, cycle;
    uint32_t frame, func, pc, i_stat;
    uint8_t kind, cmd, param_count, params[16];
    uint8_t stat, request, irq_enable, irq_flag, mode, seek_min, seek_sec, seek_sect, read_min, read_sec, read_sect,
        read_cmd, reading, pending_cmd, pending_pending, queued_cmd, queued_pending, response_count;
    uint8_t response[16];
};

struct CDROMSectorDelivery {
    uint8_t raw_mode, xa_file, xa_channel, xa_submode, xa_coding, data_delivered, xa_audio_delivered, skip_reason;
};

struct CDROMSectorHistoryEntry {
    uint64_t seq;
    int lba, size;
    uint32_t frame;
    uint8_t mode, have_raw;
    CDROMSectorDelivery delivery;
    uint16_t bytes_len;
    uint8_t bytes[128];
};

struct CDROMSectorDebugState {
    int current_available, current_read_pos, current_size, last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
};

// One record per stream sector: the cycles at which it was due, reached the
// sector buffer, had its INT1 armed and was seen on interrupt line 2.
struct CdTimingRecord {
    uint64_t seq, due_cycle, buffer_cycle, irq_arm_cycle, intc_cycle;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;
};
using CdTimingPub = CdTimingRecord;

enum : uint8_t {
    CD_TIMING_DATA = 0x01,
    CD_TIMING_DMA_REFILL = 0x02,
    CD_TIMING_PENDED = 0x04,
    CD_TIMING_LOST = 0x08,
    CD_TIMING_ARMED = 0x10,
    CD_TIMING_INTC = 0x20,
};

constexpr uint32_t kCdTraceEntries = 65536;
constexpr uint32_t kCdCommandHistoryEntries = 8192;
constexpr uint32_t kCdSectorHistoryEntries = 8192;
constexpr uint32_t kCdTimingRecords = 4096;
constexpr uint64_t kCdNoTimingRecord = ~0ull;

extern "C" {
// Each hands out the ring's base (when out is given) and returns its
// counter of entries ever written.
uint64_t cdrom_debug_get_trace(const CDROMTraceEntry** out);
uint64_t cdrom_debug_get_command_history(const CDROMCommandHistoryEntry** out);
uint64_t cdrom_debug_get_sector_history(const CDROMSectorHistoryEntry** out);
void cdrom_debug_clear_trace(void);
void cdrom_debug_clear_command_history(void);
void cdrom_debug_clear_sector_history(void);
// Bytes of the last sector from offset; 0 when there are none there.
int cdrom_debug_copy_last_sector(int offset, int len, uint8_t* out, CDROMSectorDebugState* state);
// Read streams started, those that delivered nothing, the longest run of them.
void cdrom_silent_read_stats(uint32_t* starts, uint32_t* silent, uint32_t* longest);
// A copy of timing record seq; 0 once it is no longer held.
int cdrom_timing_record(uint64_t seq, CdTimingPub* out);
uint64_t cdrom_timing_total(void);
// The statistics start again from the next record.
void cdrom_timing_reset(void);
// JSON fragments (keys and values, no braces). Only whole pairs are
// written, always NUL-terminated within cap, and "truncated":true last when
// some are left out; the length written.
int cdrom_timing_stats_json(char* out, int cap);
int cdrom_warm_route_stats_json(char* out, int cap);
}

// Within the media unit: the controller fills the entries (the register
// trace's slot is not cleared first: its caller writes every field).
CDROMTraceEntry* cdrom_diag_next_trace(void);
// The trace's last per_pass entries written again n times, each pass
// period cycles after the one before, as n more passes of the same port
// accesses would write them while nothing moves but the clock: false, with
// nothing written, when those entries could not have come from one pass.
// (with stream, the count to the next sector moves with the clock too).
bool cdrom_diag_trace_passes(uint32_t per_pass, uint64_t n, uint32_t period, bool stream);
CDROMCommandHistoryEntry* cdrom_diag_next_command(void);
CDROMSectorHistoryEntry* cdrom_diag_next_sector(void);

// Controller init: the rings and silent-read counters clear, the live timing
// bookkeeping is forgotten and the environment switches are read.
void cd_diag_init(void);

// Timing records. A record opens when a stream sector becomes due.
enum CdProbe { CD_PROBE_READ_START, CD_PROBE_PAUSE, CD_PROBE_SEEK, CD_PROBE_MOTOR, CD_PROBE_STOP, CD_PROBE_KINDS };
uint64_t cd_timing_begin_sector(int lba);
void cd_timing_flag(uint64_t seq, uint8_t flags);
void cd_timing_arm_irq(uint64_t seq);
// An INT1 reached line 2: the last armed record is stamped once.
void cd_timing_note_intc(void);
const CdTimingRecord* cd_timing_lookup(uint64_t seq);
// The cycle the stream's next sector is due at; 0 when none.
void cd_timing_set_due(uint64_t cycle);
// A stream starts with its initial delay: counted, its first sector due,
// the read-start probe fed and a silent-read stream opened.
void cd_timing_stream_start(int initial_delay);
void cd_timing_probe(CdProbe kind, int64_t cycles);
// The record whose INT1 waits behind another interrupt (kCdNoTimingRecord
// when none).
void cd_timing_set_pending(uint64_t seq);
uint64_t cd_timing_pending(void);
// The waiting INT1 was presented: its record is armed.
void cd_timing_arm_pending(void);
// A stream stops or restarts; delivered 1 counts it as delivering.
void cd_stream_account_end(int delivered);

// The warm-route state the fragment reports (the controller fills it).
struct CdWarmRouteView {
    int configured, enabled, armed, active, routes, active_route, arm_lba, route_entries, next_entry, rate;
    uint64_t matches, mismatches, sectors, consumer_waits, consumer_wait_cycles;
};
void cdrom_warm_route_view(CdWarmRouteView* out);

// Bisect lines, for comparing drive behaviour between runs.
bool cd_bisect_read_arm_enabled(void);
bool cd_dma_trace_enabled(void);
struct CdBisectReadArm {
    uint64_t cyc;
    uint32_t csv;
    int rd0;
    uint8_t mode;
    int div;
    uint8_t cmd;
    int lba, m, s, f;
    uint8_t irq_f;
    int present_d;
};
struct CdBisectCmd {
    const char* kind;  // "QUEUE", "ISSUE" or "DONE"
    uint32_t sim;
    uint64_t cyc;
    uint32_t csv;
    uint8_t cmd;
    int n;
    uint8_t params[16];
    uint8_t stat;
    int rn;
    uint8_t resp[16];
    uint8_t irq_f, mode;
    int reading, pend, pend_due;
    uint8_t pend_cmd;
    int seek_m, seek_s, seek_f, seek_lba, rm, rs, rf, tracks, td_lba, resim;
};
// Each writes one line (with its newline) within cap; the length written.
int cd_bisect_format_read_arm(char* out, size_t cap, const CdBisectReadArm& a);
int cd_bisect_format_cmd(char* out, size_t cap, const CdBisectCmd& c);
// The line to stderr, flushed.
void cd_bisect_emit(const char* line);
