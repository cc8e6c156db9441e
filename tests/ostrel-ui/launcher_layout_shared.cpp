// Offsets of the verification records as the shared launcher header declares them.
#include <cstddef>
#include <vector>

#include "ostrel_launcher_c.h"

// The compiler works out every value from the header included above, so a changed field type,
// order or packing shows up here without edits. The numbers carry no labels, so a caller can tell
// them apart only by position.
std::vector<size_t> launcher_verify_record_layout()
{
    // Each record gives its size first, then its field offsets: the disc record fills indexes 0 to
    // 10, the BIOS record starts at 11 and the memory card at 16. Inserting an entry shifts all
    // later ones.
    return {sizeof(OstrelLauncherCDiscVerify),
            offsetof(OstrelLauncherCDiscVerify, region),
            offsetof(OstrelLauncherCDiscVerify, iso_ok),
            offsetof(OstrelLauncherCDiscVerify, verdict),
            offsetof(OstrelLauncherCDiscVerify, track_count),
            offsetof(OstrelLauncherCDiscVerify, netplay_ok),
            offsetof(OstrelLauncherCDiscVerify, disc_fp),
            offsetof(OstrelLauncherCDiscVerify, netplay_detail),
            offsetof(OstrelLauncherCDiscVerify, profile_handoff),
            offsetof(OstrelLauncherCDiscVerify, serial_status),
            offsetof(OstrelLauncherCDiscVerify, expected_serials),
            sizeof(OstrelLauncherCBiosVerify),
            offsetof(OstrelLauncherCBiosVerify, warn),
            offsetof(OstrelLauncherCBiosVerify, detail),
            offsetof(OstrelLauncherCBiosVerify, needs_regen),
            offsetof(OstrelLauncherCBiosVerify, not_needed),
            sizeof(OstrelLauncherCMemcard),
            offsetof(OstrelLauncherCMemcard, used_blocks),
            offsetof(OstrelLauncherCMemcard, block_used)};
}
