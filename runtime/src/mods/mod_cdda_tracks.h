#pragma once
// Mod CD-DA tracks: while a plan has any, they replace the disc's track
// list as the game's CD audio sees it (table of contents, play and its
// reports): track 1 stands for the data track, the mod tracks follow back
// to back from LBA 150, each from a resource's raw audio sectors or from
// one of the disc's own audio tracks. Only activation callbacks add them
// (all or none); the CD-ROM shim asks the three mod_runtime_cdda_ calls of
// media/cdrom_image.h. Emulation thread only.
#include <cstdint>

extern "C" {

// A plug-in's track: from resource_id's bytes (byte_offset, sector_count;
// disc_track 0) or, without a resource, the disc's audio track disc_track
// (byte_offset and sector_count 0).
struct TarnModCDDATrack {
    const char* resource_id;
    uint64_t byte_offset;
    uint32_t sector_count;
    uint32_t disc_track;
};

// Appends count tracks, all or none; each one's first LBA in the CD-DA
// view and its sector count go to the arrays (zeroed on failure). 1 done.
int psx_mod_append_cdda_tracks(const TarnModCDDATrack* tracks, uint32_t count, uint32_t* first_lbas,
                               uint32_t* sector_counts);
}
