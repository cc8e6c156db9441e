// The drive's save-state section: one fixed layout that serves writing and
// reading, every index and count checked before anything live changes, and
// the deadlines set again from the cycles left after a load. The bytes must
// not change: states and fuzz corpora depend on them.
#include <cstring>

#include "cdrom_internal.h"
#include "pst_wire.h"

namespace cdrom_internal {

namespace {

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

// The live state through the layout into w: the whole section, or only
// the base block; 1 when every field fitted.
int cd_wire_write(PstW* w, bool extended)
{
    CdWire s;
    cd_wire_gather(s);
    WireOut out{w};
    return cd_wire_fields(out, s, extended);
}

uint32_t cd_wire_count(bool extended)
{
    PstW w;
    pst_w_init(&w, nullptr, 0);
    cd_wire_write(&w, extended);
    return uint32_t(w.written);
}

}  // namespace

}  // namespace cdrom_internal

using namespace cdrom_internal;

extern "C" {

uint32_t cdrom_snapshot_bytes(void) { return cd_wire_count(true); }

uint32_t cdrom_snapshot_prefix_bytes(void) { return cd_wire_count(false); }

int cdrom_snapshot_write(uint8_t* p, uint32_t cap)
{
    if (!p)
        return 0;
    PstW w;
    pst_w_init(&w, p, cap);
    return cd_wire_write(&w, true);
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

}  // extern "C"
