// CD-ROM controller: register file, parameter/response/data FIFOs, the
// 8-slot sector ring, command execution with first and second responses,
// interrupt presentation on line 2, and the read stream that fetches one
// sector per sector period from the disc image.
//
// XA-ADPCM and CD-DA playback, save-state sections, warm routes and the
// accelerated-read back-pressure are not built here yet: their hooks are
// the idle forms below (no XA stream, no CD-DA, nothing to hold back).
#include "cdrom.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cdrom_image.h"
#include "cdrom_diag.h"
#include "cdrom_irq.h"
#include "cdrom_lid.h"
#include "cdrom_resident.h"
#include "cdrom_xa.h"
#include "debug/debug_server_hooks.h"
#include "dynamic/overlay_loader.h"
#include "machine/dma.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "media/spu.h"
#include "psx_host_time.h"
#include "pst_wire.h"
#include "states/psx_netplay.h"
#include "states/savestate_scope.h"

namespace {

// ---------------------------------------------------------------- state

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

iso_handle s_iso;
char s_open_error[512];
int s_read_error_pending;
int s_read_error_logged;
CdromLidState s_lid;
int s_lid_irq_pending;

// The disc roster of a multi-disc game and the quiet swap of a state load.
constexpr int kRosterMax = 8;
char s_disc_roster[kRosterMax][1024];
int s_disc_roster_count, s_disc_selected;
int s_disc_scope_tokens[kRosterMax];
int s_disc_scope_token_count;
int s_restore_open, s_restore_previous_selected, s_restore_index;
iso_handle s_restore_previous;

uint8_t index_reg;
uint8_t stat_reg = 0x10;
uint8_t request_reg;
uint8_t irq_enable = 0x1F;
uint8_t irq_flag;
uint8_t mode_reg;

uint8_t param_fifo[16];
int param_count;
uint8_t response_fifo[16];
int response_read, response_count;

CdSectorBuf s_data_fifo;
CdSectorBuf s_sector_ring[kRingSlots];
int s_ring_read, s_ring_write;

PendingCmd pending;
QueuedCmd queued_cmd;
uint64_t queued_release_due;

uint64_t cdrom_irq_present_due;
int cdrom_intc_request_latched;
uint32_t cdrom_irq_generation, cdrom_intc_latched_generation;

uint8_t pending_dataready, pending_dataready_stat;
int pending_dataready_slot;
uint64_t pending_present_due;

// Seek and read positions.
uint8_t seek_min, seek_sec, seek_sect;
int s_setloc_lba = -1;
int setloc_pending, setloc_seek_far;
int read_min, read_sec, read_sect;
int reading;
uint8_t read_cmd;
int read_delay;
uint8_t s_resident_read_held;
int xa_data_end_pending;
uint8_t filter_file, filter_channel, cd_muted;
uint64_t s_stream_generation = 1;

uint8_t last_sector_buffer[2340];
int last_sector_lba = -1;
int last_sector_size;
uint32_t last_sector_frame;
uint8_t last_sector_mode, last_sector_header_stale;
uint8_t last_sector_have_raw = 0xFF;
uint8_t last_sector_raw_mode, last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode,
    last_sector_xa_coding;

// Speed.
int g_disc_speed_divisor = 1;
int g_game_divisor = 1;
int g_instant_max_per_frame = 32;

// Warm routes: Setloc sequences a game description marks as safe to
// stream at their own rate.
struct CdWarmRoute {
    int arm_lba;
    int lbas[64];
    int count;
    int rate;
};
constexpr int kWarmRoutesMax = 16;
CdWarmRoute s_warm_routes[kWarmRoutesMax];
int s_warm_routes_count, s_warm_route_configured, s_warm_route_enabled;
int s_warm_route_armed, s_warm_route_armed_lba = -1, s_warm_route_active, s_warm_route_active_index = -1;
int s_warm_route_next, s_warm_route_last_lba = -1;
uint64_t s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors;
uint64_t s_warm_route_consumer_waits, s_warm_route_consumer_wait_cycles;

// Load bursts: runs of sectors no more than 30 frames apart.
constexpr int kBurstSlots = 128;
CdBurstRecord s_bursts[kBurstSlots];
uint32_t s_burst_count;

// VBlanks left in which the drive's delays stay capped after a state load.
int s_savestate_cd_boost_vblanks;
constexpr int kSavestateBoostVblanks = 180;
constexpr int kSavestateDelayCap = 4096;

// Back-pressure of accelerated reads: cycles waited for the current sector.
int s_accel_block_accum;
uint64_t s_accel_consumer_waits, s_accel_consumer_wait_cycles;

// Counters.
uint64_t s_ring_starved, s_ring_dropped, s_int1_pended, s_int1_lost, s_dataready_fires;

// CD audio volumes [source][destination]; not reset by init.
uint8_t cd_pending_vol[2][2] = {{0x80, 0x00}, {0x00, 0x80}};
uint8_t cd_decode_vol[2][2] = {{0x80, 0x00}, {0x00, 0x80}};

// CD audio state carried by the save-state section.
int s_cdda_playing, s_cdda_track, s_cdda_delay, s_cdda_data_end_pending;
uint32_t s_cdda_lba;
uint64_t s_cdda_sectors_played;
int32_t s_xa_hist[2][2];
uint8_t s_xa_stream_file, s_xa_stream_channel, s_xa_stream_coding;
int s_xa_stream_active;

// ---------------------------------------------------------------- CD audio (below)

int xa_stream_active() { return s_xa_stream_active; }
int cdda_playing() { return s_cdda_playing; }
void xa_reset_decode();
void cd_audio_input_reset() { spu_cd_audio_reset(); }
int start_cdda_playback(int track);
void stop_cdda_playback();
int maybe_deliver_xa_audio(const uint8_t* raw, int lba);
void process_cdda_stream(uint32_t cycles);
void deliver_cdda_data_end();

// ---------------------------------------------------------------- helpers

uint64_t now() { return psx_cycle_count; }

int has_disc() { return cdrom_lid_media_ready(&s_lid, s_iso != nullptr); }

int msf_to_lba(int m, int s, int f) { return m * 4500 + s * 75 + f - 150; }

void lba_to_msf(int lba, int offset, int& m, int& s, int& f)
{
    int x = lba + offset;
    if (x < 0)
        x = 0;
    m = x / 4500;
    s = (x % 4500) / 75;
    f = x % 75;
}

uint8_t bcd_to_bin(uint8_t b) { return uint8_t((b >> 4) * 10 + (b & 0x0F)); }
uint8_t bin_to_bcd(int v) { return uint8_t((v / 10) << 4 | v % 10); }

int read_lba() { return msf_to_lba(read_min, read_sec, read_sect); }

uint32_t cycles_until_due(uint64_t due)
{
    const uint64_t t = now();
    if (due == 0 || t >= due)
        return 0;
    const uint64_t d = due - t;
    return d < 0x80000000ull ? uint32_t(d) : 0x7FFFFFFFu;
}

bool fifo_has_data() { return s_data_fifo.size > 0 && s_data_fifo.pos < s_data_fifo.size; }

bool data_fifo_readable()
{
    if (!(request_reg & 0x80))
        return false;
    const bool data = fifo_has_data();
    if (!data && s_ring_read != s_ring_write)
        ++s_ring_starved;
    return data;
}

// Read past the end of its sector the data FIFO repeats one of its bytes:
// the one at 7F8h of a 2048-byte sector, at 920h of a 2340-byte one.
bool data_fifo_past_end()
{
    return (request_reg & 0x80) && s_data_fifo.size > 0 && s_data_fifo.pos >= s_data_fifo.size;
}

uint8_t data_fifo_pad_byte()
{
    const int at = s_data_fifo.size == 2048 ? 2048 - 8 : s_data_fifo.size - 4;
    return at >= 0 ? s_data_fifo.data[at] : 0;
}

uint8_t data_fifo_pop()
{
    if (s_data_fifo.pos < s_data_fifo.size)
        return s_data_fifo.data[s_data_fifo.pos++];
    return data_fifo_pad_byte();
}

void response_clear()
{
    response_read = 0;
    response_count = 0;
}

void response_push(uint8_t b)
{
    if (response_count < 16)
        response_fifo[response_count++] = b;
}

// Sources of the drive's events in the execution event ring.
constexpr uint32_t kEvSrcCdCmd = 17, kEvSrcCdRead = 18, kEvSrcCdIrq = 19;

// ---------------------------------------------------------------- diagnostics

void trace_cdrom(uint8_t kind, uint32_t addr, uint32_t val, uint8_t width)
{
    CDROMTraceEntry* e = cdrom_diag_next_trace();
    e->addr = addr;
    e->val = val;
    e->func = g_debug_current_func_addr;
    e->pc = g_debug_last_store_pc;
    e->frame = uint32_t(s_frame_count);
    e->i_stat = i_stat;
    e->kind = kind;
    e->width = width;
    e->index_reg = index_reg;
    e->stat_reg = stat_reg;
    e->irq_enable = irq_enable;
    e->irq_flag = irq_flag;
    e->param_count = uint8_t(param_count);
    e->response_read = uint8_t(response_read);
    e->response_count = uint8_t(response_count);
    e->sector_available = fifo_has_data() ? 1 : 0;
    e->request_reg = request_reg;
    e->mode_reg = mode_reg;
    e->pending_cmd = pending.cmd;
    e->pending_pending = uint8_t(pending.pending);
    e->reading = uint8_t(reading);
    e->read_cmd = read_cmd;
    e->sector_read_pos = s_data_fifo.pos;
    e->sector_size = s_data_fifo.size;
    e->pending_delay = int(cycles_until_due(pending.due_cyc));
    e->read_delay = read_delay;
}

void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int count)
{
    CDROMCommandHistoryEntry* e = cdrom_diag_next_command();
    e->cycle = now();
    e->frame = uint32_t(s_frame_count);
    e->func = g_debug_current_func_addr;
    e->pc = g_debug_last_store_pc;
    e->i_stat = i_stat;
    e->kind = kind;
    e->cmd = cmd;
    e->param_count = uint8_t(std::clamp(count, 0, 16));
    std::memcpy(e->params, params, e->param_count);
    e->stat = stat_reg;
    e->request = request_reg;
    e->irq_enable = irq_enable;
    e->irq_flag = irq_flag;
    e->mode = mode_reg;
    e->seek_min = seek_min;
    e->seek_sec = seek_sec;
    e->seek_sect = seek_sect;
    e->read_min = uint8_t(read_min);
    e->read_sec = uint8_t(read_sec);
    e->read_sect = uint8_t(read_sect);
    e->read_cmd = read_cmd;
    e->reading = reading ? 1 : 0;
    e->pending_cmd = pending.cmd;
    e->pending_pending = pending.pending ? 1 : 0;
    e->queued_cmd = queued_cmd.cmd;
    e->queued_pending = queued_cmd.pending ? 1 : 0;
    e->response_count = uint8_t(std::clamp(response_count, 0, 16));
    std::memcpy(e->response, response_fifo, e->response_count);
}

void record_sector_history(int lba, int size, const uint8_t* bytes, const CDROMSectorDelivery& d, int have_raw)
{
    CDROMSectorHistoryEntry* e = cdrom_diag_next_sector();
    e->lba = lba;
    e->size = size;
    e->frame = uint32_t(s_frame_count);
    e->mode = mode_reg;
    e->have_raw = have_raw ? 1 : 0;
    e->delivery = d;
    e->delivery.skip_reason = d.data_delivered ? 0 : 1;
    e->bytes_len = uint16_t(std::clamp(size, 0, 128));
    std::memcpy(e->bytes, bytes, e->bytes_len);
}

int cdda_track_count();
uint32_t gettd_position(uint8_t param);

// One bisect line per queued, executed and completed command while the
// netplay shell runs its CD bisect diagnostics.
void cd_bisect_cmd_log(const char* kind, uint8_t cmd, const uint8_t* params, int n)
{
    if (!psx_netplay_cd_bisect_active())
        return;
    CdBisectCmd c{};
    c.kind = kind;
    c.sim = psx_netplay_sim_tick();
    c.cyc = now();
    c.csv = interrupts_get_cycles_since_vblank();
    c.cmd = cmd;
    c.n = std::clamp(n, 0, 16);
    if (params)
        std::memcpy(c.params, params, size_t(c.n));
    c.stat = stat_reg;
    c.rn = std::clamp(response_count, 0, 16);
    std::memcpy(c.resp, response_fifo, size_t(c.rn));
    c.irq_f = irq_flag;
    c.mode = mode_reg;
    c.reading = reading;
    c.pend = pending.pending;
    c.pend_due = int(cycles_until_due(pending.due_cyc));
    c.pend_cmd = pending.pending ? pending.cmd : 0;
    c.seek_m = seek_min;
    c.seek_s = seek_sec;
    c.seek_f = seek_sect;
    c.seek_lba = msf_to_lba(seek_min, seek_sec, seek_sect);
    c.rm = read_min;
    c.rs = read_sec;
    c.rf = read_sect;
    c.tracks = cmd == 0x13 ? cdda_track_count() : 0;
    c.td_lba = cmd == 0x14 ? int(std::min<uint32_t>(gettd_position(c.n > 0 ? c.params[0] : 0), 0x7FFFFF00u)) : -1;
    c.resim = psx_netplay_is_resimulating();
    char line[512];
    cd_bisect_format_cmd(line, sizeof line, c);
    cd_bisect_emit(line);
}

void set_irq(uint8_t type)
{
    trace_cdrom('I', 0, type, 0);
    event_ring_record_aux(EV_DEQ, kEvSrcCdIrq, type);
    irq_flag = type;
    ++cdrom_irq_generation;
    cdrom_intc_request_latched = 0;
    cdrom_irq_present_due = now() + kCdIrqPresentDelay;
}

void present_cdrom_irq()
{
    if (cdrom_irq_present_due != 0 && now() < cdrom_irq_present_due)
        return;
    if (cdrom_irq_enabled(irq_enable, irq_flag) && !cdrom_intc_request_latched) {
        psx_irq_raise(2, irq_flag);
        event_ring_record(EV_ISTAT_RAISE, 2);
        trace_cdrom('F', 0, irq_flag, 0);
        if (irq_flag == CD_INT1_DATA_READY)
            cd_timing_note_intc();
        cdrom_intc_request_latched = 1;
        cdrom_intc_latched_generation = cdrom_irq_generation;
    }
}

