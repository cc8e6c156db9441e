#pragma once
// Where slot states live and what is kept beside them. A session's states
// sit in a folder per BIOS image under the memory-card folder, named by the
// game's entry PC, the disc (multi-disc games) and the slot; beside each a
// 128 x 96 thumbnail (.thumb) and the HD-texture residency (.hdres).
// Slots 0 to 11 are the user's, 12 the quick slot.
#include <cstddef>
#include <cstdint>
#include <ctime>

extern "C" {

constexpr int SAVESTATE_SLOT_COUNT = 13;
constexpr int SAVESTATE_QUICK_SLOT = 12;
constexpr uint32_t SAVESTATE_THUMB_W = 128;
constexpr uint32_t SAVESTATE_THUMB_H = 96;
// "PSTH", width, height, then the pixels.
constexpr size_t SAVESTATE_THUMB_BYTES = 12 + SAVESTATE_THUMB_W * SAVESTATE_THUMB_H * 4;

// The texture-replacement session's residency record: save hands back a
// malloc'd record (0 when there is nothing to keep), load takes one back
// (0 when it does not fit the active pack or VRAM). Without hooks nothing
// is saved and a stored record is not restored.
struct SavestateHdResidencyHooks {
    int (*save)(uint8_t** out_data, size_t* out_size);
    int (*load)(const uint8_t* data, size_t size);
};
void savestate_set_hd_residency_hooks(const SavestateHdResidencyHooks* hooks);

// Before the guest runs: the memory-card folder (null or empty: the working
// folder), the session's BIOS checksum and entry PC, the BIOS token and the
// word sum of the built-in BIOS image (0 when unknown).
void savestate_configure(const char* dir, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
// Back to unconfigured (tests, a new session).
void savestate_unconfigure(void);
int savestate_configured(void);
// "openbios" for the built-in BIOS, else the image id's letters and digits
// lower-cased; empty or "openbios" from an image id becomes "scph1001".
void savestate_bios_token_for_image(const char* image_id, int builtin, char* out, size_t cap);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);
// The content scope: 1 while slot paths may be made. A plan whose
// packages ask for save states of their own adds "_mods_" and its
// fingerprint to every slot name.
int savestate_content_scope_valid(void);
// Null or empty: no token, valid; exactly 64 digits 0-9 a-f: that token;
// anything else: invalid (no slot paths). *changed says whether the
// validity or the token moved. Returns the validity. The requests unit's
// savestate_set_content_scope is the one callers use.
int savestate_slots_apply_content_scope(const char* fingerprint, int* changed);

// The disc numbers of a multi-disc game in program-set order: the positive
// ones, at most 8. With cross-disc on, a slot with no state of the
// inserted disc shows the newest state another roster disc has in it.
void savestate_set_disc_roster(const int* disc_numbers, int count);
void savestate_set_cross_disc(int enabled);
// The disc's 1-based place in the roster; 0 when it is not in it.
int savestate_disc_roster_position(int disc);

// Paths for the inserted disc; 1 on success, 0 unconfigured, a bad slot or
// a buffer too small.
int savestate_format_slot_path(int slot, const char* extension, char* out, size_t cap);
// The same for a given disc number (below 1: unscoped).
int savestate_format_disc_slot_path(int slot, int disc, const char* extension, char* out, size_t cap);
int savestate_slot_path(int slot, char* out, size_t cap);
int savestate_thumb_path(int slot, char* out, size_t cap);
int savestate_hd_path(int slot, char* out, size_t cap);
// The disc whose state the slot shows; 0 when unscoped or there is none
// (the inserted disc).
int savestate_slot_disc(int slot);
// Existence, time, thumbnail and compatibility are the slot's shown disc's.
// A slot exists when its file is a regular file that is not empty.
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, time_t* out_time);
// The slot's whole file (1 byte to the state limit) in a new malloc'd
// buffer; 1 on success, else a line on stderr unless the file is missing.
int savestate_read_slot(int slot, uint8_t** data_out, size_t* size_out);
// Any state file named by a user: a regular file of 1 byte to the state
// limit in a new malloc'd buffer; else 0 and why names the file and reason.
int savestate_read_state_file(const char* path, uint8_t** data_out, size_t* size_out, char* why, size_t why_cap);
// Publishes the bytes as the slot's file crash-safely, making the folder.
int savestate_write_slot(int slot, const uint8_t* data, size_t size);
// 1 when the slot's file passes the header check; else the reasons
// ("missing", "not_configured" or the check's list).
int savestate_slot_compatible(int slot, char* reason, size_t reason_cap);
// The header check on the first 256 bytes of a regular file.
int state_file_header_ok(const char* path);

// Side files: written after each successful save; their failures never
// fail the save.
int savestate_capture_thumb(int slot);
// The thumbnail of the displayed picture: 128 x 96 nearest samples of the
// display area (320 x 240 when its size is unknown), alpha 0xFF; every
// pixel is disabled_pixel while the display is off.
void savestate_thumb_pixels(uint32_t* out_argb, uint32_t disabled_pixel);
// Only a 128 x 96 destination; 1 when the slot's thumbnail was read whole.
int savestate_read_thumb(int slot, uint32_t* out_argb, uint32_t out_w, uint32_t out_h);
int savestate_write_hd_residency(int slot);
// The residency record of this moment (a malloc'd copy, 0 when there is
// none) and putting one back (0 when it does not fit), through the hooks.
int savestate_hd_residency_capture(uint8_t** out_data, size_t* out_size);
int savestate_hd_residency_apply(const uint8_t* data, size_t size);
// After a load from a slot file: a missing sidecar is not an error.
int savestate_read_hd_residency(int slot);
}
