#pragma once
// Who made a replay and whether this session may play it: the build's
// source revision, the disc (boot serial and a digest of its image files),
// the BIOS (file stem, or the CRC-32 in the product text) and the boot
// mode. Game data, BIOS and boot mode must match; another build may play
// with a warning. Start-up hands over the serial and paths once; the disc
// digest is computed on first use and kept for the process.
#include <cstddef>
#include <cstdint>

#include "states/replay_file.h"

extern "C" {

enum ReplayIdentityMatch {
    REPLAY_IDENTITY_REFUSE = 0,
    REPLAY_IDENTITY_SAME_BUILD = 1,
    REPLAY_IDENTITY_OTHER_BUILD = 2,
};

void replay_identity_set_product(const char* disc_serial, const char* disc_path, const char* bios_path);
// A board-based game: serial "board:game", digest kind 3 given.
int replay_identity_set_board(const char* board, const char* game, const char* bios_path,
                              const uint8_t* original_digest);
// Null, or why the digest cannot be had (naming the file that could not be
// read); the text lasts until the next call on this thread.
const char* replay_identity_disc_digest(const char* path, uint32_t* kind, uint8_t* out);
const char* replay_identity_boot_mode(int call_hle, int boot_skip);
int replay_identity_current(ReplayIdentity* id, int call_hle, int boot_skip, char* why, size_t why_size);
// Computes the disc digest now if it is not kept yet (a worker may call it
// while the guest boots); 1 when it is kept.
int replay_identity_warm(void);
void replay_identity_line_value(const char* lines, const char* key, char* out, size_t cap);
ReplayIdentityMatch replay_identity_check(const ReplayIdentity* rec, const char* rec_product,
                                          const ReplayIdentity* player, const char* player_product, char* why,
                                          size_t why_size);
// The built-in source revision (40 lowercase hex digits, zeros when the
// build had none).
const char* replay_identity_build(void);
}
