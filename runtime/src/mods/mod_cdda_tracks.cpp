/*
 * Builds a gapless list of audio tracks in the shared mod state and answers track count, track
 * start and sector reads from it. Every append goes through one function that starts the new track
 * where the last one ends, and the batch call undoes a partial result by cutting the list back to
 * its earlier length. A track carries either a pointer to resource bytes, which a read copies out,
 * or a start LBA on the disc, which a read translates for its caller to fetch.
 */
#include "mods/mod_cdda_tracks.h"

#include <cstring>
#include <exception>

#include "media/cdrom_image.h"
#include "mods/mod_host_services.h"
#include "mods/mod_runtime.h"
#include "ostrel_image/image_reader.h"

using namespace TarnwheelV4;

namespace {

constexpr uint32_t kRaw = 2352;
constexpr uint32_t kFirstLba = 150;      // LBA 0 is MSF 00:02:00
constexpr uint32_t kMaxLba = 450000;     // 100 minutes of 75 sectors
// Together with the data track as track 1 this makes 99, the highest track number a CD can have.
constexpr size_t kMaxTracks = 98;

// Keeps the data pointer without copying the bytes, so they must stay in place for as long as the
// track is listed. A null pointer marks a disc track, and source is then its first LBA on the
// disc.
bool append_audio_track(uint32_t count, uint32_t source, const uint8_t* data, uint32_t* first_lba)
{
    RuntimeMods& s = mod_runtime_state();
    if (first_lba) *first_lba = 0;
    if (!s.activating || !first_lba || count == 0 || s.audio_tracks.size() >= kMaxTracks) return false;
    // With an empty list, a track of 300 sectors takes LBA 150 to 449 and the next one starts at
    // 450. The limit check after this adds in 64 bits, so a huge count cannot wrap past it; first
    // + count may be at most 449849.
    const uint32_t first = s.audio_tracks.empty() ? kFirstLba : s.audio_tracks.back().lba + s.audio_tracks.back().count;
    // One sector tighter than the extents.
    if (uint64_t(first) + count + kFirstLba >= kMaxLba) return false;
    s.audio_tracks.push_back({first, count, source, data});
    *first_lba = first;
    return true;
}

bool append_resource_audio_track(const char* resource_id, uint64_t offset, uint32_t count, uint32_t* first_lba)
{
    if (first_lba) *first_lba = 0;
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    // Once offset <= size is known, the remaining length is found by subtraction, so no sum can
    // overflow. With size 7056 and offset 2352, 4704 bytes remain: enough for 2 sectors, not for
    // 3.
    if (!mod_runtime_state().activating || !first_lba || count == 0 ||
        !psx_mod_current_resource_bytes(resource_id, &bytes, &size) || offset > size ||
        size - offset < uint64_t(count) * kRaw)
        return false;
    return append_audio_track(count, 0, bytes + offset, first_lba);
}

bool append_disc_audio_track(uint32_t track, uint32_t* first_lba, uint32_t* sector_count)
{
    if (first_lba) *first_lba = 0;
    if (sector_count) *sector_count = 0;
    const RuntimeMods& s = mod_runtime_state();
    if (!s.activating || !first_lba || !sector_count) return false;
    // Prefers the derived image that install_plan recorded, so the positions read here belong to
    // the disc the plan runs from.
    const std::filesystem::path& path = s.effective_disc_path.empty() ? s.disc_path : s.effective_disc_path;
    ostrel_image::ImageReader reader;
    if (path.empty() || !reader.Open(path.string())) return false;
    const int tracks = reader.TrackCount();
    if (track == 0 || int(track) > tracks || !reader.TrackIsAudio(int(track))) return false;
    const uint32_t start = reader.TrackStartLBA(int(track));
    // A track ends where the next one's pregap begins, which keeps that gap out of the copy; the
    // last track runs to the end of the image.
    const uint32_t end = int(track) < tracks ? reader.TrackPregapLBA(int(track) + 1) : reader.GetSectorCount();
    if (start >= end || !append_audio_track(end - start, start, nullptr, first_lba)) return false;
    *sector_count = end - start;
    return true;
}

const ModAudioTrack* track_at(uint32_t lba)
{
    for (const ModAudioTrack& t : mod_runtime_state().audio_tracks)
        if (lba >= t.lba && lba - t.lba < t.count) return &t;
    return nullptr;
}

}  // namespace

extern "C" {

int psx_mod_append_cdda_tracks(const TarnModCDDATrack* tracks, uint32_t count, uint32_t* first_lbas,
                               uint32_t* sector_counts)
{
    // The count is bounded before it sizes the clearing of the caller's arrays, so this return
    // leaves them untouched.
    if (count == 0 || count > kMaxTracks || !first_lbas || !sector_counts) return 0;
    std::memset(first_lbas, 0, count * sizeof *first_lbas);
    std::memset(sector_counts, 0, count * sizeof *sector_counts);
    RuntimeMods& s = mod_runtime_state();
    if (!s.activating || !tracks || s.audio_tracks.size() + count >= 99) return 0;
    const size_t before = s.audio_tracks.size();
    bool ok = true;
    // An exception, for instance from growing the list, must not cross the C interface and must
    // still reach the rollback.
    try {
        for (uint32_t i = 0; ok && i < count; ++i) {
            const TarnModCDDATrack& t = tracks[i];
            if (!t.resource_id) {
                ok = t.byte_offset == 0 && t.sector_count == 0 &&
                     append_disc_audio_track(t.disc_track, &first_lbas[i], &sector_counts[i]);
            } else {
                ok = t.disc_track == 0 &&
                     append_resource_audio_track(t.resource_id, t.byte_offset, t.sector_count, &first_lbas[i]);
                if (ok) sector_counts[i] = t.sector_count;
            }
        }
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok) return 1;
    // Drops just the tracks this call added; those of earlier calls keep their LBAs.
    s.audio_tracks.resize(before);
    std::memset(first_lbas, 0, count * sizeof *first_lbas);
    std::memset(sector_counts, 0, count * sizeof *sector_counts);
    return 0;
}

int mod_runtime_cdda_track_count(void)
{
    const RuntimeMods& s = mod_runtime_state();
    return !s.disc_enabled || s.audio_tracks.empty() ? 0 : int(s.audio_tracks.size() + 1);
}

uint32_t mod_runtime_cdda_track_start(int track)
{
    if (!mod_runtime_cdda_track_count()) return 0;
    const std::vector<ModAudioTrack>& t = mod_runtime_state().audio_tracks;
    // Track 0 asks for the end of the list, the first LBA after the last track.
    if (track == 0) return t.back().lba + t.back().count;
    // Track 2 is element 0. Track 1 falls through to 0, the same answer as an unknown number gets.
    if (track >= 2 && size_t(track - 2) < t.size()) return t[size_t(track - 2)].lba;
    return 0;
}

int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* bytes, uint32_t size, int* source_lba)
{
    if (!bytes || !source_lba || size < kRaw || !mod_runtime_cdda_track_count()) return 0;
    const ModAudioTrack* t = track_at(lba);
    if (!t) return 0;
    if (t->data) {
        std::memcpy(bytes, t->data + uint64_t(lba - t->lba) * kRaw, kRaw);
        return 1;
    }
    *source_lba = int(lba - t->lba + t->source_lba);
    return 2;
}
}