void fire_cdrom_irq()
{
    if (irq_flag && !cdrom_irq_enabled(irq_enable, irq_flag))
        trace_cdrom('f', 0, irq_flag, 0);
    present_cdrom_irq();
}

// One answer: the response FIFO holds exactly these bytes, then the interrupt.
void answer(uint8_t type, std::initializer_list<uint8_t> bytes)
{
    response_clear();
    for (uint8_t b : bytes)
        response_push(b);
    set_irq(type);
}

void pending_arm(uint8_t cmd, int64_t latency, int phase)
{
    pending.cmd = cmd;
    pending.pending = 1;
    pending.phase = phase;
    pending.due_cyc = now() + uint64_t(std::max<int64_t>(latency, 0));
}

void drop_deferred_dataready()
{
    pending_dataready = 0;
    pending_present_due = 0;
}

void load_data_fifo(int requested)
{
    if (!(request_reg & 0x80) || fifo_has_data())
        return;
    CdSectorBuf& slot = s_sector_ring[s_ring_read];
    if (slot.size <= 0 || (!requested && slot.pos >= slot.size))
        return;
    s_data_fifo = slot;
    s_data_fifo.pos = 0;
    slot.pos = slot.size;
}

// ---------------------------------------------------------------- lid

void stop_read_stream();

void present_lid_open_irq_if_ready()
{
    if (!s_lid_irq_pending || irq_flag != 0)
        return;
    stat_reg = 0x11;
    answer(CD_INT5_ERROR, {0x11, 0x08});
    fire_cdrom_irq();
    s_lid_irq_pending = 0;
}

void process_lid_state()
{
    present_lid_open_irq_if_ready();
    if (s_lid_irq_pending)
        return;
    if (cdrom_lid_close_if_due(&s_lid, now())) {
        stat_reg &= 0x1E;
        if (s_iso)
            stat_reg |= 0x02;
        stat_reg |= 0x10;
        trace_cdrom('w', 0, s_iso ? 1 : 0, 0);
    }
}

// A host call: the devices are brought to now before the lid opens, and the
// next service is planned again after, so the lid's interrupt lands on its
// cycle while the devices are left behind between accesses. Inside a service
// the service itself does both.
void begin_tray_open_cycle()
{
    const bool host = !psx_in_device_service;
    if (host)
        psx_devices_service_to_now();
    psx_devices_quiet_forget();
    stop_read_stream();
    stop_cdda_playback();
    xa_reset_decode();
    cd_audio_input_reset();
    drop_deferred_dataready();
    stat_reg = 0x11;
    cdrom_lid_begin_open(&s_lid, now());
    trace_cdrom('O', 0, uint32_t(kCdromLidOpenCycles), 0);
    s_lid_irq_pending = 1;
    present_lid_open_irq_if_ready();
    if (host)
        psx_devices_durureute_deadline();
}

// ---------------------------------------------------------------- timing

int instant_period() { return std::max<int>(int(kFrameCycles) / g_instant_max_per_frame, 500); }

const CdWarmRoute* warm_route_current()
{
    if (!s_warm_route_active || s_warm_route_active_index < 0 || s_warm_route_active_index >= s_warm_routes_count)
        return nullptr;
    return &s_warm_routes[s_warm_route_active_index];
}

int warm_route_period()
{
    const CdWarmRoute* r = warm_route_current();
    return std::max<int>(int(kFrameCycles) / (r ? r->rate : 32), 500);
}

void warm_route_drop()
{
    s_warm_route_armed = s_warm_route_active = s_warm_route_next = 0;
    s_warm_route_armed_lba = s_warm_route_active_index = s_warm_route_last_lba = -1;
}

void warm_route_on_setloc(int lba)
{
    if (!s_warm_route_configured || !s_warm_route_enabled)
        return;
    for (int i = 0; i < s_warm_routes_count; ++i)
        if (s_warm_routes[i].arm_lba == lba) {
            warm_route_drop();
            s_warm_route_armed = 1;
            s_warm_route_armed_lba = lba;
            s_warm_route_next = 0;
            s_warm_route_last_lba = lba;
            return;
        }
    if (const CdWarmRoute* r = warm_route_current()) {
        if (lba == s_warm_route_last_lba)
            return;
        if (s_warm_route_next < r->count && r->lbas[s_warm_route_next] == lba) {
            s_warm_route_last_lba = lba;
            ++s_warm_route_next;
            return;
        }
        warm_route_drop();
        ++s_warm_route_mismatches;
        return;
    }
    if (!s_warm_route_armed)
        return;
    const int armed = s_warm_route_armed_lba;
    warm_route_drop();
    for (int i = 0; i < s_warm_routes_count; ++i)
        if (s_warm_routes[i].arm_lba == armed && s_warm_routes[i].lbas[0] == lba) {
            s_warm_route_active = 1;
            s_warm_route_active_index = i;
            s_warm_route_next = 1;
            s_warm_route_last_lba = lba;
            ++s_warm_route_matches;
            return;
        }
    ++s_warm_route_mismatches;
}

int apply_speed(int d)
{
    if (xa_stream_active())
        return d;
    if (g_disc_speed_divisor == 0)
        return instant_period();
    return std::max(d / std::max(g_disc_speed_divisor, 1), 500);
}

int apply_read_speed(int d)
{
    if (xa_stream_active() || (mode_reg & 0x48))
        return d;
    return apply_speed(d);
}

bool double_speed() { return (mode_reg & 0x80) != 0; }
int initial_read_delay_cycles() { return apply_read_speed(int(double_speed() ? kSingleSpeedPeriod : 2 * kSingleSpeedPeriod)); }
int sector_delay_cycles()
{
    if (warm_route_current() && !xa_stream_active() && !(mode_reg & 0x48))
        return warm_route_period();
    return apply_read_speed(int(double_speed() ? kDoubleSpeedPeriod : kSingleSpeedPeriod));
}

int authentic_sector_period() { return int(double_speed() ? kDoubleSpeedPeriod : kSingleSpeedPeriod); }

// A faster-than-console stream must not run ahead of a game that has not
// taken the last sector yet: it waits, at most one console sector period.
bool accelerated_read_active() { return !xa_stream_active() && !(mode_reg & 0x68) && g_disc_speed_divisor != 1; }
bool consumer_blocked() { return pending_dataready || (irq_flag != 0 && !dma_cdrom_transfer_active()); }
bool accelerated_consumer_blocked() { return accelerated_read_active() && consumer_blocked(); }
bool warm_route_consumer_blocked() { return warm_route_current() && consumer_blocked(); }

void burst_note_sector()
{
    const uint32_t f = uint32_t(s_frame_count);
    const uint64_t ms = psx_host_mono_ms();
    CdBurstRecord* b = s_burst_count ? &s_bursts[(s_burst_count - 1) % kBurstSlots] : nullptr;
    if (!b || b->end_frame + 30 < f) {
        b = &s_bursts[s_burst_count % kBurstSlots];
        ++s_burst_count;
        *b = CdBurstRecord{};
        b->start_frame = f;
        b->start_ms = ms;
    }
    const CdWarmRoute* r = warm_route_current();
    b->end_frame = f;
    b->end_ms = ms;
    ++b->sectors;
    b->rate = uint32_t(r ? r->rate : g_instant_max_per_frame);
    b->divisor = r ? 0u : uint32_t(g_disc_speed_divisor);
}

int seek_complete_delay_cycles() { return apply_speed(setloc_seek_far ? 1806336 : 2048); }

int pause_complete_delay_cycles()
{
    if (!reading && !(stat_reg & 0xA0))
        return 5000;
    int p = reading ? read_lba() : last_sector_lba;
    if (p < 0)
        p = 0;
    const uint32_t d = uint32_t(uint64_t(p) * 42596 / 4500 + 1124584);
    return int(double_speed() ? d : 2 * d);
}

// ---------------------------------------------------------------- read stream

void clear_sector_buffer()
{
    std::memset(&s_data_fifo, 0, sizeof s_data_fifo);
    for (CdSectorBuf& s : s_sector_ring) {
        s.size = 0;
        s.pos = 0;
    }
    s_ring_read = s_ring_write = 0;
    request_reg &= 0x7F;
}

void cd_bisect_read_arm()
{
    if (!cd_bisect_read_arm_enabled())
        return;
    CdBisectReadArm a{now(), interrupts_get_cycles_since_vblank(), read_delay, mode_reg, g_disc_speed_divisor,
                      read_cmd, read_lba(), read_min, read_sec, read_sect, irq_flag,
                      int(cycles_until_due(cdrom_irq_present_due))};
    char line[256];
    cd_bisect_format_read_arm(line, sizeof line, a);
    cd_bisect_emit(line);
}

void start_read_stream(uint8_t cmd)
{
    cd_stream_account_end(0);
    stop_cdda_playback();
    stat_reg &= 0x7F;
    clear_sector_buffer();
    s_accel_block_accum = 0;
    drop_deferred_dataready();
    if (mode_reg & 0x40) {
        xa_reset_decode();
        cd_audio_input_reset();
    }
    if (setloc_pending) {
        read_min = seek_min;
        read_sec = seek_sec;
        read_sect = seek_sect;
        last_sector_header_stale = 1;
    }
    setloc_pending = 0;
    read_cmd = cmd;
    s_resident_read_held = 0;
    s_read_error_pending = 0;
    read_delay = initial_read_delay_cycles();
    event_ring_record_aux(EV_ENQ, kEvSrcCdRead, uint32_t(read_delay));
    cd_timing_stream_start(read_delay);
    reading = 1;
    stat_reg |= 0x02;
    if (last_sector_header_stale)
        stat_reg = uint8_t((stat_reg & ~0x20) | 0x40);
    else
        stat_reg |= 0x20;
    cd_bisect_read_arm();
}

void stop_read_stream()
{
    cd_stream_account_end(0);
    s_resident_read_held = 0;
    reading = 0;
    read_cmd = 0;
    read_delay = 0;
    cd_timing_set_due(0);
    drop_deferred_dataready();
}

void advance_msf()
{
    if (++read_sect >= 75) {
        read_sect = 0;
        if (++read_sec >= 60) {
            read_sec = 0;
            ++read_min;
        }
    }
}

void read_seek_landed()
{
    if (last_sector_header_stale && (stat_reg & 0x40))
        stat_reg = uint8_t((stat_reg & ~0x40) | 0x20);
    last_sector_header_stale = 0;
}

// The console's drive gives up on a sector it cannot read: it stops reading
// and answers with a seek error (INT5, stat bit 2, error byte 04h). Behind an
// unacknowledged interrupt or a held data-ready the answer waits its turn.
void present_read_error_if_ready()
{
    if (!s_read_error_pending || irq_flag != 0 || pending_dataready)
        return;
    s_read_error_pending = 0;
    answer(CD_INT5_ERROR, {uint8_t(stat_reg | 0x04), 0x04});
    fire_cdrom_irq();
}

void fail_read(int lba)
{
    if (!s_read_error_logged) {
        s_read_error_logged = 1;
        std::fprintf(stderr, "tarnwheel: CD-ROM read error at LBA %d: %s\n", lba, iso_last_error(s_iso));
        std::fflush(stderr);
    }
    stop_read_stream();
    stat_reg &= uint8_t(~0xE0);
    s_read_error_pending = 1;
    present_read_error_if_ready();
}

// Reads the sector at the read position into the next ring slot unless it
// is withheld as audio; 1 when it went to the data path, -1 when the image
// could not deliver it (the read stream has stopped with an error).
int read_sector_at_with_raw(int m, int s, int f, const uint8_t* supplied_raw)
{
    const int lba = msf_to_lba(m, s, f);
    uint8_t raw[2352];
    uint8_t user[2048];
    int have_raw = 0;
    if (supplied_raw) {
        std::memcpy(raw, supplied_raw, sizeof raw);
        have_raw = 1;
    } else if (s_iso && lba >= 0) {
        if (iso_read_raw_sector(s_iso, uint32_t(lba), raw, sizeof raw))
            have_raw = 1;
        else if (!iso_read_sector(s_iso, uint32_t(lba), user, sizeof user)) {
            fail_read(lba);
            return -1;
        }
    } else {
        std::memset(user, 0, sizeof user);
    }
    if (have_raw)
        std::memcpy(user, raw + 24, sizeof user);

    uint8_t raw_mode = 0, file = 0, channel = 0, submode = 0, coding = 0;
    if (have_raw) {
        raw_mode = raw[15];
        if (raw_mode == 2) {
            file = raw[16];
            channel = raw[17];
            submode = raw[18];
            coding = raw[19];
        }
    }

    const int xa_delivered = have_raw ? maybe_deliver_xa_audio(raw, lba) : 0;
    const bool realtime_audio = raw_mode == 2 && (submode & 0x44) == 0x44;
    const int data_delivered = !xa_delivered && !((mode_reg & 0x08) && realtime_audio);

    if ((submode & 0x84) == 0x84 &&
        (!(mode_reg & 0x08) || (file == filter_file && channel == filter_channel))) {
        xa_data_end_pending = 1;
        if (mode_reg & 0x02)
            stop_read_stream();
    }

    int size = 2048;
    if (data_delivered) {
        const int slot_index = (s_ring_write + 1) % kRingSlots;
        CdSectorBuf& slot = s_sector_ring[slot_index];
        if (slot.size > 0 && slot.pos < slot.size)
            ++s_ring_dropped;
        std::memset(&slot, 0, sizeof slot);
        if (!(mode_reg & 0x20)) {
            std::memcpy(slot.data, user, 2048);
            slot.size = 2048;
        } else if (have_raw) {
            std::memcpy(slot.data, raw + 12, 2340);
            slot.size = 2340;
        } else {
            slot.data[0] = bin_to_bcd(m);
            slot.data[1] = bin_to_bcd(s);
            slot.data[2] = bin_to_bcd(f);
            slot.data[3] = 0x02;
            std::memcpy(slot.data + 12, user, 2048);
            slot.size = 2060;
        }
        s_ring_write = slot_index;
        burst_note_sector();
        if (warm_route_current())
            ++s_warm_route_sectors;
        std::memcpy(last_sector_buffer, slot.data, sizeof last_sector_buffer);
        size = slot.size;
    } else {
        std::memset(last_sector_buffer, 0, sizeof last_sector_buffer);
        std::memcpy(last_sector_buffer, user, 2048);
    }

    trace_cdrom('S', 0, uint32_t(lba), 0);
    if (!data_delivered)
        trace_cdrom('s', 0, uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(submode) << 8 | coding, 0);
    record_sector_history(lba, size, data_delivered ? s_sector_ring[s_ring_write].data : last_sector_buffer,
                          CDROMSectorDelivery{raw_mode, file, channel, submode, coding, uint8_t(data_delivered),
                                              uint8_t(xa_delivered), 0},
                          have_raw);
    last_sector_lba = lba;
    read_seek_landed();
    last_sector_size = size;
    last_sector_frame = uint32_t(s_frame_count);
    last_sector_mode = mode_reg;
    last_sector_have_raw = uint8_t(have_raw);
    last_sector_raw_mode = raw_mode;
    last_sector_xa_file = file;
    last_sector_xa_channel = channel;
    last_sector_xa_submode = submode;
    last_sector_xa_coding = coding;
    return data_delivered;
}

