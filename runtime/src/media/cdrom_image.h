#pragma once
// The disc as the CD-ROM controller sees it: plain functions over an opaque
// handle (an open ostrel_image::ImageReader), with the mod runtime's disc
// layer (appended extents, sector patches, added CD audio tracks) merged in.
// Results are 1 for success and 0 for failure unless stated; a null handle
// is "no disc" everywhere.
#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct iso_handle_s* iso_handle;

// Null when the image cannot be opened; then why (when given) holds the
// reader's reason, cut to why_cap.
iso_handle iso_open(const char* path, char* why, size_t why_cap);
void iso_close(iso_handle h);
// Why the last open or read of h failed; "" when nothing failed.
const char* iso_last_error(iso_handle h);

int iso_read_sector(iso_handle h, uint32_t lba, uint8_t* buffer, int size);      // 2048 user bytes
int iso_read_raw_sector(iso_handle h, uint32_t lba, uint8_t* buffer, int size);  // 2352 bytes
int iso_read_subq(iso_handle h, uint32_t lba, uint8_t* buffer, int size, int* valid);  // 12 bytes

uint32_t iso_sector_count(iso_handle h);  // 0 for null
int iso_track_count(iso_handle h);        // 1 for null
uint32_t iso_track_start_lba(iso_handle h, int track);
uint32_t iso_track_pregap_lba(iso_handle h, int track);
int iso_track_is_audio(iso_handle h, int track);

// The track view of CD audio playback.
int iso_cdda_track_count(iso_handle h);
uint32_t iso_cdda_track_start_lba(iso_handle h, int track);
uint32_t iso_cdda_track_pregap_lba(iso_handle h, int track);
int iso_cdda_track_is_audio(iso_handle h, int track);
uint32_t iso_cdda_sector_count(iso_handle h);
int iso_read_cdda_sector(iso_handle h, uint32_t lba, uint8_t* buffer, int size);

// The mod runtime's disc layer. Idle forms (no extents, no patches, no
// added tracks) are linked unless the mod runtime provides them.
uint32_t mod_runtime_disc_extent_start(void);
uint32_t mod_runtime_disc_sector_count(uint32_t base_count);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* bytes, uint32_t size);
void mod_runtime_patch_disc_sector(uint32_t lba, int raw_sector, uint8_t* bytes, uint32_t size);
int mod_runtime_cdda_track_count(void);
uint32_t mod_runtime_cdda_track_start(int track);
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* bytes, uint32_t size, int* source_lba);

}
