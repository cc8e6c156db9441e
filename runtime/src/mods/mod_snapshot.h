#pragma once
// The mod runtime's snapshot providers as the save-state file sees them.
// No provider exists in this build: the runtime is always ready, captures
// nothing, has the layout cookie 0, and takes no container.
#include <cstddef>
#include <cstdint>

extern "C" {
// 1 when every active provider may be saved now.
int psx_mod_snapshot_ready(void);
// The container of all active providers in a new buffer (the caller frees
// it with free()); null and 0 when none is active. 0 on failure.
int psx_mod_snapshot_capture(uint8_t** out_data, size_t* out_len);
// The active providers' layout, 0 when none is active.
uint32_t psx_mod_snapshot_layout_cookie(void);
// 1 when cookie is the current provider layout or one of its older forms.
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
int psx_mod_snapshot_validate(const uint8_t* data, size_t len);
int psx_mod_snapshot_read(const uint8_t* data, size_t len);
// Hands the whole loaded state to the load observers.
void psx_mod_snapshot_notify_loaded(const uint8_t* full_pst, size_t len);
}