int deliver_read_sector_with_raw(const uint8_t* raw)
{
    const int delivered = read_sector_at_with_raw(read_min, read_sec, read_sect, raw);
    if (delivered < 0)
        return 0;
    advance_msf();
    if (xa_data_end_pending) {
        xa_data_end_pending = 0;
        answer(CD_INT4_DATA_END, {stat_reg});
        fire_cdrom_irq();
        return 1;
    }
    if (!delivered)
        return 0;
    // A newer sector supersedes a data-ready still held back, which would
    // otherwise announce the older slot after this one.
    if (pending_dataready) {
        ++s_int1_lost;
        trace_cdrom('P', 0, uint32_t(last_sector_lba), 0);
        cd_timing_flag(cd_timing_pending(), CD_TIMING_LOST);
        drop_deferred_dataready();
    }
    answer(CD_INT1_DATA_READY, {stat_reg});
    s_ring_read = s_ring_write;
    load_data_fifo(0);
    fire_cdrom_irq();
    ++s_dataready_fires;
    return 1;
}

int deliver_read_sector() { return deliver_read_sector_with_raw(nullptr); }

int deliver_read_sector_without_irq(int dma_continuation)
{
    const int delivered = read_sector_at_with_raw(read_min, read_sec, read_sect, nullptr);
    if (delivered < 0)
        return 0;
    advance_msf();
    if (delivered && dma_continuation) {
        s_ring_read = s_ring_write;
        load_data_fifo(0);
    }
    return delivered;
}

void process_read_stream(uint32_t cycles)
{
    if (!reading || s_resident_read_held)
        return;
    if (warm_route_consumer_blocked()) {
        ++s_warm_route_consumer_waits;
        s_warm_route_consumer_wait_cycles += cycles;
        return;
    }
    if (accelerated_consumer_blocked() && s_accel_block_accum < authentic_sector_period()) {
        s_accel_block_accum = int(std::min<int64_t>(int64_t(s_accel_block_accum) + cycles, INT32_MAX));
        ++s_accel_consumer_waits;
        s_accel_consumer_wait_cycles += cycles;
        // The wait counts toward the sector too: once it reaches a console
        // period the sector arrives as the console's would.
        read_delay = int(std::max<int64_t>(int64_t(read_delay) - cycles, INT32_MIN));
        return;
    }
    const int64_t left = int64_t(read_delay) - int64_t(cycles);
    read_delay = int(std::max<int64_t>(left, INT32_MIN));
    if (read_delay > 0)
        return;
    const uint64_t seq = cd_timing_begin_sector(read_lba());
    if (irq_flag == 0) {
        if (fifo_has_data())
            trace_cdrom('O', 0, uint32_t(s_data_fifo.pos), 0);
        if (deliver_read_sector()) {
            cd_timing_flag(seq, CD_TIMING_DATA);
            cd_timing_arm_irq(seq);
        }
    } else if (dma_cdrom_transfer_active()) {
        if (deliver_read_sector_without_irq(1))
            cd_timing_flag(seq, CD_TIMING_DATA | CD_TIMING_DMA_REFILL);
    } else if (deliver_read_sector_without_irq(0)) {
        cd_timing_flag(seq, CD_TIMING_DATA | CD_TIMING_PENDED);
        if (pending_dataready) {
            ++s_int1_lost;
            trace_cdrom('P', 0, uint32_t(last_sector_lba), 0);
            cd_timing_flag(cd_timing_pending(), CD_TIMING_LOST);
        }
        cd_timing_set_pending(seq);
        pending_dataready = 1;
        pending_dataready_stat = stat_reg;
        pending_dataready_slot = s_ring_write;
        ++s_int1_pended;
    }
    s_accel_block_accum = 0;
    if (!reading)
        return;  // auto-pause stopped the stream
    const int period = sector_delay_cycles();
    const int64_t next = int64_t(read_delay) + period;
    read_delay = next > 0 ? int(next) : period;
    cd_timing_set_due(now() + uint64_t(read_delay));
}

void present_pending_dataready()
{
    pending_present_due = 0;
    pending_dataready = 0;
    answer(CD_INT1_DATA_READY, {pending_dataready_stat});
    s_ring_read = pending_dataready_slot;
    load_data_fifo(0);
    fire_cdrom_irq();
    cd_timing_arm_pending();
    ++s_dataready_fires;
}

// ---------------------------------------------------------------- CD audio

constexpr int kCddaSectorCycles = 451584;

void xa_reset_decode()
{
    std::memset(s_xa_hist, 0, sizeof s_xa_hist);
    s_xa_stream_file = s_xa_stream_channel = s_xa_stream_coding = 0xFF;
    s_xa_stream_active = 0;
}

// A real-time audio sector of the selected stream goes to the SPU's CD
// input instead of the data FIFO; 1 when it did.
int maybe_deliver_xa_audio(const uint8_t* raw, int lba)
{
    (void)lba;
    const uint8_t file = raw[16], channel = raw[17], submode = raw[18], coding = raw[19];
    if (!(mode_reg & 0x40) || raw[15] != 2 || (submode & 0x44) != 0x44 || cd_muted)
        return 0;
    const uint32_t sector_code = uint32_t(file) << 16 | uint32_t(channel) << 8 | coding;
    if ((mode_reg & 0x08) && (file != filter_file || channel != filter_channel)) {
        trace_cdrom('a', 0, sector_code, 0);
        return 0;
    }
    const int bits = (coding >> 4) & 3, rate_code = (coding >> 2) & 3;
    if (bits != 0 || rate_code > 1) {
        trace_cdrom('X', 0, sector_code, 0);
        return 0;
    }
    if (!s_xa_stream_active || file != s_xa_stream_file || channel != s_xa_stream_channel ||
        coding != s_xa_stream_coding) {
        xa_reset_decode();
        s_xa_stream_file = file;
        s_xa_stream_channel = channel;
        s_xa_stream_coding = coding;
        s_xa_stream_active = 1;
    }
    static int16_t native[2 * kXaMonoFrames];
    static int16_t out[2 * kXaMaxResampled];
    const int frames = (coding & 1) ? xa_decode_sector_4bit_stereo(raw + 24, s_xa_hist, native)
                                    : xa_decode_sector_4bit_mono(raw + 24, s_xa_hist, native);
    xa_zero_scan(native, frames, lba, 0);
    const int n = xa_resample_to_44100(native, frames, rate_code ? 18900 : 37800, out, kXaMaxResampled);
    cd_apply_decode_volume(out, n, cd_decode_vol);
    xa_zero_scan(out, n, lba, 1);
    spu_cd_audio_push(out, n);
    trace_cdrom('A', 0, sector_code << 8 | uint32_t((n / 32) & 0xFF), 0);
    return 1;
}

int cdda_track_count() { return s_iso ? iso_cdda_track_count(s_iso) : 0; }

// Where GetTD's track lies; the lead-out for 0xAA or track 0.
uint32_t gettd_position(uint8_t param)
{
    if (!s_iso)
        return 0;
    const int track = bcd_to_bin(param);
    return (param == 0xAA || track == 0) ? iso_cdda_sector_count(s_iso) : iso_cdda_track_start_lba(s_iso, track);
}

int cdda_track_for_lba(uint32_t lba)
{
    int found = 0;
    for (int t = 1; t <= cdda_track_count(); ++t)
        if (iso_cdda_track_pregap_lba(s_iso, t) <= lba)
            found = t;
    return found;
}

uint32_t cdda_track_end_lba(int track)
{
    if (!s_iso)
        return 0;
    if (track > 0 && track < cdda_track_count())
        return iso_cdda_track_pregap_lba(s_iso, track + 1);
    return iso_cdda_sector_count(s_iso);
}

bool cdda_track_playable(int track)
{
    return track > 0 && track <= cdda_track_count() && iso_cdda_track_is_audio(s_iso, track);
}

int start_cdda_playback(int track)
{
    uint32_t pos;
    if (track <= 0) {
        const int at = s_setloc_lba >= 0 ? s_setloc_lba : msf_to_lba(seek_min, seek_sec, seek_sect);
        pos = uint32_t(std::max(at, 0));
        track = cdda_track_for_lba(pos);
    } else {
        pos = track <= cdda_track_count() ? iso_cdda_track_start_lba(s_iso, track) : 0;
    }
    if (!cdda_track_playable(track))
        return 0;
    stop_read_stream();
    cd_audio_input_reset();
    s_cdda_data_end_pending = 0;
    s_cdda_playing = 1;
    s_cdda_track = track;
    s_cdda_lba = pos;
    s_cdda_delay = kCddaSectorCycles;
    stat_reg = uint8_t((stat_reg & ~0x61) | 0x82);
    return 1;
}

void stop_cdda_playback()
{
    s_cdda_playing = 0;
    s_cdda_track = 0;
    s_cdda_delay = 0;
    s_cdda_data_end_pending = 0;
    stat_reg &= uint8_t(~0x80);
}

void deliver_cdda_report(const int16_t* pcm)
{
    int m, sec, f;
    lba_to_msf(int(s_cdda_lba), 150, m, sec, f);
    if (f % 10 != 0 || irq_flag != 0)
        return;
    int peak = 0;
    for (int i = 0; i < 588; ++i)
        peak = std::max(peak, std::abs(int(pcm[2 * i])));
    peak = std::min(peak, 0x7FFF);
    const uint32_t start = iso_cdda_track_start_lba(s_iso, s_cdda_track);
    const uint8_t index = s_cdda_lba >= start ? 1 : 0;
    uint8_t a, b, c;
    if ((f / 10) & 1) {
        const int rel = std::abs(int(s_cdda_lba) - int(start));
        int rm, rs, rf;
        lba_to_msf(rel, 0, rm, rs, rf);
        a = bin_to_bcd(rm % 100);
        b = uint8_t(bin_to_bcd(rs) | 0x80);
        c = bin_to_bcd(rf);
    } else {
        a = bin_to_bcd(m % 100);
        b = bin_to_bcd(sec);
        c = bin_to_bcd(f);
    }
    answer(CD_INT1_DATA_READY, {stat_reg, bin_to_bcd(s_cdda_track % 100), index, a, b, c, uint8_t(peak & 0xFF),
                                uint8_t((peak >> 8) & 0x7F)});
    fire_cdrom_irq();
}

void deliver_cdda_data_end()
{
    if (!s_cdda_data_end_pending || irq_flag != 0)
        return;
    s_cdda_data_end_pending = 0;
    answer(CD_INT4_DATA_END, {stat_reg});
    fire_cdrom_irq();
}

void process_cdda_stream(uint32_t cycles)
{
    if (s_cdda_playing) {
        s_cdda_delay = int(std::max<int64_t>(int64_t(s_cdda_delay) - cycles, INT32_MIN));
        int played = 0;
        while (s_cdda_playing && s_cdda_delay <= 0 && played < 16) {
            uint8_t raw[2352];
            int16_t pcm[2 * 588];
            if (iso_read_cdda_sector(s_iso, s_cdda_lba, raw, sizeof raw)) {
                for (int i = 0; i < 2 * 588; ++i)
                    pcm[i] = int16_t(raw[2 * i] | raw[2 * i + 1] << 8);
            } else {
                std::memset(pcm, 0, sizeof pcm);
            }
            if (mode_reg & 0x04)
                deliver_cdda_report(pcm);
            if (cd_muted)
                std::memset(pcm, 0, sizeof pcm);
            cd_apply_decode_volume(pcm, 588, cd_decode_vol);
            spu_cd_audio_push(pcm, 588);
            ++s_cdda_sectors_played;
            trace_cdrom('d', 0, s_cdda_lba, uint8_t(s_cdda_track));
            ++s_cdda_lba;
            s_cdda_delay += kCddaSectorCycles;
            ++played;
            const uint32_t end = cdda_track_end_lba(s_cdda_track);
            if (end == 0 || s_cdda_lba >= end) {
                if ((mode_reg & 0x02) || !cdda_track_playable(s_cdda_track + 1)) {
                    stop_cdda_playback();
                    s_cdda_data_end_pending = 1;
                } else {
                    ++s_cdda_track;
                }
            }
        }
        if (s_cdda_playing && s_cdda_delay <= 0)
            s_cdda_delay = kCddaSectorCycles;
    }
    deliver_cdda_data_end();
}

// ---------------------------------------------------------------- commands

// The header and subheader of the sector a seek landed on, as GetlocL
// reports them; false when the target lies past the start of the lead-out.
// The pregap before LBA 0 and the lead-out's start can be reached but hold
// no header we can read.
bool seek_land_header(int lba)
{
    if (s_iso && lba >= 0 && uint32_t(lba) > iso_sector_count(s_iso))
        return false;
    last_sector_have_raw = 0xFF;
    if (!s_iso || lba < 0 || uint32_t(lba) == iso_sector_count(s_iso))
        return true;
    uint8_t raw[2352];
    last_sector_lba = lba;
    last_sector_header_stale = 0;
    last_sector_raw_mode = last_sector_xa_file = last_sector_xa_channel = last_sector_xa_submode =
        last_sector_xa_coding = 0;
    if (iso_read_raw_sector(s_iso, uint32_t(lba), raw, sizeof raw)) {
        last_sector_have_raw = 1;
        last_sector_raw_mode = raw[15];
        if (raw[15] == 2) {
            last_sector_xa_file = raw[16];
            last_sector_xa_channel = raw[17];
            last_sector_xa_submode = raw[18];
            last_sector_xa_coding = raw[19];
        }
    } else {
        last_sector_have_raw = 0;
    }
    return true;
}

