#pragma once
// What a picked disc image is: can it be opened, its ISO9660 volume, the
// serial it boots and its region, the CRC-32, its table of contents and
// whether netplay can use it. Never fails, never prints.
#include <cstdint>
#include <filesystem>
#include <string>

#include "media/disc_content_hash.h"

namespace TarnwheelV4 {

struct DiscIdentity {
    bool opened = false;
    bool has_header = false;
    std::string volume_id;
    std::string detected_serial;  // "SLUS-09173" form
    std::string region;           // "NTSC-U", "PAL", "NTSC-J" or empty
    bool expected_serial_given = false;
    bool serial_matches = false;
    bool crc_computed = false;
    uint32_t crc = 0;
    bool expected_crc_given = false;
    bool crc_matches = false;
    bool from_cue = false;
    bool cue_fallback = false;
    bool upgraded_to_cue = false;
    bool toc_opened = false;
    int track_count = 0;
    uint32_t leadout_lba = 0;
    std::string disc_fp;
    bool netplay_ok = true;
    std::string netplay_detail;
    std::string detail;  // the one message for the user
};

DiscIdentity identify_disc(const std::filesystem::path& path, const std::string& expected_serial,
                           uint32_t expected_crc, bool has_expected_crc, bool compute_crc,
                           const NetplayDiscExpect* netplay_expect);
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect);

// Region of a serial by its first four letters; empty when unknown.
std::string region_from_serial(const std::string& serial);
// The boot serial named after the first "cdrom:" in bytes; empty when none.
std::string scan_boot_serial(const uint8_t* bytes, size_t size);

}  // namespace TarnwheelV4
