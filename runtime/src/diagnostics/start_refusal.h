#pragma once
// The one start refusal of a run and the launcher's last status lines.
// Fixed buffers, no allocation, no locks: the last-run report reads them
// from crash and exit handlers.
#include <stddef.h>

extern "C" {

// First refusal wins; a null or empty kind is ignored. Title and message
// are stored with folders cut out of their paths.
void psx_start_refusal_set(const char* kind, const char* title, const char* message);
// The stored kind, or null.
const char* psx_start_refusal_kind(void);
void psx_start_refusal_reset(void);
// Row "bios" or "disc"; anything else is ignored. A null text empties it.
void psx_start_note_launcher(const char* row, const char* text);
// src with each path cut to its last component, at most cap-1 bytes.
void psx_start_refusal_without_folders(char* dst, size_t cap, const char* src);
// {"kind": .., "title": .., "message": ..} or "null"; bytes written.
size_t psx_start_refusal_json(char* out, size_t cap);
// {"bios": .., "disc": ..} or "null"; bytes written.
size_t psx_start_launcher_status_json(char* out, size_t cap);

}

// Buffer sizes that always hold the full renderings.
constexpr size_t kStartRefusalJsonCap = 7072;
constexpr size_t kLauncherStatusJsonCap = 3904;
