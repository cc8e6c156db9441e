#pragma once
// The replay verdict file ("tarnwheel-replay-verdict/1"): the machine-
// readable account of a playback, written when it ends or is refused. One
// JSON object, two-space indented, one field per line, in a fixed order.
// Strings keep valid UTF-8 as it is and escape every control character and
// every byte that is not part of a valid UTF-8 sequence, so the file is
// JSON whatever bytes a path holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "states/replay_code_log.h"

extern "C" {

struct ReplayVerdict {
    int result;  // ReplayResult
    uint32_t frames_played, frames_total;
    int has_divergence;
    uint32_t first_divergence_frame;
    unsigned divergence_parts, divergence_parts_seen;
    unsigned digests_checked;
    int end_reached;
    uint64_t end_cycle, recorded_end_cycle;
    unsigned differing_ram_pages;
    const char* recorded_build;
    const char* player_build;
    const char* recorded_exe_sha256;
    const char* player_exe_sha256;
    const char* recorded_platform;
    const char* player_platform;
    const char* recorded_codegen;
    const char* player_codegen;
    int cross_platform, power_on;
    const ReplayCodeMatch* code;  // null: everything unknown
    const char* replay;
    const char* reason;
};

// Creates or replaces the file (crash-safely); 0 when it cannot be written.
int replay_verdict_write(const char* path, const ReplayVerdict* v);
// "core", "av", "aux", "ext" of the set bits joined with "+", or "none".
void digest_parts_text(unsigned parts, char* out, size_t cap);
void json_string(FILE* f, const char* s);
const char* replay_result_text(int result);
}