void complete_pending()
{
    const uint8_t cmd = pending.cmd;
    pending.pending = 0;
    pending.due_cyc = 0;
    response_clear();
    switch (cmd) {
    case 0x07:
        stat_reg |= 0x02;
        answer(CD_INT2_COMPLETE, {stat_reg});
        break;
    case 0x08:
        stat_reg &= 0x1D;
        answer(CD_INT2_COMPLETE, {stat_reg});
        break;
    case 0x09:
        stat_reg &= uint8_t(~0x20);
        answer(CD_INT2_COMPLETE, {stat_reg});
        break;
    case 0x0A:
        // The header of the last sector read stays for GetlocL.
        answer(CD_INT2_COMPLETE, {stat_reg});
        break;
    case 0x15:
    case 0x16:
        // The drive idles at the target with its motor on, having read the
        // target's header; past the lead-out it gives up with a seek error.
        stat_reg &= uint8_t(~0x40);
        setloc_seek_far = 0;
        setloc_pending = 0;
        if (!seek_land_header(read_lba())) {
            last_sector_have_raw = 0xFF;
            answer(CD_INT5_ERROR, {uint8_t(stat_reg | 0x04), 0x04});
            break;
        }
        answer(CD_INT2_COMPLETE, {stat_reg});
        break;
    case 0x1A:
        if (has_disc())
            answer(CD_INT2_COMPLETE, {stat_reg, 0x00, 0x20, 0x00});
        else
            answer(CD_INT5_ERROR, {uint8_t(stat_reg | 0x08), 0x80});
        break;
    case 0x1E:
        answer(CD_INT2_COMPLETE, {stat_reg});
        break;
    default:
        return;
    }
    fire_cdrom_irq();
    cd_bisect_cmd_log("DONE", cmd, nullptr, 0);
}

void process_pending()
{
    if (pending.pending && now() >= pending.due_cyc && irq_flag == 0)
        complete_pending();
}

void error_answer(std::initializer_list<uint8_t> bytes) { answer(CD_INT5_ERROR, bytes); }

void stop_all_playback()
{
    stop_read_stream();
    stop_cdda_playback();
    xa_reset_decode();
    cd_audio_input_reset();
}

bool reject_audio_disc_data_read()
{
    if (mode_reg & 0x01)
        return false;
    const int n = iso_track_count(s_iso);
    if (n < 1)
        return false;
    for (int t = 1; t <= n; ++t)
        if (!iso_track_is_audio(s_iso, t))
            return false;
    return true;
}

bool read_continues_current_stream()
{
    return reading && (!setloc_pending || s_setloc_lba == read_lba());
}

void cmd_setloc()
{
    if (param_count < 3) {
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        return;
    }
    const uint8_t m = param_fifo[0], s = param_fifo[1], f = param_fifo[2];
    const bool nibbles_ok = (m & 0x0F) <= 9 && (s & 0x0F) <= 9 && (f & 0x0F) <= 9;
    if (!nibbles_ok || m > 0x99 || s > 0x59 || f > 0x74) {
        error_answer({uint8_t(stat_reg | 0x01), 0x10});
        return;
    }
    const int current = last_sector_lba >= 0 ? last_sector_lba : msf_to_lba(seek_min, seek_sec, seek_sect);
    seek_min = bcd_to_bin(m);
    seek_sec = bcd_to_bin(s);
    seek_sect = bcd_to_bin(f);
    s_setloc_lba = msf_to_lba(seek_min, seek_sec, seek_sect);
    warm_route_on_setloc(s_setloc_lba);
    ++s_stream_generation;
    setloc_pending = 1;
    setloc_seek_far = std::abs(s_setloc_lba - current) > 16;
    answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
}

void cmd_read(uint8_t cmd)
{
    if (!has_disc()) {
        error_answer({uint8_t(stat_reg | 0x01)});
        return;
    }
    if (reject_audio_disc_data_read()) {
        error_answer({uint8_t(stat_reg | 0x01), 0x40});
        return;
    }
    if (read_continues_current_stream()) {
        setloc_pending = 0;
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        return;
    }
    start_read_stream(cmd);
    answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
}

void cmd_getlocl()
{
    if (last_sector_header_stale || (stat_reg & 0x40) || cdda_playing() || last_sector_have_raw == 0xFF) {
        error_answer({uint8_t(stat_reg | 0x01), 0x80});
        return;
    }
    const int lba = last_sector_lba >= 0 ? last_sector_lba : read_lba();
    int m, s, f;
    lba_to_msf(lba, 150, m, s, f);
    answer(CD_INT3_ACKNOWLEDGE,
           {bin_to_bcd(m), bin_to_bcd(s), bin_to_bcd(f), uint8_t(last_sector_raw_mode ? last_sector_raw_mode : 2),
            last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding});
}

// The position as subchannel Q gives it: the track (AAh in the lead-out),
// index 00 in a track's pregap, where the time in the track counts down to
// zero at index 01, and index 01 from there on.
void cmd_getlocp()
{
    const int lba = s_cdda_playing ? int(s_cdda_lba) : read_lba();
    const int lead_out = s_iso ? int(iso_cdda_sector_count(s_iso)) : INT32_MAX;
    uint8_t track_bcd = 0x01, index = 0x01;
    int relative = lba;
    if (lba >= lead_out) {
        track_bcd = 0xAA;
        relative = lba - lead_out;
    } else if (s_iso) {
        const int track = lba < 0 ? 1 : std::max(cdda_track_for_lba(uint32_t(lba)), 1);
        const int start = int(iso_cdda_track_start_lba(s_iso, track));
        track_bcd = bin_to_bcd(track % 100);
        index = lba < start ? 0x00 : 0x01;
        relative = lba < start ? start - lba : lba - start;
    } else if (lba < 0) {
        index = 0x00;
        relative = -lba;
    }
    int m, s, f, am, as, af;
    lba_to_msf(relative, 0, m, s, f);
    lba_to_msf(lba, 150, am, as, af);
    answer(CD_INT3_ACKNOWLEDGE, {track_bcd, index, bin_to_bcd(m), bin_to_bcd(s), bin_to_bcd(f), bin_to_bcd(am % 100),
                                 bin_to_bcd(as), bin_to_bcd(af)});
}

void cmd_gettd()
{
    if (!has_disc()) {
        error_answer({uint8_t(stat_reg | 0x01), 0x80});
        return;
    }
    const uint8_t raw = param_count > 0 ? param_fifo[0] : 0;
    const int track = bcd_to_bin(raw);
    const uint32_t pos = (raw == 0xAA || track == 0) ? iso_cdda_sector_count(s_iso)
                                                     : iso_cdda_track_start_lba(s_iso, track);
    int m, s, f;
    lba_to_msf(int(std::min<uint32_t>(pos, 0x7FFFFF00u)), 150, m, s, f);
    answer(CD_INT3_ACKNOWLEDGE, {stat_reg, bin_to_bcd(m % 100), bin_to_bcd(s)});
}

void cmd_seek(uint8_t cmd)
{
    if (!has_disc()) {
        error_answer({uint8_t(stat_reg | 0x05)});
        return;
    }
    ++s_stream_generation;
    stop_all_playback();
    read_min = seek_min;
    read_sec = seek_sec;
    read_sect = seek_sect;
    stat_reg |= 0x40;
    answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
    pending_arm(cmd, seek_complete_delay_cycles(), 1);
    cd_timing_probe(CD_PROBE_SEEK, seek_complete_delay_cycles());
}

void cmd_play()
{
    if (!has_disc()) {
        error_answer({uint8_t(stat_reg | 0x01)});
        return;
    }
    const int track = (param_count > 0 && param_fifo[0]) ? bcd_to_bin(param_fifo[0]) : 0;
    if (!start_cdda_playback(track)) {
        if (track != 0) {
            error_answer({uint8_t(stat_reg | 0x01), 0x10});
            return;
        }
        stop_read_stream();
        stat_reg = uint8_t((stat_reg & 0x9F) | 0x82);
    }
    answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
}

void command_work(uint8_t cmd)
{
    switch (cmd) {
    case 0x01:  // Getstat
        stat_reg |= has_disc() ? 0x02 : 0x10;
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        if (cdrom_lid_acknowledge_closed_shell(&s_lid))
            stat_reg &= uint8_t(~0x10);
        break;
    case 0x02:
        cmd_setloc();
        break;
    case 0x03:
        cmd_play();
        break;
    case 0x06:
    case 0x1B:
        cmd_read(cmd);
        break;
    case 0x07:  // MotorOn
        if (stat_reg & 0x02) {
            error_answer({uint8_t(stat_reg | 0x01), 0x20});
            break;
        }
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        pending_arm(cmd, apply_speed(30000), 1);
        cd_timing_probe(CD_PROBE_MOTOR, apply_speed(30000));
        break;
    case 0x08:  // Stop
        stop_all_playback();
        stat_reg &= 0x1F;
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        pending_arm(cmd, apply_speed(30000), 1);
        cd_timing_probe(CD_PROBE_STOP, apply_speed(30000));
        break;
    case 0x09: {  // Pause
        const int delay = pause_complete_delay_cycles();
        stop_all_playback();
        stat_reg &= 0x1F;
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        pending_arm(cmd, delay, 1);
        cd_timing_probe(CD_PROBE_PAUSE, delay);
        break;
    }
    case 0x0A:  // Init
        stop_all_playback();
        stat_reg = has_disc() ? 0x02 : 0x10;
        // Init sets the mode to 20h (whole sectors but the sync, single
        // speed, no filter or audio) whatever was set before.
        mode_reg = 0x20;
        xa_reset_decode();
        cd_audio_input_reset();
        // The head returns to the start of the first track (00:02:00).
        read_min = 0;
        read_sec = 2;
        read_sect = 0;
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        pending_arm(cmd, 0x20000, 1);
        break;
    case 0x0B:
        cd_muted = 1;
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        break;
    case 0x0C:
        cd_muted = 0;
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        break;
    case 0x0D:  // Setfilter
        if (param_count >= 2) {
            filter_file = param_fifo[0];
            filter_channel = param_fifo[1];
            xa_reset_decode();
        }
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        break;
    case 0x0E:  // Setmode
        if (param_count >= 1) {
            mode_reg = param_fifo[0];
            if (!(mode_reg & 0x40)) {
                xa_reset_decode();
                cd_audio_input_reset();
            }
        }
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        break;
    case 0x0F:
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg, mode_reg, 0x00, filter_file, filter_channel});
        break;
    case 0x10:
        cmd_getlocl();
        break;
    case 0x11:
        cmd_getlocp();
        break;
    case 0x13: {  // GetTN
        const int last = std::max(s_iso ? iso_cdda_track_count(s_iso) : 1, 1);
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg, 0x01, bin_to_bcd(last % 100)});
        break;
    }
    case 0x14:
        cmd_gettd();
        break;
    case 0x15:
    case 0x16:
        cmd_seek(cmd);
        break;
    case 0x19: {  // Test
        const int sub = param_count > 0 ? param_fifo[0] : -1;
        if (sub == 0x20)
            answer(CD_INT3_ACKNOWLEDGE, {0x94, 0x09, 0x19, 0xC0});
        else if (sub == 0x05)
            answer(CD_INT3_ACKNOWLEDGE, {0x00, 0x00});
        else
            answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        break;
    }
    case 0x1A:  // GetID
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        pending_arm(cmd, 33868, 1);
        break;
    case 0x1E:  // ReadTOC
        answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
        pending_arm(cmd, 30000000, 1);
        break;
    default:
        error_answer({uint8_t(stat_reg | 0x01)});
        break;
    }
}

void exec_command(uint8_t cmd)
{
    event_ring_record_aux(EV_ENQ, kEvSrcCdCmd, cmd);
    trace_cdrom('C', 0, cmd, 0);
    if (pending.pending)
        trace_cdrom('X', 0, pending.cmd, 0);
    pending.pending = 0;
    param_count = std::clamp(param_count, 0, 16);
    response_clear();
    const uint8_t params[16] = {param_fifo[0], param_fifo[1], param_fifo[2], param_fifo[3], param_fifo[4],
                                param_fifo[5], param_fifo[6], param_fifo[7], param_fifo[8], param_fifo[9],
                                param_fifo[10], param_fifo[11], param_fifo[12], param_fifo[13], param_fifo[14],
                                param_fifo[15]};
    const int count = param_count;
    command_work(cmd);
    record_command_history('C', cmd, params, count);
    param_count = 0;
    fire_cdrom_irq();
    cd_bisect_cmd_log("ISSUE", cmd, params, count);
}

// The drive takes a while to answer a command: the interrupt comes about
// C4E1h cycles after the command byte for most commands, 13CCEh for Init
// and ReadTOC, which initialise before answering. The answer is set
// kCdIrqPresentDelay before it reaches the line, so the command runs that
// much earlier. Faster drive speeds shorten the wait like the others.
constexpr int64_t kCdFirstResponseCycles = 0xC4E1;
constexpr int64_t kCdInitFirstResponseCycles = 0x13CCE;

uint64_t command_transfer_cycles(uint8_t cmd)
{
    int64_t d = (cmd == 0x0A || cmd == 0x1E) ? kCdInitFirstResponseCycles : kCdFirstResponseCycles;
    if (g_disc_speed_divisor != 1 && !xa_stream_active())
        d = g_disc_speed_divisor > 0 ? d / g_disc_speed_divisor : 0;
    return uint64_t(std::max<int64_t>(d - int64_t(kCdIrqPresentDelay), 0));
}

