// The drive's audio: XA-ADPCM sectors of the selected stream decoded to the
// SPU's CD input, CD-DA playback with its position reports and end of
// track, the track table's lookups, and the CD volume matrix the ports set.
// This is the drive's side of the SPU's CD input: which sectors play and
// when; decoding and resampling are cdrom_xa.cpp's pure functions.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cdrom_internal.h"
#include "cdrom_xa.h"

namespace cdrom_internal {

// Rows and columns start as a diagonal, so each side hears only itself until the ports change the
// mix. Both sample paths below scale by cd_decode_vol, not by this matrix.
uint8_t cd_pending_vol[2][2] = {{0x80, 0x00}, {0x00, 0x80}};
uint8_t cd_decode_vol[2][2] = {{0x80, 0x00}, {0x00, 0x80}};

int s_cdda_playing, s_cdda_track, s_cdda_delay, s_cdda_data_end_pending;
uint32_t s_cdda_lba;
uint64_t s_cdda_sectors_played;
// ADPCM filter history per channel. Each decoded sample builds on earlier ones, so it must survive
// from one sector to the next of the same stream.
int32_t s_xa_hist[2][2];
uint8_t s_xa_stream_file, s_xa_stream_channel, s_xa_stream_coding;
int s_xa_stream_active;

namespace {

// The 33,868,800 Hz CPU clock over 75 sectors a second. A sector holds 588 stereo frames, and 588
// * 75 gives 44,100 Hz.
constexpr int kCddaSectorCycles = 451584;

}  // namespace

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
    // raw is the whole sector with sync and header: the mode is byte 15, the subheader starts at
    // 16 and the ADPCM data at 24.
    const uint8_t file = raw[16], channel = raw[17], submode = raw[18], coding = raw[19];
    // Submode needs both its audio bit (0x04) and its real-time bit (0x40).
    if (!(mode_reg & 0x40) || raw[15] != 2 || (submode & 0x44) != 0x44 || cd_muted)
        return 0;
    const uint32_t sector_code = uint32_t(file) << 16 | uint32_t(channel) << 8 | coding;
    if ((mode_reg & 0x08) && (file != filter_file || channel != filter_channel)) {
        trace_cdrom('a', 0, sector_code, 0);
        return 0;
    }
    // Only 4-bit samples at 37,800 or 18,900 Hz are decoded. Coding 0x05, for example, is 4-bit
    // stereo at 18,900 Hz.
    const int bits = (coding >> 4) & 3, rate_code = (coding >> 2) & 3;
    if (bits != 0 || rate_code > 1) {
        trace_cdrom('X', 0, sector_code, 0);
        return 0;
    }
    // History from another stream would distort the first samples, so a change restarts the
    // decoder. The identity is stored after the reset, which wipes it.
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
    // The last match wins, and a pregap counts towards the track it precedes. 0 means no disc, or
    // a sector before the first track.
    int found = 0;
    for (int t = 1; t <= cdda_track_count(); ++t)
        if (iso_cdda_track_pregap_lba(s_iso, t) <= lba)
            found = t;
    return found;
}

namespace {

// Exclusive end: the next track's pregap, or the disc's end for the last track.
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
    // The range test comes first, so the image is never asked about a missing track or without a
    // disc.
    return track > 0 && track <= cdda_track_count() && iso_cdda_track_is_audio(s_iso, track);
}

}  // namespace

int start_cdda_playback(int track)
{
    uint32_t pos;
    // Without a track number, play starts at the Setloc target, or at the seek position when that
    // target is negative.
    if (track <= 0) {
        const int at = s_setloc_lba >= 0 ? s_setloc_lba : msf_to_lba(seek_min, seek_sec, seek_sect);
        pos = uint32_t(std::max(at, 0));
        track = cdda_track_for_lba(pos);
    } else {
        pos = track <= cdda_track_count() ? iso_cdda_track_start_lba(s_iso, track) : 0;
    }
    // A refusal comes before any state changes, so a running read or playback carries on.
    if (!cdda_track_playable(track))
        return 0;
    stop_read_stream();
    cd_audio_input_reset();
    s_cdda_data_end_pending = 0;
    s_cdda_playing = 1;
    s_cdda_track = track;
    s_cdda_lba = pos;
    s_cdda_delay = kCddaSectorCycles;
    // Sets play and motor, clears seek, read and error: 0x22 becomes 0x82.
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

namespace {

void deliver_cdda_report(const int16_t* pcm)
{
    int m, sec, f;
    lba_to_msf(int(s_cdda_lba), 150, m, sec, f);
    // Reports fall on every tenth frame. One that meets an unacknowledged interrupt is dropped,
    // not queued.
    if (f % 10 != 0 || irq_flag != 0)
        return;
    int peak = 0;
    for (int i = 0; i < 588; ++i)
        peak = std::max(peak, std::abs(int(pcm[2 * i])));
    // The magnitude of -32768 is 32768, which would not fit the report's 15 bits.
    peak = std::min(peak, 0x7FFF);
    const uint32_t start = iso_cdda_track_start_lba(s_iso, s_cdda_track);
    const uint8_t index = s_cdda_lba >= start ? 1 : 0;
    uint8_t a, b, c;
    // Frames 0, 20, 40 and 60 report disc time; 10, 30, 50 and 70 report time relative to the
    // track start, marked by 0x80 in the seconds: 12 seconds is sent as 0x92.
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
    answer_data_end(s_cdda_data_end_pending);
}

}  // namespace

void process_cdda_stream(uint32_t cycles)
{
    if (s_cdda_playing) {
        // Widened to 64 bits so a large cycle count cannot wrap the subtraction.
        s_cdda_delay = int(std::max<int64_t>(int64_t(s_cdda_delay) - cycles, INT32_MIN));
        int played = 0;
        // At most 16 sectors per call. After 20 sector times, 16 play and the remaining backlog is
        // discarded below, restarting the delay at one full sector.
        while (s_cdda_playing && s_cdda_delay <= 0 && played < 16) {
            uint8_t raw[2352];
            int16_t pcm[2 * 588];
            if (iso_read_cdda_sector(s_iso, s_cdda_lba, raw, sizeof raw)) {
                for (int i = 0; i < 2 * 588; ++i)
                    pcm[i] = int16_t(raw[2 * i] | raw[2 * i + 1] << 8);
            } else {
                std::memset(pcm, 0, sizeof pcm);
            }
            // Reported before muting and volume, so the peak is that of the disc's samples.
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
                // Auto-pause (mode 0x02) ends play at the track boundary; otherwise play runs on
                // unless the next track is data or absent.
                if ((mode_reg & 0x02) || !cdda_track_playable(s_cdda_track + 1)) {
                    stop_cdda_playback();
                    // Must follow the stop, which clears this flag.
                    s_cdda_data_end_pending = 1;
                } else {
                    ++s_cdda_track;
                }
            }
        }
        if (s_cdda_playing && s_cdda_delay <= 0)
            s_cdda_delay = kCddaSectorCycles;
    }
    // Runs even when nothing plays, so an end held back by a busy interrupt still goes out.
    deliver_cdda_data_end();
}

}  // namespace cdrom_internal
