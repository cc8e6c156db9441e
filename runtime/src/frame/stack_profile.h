#pragma once
// Guest-stack profile: the use of the host stack that runs the host frame
// (the main thread's, or the fiber of the guest thread that ran when the
// VBlank came), sampled every frame, with a ring of a sample every 128th
// frame, published as JSON to the debug server and the crash trace.
#include <cstdint>

extern "C" {

struct StackSample {
    uint32_t f;   // frame
    uint32_t kb;  // kilobytes in use
};

enum { STACK_PROFILE_RING = 512, STACK_PROFILE_STRIDE = 128, STACK_PROFILE_JSON_CAP = 0x6000 };

extern int g_stack_prof_seq;
extern uint32_t g_stack_frame_now;
extern int g_stack_used_now_kb;
extern int g_stack_used_max_kb;
extern StackSample g_stack_prof[STACK_PROFILE_RING];

// Bytes of the current stack in use (its base minus a local's address).
uint64_t host_stack_used(void);
void stack_profile_sample(void);
// At most cap bytes, always terminated; returns the text's length. Samples
// stop while fewer than 48 bytes of room remain, so "]}" always fits; a
// buffer too small for the header and "]}" gets nothing, and the length
// the empty profile needs.
int stack_profile_json(char* out, int cap);
// Empty profile (tests).
void stack_profile_reset(void);
}
