#pragma once
// CD-ROM controller: the four byte ports at 0x1F801800, DMA channel 3's
// data side, interrupt line 2, and the disc image behind them.
#include <cstdint>

#include "machine/psx_clock_devices.h"

struct CDROMDebugState {
    uint64_t seq;
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t seek_min, seek_sec, seek_sect, pending_cmd, queued_cmd, queued_pending, queued_param_count;
    int has_disc, param_count, response_read, response_count, sector_read_pos, sector_available, sector_size;
    int reading, read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, muted;
    int read_delay, irq_present_delay, pending_pending, pending_delay, pending_phase, speed_divisor;
    uint32_t i_stat;
    int last_sector_lba, last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
    uint64_t read_hold_cycles, read_hold_events, int1_pended, int1_lost, ring_starved, ring_dropped;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t int1_pending_now;
};

struct CdBurstRecord {
    uint32_t start_frame, end_frame;
    uint64_t start_ms, end_ms;
    uint32_t sectors, rate, divisor;  // divisor 0 while a warm route ran
};

struct CdWarmRouteStats {
    uint64_t matches, mismatches, sectors;
    int active, active_index;
};

extern "C" {
// Resets the controller; with a path the image is (re)opened, without one
// the drive has no disc. An image that fails to open leaves no disc.
void cdrom_init(const char* path);
int cdrom_has_disc(void);
// Why the image named to the last cdrom_init was refused; "" otherwise.
const char* cdrom_disc_open_error(void);

// Memory bus: one byte per access, port = addr & 3.
uint32_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);

// Device scheduler. Horizons are guest cycles, 0xFFFFFFFF for none.
void cdrom_advance(uint32_t cycles);
// 1 when advancing at the current cycle could change anything.
int cdrom_advance_has_work(void);
// 1 while the drive streams sectors at the console's pace and nothing else
// is due: advancing it then only counts down to the next sector, the same
// in one span as in many.
int cdrom_advance_only_counts_down(void);
// 1 when the drive may fall behind the clock: no work at this cycle, or
// only the count-down to the next sector (one test of what is due).
int cdrom_may_wait(void);
// The cycle up to which cdrom_may_wait stays true while nothing touches the
// drive (a stream counting down to its next sector included); 0 when it is
// false now or a blocked stream's count moves with time.
uint64_t cdrom_quiet_until(void);
// The cycle before which a poll of the drive, a read of the port at addr
// (after a store of index_store to the index port when it is not -1),
// reads as it does now and changes nothing but the register trace and a
// stream's count-down while nothing else touches the drive: 0 when the read
// takes a FIFO's byte, the store moves the index, or a stream does more
// than count down. *stream_left: the cycles a stream counts down from where
// the drive stands before its next sector (0: no stream).
uint64_t cdrom_poll_holds_until(uint32_t addr, int index_store, uint32_t* stream_left);
// The register trace of n more such polls, per_pass accesses each, period
// cycles apart: 0, with nothing written, when its last entries are no poll's.
int cdrom_trace_polls(uint32_t per_pass, uint64_t n, uint32_t period);
void cdrom_tick(void);
uint32_t cdrom_cycles_to_internal_event(void);
uint32_t cdrom_cycles_to_irq(uint32_t i_mask);
// What a register access's sync asks the drive, at one cycle and with
// nothing changed between: cdrom_cycles_to_irq(0xFFFFFFFF), cdrom_may_wait
// and cdrom_advance_has_work, in one look (CdromSyncAnswers, declared with
// the clock's device table).
void cdrom_sync_answers(CdromSyncAnswers* out);

// DMA channel 3.
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);

// Stream queries.
int cdrom_get_setloc_lba(void);
int cdrom_get_stream_start_lba(void);
int cdrom_get_delivered_lba(void);
uint64_t cdrom_get_stream_generation(void);
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
int cdrom_data_read_active(void);
int cdrom_data_load_read_now(void);
int cdrom_xa_mode_enabled(void);
int cdrom_load_in_progress(void);
uint32_t cdrom_mounted_sector_count(void);
int cdrom_mounted_track_count(void);
uint64_t cdrom_get_dataready_fires(void);

