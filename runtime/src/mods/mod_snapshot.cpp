// No snapshot provider is built in: nothing to capture, and a container
// from elsewhere has no provider to go to, so it is refused.
#include "mods/mod_snapshot.h"

extern "C" {

int psx_mod_snapshot_ready(void) { return 1; }

int psx_mod_snapshot_capture(uint8_t** out_data, size_t* out_len)
{
    if (out_data)
        *out_data = nullptr;
    if (out_len)
        *out_len = 0;
    return 1;
}

uint32_t psx_mod_snapshot_layout_cookie(void) { return 0; }

int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) { return cookie == 0; }

int psx_mod_snapshot_validate(const uint8_t*, size_t) { return 0; }

int psx_mod_snapshot_read(const uint8_t*, size_t) { return 0; }

void psx_mod_snapshot_notify_loaded(const uint8_t*, size_t) {}
}