// A command byte starts the transfer (the busy bit is up until the command
// runs); behind an unacknowledged interrupt it starts at the acknowledge.
void queue_or_exec_command(uint8_t cmd)
{
    const uint64_t transfer = command_transfer_cycles(cmd);
    if (irq_flag == 0 && transfer == 0) {
        exec_command(cmd);
        return;
    }
    const bool behind_interrupt = irq_flag != 0;
    if (!behind_interrupt) {
        // The new command drops a second response still to come.
        if (pending.pending)
            trace_cdrom('X', 0, pending.cmd, 0);
        pending.pending = 0;
        queued_release_due = now() + transfer;
    } else {
        queued_release_due = 0;
    }
    queued_cmd.cmd = cmd;
    queued_cmd.param_count = std::clamp(param_count, 0, 16);
    std::memcpy(queued_cmd.params, param_fifo, size_t(queued_cmd.param_count));
    queued_cmd.pending = 1;
    if (behind_interrupt) {
        trace_cdrom('Q', 0, cmd, 0);
        record_command_history('Q', cmd, queued_cmd.params, queued_cmd.param_count);
        cd_bisect_cmd_log("QUEUE", cmd, queued_cmd.params, queued_cmd.param_count);
    }
    param_count = 0;
}

void try_execute_queued_command()
{
    if (irq_flag != 0 || !queued_cmd.pending || queued_release_due == 0 || now() < queued_release_due)
        return;
    queued_release_due = 0;
    param_count = queued_cmd.param_count;
    std::memcpy(param_fifo, queued_cmd.params, sizeof param_fifo);
    const uint8_t cmd = queued_cmd.cmd;
    queued_cmd = QueuedCmd{};
    exec_command(cmd);
}

void acknowledge(uint8_t value)
{
    const uint8_t old = irq_flag;
    irq_flag = uint8_t(old & ~(value & 0x1F));
    if (cdrom_irq_ack_clears_all(old, value)) {
        cdrom_intc_request_latched = 0;
        present_lid_open_irq_if_ready();
    }
    if (value & 0x40)
        param_count = 0;
    if (pending_dataready && pending_present_due == 0)
        pending_present_due = now() + kCdDeferredDataReadyDelay;
    process_pending();
    present_read_error_if_ready();
    if ((old & 0x1F) && queued_cmd.pending && (irq_flag & 0x1F) == 0 && queued_release_due == 0)
        queued_release_due = now() + std::max<uint64_t>(command_transfer_cycles(queued_cmd.cmd), 1);
}

// The clock plans its next service before a port access; a write that
// brings a deadline closer asks it to plan again.
void reschedule_after_write()
{
    if (psx_in_device_service || g_psx_guest_time_frozen)
        return;
    const uint32_t c = cdrom_cycles_to_internal_event();
    if (c == 0xFFFFFFFFu)
        return;
    if (psx_next_service_cycle == 0 || now() + c < psx_next_service_cycle)
        psx_devices_durureute_deadline();
}

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

void cdrom_apply_savestate_delay_caps(bool log)
{
    const uint64_t cap = kSavestateDelayCap;
    if (pending.pending && cycles_until_due(pending.due_cyc) > cap) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %u -> %d\n", pending.cmd,
                         cycles_until_due(pending.due_cyc), kSavestateDelayCap);
        pending.due_cyc = now() + cap;
    }
    if (reading && !xa_stream_active() && read_delay > kSavestateDelayCap) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", read_delay, kSavestateDelayCap);
        read_delay = kSavestateDelayCap;
        cd_timing_set_due(now() + uint64_t(read_delay));
    }
    if (cdrom_irq_present_due && cycles_until_due(cdrom_irq_present_due) > cap)
        cdrom_irq_present_due = now() + cap;
    if (queued_release_due && cycles_until_due(queued_release_due) > cap)
        queued_release_due = now() + cap;
}

// ---------------------------------------------------------------- save-state section

// The section's fields in wire order. Deadlines travel as cycles left, so
// the bytes do not depend on the clock they were saved at.
struct CdWire {
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    int32_t intc_latched;
    uint32_t irq_generation, intc_latched_generation;
    int32_t irq_present_left;
    uint8_t param_fifo[16];
    int32_t param_count;
    uint8_t response_fifo[16];
    int32_t response_read, response_count;
    uint8_t fifo_data[2340];
    int32_t fifo_pos, fifo_has_data, fifo_size;
    uint8_t last_sector_buffer[2340];
    int32_t last_sector_lba, last_sector_size;
    uint8_t reserved12[12];
    int32_t reserved32;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw, last_sector_raw_mode, last_sector_xa_file,
        last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;
    uint8_t seek_min, seek_sec, seek_sect;
    int32_t setloc_lba, setloc_seek_far, reading, read_min, read_sec, read_sect;
    uint8_t mode_reg, read_cmd;
    int32_t read_delay;
    uint8_t filter_file, filter_channel, cd_muted;
    int32_t cdda_playing, cdda_track;
    uint32_t cdda_lba;
    int32_t cdda_delay, cdda_data_end_pending, xa_data_end_pending;
    uint64_t cdda_sectors_played;
    int32_t xa_hist[2][2];
    uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
    int32_t xa_stream_active;
    int32_t disc_speed_divisor, game_divisor, instant_max_per_frame;
    uint8_t pending_cmd;
    int32_t pending_flag, pending_left, pending_phase;
    uint8_t queued_cmd;
    uint8_t queued_params[16];
    int32_t queued_param_count, queued_flag;
    uint8_t pending_dataready, pending_dataready_stat;
    // "CDF2"
    uint32_t tag2;
    int32_t ring_read, ring_write, pending_dataready_slot, deferred_present;
    CdSectorBuf ring[kRingSlots];
    uint32_t tag4;
    uint8_t setloc_pending, last_sector_header_stale;
    uint32_t tag5;
    uint8_t pending_vol[4], decode_vol[4];
    uint32_t tag6;
    int32_t queued_release;
    uint32_t tag7;
    uint8_t resident_read_held;
};

constexpr uint32_t cd_tag(char d) { return 0x43u | 0x44u << 8 | 0x46u << 16 | uint32_t(uint8_t(d)) << 24; }
constexpr uint32_t kBaseBlockBytes = 4935;
constexpr uint32_t kSectionBytes = 23770;
constexpr int32_t kDeferredPresentMax = int32_t(kCdDeferredDataReadyDelay) + 1;
constexpr int32_t kQueuedReleaseMax = int32_t(kCdInitFirstResponseCycles) + 1;

struct WireOut {
    PstW* w;
    int ok = 1;
    void u8(uint8_t& v) { ok &= pst_w_u8(w, v); }
    void i32(int32_t& v) { ok &= pst_w_i32(w, v); }
    void u32(uint32_t& v) { ok &= pst_w_u32(w, v); }
    void u64(uint64_t& v) { ok &= pst_w_u64(w, v); }
    void bytes(uint8_t* p, size_t n) { ok &= pst_w_bytes(w, p, n); }
};

struct WireIn {
    PstR* r;
    int ok = 1;
    void u8(uint8_t& v) { ok &= pst_r_u8(r, &v); }
    void i32(int32_t& v) { ok &= pst_r_i32(r, &v); }
    void u32(uint32_t& v) { ok &= pst_r_u32(r, &v); }
    void u64(uint64_t& v) { ok &= pst_r_u64(r, &v); }
    void bytes(uint8_t* p, size_t n) { ok &= pst_r_bytes(r, p, n); }
};

// One description of the layout serves writing and reading alike.
template <class IO>
int cd_wire_fields(IO& io, CdWire& s, bool extended)
{
    io.u8(s.index_reg);
    io.u8(s.stat_reg);
    io.u8(s.request_reg);
    io.u8(s.irq_enable);
    io.u8(s.irq_flag);
    io.i32(s.intc_latched);
    io.u32(s.irq_generation);
    io.u32(s.intc_latched_generation);
    io.i32(s.irq_present_left);
    io.bytes(s.param_fifo, 16);
    io.i32(s.param_count);
    io.bytes(s.response_fifo, 16);
    io.i32(s.response_read);
    io.i32(s.response_count);
    io.bytes(s.fifo_data, 2340);
    io.i32(s.fifo_pos);
    io.i32(s.fifo_has_data);
    io.i32(s.fifo_size);
    io.bytes(s.last_sector_buffer, 2340);
    io.i32(s.last_sector_lba);
    io.i32(s.last_sector_size);
    io.bytes(s.reserved12, 12);
    io.i32(s.reserved32);
    io.u32(s.last_sector_frame);
    io.u8(s.last_sector_mode);
    io.u8(s.last_sector_have_raw);
    io.u8(s.last_sector_raw_mode);
    io.u8(s.last_sector_xa_file);
    io.u8(s.last_sector_xa_channel);
    io.u8(s.last_sector_xa_submode);
    io.u8(s.last_sector_xa_coding);
    io.u8(s.seek_min);
    io.u8(s.seek_sec);
    io.u8(s.seek_sect);
    io.i32(s.setloc_lba);
    io.i32(s.setloc_seek_far);
    io.i32(s.reading);
    io.i32(s.read_min);
    io.i32(s.read_sec);
    io.i32(s.read_sect);
    io.u8(s.mode_reg);
    io.u8(s.read_cmd);
    io.i32(s.read_delay);
    io.u8(s.filter_file);
    io.u8(s.filter_channel);
    io.u8(s.cd_muted);
    io.i32(s.cdda_playing);
    io.i32(s.cdda_track);
    io.u32(s.cdda_lba);
    io.i32(s.cdda_delay);
    io.i32(s.cdda_data_end_pending);
    io.i32(s.xa_data_end_pending);
    io.u64(s.cdda_sectors_played);
    io.i32(s.xa_hist[0][0]);
    io.i32(s.xa_hist[0][1]);
    io.i32(s.xa_hist[1][0]);
    io.i32(s.xa_hist[1][1]);
    io.u8(s.xa_stream_file);
    io.u8(s.xa_stream_channel);
    io.u8(s.xa_stream_coding);
    io.i32(s.xa_stream_active);
    io.i32(s.disc_speed_divisor);
    io.i32(s.game_divisor);
    io.i32(s.instant_max_per_frame);
    io.u8(s.pending_cmd);
    io.i32(s.pending_flag);
    io.i32(s.pending_left);
    io.i32(s.pending_phase);
    io.u8(s.queued_cmd);
    io.bytes(s.queued_params, 16);
    io.i32(s.queued_param_count);
    io.i32(s.queued_flag);
    io.u8(s.pending_dataready);
    io.u8(s.pending_dataready_stat);
    if (!extended)
        return io.ok;
    io.u32(s.tag2);
    io.i32(s.ring_read);
    io.i32(s.ring_write);
    io.i32(s.pending_dataready_slot);
    io.i32(s.deferred_present);
    for (CdSectorBuf& b : s.ring) {
        io.bytes(b.data, sizeof b.data);
        int32_t pos = b.pos, size = b.size;
        io.i32(pos);
        io.i32(size);
        b.pos = pos;
        b.size = size;
    }
    io.u32(s.tag4);
    io.u8(s.setloc_pending);
    io.u8(s.last_sector_header_stale);
    io.u32(s.tag5);
    io.bytes(s.pending_vol, 4);
    io.bytes(s.decode_vol, 4);
    io.u32(s.tag6);
    io.i32(s.queued_release);
    io.u32(s.tag7);
    io.u8(s.resident_read_held);
    return io.ok;
}

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

void cd_audio_gather(CdWire& s)
{
    s.cdda_playing = s_cdda_playing;
    s.cdda_track = s_cdda_track;
    s.cdda_lba = s_cdda_lba;
    s.cdda_delay = s_cdda_delay;
    s.cdda_data_end_pending = s_cdda_data_end_pending;
    s.cdda_sectors_played = s_cdda_sectors_played;
    std::memcpy(s.xa_hist, s_xa_hist, sizeof s.xa_hist);
    s.xa_stream_file = s_xa_stream_file;
    s.xa_stream_channel = s_xa_stream_channel;
    s.xa_stream_coding = s_xa_stream_coding;
    s.xa_stream_active = s_xa_stream_active;
}

// Track numbers index the image's table; the filter histories are samples.
bool cd_audio_acceptable(const CdWire& s)
{
    if (!in_range(s.cdda_track, 0, 99))
        return false;
    for (const auto& ch : s.xa_hist)
        for (int32_t v : ch)
            if (!in_range(v, -32768, 32767))
                return false;
    return true;
}

void cd_audio_apply(const CdWire& s)
{
    s_cdda_playing = s.cdda_playing;
    s_cdda_track = s.cdda_track;
    s_cdda_lba = s.cdda_lba;
    s_cdda_delay = s.cdda_delay;
    s_cdda_data_end_pending = s.cdda_data_end_pending;
    s_cdda_sectors_played = s.cdda_sectors_played;
    std::memcpy(s_xa_hist, s.xa_hist, sizeof s_xa_hist);
    s_xa_stream_file = s.xa_stream_file;
    s_xa_stream_channel = s.xa_stream_channel;
    s_xa_stream_coding = s.xa_stream_coding;
    s_xa_stream_active = s.xa_stream_active;
}

int32_t left_plus_one(uint64_t due) { return due ? int32_t(cycles_until_due(due)) + 1 : 0; }

