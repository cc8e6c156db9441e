// The CD-ROM image interface over the shared disc image reader.
#include "cdrom_image.h"

#include <cstdio>
#include <new>
#include <string>

#include "diagnostics/host_span_ring.h"
#include "ostrel_image/image_reader.h"

using ostrel_image::ImageReader;

namespace {

ImageReader* reader(iso_handle h) { return reinterpret_cast<ImageReader*>(h); }

// Holds for 0 to 99, one decimal digit per nibble: 42 becomes 0x42. At 100 the high digit is ten
// and the result, 0xA0, is no longer decimal.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Writes minute, second and frame as three BCD bytes, at 75 frames a second and 4500 a minute:
// 4650 frames give 01 02 00. Minutes do not wrap, so the count must stay below 450000.
void put_time(uint8_t* p, uint32_t frames)
{
    p[0] = bcd(frames / 4500);
    p[1] = bcd(frames / 75 % 60);
    p[2] = bcd(frames % 75);
}

// CRC-16/CCITT (polynomial 0x1021, initial 0), as subchannel Q carries it.
uint16_t crc16(const uint8_t* p, int n)
{
    uint16_t crc = 0;
    for (int i = 0; i < n; ++i) {
        // The byte enters at the top of the register, so its bits are taken highest first.
        crc ^= uint16_t(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// A start of 0 means no extent, so an extent can never begin at sector 0. When there is one, it
// counts as one more track after the image's last.
bool extent_track(iso_handle h) { return h && mod_runtime_disc_extent_start() != 0; }

}  // namespace

extern "C" {

// Idle forms of the mod disc layer.
__attribute__((weak)) uint32_t mod_runtime_disc_extent_start(void) { return 0; }
__attribute__((weak)) uint32_t mod_runtime_disc_sector_count(uint32_t base_count) { return base_count; }
// 0 means the sector is not supplied here, which sends the read functions on to the image.
__attribute__((weak)) int mod_runtime_read_disc_extent(uint32_t, int, uint8_t*, uint32_t) { return 0; }
__attribute__((weak)) void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, uint32_t) {}
__attribute__((weak)) int mod_runtime_cdda_track_count(void) { return 0; }
__attribute__((weak)) uint32_t mod_runtime_cdda_track_start(int) { return 0; }
__attribute__((weak)) int mod_runtime_read_cdda_sector(uint32_t, uint8_t*, uint32_t, int*) { return 0; }

iso_handle iso_open(const char* path, char* why, size_t why_cap)
{
    auto refuse = [&](const char* text) -> iso_handle {
        if (why && why_cap)
            std::snprintf(why, why_cap, "%s", text);
        return nullptr;
    };
    if (!path)
        return refuse("no disc image named");
    // The nothrow form turns a failed allocation into a null handle, so no exception from it
    // crosses the C interface.
    auto* r = new (std::nothrow) ImageReader();
    if (!r)
        return refuse("out of memory");
    std::string error;
    if (!r->Open(path, error)) {
        delete r;
        return refuse(error.c_str());
    }
    return reinterpret_cast<iso_handle>(r);
}

// Deleting null does nothing, so a disc swap may close an empty drive without checking.
void iso_close(iso_handle h) { delete reader(h); }

const char* iso_last_error(iso_handle h) { return h ? reader(h)->LastError().c_str() : ""; }

int iso_read_sector(iso_handle h, uint32_t lba, uint8_t* buffer, int size)
{
    // The reader is not told the buffer's size, so this check is what keeps its write inside the
    // buffer.
    if (!h || !buffer || size < 2048)
        return 0;
    const uint64_t t0 = host_span_begin();
    bool ok = mod_runtime_read_disc_extent(lba, 0, buffer, uint32_t(size)) != 0;
    if (!ok)
        ok = reader(h)->ReadSector(lba, buffer);
    // The span ends before the result is tested, so failed reads are recorded too.
    host_span_end(HSPAN_DISC_READ, t0, lba);
    if (!ok)
        return 0;
    // Patches go over whichever source filled the buffer, and cover the 2048 user bytes even when
    // the buffer is larger.
    mod_runtime_patch_disc_sector(lba, 0, buffer, 2048);
    return 1;
}

int iso_read_raw_sector(iso_handle h, uint32_t lba, uint8_t* buffer, int size)
{
    if (!h || !buffer || size < 2352)
        return 0;
    const uint64_t t0 = host_span_begin();
    bool ok = mod_runtime_read_disc_extent(lba, 1, buffer, uint32_t(size)) != 0;
    if (!ok)
        ok = reader(h)->ReadRawSector(lba, buffer);
    host_span_end(HSPAN_DISC_READ, t0, lba);
    if (!ok)
        return 0;
    mod_runtime_patch_disc_sector(lba, 1, buffer, 2352);
    return 1;
}

int iso_read_subq(iso_handle h, uint32_t lba, uint8_t* buffer, int size, int* valid)
{
    if (!h || !buffer || !valid || size < 12)
        return 0;
    const uint32_t start = mod_runtime_disc_extent_start();
    // The image has no subchannel for the extent's sectors, so their Q data is built here.
    if (start != 0 && lba >= start && lba < mod_runtime_disc_sector_count(start)) {
        buffer[0] = 0x41;
        buffer[1] = bcd(uint32_t(reader(h)->TrackCount() + 1));
        buffer[2] = 0x01;
        // Time within the track counts from the extent's start; the absolute time below adds the
        // 150 frames (two seconds) before LBA 0.
        put_time(buffer + 3, lba - start);
        buffer[6] = 0;
        put_time(buffer + 7, lba + 150);
        // The CRC covers the ten bytes before it and is stored inverted, high byte first.
        const uint16_t crc = uint16_t(~crc16(buffer, 10));
        buffer[10] = uint8_t(crc >> 8);
        buffer[11] = uint8_t(crc);
        *valid = 1;
        return 1;
    }
    bool ok = false;
    // Both the call and its validity flag must succeed. On failure the caller's valid is left as
    // it was, so the return value has to be tested first.
    if (!reader(h)->ReadSubChannelQ(lba, buffer, &ok) || !ok)
        return 0;
    *valid = 1;
    return 1;
}

uint32_t iso_sector_count(iso_handle h)
{
    return h ? mod_runtime_disc_sector_count(reader(h)->GetSectorCount()) : 0;
}

int iso_track_count(iso_handle h)
{
    if (!h)
        return 1;
    return reader(h)->TrackCount() + (extent_track(h) ? 1 : 0);
}

uint32_t iso_track_start_lba(iso_handle h, int track)
{
    if (!h)
        return 0;
    if (extent_track(h) && track == reader(h)->TrackCount() + 1)
        return mod_runtime_disc_extent_start();
    return reader(h)->TrackStartLBA(track);
}

uint32_t iso_track_pregap_lba(iso_handle h, int track)
{
    if (!h)
        return 0;
    // The same answer as for the start: the extent's track has no pregap.
    if (extent_track(h) && track == reader(h)->TrackCount() + 1)
        return mod_runtime_disc_extent_start();
    return reader(h)->TrackPregapLBA(track);
}

int iso_track_is_audio(iso_handle h, int track) { return h && reader(h)->TrackIsAudio(track) ? 1 : 0; }

int iso_cdda_track_count(iso_handle h)
{
    // Added CD audio tracks replace the disc's own track view rather than extend it; a count of 0
    // falls back to the disc.
    const int m = mod_runtime_cdda_track_count();
    return m ? m : iso_track_count(h);
}

uint32_t iso_cdda_track_start_lba(iso_handle h, int track)
{
    return mod_runtime_cdda_track_count() ? mod_runtime_cdda_track_start(track) : iso_track_start_lba(h, track);
}

uint32_t iso_cdda_track_pregap_lba(iso_handle h, int track)
{
    return mod_runtime_cdda_track_count() ? mod_runtime_cdda_track_start(track) : iso_track_pregap_lba(h, track);
}

int iso_cdda_track_is_audio(iso_handle h, int track)
{
    const int m = mod_runtime_cdda_track_count();
    // Track 1 is not audio in the added layout: with m = 3, tracks 2 and 3 answer 1.
    if (m)
        return track > 1 && track <= m ? 1 : 0;
    return iso_track_is_audio(h, track);
}

uint32_t iso_cdda_sector_count(iso_handle h)
{
    // Track 0 asks the added layout for its end, which serves as the sector count.
    return mod_runtime_cdda_track_count() ? mod_runtime_cdda_track_start(0) : iso_sector_count(h);
}

int iso_read_cdda_sector(iso_handle h, uint32_t lba, uint8_t* buffer, int size)
{
    if (!h || !buffer || size < 2352)
        return 0;
    if (!mod_runtime_cdda_track_count())
        return iso_read_raw_sector(h, lba, buffer, size);
    int source = 0;
    // 1 means the buffer is already filled, 2 that source names an image sector to read instead,
    // and other values fail.
    switch (mod_runtime_read_cdda_sector(lba, buffer, uint32_t(size), &source)) {
    case 1:
        return 1;
    case 2:
        // A negative source is refused before the cast would make it a huge sector number. This
        // read goes straight to the image, without extents or patches.
        return source >= 0 && reader(h)->ReadRawSector(uint32_t(source), buffer) ? 1 : 0;
    default:
        return 0;
    }
}

}
