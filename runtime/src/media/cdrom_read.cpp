// The drive's read stream: one sector per sector period from the disc image
// into the sector ring, its data-ready interrupt (held back behind another
// interrupt and presented after the acknowledge), automatic pause at the end
// of an XA file, read errors, and the resident-sector steps that deliver or
// finish a read without the image. The stream's rate comes from
// cdrom_speed.cpp; real-time audio sectors go to cdrom_audio.cpp instead.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cdrom_internal.h"
#include "cdrom_resident.h"
#include "diagnostics/diag_stamps.h"

namespace cdrom_internal {

int s_read_error_pending;
int s_read_error_logged;

uint8_t pending_dataready, pending_dataready_stat;
int pending_dataready_slot;
uint64_t pending_present_due;

int read_min, read_sec, read_sect;
int reading;
uint8_t read_cmd;
int read_delay;
uint8_t s_resident_read_held;
int xa_data_end_pending;

uint8_t last_sector_buffer[2340];
int last_sector_lba = -1;
int last_sector_size;
uint32_t last_sector_frame;
uint8_t last_sector_mode, last_sector_header_stale;
uint8_t last_sector_have_raw = 0xFF;
uint8_t last_sector_raw_mode, last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode,
    last_sector_xa_coding;

uint64_t s_ring_dropped, s_int1_pended, s_int1_lost, s_dataready_fires;

void drop_deferred_dataready()
{
    pending_dataready = 0;
    pending_present_due = 0;
}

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
    cd_event(EV_ENQ, kEvSrcCdRead, uint32_t(read_delay));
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

namespace {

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

}  // namespace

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

namespace {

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

// The sector in slot becomes the one the data FIFO hands out.
void take_slot(int slot)
{
    s_ring_read = slot;
    load_data_fifo(0);
}

// INT1 announces the sector in slot, with stat as its response.
void announce_sector(uint8_t stat, int slot)
{
    answer(CD_INT1_DATA_READY, {stat});
    take_slot(slot);
    fire_cdrom_irq();
    ++s_dataready_fires;
}

// A data-ready still held back is lost to a newer sector's.
void count_lost_dataready()
{
    ++s_int1_lost;
    trace_cdrom('P', 0, uint32_t(last_sector_lba), 0);
    cd_timing_flag(cd_timing_pending(), CD_TIMING_LOST);
}

int deliver_read_sector_with_raw(const uint8_t* raw)
{
    const int delivered = read_sector_at_with_raw(read_min, read_sec, read_sect, raw);
    if (delivered < 0)
        return 0;
    advance_msf();
    if (xa_data_end_pending) {
        answer_data_end(xa_data_end_pending);
        return 1;
    }
    if (!delivered)
        return 0;
    // A newer sector supersedes a data-ready still held back, which would
    // otherwise announce the older slot after this one.
    if (pending_dataready) {
        count_lost_dataready();
        drop_deferred_dataready();
    }
    announce_sector(stat_reg, s_ring_write);
    return 1;
}

int deliver_read_sector() { return deliver_read_sector_with_raw(nullptr); }

int deliver_read_sector_without_irq(int dma_continuation)
{
    const int delivered = read_sector_at_with_raw(read_min, read_sec, read_sect, nullptr);
    if (delivered < 0)
        return 0;
    advance_msf();
    if (delivered && dma_continuation)
        take_slot(s_ring_write);
    return delivered;
}

}  // namespace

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
    } else if (s_dma_transfer_active()) {
        if (deliver_read_sector_without_irq(1))
            cd_timing_flag(seq, CD_TIMING_DATA | CD_TIMING_DMA_REFILL);
    } else if (deliver_read_sector_without_irq(0)) {
        cd_timing_flag(seq, CD_TIMING_DATA | CD_TIMING_PENDED);
        if (pending_dataready)
            count_lost_dataready();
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
    drop_deferred_dataready();
    announce_sector(pending_dataready_stat, pending_dataready_slot);
    cd_timing_arm_pending();
}

}  // namespace cdrom_internal

using namespace cdrom_internal;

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
    v->dma_running = s_dma_transfer_active();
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
uint64_t cdrom_get_dataready_fires(void) { return s_dataready_fires; }

}  // extern "C"