void cd_wire_gather(CdWire& s)
{
    std::memset(&s, 0, sizeof s);
    s.index_reg = index_reg;
    s.stat_reg = stat_reg;
    s.request_reg = request_reg;
    s.irq_enable = irq_enable;
    s.irq_flag = irq_flag;
    s.intc_latched = cdrom_intc_request_latched;
    s.irq_generation = cdrom_irq_generation;
    s.intc_latched_generation = cdrom_intc_latched_generation;
    s.irq_present_left = int32_t(cycles_until_due(cdrom_irq_present_due));
    std::memcpy(s.param_fifo, param_fifo, 16);
    s.param_count = param_count;
    std::memcpy(s.response_fifo, response_fifo, 16);
    s.response_read = response_read;
    s.response_count = response_count;
    std::memcpy(s.fifo_data, s_data_fifo.data, sizeof s.fifo_data);
    s.fifo_pos = s_data_fifo.pos;
    s.fifo_has_data = fifo_has_data() ? 1 : 0;
    s.fifo_size = s_data_fifo.size;
    std::memcpy(s.last_sector_buffer, last_sector_buffer, sizeof s.last_sector_buffer);
    s.last_sector_lba = last_sector_lba;
    s.last_sector_size = last_sector_size;
    s.last_sector_frame = 0;  // host frame numbers differ between machines
    s.last_sector_mode = last_sector_mode;
    s.last_sector_have_raw = last_sector_have_raw;
    s.last_sector_raw_mode = last_sector_raw_mode;
    s.last_sector_xa_file = last_sector_xa_file;
    s.last_sector_xa_channel = last_sector_xa_channel;
    s.last_sector_xa_submode = last_sector_xa_submode;
    s.last_sector_xa_coding = last_sector_xa_coding;
    s.seek_min = seek_min;
    s.seek_sec = seek_sec;
    s.seek_sect = seek_sect;
    s.setloc_lba = s_setloc_lba;
    s.setloc_seek_far = setloc_seek_far;
    s.reading = reading;
    s.read_min = read_min;
    s.read_sec = read_sec;
    s.read_sect = read_sect;
    s.mode_reg = mode_reg;
    s.read_cmd = read_cmd;
    s.read_delay = read_delay;
    s.filter_file = filter_file;
    s.filter_channel = filter_channel;
    s.cd_muted = cd_muted;
    cd_audio_gather(s);
    s.xa_data_end_pending = xa_data_end_pending;
    s.disc_speed_divisor = g_disc_speed_divisor;
    s.game_divisor = g_game_divisor;
    s.instant_max_per_frame = g_instant_max_per_frame;
    s.pending_cmd = pending.cmd;
    s.pending_flag = pending.pending;
    s.pending_left = pending.pending ? int32_t(cycles_until_due(pending.due_cyc)) : 0;
    s.pending_phase = pending.phase;
    s.queued_cmd = queued_cmd.cmd;
    std::memcpy(s.queued_params, queued_cmd.params, 16);
    s.queued_param_count = queued_cmd.param_count;
    s.queued_flag = queued_cmd.pending;
    s.pending_dataready = pending_dataready;
    s.pending_dataready_stat = pending_dataready_stat;
    s.tag2 = cd_tag('2');
    s.ring_read = s_ring_read;
    s.ring_write = s_ring_write;
    s.pending_dataready_slot = pending_dataready_slot;
    s.deferred_present = left_plus_one(pending_present_due);
    std::memcpy(s.ring, s_sector_ring, sizeof s.ring);
    s.tag4 = cd_tag('4');
    s.setloc_pending = uint8_t(setloc_pending);
    s.last_sector_header_stale = last_sector_header_stale;
    s.tag5 = cd_tag('5');
    std::memcpy(s.pending_vol, cd_pending_vol, 4);
    std::memcpy(s.decode_vol, cd_decode_vol, 4);
    s.tag6 = cd_tag('6');
    s.queued_release = left_plus_one(queued_release_due);
    s.tag7 = cd_tag('7');
    s.resident_read_held = s_resident_read_held;
}

// Every index and count the controller uses to address its buffers is
// checked here, before anything live changes.
bool cd_wire_acceptable(const CdWire& s)
{
    if (s.tag2 != cd_tag('2') || s.tag4 != cd_tag('4') || s.tag5 != cd_tag('5') || s.tag6 != cd_tag('6') ||
        s.tag7 != cd_tag('7'))
        return false;
    if (!in_range(s.ring_read, 0, kRingSlots - 1) || !in_range(s.ring_write, 0, kRingSlots - 1) ||
        !in_range(s.pending_dataready_slot, 0, kRingSlots - 1))
        return false;
    if (!in_range(s.deferred_present, 0, kDeferredPresentMax) || !in_range(s.queued_release, 0, kQueuedReleaseMax))
        return false;
    for (const CdSectorBuf& b : s.ring)
        if (!in_range(b.size, 0, 2340) || !in_range(b.pos, 0, b.size))
            return false;
    if (s.setloc_pending > 1 || s.last_sector_header_stale > 1 || s.resident_read_held > 1)
        return false;
    if (!in_range(s.param_count, 0, 16) || !in_range(s.response_count, 0, 16) ||
        !in_range(s.response_read, 0, s.response_count) || !in_range(s.queued_param_count, 0, 16))
        return false;
    if (!in_range(s.last_sector_size, 0, 2340))
        return false;
    // Positions become sector numbers by multiplication; only a disc's
    // minutes, seconds and frames may reach it.
    if (!in_range(s.read_min, 0, 99) || !in_range(s.read_sec, 0, 59) || !in_range(s.read_sect, 0, 74) ||
        s.seek_min > 99 || s.seek_sec > 59 || s.seek_sect > 74)
        return false;
    // The instant rate divides a frame; the divisors choose a speed.
    if (!in_range(s.instant_max_per_frame, 1, 4096) || s.disc_speed_divisor < 0 || s.game_divisor < 0)
        return false;
    return cd_audio_acceptable(s);
}

bool cd_wire_parse(const uint8_t* p, uint32_t len, CdWire& s)
{
    if (!p || len != kSectionBytes)
        return false;
    PstR r;
    pst_r_init(&r, p, len);
    WireIn in{&r};
    std::memset(&s, 0, sizeof s);
    if (!cd_wire_fields(in, s, true) || r.p != r.end)
        return false;
    return cd_wire_acceptable(s);
}

uint64_t due_from_plus_one(int32_t v) { return v < 1 ? 0 : now() + uint64_t(v - 1); }

void cd_wire_apply(const CdWire& s)
{
    s_resident_read_held = 0;
    index_reg = s.index_reg;
    stat_reg = s.stat_reg;
    request_reg = s.request_reg;
    irq_enable = s.irq_enable;
    irq_flag = s.irq_flag;
    cdrom_intc_request_latched = s.intc_latched;
    cdrom_irq_generation = s.irq_generation;
    cdrom_intc_latched_generation = s.intc_latched_generation;
    cdrom_irq_present_due = s.irq_present_left > 0 ? now() + uint64_t(s.irq_present_left) : 0;
    std::memcpy(param_fifo, s.param_fifo, 16);
    param_count = s.param_count;
    std::memcpy(response_fifo, s.response_fifo, 16);
    response_read = s.response_read;
    response_count = s.response_count;
    std::memcpy(s_data_fifo.data, s.fifo_data, sizeof s_data_fifo.data);
    s_data_fifo.size = in_range(s.fifo_size, 0, 2340) ? s.fifo_size : 0;
    s_data_fifo.pos = in_range(s.fifo_pos, 0, s_data_fifo.size) ? s.fifo_pos : 0;
    std::memcpy(s_sector_ring, s.ring, sizeof s_sector_ring);
    std::memcpy(last_sector_buffer, s.last_sector_buffer, sizeof last_sector_buffer);
    last_sector_lba = s.last_sector_lba;
    last_sector_size = s.last_sector_size;
    last_sector_frame = s.last_sector_frame;
    last_sector_mode = s.last_sector_mode;
    last_sector_have_raw = s.last_sector_have_raw;
    last_sector_raw_mode = s.last_sector_raw_mode;
    last_sector_xa_file = s.last_sector_xa_file;
    last_sector_xa_channel = s.last_sector_xa_channel;
    last_sector_xa_submode = s.last_sector_xa_submode;
    last_sector_xa_coding = s.last_sector_xa_coding;
    last_sector_header_stale = s.last_sector_header_stale;
    seek_min = s.seek_min;
    seek_sec = s.seek_sec;
    seek_sect = s.seek_sect;
    s_setloc_lba = s.setloc_lba;
    setloc_seek_far = s.setloc_seek_far;
    setloc_pending = s.setloc_pending;
    reading = s.reading;
    read_min = s.read_min;
    read_sec = s.read_sec;
    read_sect = s.read_sect;
    mode_reg = s.mode_reg;
    read_cmd = s.read_cmd;
    read_delay = s.read_delay;
    filter_file = s.filter_file;
    filter_channel = s.filter_channel;
    cd_muted = s.cd_muted;
    cd_audio_apply(s);
    xa_data_end_pending = s.xa_data_end_pending;
    g_disc_speed_divisor = s.disc_speed_divisor;
    g_game_divisor = s.game_divisor;
    g_instant_max_per_frame = s.instant_max_per_frame;
    pending.cmd = s.pending_cmd;
    pending.pending = s.pending_flag;
    pending.phase = s.pending_phase;
    pending.due_cyc = s.pending_flag ? now() + uint64_t(std::max<int32_t>(s.pending_left, 0)) : 0;
    queued_cmd.cmd = s.queued_cmd;
    std::memcpy(queued_cmd.params, s.queued_params, 16);
    queued_cmd.param_count = s.queued_param_count;
    queued_cmd.pending = s.queued_flag;
    pending_dataready = s.pending_dataready;
    pending_dataready_stat = s.pending_dataready_stat;
    s_ring_read = s.ring_read;
    s_ring_write = s.ring_write;
    pending_dataready_slot = s.pending_dataready_slot;
    pending_present_due = due_from_plus_one(s.deferred_present);
    std::memcpy(cd_pending_vol, s.pending_vol, 4);
    std::memcpy(cd_decode_vol, s.decode_vol, 4);
    queued_release_due = due_from_plus_one(s.queued_release);
    s_resident_read_held = s.resident_read_held;
}

// The stream's timing is its remaining read_delay, already relative; only
// the lid has an absolute deadline, and it restarts from the status.
// The byte a port read returns (reads have effects: they pop FIFOs).
uint32_t port_value(uint32_t addr)
{
    switch (addr & 3) {
    case 0: {
        uint32_t v = index_reg & 3u;
        if (param_count == 0)
            v |= 0x08;
        if (param_count < 16)
            v |= 0x10;
        if (response_read < response_count)
            v |= 0x20;
        if (data_fifo_readable())
            v |= 0x40;
        if (queued_cmd.pending)
            v |= 0x80;
        return v;
    }
    case 1:
        return response_read < response_count ? response_fifo[response_read++] : 0;
    case 2:
        if (data_fifo_readable())
            return s_data_fifo.data[s_data_fifo.pos++];
        return data_fifo_past_end() ? data_fifo_pad_byte() : 0;
    default:
        return (index_reg & 1) ? (irq_flag | 0xE0u) : irq_enable;
    }
}

void cdrom_resync_deadlines_after_restore()
{
    psx_devices_quiet_forget();
    if (!reading)
        read_delay = 0;
    cd_timing_set_due(reading && read_delay > 0 && !s_resident_read_held ? now() + uint64_t(read_delay) : 0);
    cd_timing_set_pending(kCdNoTimingRecord);  // a loaded deferred INT1 has no record here
    cdrom_lid_reset(&s_lid);
    s_lid_irq_pending = 0;
    if (s_iso && (stat_reg & 0x11) == 0x11)
        cdrom_lid_begin_open(&s_lid, now());
    else if (stat_reg & 0x10)
        s_lid.shell_open_latched = 1;
}

}  // namespace

void cdrom_warm_route_view(CdWarmRouteView* out)
{
    if (!out)
        return;
    const CdWarmRoute* current = warm_route_current();
    const CdWarmRoute* shown = current ? current : (s_warm_routes_count > 0 ? &s_warm_routes[0] : nullptr);
    *out = CdWarmRouteView{};
    out->configured = s_warm_route_configured;
    out->enabled = s_warm_route_enabled;
    out->armed = s_warm_route_armed;
    out->active = s_warm_route_active;
    out->routes = s_warm_routes_count;
    out->active_route = current ? s_warm_route_active_index : -1;
    out->arm_lba = shown ? shown->arm_lba : -1;
    out->route_entries = shown ? shown->count : 0;
    out->next_entry = s_warm_route_next;
    out->rate = shown ? shown->rate : 0;
    out->matches = s_warm_route_matches;
    out->mismatches = s_warm_route_mismatches;
    out->sectors = s_warm_route_sectors;
    out->consumer_waits = s_warm_route_consumer_waits;
    out->consumer_wait_cycles = s_warm_route_consumer_wait_cycles;
}

// ---------------------------------------------------------------- resident sectors (cdrom_resident.cpp)

void cdrom_resident_view(CdResidentView* v)
{
    *v = CdResidentView{};
    v->has_disc = has_disc();
    v->sector_count = s_iso ? iso_sector_count(s_iso) : 0;
    v->reading = reading;
    v->read_cmd = read_cmd;
    v->mode_reg = mode_reg;
    v->next_lba = read_lba();
    v->setloc_lba = s_setloc_lba;
    v->setloc_pending = setloc_pending;
    v->xa_stream_active = xa_stream_active();
    v->xa_data_end_pending = xa_data_end_pending;
    v->cdda_playing = s_cdda_playing;
    v->cdda_data_end_pending = s_cdda_data_end_pending;
    v->irq_flag = irq_flag;
    v->second_response_pending = pending.pending;
    v->command_queued = queued_cmd.pending;
    v->deferred_int1 = pending_dataready;
    v->deferred_present = pending_present_due != 0;
    v->param_count = param_count;
    v->response_unread = response_read < response_count;
    v->dma_running = dma_cdrom_transfer_active();
    v->fifo_size = s_data_fifo.size;
    v->fifo_pos = s_data_fifo.pos;
    v->last_sector_lba = last_sector_lba;
    v->last_sector_mode = last_sector_mode;
    v->last_sector_have_raw = last_sector_have_raw;
}

int cdrom_resident_read_raw(uint32_t lba, uint8_t raw[2352])
{
    return s_iso && iso_read_raw_sector(s_iso, lba, raw, 2352) ? 1 : 0;
}

void cdrom_resident_deliver(const uint8_t raw[2352], int hold)
{
    psx_devices_quiet_forget();
    const int lba = read_lba();
    const uint64_t seq = cd_timing_begin_sector(lba);
    deliver_read_sector_with_raw(raw);
    cd_timing_flag(seq, CD_TIMING_DATA);
    cd_timing_arm_irq(seq);
    s_accel_block_accum = 0;
    read_delay = sector_delay_cycles();
    cd_timing_set_due(hold ? 0 : now() + uint64_t(read_delay));
    if (hold)
        s_resident_read_held = 1;
    trace_cdrom('H', uint32_t(lba), 1, 0);
    reschedule_after_write();
}

