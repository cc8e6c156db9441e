// The drive's command set: a command byte's transfer delay and its queue
// behind an unacknowledged interrupt, each command's first response, and
// the second responses that follow when their work is done (seek, motor,
// stop, pause, init, GetID, ReadTOC). Commands start and stop the read
// stream and CD audio through their units; what they answer is built here.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cdrom_internal.h"

namespace cdrom_internal {

PendingCmd pending;
QueuedCmd queued_cmd;
uint64_t queued_release_due;

uint8_t seek_min, seek_sec, seek_sect;
int s_setloc_lba = -1;
int setloc_pending, setloc_seek_far;
uint8_t filter_file, filter_channel, cd_muted;
uint64_t s_stream_generation = 1;

namespace {

void pending_arm(uint8_t cmd, int64_t latency, int phase)
{
    pending.cmd = cmd;
    pending.pending = 1;
    pending.phase = phase;
    pending.due_cyc = now() + uint64_t(std::max<int64_t>(latency, 0));
}

// A command with a second response: acknowledged now, completed after delay.
void ack_then_complete(uint8_t cmd, int64_t delay)
{
    answer(CD_INT3_ACKNOWLEDGE, {stat_reg});
    pending_arm(cmd, delay, 1);
}

// The same, with the delay fed to the command probes.
void ack_then_complete(uint8_t cmd, int delay, CdProbe probe)
{
    ack_then_complete(cmd, delay);
    cd_timing_probe(probe, delay);
}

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
    case 0x0A:  // the header of the last sector read stays for GetlocL
    case 0x1E:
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
    default:
        return;
    }
    fire_cdrom_irq();
    cd_bisect_cmd_log("DONE", cmd, nullptr, 0);
}

}  // namespace

void process_pending()
{
    if (pending.pending && now() >= pending.due_cyc && irq_flag == 0)
        complete_pending();
}

void stop_all_playback()
{
    stop_read_stream();
    stop_cdda_playback();
    xa_reset_decode();
    cd_audio_input_reset();
}

namespace {

void error_answer(std::initializer_list<uint8_t> bytes) { answer(CD_INT5_ERROR, bytes); }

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
    if (read_continues_current_stream())
        setloc_pending = 0;
    else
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
    const uint32_t pos = gettd_position(param_count > 0 ? param_fifo[0] : 0);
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
    ack_then_complete(cmd, seek_complete_delay_cycles(), CD_PROBE_SEEK);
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
        ack_then_complete(cmd, apply_speed(30000), CD_PROBE_MOTOR);
        break;
    // Stop and Pause halt alike but take their delays on either side of it:
    // Stop's after, as the XA stream it ends no longer holds the console's
    // speed; Pause's before, from where the head was.
    case 0x08:  // Stop
        stop_all_playback();
        stat_reg &= 0x1F;
        ack_then_complete(cmd, apply_speed(30000), CD_PROBE_STOP);
        break;
    case 0x09: {  // Pause
        const int delay = pause_complete_delay_cycles();
        stop_all_playback();
        stat_reg &= 0x1F;
        ack_then_complete(cmd, delay, CD_PROBE_PAUSE);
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
        ack_then_complete(cmd, 0x20000);
        break;
    case 0x0B:  // Mute
    case 0x0C:  // Demute
        cd_muted = cmd == 0x0B;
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
        const int last = std::max(cdda_track_count(), 1);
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
        ack_then_complete(cmd, 33868);
        break;
    case 0x1E:  // ReadTOC
        ack_then_complete(cmd, 30000000);
        break;
    default:
        error_answer({uint8_t(stat_reg | 0x01)});
        break;
    }
}

void exec_command(uint8_t cmd)
{
    cd_event(EV_ENQ, kEvSrcCdCmd, cmd);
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

}  // namespace

// The answer is set kCdIrqPresentDelay before it reaches the line, so the
// command runs that much earlier. Faster drive speeds shorten the wait like
// the others.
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

}  // namespace cdrom_internal