// Read speed: divisor 1 is the console's speed, n > 1 divides the drive's
// delays, 0 is instant (rate sectors per 60 Hz frame, 1..4096).
void cdrom_set_speed(int divisor);
int cdrom_get_speed(void);
void cdrom_set_game_speed(int divisor);
int cdrom_get_game_speed(void);
void cdrom_notify_game_started(void);
void cdrom_set_instant_rate(int sectors_per_frame);
int cdrom_get_instant_rate(void);

// Lid: opens now, closes 67,737,600 cycles later with the same disc.
void debug_force_cd_reinsert(void);

// The roster of a multi-disc game (at most 8 paths under 1024 bytes).
// Select swaps through a lid cycle; the restore pair swaps quietly around a
// save-state load and keeps or undoes it.
void cdrom_disc_roster_set(const char* const* paths, int count, int selected_1based);
void cdrom_disc_scope_tokens_set(const int* tokens, int count);
int cdrom_disc_roster_count(void);
const char* cdrom_disc_roster_path(int index_1based);
int cdrom_disc_selected(void);
int cdrom_disc_select(int index_1based);
int cdrom_disc_restore_begin(int index_1based);
void cdrom_disc_restore_end(int keep);
// Warm routes: after Setloc arm_lba, the Setloc targets lbas in order
// stream at rate sectors per frame until a target breaks the sequence.
void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int rate);
void cdrom_warm_route_set_enabled(int enabled);
void cdrom_warm_route_stats(CdWarmRouteStats* out);
// After a state load every drive delay is capped at 4096 cycles, and for
// 180 VBlanks after it.
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);
// Load bursts, newest first; a load is in progress while reading or within
// 30 frames of the last burst's sector.
uint32_t cdrom_get_bursts(CdBurstRecord* out, uint32_t max);
uint32_t cdrom_get_burst_total(void);

// Resident sectors, for a mod that holds the disc's sectors in memory. A
// feed delivers the sector a ReadN stream expects next at once; the held
// form then stops the stream until released. A completed read finishes a
// whole ReadN from lba in one step once commit has put the data in guest
// RAM. 1 when taken; 0 when refused, and then nothing changed.
int cdrom_resident_feed_sector(uint32_t lba, const uint8_t* user_data);
int cdrom_resident_feed_sector_held(uint32_t lba, const uint8_t* user_data);
void cdrom_resident_release_stream(void);
int cdrom_resident_complete_read(uint32_t lba, uint32_t sectors, const uint8_t* last_user_data,
                                 int (*commit)(void* context), void* context);

void cdrom_debug_snapshot(CDROMDebugState* out);
// Interrupt codes replaced before the guest acknowledged them: how many,
// and the first and last (old code, new code, frame).
extern uint32_t g_cd_overwrite_count, g_cd_overwrite_first_frame, g_cd_overwrite_last_frame;
extern uint8_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_last_prev, g_cd_overwrite_last_new;

// Save-state section: a fixed size; deadlines travel as cycles left, so the
// bytes do not depend on the clock. Read validates everything first and
// changes nothing when it refuses.
uint32_t cdrom_snapshot_bytes(void);
uint32_t cdrom_snapshot_prefix_bytes(void);
int cdrom_snapshot_write(uint8_t* p, uint32_t cap);
int cdrom_snapshot_validate(const uint8_t* p, uint32_t len);
int cdrom_snapshot_read(const uint8_t* p, uint32_t len);

// What the drive tells the layers above it, registered by the session: the
// execution event ring's entries (kind, source, aux), the save-state scope of
// the disc a swap mounted, and the netplay shell's CD bisect lines (on while
// cd_bisect_active says so, stamped with its tick and resimulation). A null
// entry is not called; a null cd_bisect_active keeps the lines off.
struct CdromHooks {
    void (*event)(uint32_t kind, uint32_t detail, uint32_t aux);
    void (*disc_scope)(int scope);
    int (*cd_bisect_active)(void);
    uint32_t (*sim_tick)(void);
    int (*resimulating)(void);
};
void cdrom_set_hooks(const CdromHooks* hooks);
// Whether channel 3 moves the drive's words into RAM now, asked of the DMA
// controller above: filled by bus/ at start (bus_register_hooks); until
// then an ask stops the program.
void cdrom_set_dma_query(int (*transfer_active)(void));
}
