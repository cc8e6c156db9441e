#pragma once
// Text translation of the running game: translations/*.toml under the
// game's project root replace its Shift-JIS text by register redirection at
// function entry, in-place RAM patches and VRAM patches, and capture mode
// keeps an inventory of the text records that reach function arguments.
#include <cstdint>
#include <string>
#include <vector>

struct CPUState;

// Start-up: once, after the game description and runtime configuration.
void text_xlate_init(const char* project_root, const char* language);
// Start-up, after the launcher: the session's language (PSX_LANG wins).
void text_xlate_set_language(const char* language);
// Every dispatched guest function, before it runs (registered as the
// dispatcher's entry hook only while translation or capture is on).
void text_xlate_on_dispatch(CPUState* cpu, uint32_t target);
// The hook's turns at calls the interpreter follows itself (registered
// beside it): whether text_xlate_on_dispatch, entering target with the
// registers gpr after `ahead` more counted entries, would change neither
// registers nor memory; and n such turns taken (counted as it counts).
int text_xlate_entry_quiet(const uint32_t* gpr, uint32_t target, uint64_t ahead);
void text_xlate_entry_take(uint64_t n);
// After a CPU-to-VRAM transfer was committed.
void text_xlate_vram_upload(int x, int y, int w, int h);
// The debug "xlate" command: compact JSON into out, its length returned.
int text_xlate_debug_json(const char* subcmd, char* out, int cap);

namespace text_xlate {

enum class Term : uint32_t { None = 0, Nul = 1, FFFF = 2 };

uint64_t fnv1a(const uint8_t* p, uint32_t n);
std::vector<uint8_t> hex_to_bytes(const std::string& hex);
std::vector<uint16_t> hex_to_halfwords(const std::string& hex);

// The full-width Shift-JIS code of an ASCII code point.
uint16_t fw_sjis_for_ascii(uint32_t cp);
// UTF-8 to game bytes: redirection, in-place messages, glyph labels.
void sj_transcode(const std::string& utf8, std::vector<uint8_t>& out);
std::vector<uint8_t> msg_inplace_build(const std::string& utf8);
std::vector<uint8_t> label_transcode_le(const std::string& utf8, uint32_t width);
// One text record at va: bytes without terminator, at most 512.
bool sj_read_record(uint8_t* ram, uint32_t va, uint8_t* out, uint32_t* len, Term* term);
bool sj_capture_worthy(const uint8_t* b, uint32_t n);

// Tests: how many translation entries are loaded, whether applying is on,
// and the dispatches and redirections counted so far.
size_t table_size();
bool apply_armed();
uint64_t hits();
uint64_t calls();
// Tests: forget the language, tables, capture and counters.
void reset_for_test();
// Tests: off, the hook takes no quick answer and keeps no memo (every
// dispatch the full scan, the reference); reset_for_test turns it on.
void set_quick_for_test(bool on);

}  // namespace text_xlate