void cdrom_resident_release(void)
{
    psx_devices_quiet_forget();
    s_resident_read_held = 0;
    cd_timing_set_due(reading && read_delay > 0 ? now() + uint64_t(read_delay) : 0);
    reschedule_after_write();
}

void cdrom_resident_finish(uint32_t lba, uint32_t sectors, const uint8_t last_raw[2352])
{
    psx_devices_quiet_forget();
    const int last = int(lba + sectors - 1);
    cd_stream_account_end(1);
    stop_read_stream();
    clear_sector_buffer();
    // The ring stands where reading sectors sectors one by one leaves it,
    // its slot and the FIFO holding the last sector, already taken.
    s_ring_read = s_ring_write = int(sectors % kRingSlots);
    CdSectorBuf& slot = s_sector_ring[s_ring_write];
    if (mode_reg & 0x20) {
        std::memcpy(slot.data, last_raw + 12, 2340);
        slot.size = 2340;
    } else {
        std::memcpy(slot.data, last_raw + 24, 2048);
        slot.size = 2048;
    }
    slot.pos = slot.size;
    s_data_fifo = slot;
    s_data_fifo.pos = slot.size == 2340 ? 2060 : 2048;
    request_reg |= 0x80;
    std::memcpy(last_sector_buffer, slot.data, sizeof last_sector_buffer);
    last_sector_lba = last;
    last_sector_size = slot.size;
    last_sector_frame = uint32_t(s_frame_count);
    last_sector_mode = mode_reg;
    last_sector_have_raw = 1;
    last_sector_raw_mode = last_raw[15];
    last_sector_xa_file = last_raw[16];
    last_sector_xa_channel = last_raw[17];
    last_sector_xa_submode = last_raw[18];
    last_sector_xa_coding = last_raw[19];
    read_seek_landed();
    lba_to_msf(int(lba + sectors), 150, read_min, read_sec, read_sect);
    setloc_pending = 0;
    record_sector_history(last, slot.size, slot.data,
                          CDROMSectorDelivery{last_raw[15], last_raw[16], last_raw[17], last_raw[18], last_raw[19], 1, 0,
                                              0},
                          1);
    trace_cdrom('H', lba, sectors, 0);
    reschedule_after_write();
}

extern "C" {

void cdrom_init(const char* path)
{
    psx_devices_quiet_forget();
    std::memset(param_fifo, 0, sizeof param_fifo);
    std::memset(response_fifo, 0, sizeof response_fifo);
    param_count = response_read = response_count = 0;
    std::memset(s_sector_ring, 0, sizeof s_sector_ring);
    std::memset(&s_data_fifo, 0, sizeof s_data_fifo);
    std::memset(last_sector_buffer, 0, sizeof last_sector_buffer);
    s_ring_read = s_ring_write = 0;
    g_disc_speed_divisor = 1;
    index_reg = request_reg = irq_flag = 0;
    irq_enable = 0x1F;
    cdrom_lid_reset(&s_lid);
    s_lid_irq_pending = 0;
    cdrom_irq_present_due = 0;
    cdrom_intc_request_latched = 0;
    cdrom_irq_generation = cdrom_intc_latched_generation = 0;
    pending_dataready = pending_dataready_stat = 0;
    pending_dataready_slot = 0;
    pending_present_due = 0;
    pending = PendingCmd{};
    queued_cmd = QueuedCmd{};
    queued_release_due = 0;
    reading = 0;
    read_cmd = 0;
    read_delay = 0;
    // At power-on the head rests in the first track's pregap, at 00:01:68
    // (index 00), as a console's drive reports it.
    read_min = 0;
    read_sec = 1;
    read_sect = 68;
    seek_min = seek_sec = seek_sect = 0;
    setloc_pending = setloc_seek_far = 0;
    s_resident_read_held = 0;
    xa_data_end_pending = 0;
    mode_reg = filter_file = filter_channel = cd_muted = 0;
    s_cdda_playing = s_cdda_track = s_cdda_delay = s_cdda_data_end_pending = 0;
    s_cdda_lba = 0;
    s_cdda_sectors_played = 0;
    xa_reset_decode();
    cd_audio_input_reset();
    s_setloc_lba = -1;
    last_sector_lba = -1;
    last_sector_size = 0;
    last_sector_frame = 0;
    last_sector_mode = last_sector_header_stale = 0;
    last_sector_have_raw = 0xFF;
    last_sector_raw_mode = last_sector_xa_file = last_sector_xa_channel = last_sector_xa_submode =
        last_sector_xa_coding = 0;
    s_accel_block_accum = 0;
    s_accel_consumer_waits = s_accel_consumer_wait_cycles = 0;
    s_warm_routes_count = s_warm_route_configured = s_warm_route_enabled = 0;
    warm_route_drop();
    s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
    s_burst_count = 0;
    s_savestate_cd_boost_vblanks = 0;
    s_ring_starved = s_ring_dropped = s_int1_pended = s_int1_lost = s_dataready_fires = 0;
    if (s_restore_open) {
        iso_close(s_restore_previous);
        s_restore_previous = nullptr;
        s_restore_open = 0;
    }
    // Without a path the drive is empty, so a session or test starts clean.
    iso_close(s_iso);
    s_open_error[0] = 0;
    s_read_error_pending = s_read_error_logged = 0;
    s_iso = path ? iso_open(path, s_open_error, sizeof s_open_error) : nullptr;
    stat_reg = s_iso ? 0x02 : 0x10;
    cd_diag_init();
    trace_cdrom('N', 0, s_iso ? 1 : 0, 0);
}

int cdrom_has_disc(void) { return has_disc(); }

int cdrom_debug_copy_last_sector(int offset, int len, uint8_t* out, CDROMSectorDebugState* state)
{
    if (state) {
        state->current_available = fifo_has_data() ? 1 : 0;
        state->current_read_pos = s_data_fifo.pos;
        state->current_size = s_data_fifo.size;
        state->last_lba = last_sector_lba;
        state->last_size = last_sector_size;
        state->last_frame = last_sector_frame;
        state->last_mode = last_sector_mode;
        state->last_have_raw = last_sector_have_raw;
    }
    const int size = std::min(last_sector_size, int(sizeof last_sector_buffer));
    if (!out || size <= 0 || offset < 0 || offset >= size || len <= 0)
        return 0;
    const int n = std::min(len, size - offset);
    std::memcpy(out, last_sector_buffer + offset, size_t(n));
    return n;
}

const char* cdrom_disc_open_error(void) { return s_open_error; }

uint32_t cdrom_read(uint32_t addr)
{
    psx_devices_quiet_forget();
    const uint32_t v = port_value(addr);
    trace_cdrom('R', addr, v, 1);
    return v;
}


void cdrom_write(uint32_t addr, uint32_t value)
{
    psx_devices_quiet_forget();
    const uint8_t v = uint8_t(value);
    trace_cdrom('W', addr, v, 1);
    const int port = int(addr & 3);
    if (port == 0) {
        index_reg = v & 3;
        return;
    }
    switch (port << 2 | index_reg) {
    case 1 << 2 | 0:
        queue_or_exec_command(v);
        break;
    case 1 << 2 | 3:
        cd_pending_vol[1][1] = v;
        break;
    case 2 << 2 | 0:
        if (param_count < 16)
            param_fifo[param_count++] = v;
        break;
    case 2 << 2 | 1:
        irq_enable = v & 0x1F;
        break;
    case 2 << 2 | 2:
        cd_pending_vol[0][0] = v;
        break;
    case 2 << 2 | 3:
        cd_pending_vol[1][0] = v;
        break;
    case 3 << 2 | 0:
        request_reg = v;
        if (v & 0x80) {
            load_data_fifo(1);
        } else {
            s_data_fifo.pos = 0;
            s_data_fifo.size = 0;
        }
        break;
    case 3 << 2 | 1:
        acknowledge(v);
        break;
    case 3 << 2 | 2:
        cd_pending_vol[0][1] = v;
        break;
    case 3 << 2 | 3:
        if (v & 0x20)
            std::memcpy(cd_decode_vol, cd_pending_vol, sizeof cd_decode_vol);
        break;
    default:
        break;
    }
    reschedule_after_write();
}

}  // extern "C"

namespace {

// True when something has fallen due at cycle t: a response or interrupt,
// the lid, the end of a stream.
[[gnu::always_inline]] inline bool due_work(uint64_t t)
{
    if ((s_lid.physical_open && t >= s_lid.close_due) || (s_lid_irq_pending && irq_flag == 0))
        return true;
    if (pending_present_due && t >= pending_present_due)
        return true;
    if (cdrom_irq_enabled(irq_enable, irq_flag) && !cdrom_intc_request_latched &&
        (cdrom_irq_present_due == 0 || t >= cdrom_irq_present_due))
        return true;
    if (irq_flag != 0)
        return false;
    return (pending.pending && t >= pending.due_cyc) ||
           (queued_cmd.pending && queued_release_due && t >= queued_release_due) || s_cdda_data_end_pending ||
           xa_data_end_pending;
}

// True when an advance at this cycle could change something: a stream or
// anything due. Otherwise it is a no-op.
bool advance_has_work()
{
    if ((reading && !s_resident_read_held) || s_cdda_playing)
        return true;
    return due_work(now());
}

}  // namespace

extern "C" {

int cdrom_advance_has_work(void) { return advance_has_work() ? 1 : 0; }

int cdrom_advance_only_counts_down(void)
{
    return reading && !s_resident_read_held && !s_cdda_playing && !accelerated_consumer_blocked() &&
           !warm_route_consumer_blocked() && !due_work(now());
}

int cdrom_may_wait(void)
{
    if (s_cdda_playing || due_work(now()))
        return 0;
    return !(reading && !s_resident_read_held) || (!accelerated_consumer_blocked() && !warm_route_consumer_blocked());
}

uint64_t cdrom_quiet_until(void)
{
    const uint64_t t = now();
    // A stream that only counts down to its next sector answers as an idle
    // drive does until that sector, an event the clock plans for; a
    // blocked consumer's count moves with time.
    if (s_cdda_playing || due_work(t) ||
        (reading && !s_resident_read_held && (accelerated_consumer_blocked() || warm_route_consumer_blocked())))
        return 0;
    // due_work's timed terms, each the cycle it turns at.
    uint64_t until = UINT64_MAX;
    auto at = [&](uint64_t due) {
        if (due < until)
            until = due;
    };
    if (s_lid.physical_open)
        at(s_lid.close_due);
    if (pending_present_due)
        at(pending_present_due);
    if (cdrom_irq_enabled(irq_enable, irq_flag) && !cdrom_intc_request_latched)
        at(cdrom_irq_present_due);
    if (irq_flag == 0) {
        if (pending.pending)
            at(pending.due_cyc);
        if (queued_cmd.pending && queued_release_due)
            at(queued_release_due);
    }
    return until > t ? until : 0;
}

uint64_t cdrom_poll_holds_until(uint32_t addr, int index_store, uint32_t* stream_left)
{
    // A read of the response or data FIFO with bytes in it takes one.
    const uint32_t port = addr & 3;
    const bool stream = reading && !s_resident_read_held;
    *stream_left = 0;
    if ((index_store >= 0 && uint32_t(index_store & 3) != index_reg) ||
        (port == 1 && response_read < response_count) || (port == 2 && (data_fifo_readable() || data_fifo_past_end())) ||
        (stream && (!cdrom_advance_only_counts_down() || read_delay <= 0)))
        return 0;
    if (stream)
        *stream_left = uint32_t(read_delay);
    return cdrom_quiet_until();
}

int cdrom_trace_polls(uint32_t per_pass, uint64_t n, uint32_t period)
{
    return cdrom_diag_trace_passes(per_pass, n, period, reading && !s_resident_read_held) ? 1 : 0;
}

void cdrom_advance(uint32_t cycles)
{
    psx_devices_quiet_forget();
    if (!advance_has_work())
        return;
    process_lid_state();
    present_cdrom_irq();
    process_pending();
    if (pending_present_due && now() >= pending_present_due) {
        pending_present_due = 0;
        if (pending_dataready && irq_flag == 0)
            present_pending_dataready();
    }
    process_read_stream(cycles);
    process_cdda_stream(cycles);
    // After the streams: a read the command starts counts from now.
    try_execute_queued_command();
    if (xa_data_end_pending && irq_flag == 0) {
        xa_data_end_pending = 0;
        answer(CD_INT4_DATA_END, {stat_reg});
        fire_cdrom_irq();
    }
    process_lid_state();
    present_cdrom_irq();
}

void cdrom_tick(void) { cdrom_advance(33868); }

uint32_t cdrom_cycles_to_internal_event(void)
{
    uint32_t best = 0xFFFFFFFFu;
    if (cdrom_irq_enabled(irq_enable, irq_flag) && !cdrom_intc_request_latched)
        best = min_u32(best, std::max<uint32_t>(cycles_until_due(cdrom_irq_present_due), 1));
    if (pending.pending && (now() < pending.due_cyc || irq_flag == 0))
        best = min_u32(best, cycles_until_due(pending.due_cyc));
    if (pending_present_due)
        best = min_u32(best, cycles_until_due(pending_present_due));
    if (irq_flag == 0 && queued_cmd.pending && queued_release_due)
        best = min_u32(best, cycles_until_due(queued_release_due));
    if (reading && !s_resident_read_held && !warm_route_consumer_blocked()) {
        if (accelerated_consumer_blocked() && s_accel_block_accum < authentic_sector_period())
            best = min_u32(best, uint32_t(authentic_sector_period() - s_accel_block_accum));
        else
            best = min_u32(best, uint32_t(std::max(read_delay, 1)));
    }
    if (s_lid.physical_open && !s_lid_irq_pending)
        best = min_u32(best, std::max<uint32_t>(cycles_until_due(s_lid.close_due), 1));
    if (s_cdda_playing)
        best = min_u32(best, uint32_t(std::max(s_cdda_delay, 1)));
    if (s_cdda_data_end_pending && irq_flag == 0)
        best = min_u32(best, 1);
    return best;
}

namespace {

[[gnu::always_inline]] inline uint32_t cycles_to_irq_body()
{
    if (!reading && !pending.pending && !pending_present_due && !queued_cmd.pending &&
        (cdrom_intc_request_latched || !cdrom_irq_enabled(irq_enable, irq_flag)))
        return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    // A latched interrupt waits for the game's acknowledge, not for time.
    if (cdrom_irq_enabled(irq_enable, irq_flag) && !cdrom_intc_request_latched)
        best = min_u32(best, cycles_until_due(cdrom_irq_present_due));
    // A due second response behind an unacknowledged interrupt waits too.
    if (pending.pending && (now() < pending.due_cyc || irq_flag == 0))
        best = min_u32(best, cycles_until_due(pending.due_cyc));
    if (irq_flag == 0 && queued_cmd.pending && queued_release_due)
        best = min_u32(best, cycles_until_due(queued_release_due));
    if (pending_present_due)
        best = min_u32(best, cycles_until_due(pending_present_due));
    if (reading && !s_resident_read_held && !warm_route_consumer_blocked()) {
        if (accelerated_consumer_blocked() && s_accel_block_accum < authentic_sector_period())
            best = min_u32(best, uint32_t(authentic_sector_period() - s_accel_block_accum));
        else
            best = min_u32(best, uint32_t(std::max(read_delay, 0)));
    }
    return best;
}

}  // namespace

uint32_t cdrom_cycles_to_irq(uint32_t i_mask)
{
    if (!(i_mask & 4))
        return 0xFFFFFFFFu;
    return cycles_to_irq_body();
}

void cdrom_sync_answers(CdromSyncAnswers* out)
{
    out->cycles_to_irq = cycles_to_irq_body();
    const bool streaming = reading && !s_resident_read_held;
    const bool busy = s_cdda_playing || due_work(now());
    out->may_wait = !busy && (!streaming || (!accelerated_consumer_blocked() && !warm_route_consumer_blocked()));
    out->has_work = streaming || busy;
}

int cdrom_dma_ready(void)
{
    if (dma_cdrom_transfer_active())
        load_data_fifo(0);
    // Past the sector's end the words are padding, there at once: a longer
    // transfer does not wait for the next sector.
    return (request_reg & 0x80) && s_data_fifo.size > 0;
}

uint32_t cdrom_dma_read(void)
{
    psx_devices_quiet_forget();
    if (!(request_reg & 0x80) || s_data_fifo.size <= 0)
        return 0;
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k)
        word |= uint32_t(data_fifo_pop()) << (8 * k);
    if (cd_dma_trace_enabled())
        trace_cdrom('D', 0, word, 4);
    return word;
}

