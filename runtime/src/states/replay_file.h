#pragma once
// The playable replay file (".psxrpl", magic "TARNTI3"): a 28-byte header,
// an area of tagged extension entries (identity, start, settings, digests,
// checkpoints, texts) and one 12-byte input record per frame. The writer
// checks everything before writing a byte; the reader validates the whole
// file field by field and hands back its small fields and the offsets of
// the large payloads, which its callers seek to. Both touch no emulator
// state.
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

struct ReplayIdentity {
    char build[128];        // 40 lowercase hex digits
    char disc_serial[128];
    char bios_stem[128];
    char boot_mode[128];    // "hle", "lle", "hle-calls", "hle-boot"
    uint32_t disc_digest_kind;  // 1 cue sheet, 2 single image, 3 board
    uint8_t disc_digest[32];
};

struct ReplayCheckpoint {
    uint32_t frame;
    uint64_t cycle;
    uint8_t ram_sha256[32];
    uint64_t pages[512];
};

struct ReplayWord {
    uint16_t buttons;  // active low
    uint8_t axes_ly_lx_ry_rx[4];
};

struct ReplayStep {
    uint32_t frames;
    uint16_t buttons;
    uint8_t axes_ly_lx_ry_rx[4];
    uint8_t analog_button;
};

// What the writer needs; every pointer is borrowed.
struct ReplayFileOut {
    const ReplayIdentity* id;
    const ReplayWord* words;
    uint32_t frames;
    const ReplayCheckpoint* end;
    const uint8_t* anchor;
    uint32_t anchor_length;
    int power_on;
    const uint8_t* cards;  // card 1 first, only the cards in the mask
    uint32_t cards_mask;
    const char* settings;
    const uint32_t (*digests)[5];  // frame, core, av, aux, ext
    uint32_t digest_count;
    const uint32_t* thumb;
    uint16_t thumb_w, thumb_h;
    const char* name;
    const char* product;
    const char* code_set;
    const char* code_log;
};

// Offsets count bytes from the stream position replay_file_read started at.
struct ReplayFileInfo {
    uint32_t frames;
    uint32_t steps;
    ReplayIdentity id;
    ReplayCheckpoint end;
    int has_anchor;
    int32_t anchor_offset;
    uint32_t anchor_length;
    char settings[4097];
    uint32_t digest_count;
    int32_t digest_offset;
    uint32_t thumb_w, thumb_h;
    int32_t thumb_offset;
    char name[97];
    int power_on;
    uint32_t cards_mask;
    int32_t cards_offset;
    char product[1025];
    char code_set[4097];
    int32_t code_log_offset;
    uint32_t code_log_length;
};

constexpr uint32_t REPLAY_MAX_FRAMES = 1000000;
constexpr uint32_t REPLAY_MAX_EXTENSION = 16777216;
constexpr uint32_t REPLAY_MAX_CODE_LOG = 4194304;
constexpr uint32_t REPLAY_CARD_BYTES = 131072;
constexpr uint32_t REPLAY_HEADER_BYTES = 28;
constexpr uint32_t REPLAY_RECORD_BYTES = 12;
// The largest file the header allows: every reader caps its input here.
constexpr uint64_t REPLAY_MAX_FILE_BYTES =
    uint64_t(REPLAY_HEADER_BYTES) + REPLAY_MAX_EXTENSION + uint64_t(REPLAY_RECORD_BYTES) * REPLAY_MAX_FRAMES;

// Null on success, else the first problem as a short phrase. The writer
// writes nothing when a check fails; a failure while writing leaves a
// partial file for the caller to remove.
const char* replay_file_write(FILE* f, const ReplayFileOut* o);
// info is written only on success; steps gets at most step_cap entries.
const char* replay_file_read(FILE* f, ReplayFileInfo* info, ReplayStep* steps, uint32_t step_cap);

uint32_t replay_file_le32(const unsigned char* p);
// s non-null, n from 1 to 96, no byte below 32 or equal to 127.
int replay_file_name_ok(const char* s, size_t n);
uint32_t replay_file_card_count(uint32_t mask);
// Every byte from 32 to 126 or a line feed (the text form of settings,
// product, code set and code log).
int replay_file_lines_ok(const char* s, size_t n);
}
