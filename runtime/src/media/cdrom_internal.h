#pragma once
// The CD-ROM drive's state shared by its units (registers, commands, read
// stream, audio, speed, scheduling, disc and lid, save state, trace). Each
// variable is defined in the unit named above its group, which owns it; the
// others read and step it. Only the drive's units include this header.
#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "cdrom.h"
#include "cdrom_diag.h"
#include "cdrom_image.h"
#include "cdrom_irq.h"
#include "cdrom_lid.h"
#include "machine/psx_clock.h"
#include "media/spu.h"

// Hidden: the core is built position-independent, and a symbol another
// module could replace is reached through the GOT and is not inlined. These
// are the drive's own, as they were when it was one unit.
namespace [[gnu::visibility("hidden")]] cdrom_internal {

struct CdSectorBuf {
    uint8_t data[2340];
    int size;
    int pos;
};

struct PendingCmd {
    uint8_t cmd;
    int pending;
    int phase;
    uint64_t due_cyc;
};

struct QueuedCmd {
    uint8_t cmd;
    uint8_t params[16];
    int param_count;
    int pending;
};

constexpr int kRingSlots = 8;
constexpr uint32_t kSingleSpeedPeriod = 451584;
constexpr uint32_t kDoubleSpeedPeriod = 225792;
constexpr uint32_t kFrameCycles = 564480;  // one 60 Hz frame

// The drive takes a while to answer a command: the interrupt comes about
// C4E1h cycles after the command byte for most commands, 13CCEh for Init
// and ReadTOC, which initialise before answering.
constexpr int64_t kCdFirstResponseCycles = 0xC4E1;
constexpr int64_t kCdInitFirstResponseCycles = 0x13CCE;

// Sources of the drive's events in the execution event ring, and the ring's
// kinds it records.
constexpr uint32_t kEvSrcCdCmd = 17, kEvSrcCdRead = 18, kEvSrcCdIrq = 19;
constexpr uint32_t EV_ISTAT_RAISE = 3, EV_ENQ = 9, EV_DEQ = 10;

// ---------------------------------------------------------------- cdrom_disc.cpp: image and lid

extern iso_handle s_iso;
extern char s_open_error[512];
extern CdromLidState s_lid;
extern int s_lid_irq_pending;
// The image a state load swapped out, until the load keeps or undoes it.
extern int s_restore_open;
extern iso_handle s_restore_previous;

// ---------------------------------------------------------------- cdrom_regs.cpp: registers and FIFOs

extern uint8_t index_reg;
extern uint8_t stat_reg;
extern uint8_t request_reg;
extern uint8_t irq_enable;
extern uint8_t irq_flag;
extern uint8_t mode_reg;

extern uint8_t param_fifo[16];
extern int param_count;
extern uint8_t response_fifo[16];
extern int response_read, response_count;

extern CdSectorBuf s_data_fifo;
extern CdSectorBuf s_sector_ring[kRingSlots];
extern int s_ring_read, s_ring_write;

extern uint64_t cdrom_irq_present_due;
extern int cdrom_intc_request_latched;
extern uint32_t cdrom_irq_generation, cdrom_intc_latched_generation;

extern uint64_t s_ring_starved;

// ---------------------------------------------------------------- cdrom_commands.cpp: commands

extern PendingCmd pending;
extern QueuedCmd queued_cmd;
extern uint64_t queued_release_due;

// Seek target and filter.
extern uint8_t seek_min, seek_sec, seek_sect;
extern int s_setloc_lba;
extern int setloc_pending, setloc_seek_far;
extern uint8_t filter_file, filter_channel, cd_muted;
extern uint64_t s_stream_generation;

// ---------------------------------------------------------------- cdrom_read.cpp: read stream

extern int s_read_error_pending;
extern int s_read_error_logged;

extern uint8_t pending_dataready, pending_dataready_stat;
extern int pending_dataready_slot;
extern uint64_t pending_present_due;

extern int read_min, read_sec, read_sect;
extern int reading;
extern uint8_t read_cmd;
extern int read_delay;
extern uint8_t s_resident_read_held;
extern int xa_data_end_pending;

extern uint8_t last_sector_buffer[2340];
extern int last_sector_lba;
extern int last_sector_size;
extern uint32_t last_sector_frame;
extern uint8_t last_sector_mode, last_sector_header_stale;
extern uint8_t last_sector_have_raw;
extern uint8_t last_sector_raw_mode, last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode,
    last_sector_xa_coding;

extern uint64_t s_ring_dropped, s_int1_pended, s_int1_lost, s_dataready_fires;

// ---------------------------------------------------------------- cdrom_speed.cpp: speed and back-pressure

extern int g_disc_speed_divisor;
extern int g_game_divisor;
extern int g_instant_max_per_frame;

// Warm routes: Setloc sequences a game description marks as safe to
// stream at their own rate.
struct CdWarmRoute {
    int arm_lba;
    int lbas[64];
    int count;
    int rate;
};
constexpr int kWarmRoutesMax = 16;
extern CdWarmRoute s_warm_routes[kWarmRoutesMax];
extern int s_warm_routes_count, s_warm_route_active, s_warm_route_active_index;
extern uint64_t s_warm_route_sectors, s_warm_route_consumer_waits, s_warm_route_consumer_wait_cycles;

// Back-pressure of accelerated reads: cycles waited for the current sector.
extern int s_accel_block_accum;
extern uint64_t s_accel_consumer_waits, s_accel_consumer_wait_cycles;

// ---------------------------------------------------------------- cdrom_audio.cpp: CD audio

// CD audio volumes [source][destination]; not reset by init.
extern uint8_t cd_pending_vol[2][2];
extern uint8_t cd_decode_vol[2][2];

// CD audio state carried by the save-state section.
extern int s_cdda_playing, s_cdda_track, s_cdda_delay, s_cdda_data_end_pending;
extern uint32_t s_cdda_lba;
extern uint64_t s_cdda_sectors_played;
extern int32_t s_xa_hist[2][2];
extern uint8_t s_xa_stream_file, s_xa_stream_channel, s_xa_stream_coding;
extern int s_xa_stream_active;

// ---------------------------------------------------------------- cdrom_trace.cpp: hooks

extern CdromHooks s_hooks;
// The DMA controller's answer: channel 3 moves the drive's words now.
extern int (*s_dma_transfer_active)(void);

// ---------------------------------------------------------------- helpers

inline uint64_t now() { return psx_cycle_count; }

inline int has_disc() { return cdrom_lid_media_ready(&s_lid, s_iso != nullptr); }

inline int msf_to_lba(int m, int s, int f) { return m * 4500 + s * 75 + f - 150; }

inline void lba_to_msf(int lba, int offset, int& m, int& s, int& f)
{
    int x = lba + offset;
    if (x < 0)
        x = 0;
    m = x / 4500;
    s = (x % 4500) / 75;
    f = x % 75;
}

inline uint8_t bcd_to_bin(uint8_t b) { return uint8_t((b >> 4) * 10 + (b & 0x0F)); }
inline uint8_t bin_to_bcd(int v) { return uint8_t((v / 10) << 4 | v % 10); }

inline int read_lba() { return msf_to_lba(read_min, read_sec, read_sect); }

inline uint32_t cycles_until_due(uint64_t due)
{
    const uint64_t t = now();
    if (due == 0 || t >= due)
        return 0;
    const uint64_t d = due - t;
    return d < 0x80000000ull ? uint32_t(d) : 0x7FFFFFFFu;
}

inline bool fifo_has_data() { return s_data_fifo.size > 0 && s_data_fifo.pos < s_data_fifo.size; }

inline int xa_stream_active() { return s_xa_stream_active; }
inline int cdda_playing() { return s_cdda_playing; }

// The scheduler's questions read these on every register access; they stay
// inline here so its answers cost what they did in one unit.
inline const CdWarmRoute* warm_route_current()
{
    if (!s_warm_route_active || s_warm_route_active_index < 0 || s_warm_route_active_index >= s_warm_routes_count)
        return nullptr;
    return &s_warm_routes[s_warm_route_active_index];
}

inline bool double_speed() { return (mode_reg & 0x80) != 0; }
inline int authentic_sector_period() { return int(double_speed() ? kDoubleSpeedPeriod : kSingleSpeedPeriod); }

// A faster-than-console stream must not run ahead of a game that has not
// taken the last sector yet: it waits, at most one console sector period.
inline bool accelerated_read_active() { return !xa_stream_active() && !(mode_reg & 0x68) && g_disc_speed_divisor != 1; }
inline bool consumer_blocked() { return pending_dataready || (irq_flag != 0 && !s_dma_transfer_active()); }
inline bool accelerated_consumer_blocked() { return accelerated_read_active() && consumer_blocked(); }
inline bool warm_route_consumer_blocked() { return warm_route_current() && consumer_blocked(); }

// The execution event ring, through the session's hook.
inline void cd_event(uint32_t kind, uint32_t detail, uint32_t aux)
{
    if (s_hooks.event)
        s_hooks.event(kind, detail, aux);
}

// ---------------------------------------------------------------- cdrom_regs.cpp

void response_clear();
void present_cdrom_irq();
void fire_cdrom_irq();
// One answer: the response FIFO holds exactly these bytes, then the interrupt.
void answer(uint8_t type, std::initializer_list<uint8_t> bytes);
// INT4 at the end of an XA file or a CD-DA track, whose pending flag it takes
// down; at once, the line raised if enabled.
void answer_data_end(int& pending_flag);
void load_data_fifo(int requested);
void acknowledge(uint8_t value);

// ---------------------------------------------------------------- cdrom_commands.cpp

void process_pending();
// The read stream and CD audio stop; the XA decoder and the SPU's CD input
// start again.
void stop_all_playback();
uint64_t command_transfer_cycles(uint8_t cmd);
void queue_or_exec_command(uint8_t cmd);
void try_execute_queued_command();

// ---------------------------------------------------------------- cdrom_read.cpp

void drop_deferred_dataready();
void clear_sector_buffer();
void start_read_stream(uint8_t cmd);
void stop_read_stream();
void present_read_error_if_ready();
void process_read_stream(uint32_t cycles);
void present_pending_dataready();

// ---------------------------------------------------------------- cdrom_speed.cpp

int apply_speed(int d);
int initial_read_delay_cycles();
int sector_delay_cycles();
void warm_route_drop();
void warm_route_on_setloc(int lba);
void burst_note_sector();
int seek_complete_delay_cycles();
int pause_complete_delay_cycles();
void cd_speed_reset();

// ---------------------------------------------------------------- cdrom_audio.cpp

void xa_reset_decode();
inline void cd_audio_input_reset() { spu_cd_audio_reset(); }
int start_cdda_playback(int track);
void stop_cdda_playback();
int maybe_deliver_xa_audio(const uint8_t* raw, int lba);
void process_cdda_stream(uint32_t cycles);
int cdda_track_count();
int cdda_track_for_lba(uint32_t lba);
// Where GetTD's track lies; the lead-out for 0xAA or track 0.
uint32_t gettd_position(uint8_t param);

// ---------------------------------------------------------------- cdrom_disc.cpp

void present_lid_open_irq_if_ready();
void process_lid_state();

// ---------------------------------------------------------------- cdrom_schedule.cpp

void reschedule_after_write();

// ---------------------------------------------------------------- cdrom_trace.cpp

void trace_cdrom(uint8_t kind, uint32_t addr, uint32_t val, uint8_t width);
void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int count);
void record_sector_history(int lba, int size, const uint8_t* bytes, const CDROMSectorDelivery& d, int have_raw);
void cd_bisect_cmd_log(const char* kind, uint8_t cmd, const uint8_t* params, int n);
void cd_bisect_read_arm();

}  // namespace cdrom_internal