uint32_t cdrom_dma_sector_word_count(void)
{
    if (s_data_fifo.size > 0)
        return uint32_t(s_data_fifo.size + 3) / 4;
    return (mode_reg & 0x20) ? 585 : 512;
}

int cdrom_get_setloc_lba(void) { return s_setloc_lba; }
int cdrom_get_stream_start_lba(void) { return s_setloc_lba; }
int cdrom_get_delivered_lba(void) { return last_sector_lba; }
uint64_t cdrom_get_stream_generation(void) { return s_stream_generation; }
int cdrom_xa_stream_active(void) { return xa_stream_active(); }
int cdrom_fmv_stream_pending(void) { return xa_stream_active() || (reading && (mode_reg & 0x68)); }
int cdrom_data_read_active(void) { return reading && !xa_stream_active(); }
int cdrom_data_load_read_now(void)
{
    return reading && !xa_stream_active() && !(mode_reg & 0x40) && !cdda_playing();
}
int cdrom_xa_mode_enabled(void) { return (mode_reg & 0x40) != 0; }
int cdrom_load_in_progress(void)
{
    if (xa_stream_active())
        return 0;
    if (reading)
        return 1;
    if (!s_burst_count)
        return 0;
    return s_bursts[(s_burst_count - 1) % kBurstSlots].end_frame + 30 >= uint32_t(s_frame_count);
}
uint32_t cdrom_mounted_sector_count(void) { return s_iso ? iso_sector_count(s_iso) : 0; }
int cdrom_mounted_track_count(void) { return s_iso ? iso_track_count(s_iso) : 0; }
uint64_t cdrom_get_dataready_fires(void) { return s_dataready_fires; }

void cdrom_set_speed(int divisor) { g_disc_speed_divisor = std::max(divisor, 0); }
int cdrom_get_speed(void) { return g_disc_speed_divisor; }
void cdrom_set_game_speed(int divisor) { g_game_divisor = std::max(divisor, 0); }
int cdrom_get_game_speed(void) { return g_game_divisor; }
void cdrom_notify_game_started(void) { g_disc_speed_divisor = g_game_divisor; }
void cdrom_set_instant_rate(int n) { g_instant_max_per_frame = std::clamp(n, 1, 4096); }
int cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

void debug_force_cd_reinsert(void) { begin_tray_open_cycle(); }

void cdrom_disc_roster_set(const char* const* paths, int count, int selected_1based)
{
    s_disc_roster_count = 0;
    s_disc_selected = 0;
    if (!paths || count <= 0)
        return;
    for (int i = 0; i < count && s_disc_roster_count < kRosterMax; ++i) {
        const char* path = paths[i];
        if (!path || std::strlen(path) >= sizeof s_disc_roster[0])
            continue;
        std::strcpy(s_disc_roster[s_disc_roster_count++], path);
    }
    if (selected_1based >= 1 && selected_1based <= s_disc_roster_count)
        s_disc_selected = selected_1based;
}

void cdrom_disc_scope_tokens_set(const int* tokens, int count)
{
    s_disc_scope_token_count = 0;
    for (int i = 0; tokens && i < count && i < kRosterMax; ++i)
        s_disc_scope_tokens[s_disc_scope_token_count++] = tokens[i];
}

int cdrom_disc_roster_count(void) { return s_disc_roster_count; }
const char* cdrom_disc_roster_path(int index_1based)
{
    return index_1based >= 1 && index_1based <= s_disc_roster_count ? s_disc_roster[index_1based - 1] : nullptr;
}
int cdrom_disc_selected(void) { return s_disc_selected; }

int cdrom_disc_select(int index_1based)
{
    psx_devices_quiet_forget();
    const char* path = cdrom_disc_roster_path(index_1based);
    if (!path || !path[0])
        return 0;
    begin_tray_open_cycle();
    iso_close(s_iso);
    s_iso = iso_open(path, s_open_error, sizeof s_open_error);
    if (!s_iso) {
        s_disc_selected = 0;
        return 0;
    }
    s_open_error[0] = 0;
    s_read_error_pending = s_read_error_logged = 0;
    clear_sector_buffer();
    last_sector_lba = -1;
    last_sector_header_stale = 0;
    last_sector_size = 0;
    s_setloc_lba = -1;
    ++s_stream_generation;
    s_disc_selected = index_1based;
    // A roster of one disc files its states unscoped, whatever its token.
    int scope = s_disc_roster_count < 2 ? 0 : index_1based;
    if (scope && s_disc_scope_token_count >= index_1based && s_disc_scope_tokens[index_1based - 1] > 0)
        scope = s_disc_scope_tokens[index_1based - 1];
    savestate_set_disc_scope(scope);
    trace_cdrom('M', uint32_t(index_1based), 1, 0);
    return 1;
}

int cdrom_disc_restore_begin(int index_1based)
{
    psx_devices_quiet_forget();
    const char* path = cdrom_disc_roster_path(index_1based);
    if (!path || !path[0] || s_restore_open)
        return 0;
    char why[512];
    iso_handle h = iso_open(path, why, sizeof why);
    if (!h)
        return 0;
    s_restore_previous = s_iso;
    s_restore_previous_selected = s_disc_selected;
    s_restore_index = index_1based;
    s_restore_open = 1;
    s_iso = h;
    return 1;
}

void cdrom_disc_restore_end(int keep)
{
    psx_devices_quiet_forget();
    if (!s_restore_open)
        return;
    s_restore_open = 0;
    if (keep) {
        iso_close(s_restore_previous);
        s_disc_selected = s_restore_index;
        trace_cdrom('M', uint32_t(s_restore_index), 2, 0);
    } else {
        iso_close(s_iso);
        s_iso = s_restore_previous;
        s_disc_selected = s_restore_previous_selected;
    }
    s_restore_previous = nullptr;
}
void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int rate)
{
    psx_devices_quiet_forget();
    if (!lbas || count < 1 || count > 64 || arm_lba < 0 || s_warm_routes_count >= kWarmRoutesMax)
        return;
    CdWarmRoute& r = s_warm_routes[s_warm_routes_count++];
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, sizeof(int) * size_t(count));
    r.count = count;
    r.rate = std::clamp(rate, 1, 4096);
    s_warm_route_configured = s_warm_route_enabled = 1;
    warm_route_drop();
}

void cdrom_warm_route_set_enabled(int enabled)
{
    psx_devices_quiet_forget();
    s_warm_route_enabled = enabled ? 1 : 0;
    if (!enabled)
        warm_route_drop();
}

void cdrom_warm_route_stats(CdWarmRouteStats* out)
{
    if (!out)
        return;
    out->matches = s_warm_route_matches;
    out->mismatches = s_warm_route_mismatches;
    out->sectors = s_warm_route_sectors;
    out->active = s_warm_route_active;
    out->active_index = s_warm_route_active_index;
}

void cdrom_accelerate_after_savestate(void)
{
    psx_devices_quiet_forget();
    const char* probe = std::getenv("PSX_POST_LOAD_PROBE");
    const bool log = probe && probe[0] == '1';
    s_savestate_cd_boost_vblanks = kSavestateBoostVblanks;
    cdrom_apply_savestate_delay_caps(log);
    if (log)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kSavestateBoostVblanks,
                     kSavestateDelayCap);
    reschedule_after_write();
}

void cdrom_savestate_boost_vblank(void)
{
    psx_devices_quiet_forget();
    if (s_savestate_cd_boost_vblanks <= 0)
        return;
    cdrom_apply_savestate_delay_caps(false);
    --s_savestate_cd_boost_vblanks;
    reschedule_after_write();
}

int cdrom_savestate_cd_wait_active(void)
{
    return s_savestate_cd_boost_vblanks > 0 &&
           ((pending.pending && cycles_until_due(pending.due_cyc) > 0) || (reading && !xa_stream_active()));
}

int cdrom_savestate_boost_vblanks_remaining(void) { return s_savestate_cd_boost_vblanks; }

uint32_t cdrom_get_bursts(CdBurstRecord* out, uint32_t max)
{
    if (!out)
        return 0;
    const uint32_t n = std::min({max, uint32_t(kBurstSlots), s_burst_count});
    for (uint32_t i = 0; i < n; ++i)
        out[i] = s_bursts[(s_burst_count - 1 - i) % kBurstSlots];
    return n;
}

uint32_t cdrom_get_burst_total(void) { return s_burst_count; }

void cdrom_debug_snapshot(CDROMDebugState* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    out->seq = cdrom_debug_get_trace(nullptr);
    out->index_reg = index_reg;
    out->stat_reg = stat_reg;
    out->request_reg = request_reg;
    out->irq_enable = irq_enable;
    out->irq_flag = irq_flag;
    out->mode_reg = mode_reg;
    out->seek_min = seek_min;
    out->seek_sec = seek_sec;
    out->seek_sect = seek_sect;
    out->pending_cmd = pending.cmd;
    out->queued_cmd = queued_cmd.cmd;
    out->queued_pending = uint8_t(queued_cmd.pending);
    out->queued_param_count = uint8_t(queued_cmd.param_count);
    out->has_disc = has_disc();
    out->param_count = param_count;
    out->response_read = response_read;
    out->response_count = response_count;
    out->sector_read_pos = s_data_fifo.pos;
    out->sector_available = fifo_has_data() ? 1 : 0;
    out->sector_size = s_data_fifo.size;
    out->reading = reading;
    out->read_min = read_min;
    out->read_sec = read_sec;
    out->read_sect = read_sect;
    out->read_cmd = read_cmd;
    out->filter_file = filter_file;
    out->filter_channel = filter_channel;
    out->muted = cd_muted;
    out->read_delay = read_delay;
    out->irq_present_delay = int(cycles_until_due(cdrom_irq_present_due));
    out->pending_pending = pending.pending;
    out->pending_delay = int(cycles_until_due(pending.due_cyc));
    out->pending_phase = pending.phase;
    out->speed_divisor = g_disc_speed_divisor;
    out->i_stat = i_stat;
    out->last_sector_lba = last_sector_lba;
    out->last_sector_size = last_sector_size;
    out->last_sector_frame = last_sector_frame;
    out->last_sector_mode = last_sector_mode;
    out->last_sector_have_raw = last_sector_have_raw;
    out->int1_pended = s_int1_pended;
    out->int1_lost = s_int1_lost;
    out->ring_starved = s_ring_starved;
    out->ring_dropped = s_ring_dropped;
    out->int1_pending_now = pending_dataready;
    out->accel_consumer_waits = s_accel_consumer_waits;
    out->accel_consumer_wait_cycles = s_accel_consumer_wait_cycles;
}

uint32_t cdrom_snapshot_bytes(void)
{
    PstW w;
    pst_w_init(&w, nullptr, 0);
    CdWire s;
    cd_wire_gather(s);
    WireOut out{&w};
    cd_wire_fields(out, s, true);
    return uint32_t(w.written);
}

uint32_t cdrom_snapshot_prefix_bytes(void)
{
    PstW w;
    pst_w_init(&w, nullptr, 0);
    CdWire s;
    cd_wire_gather(s);
    WireOut out{&w};
    cd_wire_fields(out, s, false);
    return uint32_t(w.written);
}

int cdrom_snapshot_write(uint8_t* p, uint32_t cap)
{
    if (!p)
        return 0;
    PstW w;
    pst_w_init(&w, p, cap);
    CdWire s;
    cd_wire_gather(s);
    WireOut out{&w};
    return cd_wire_fields(out, s, true);
}

int cdrom_snapshot_validate(const uint8_t* p, uint32_t len)
{
    CdWire s;
    return cd_wire_parse(p, len, s) ? 1 : 0;
}

int cdrom_snapshot_read(const uint8_t* p, uint32_t len)
{
    psx_devices_quiet_forget();
    CdWire s;
    if (!cd_wire_parse(p, len, s))
        return 0;
    cd_wire_apply(s);
    cdrom_resync_deadlines_after_restore();
    reschedule_after_write();
    return 1;
}
}
