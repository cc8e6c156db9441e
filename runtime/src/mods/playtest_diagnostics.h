#pragma once
// The playtest diagnostics, a built-in mod plug-in: while its plan runs,
// every guest VBlank appends one input row (both pads and a digest of main
// RAM) and one telemetry row to a new session folder that also holds the
// starting state, settings, mod choices and memory cards; or, with
// PSX_DIAGNOSTIC_REPLAY, it drives the pads from such a recording and stops
// at the first VBlank whose pads or RAM digest differ from it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

extern const char* const kPlaytestPluginId;     // "slus-09173.diagnostics"
extern const char* const kPlaytestOsdPluginId;  // "slus-09173.diagnostics.osd"

// The digest of 4096 RAM words (stride 128, phase sequence % 128).
uint32_t playtest_state_digest(uint32_t sequence);
// One recorded data line ("N " and 16 values) into row; false when it is
// not exactly that or a value is out of its column's range.
bool playtest_parse_row(const std::string& line, std::array<int64_t, 16>& row);
// The overlay line of a seat: "P1: L3 R3  F12 REC".
std::string playtest_input_line(int seat, uint16_t buttons, uint32_t frame);
// The current recording's folder; empty while none is open.
std::filesystem::path playtest_recording_folder(void);
