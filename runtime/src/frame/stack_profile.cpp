// Guest-stack profile: one subtraction a frame and, every 128th frame, two
// stores into the ring.
#include "frame/stack_profile.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "host_platform.h"

extern "C" {
// Counts every sample stored since the last reset, not just those the ring still holds; modulo the
// ring size it gives the next slot to write.
int g_stack_prof_seq;
uint32_t g_stack_frame_now;
int g_stack_used_now_kb;
int g_stack_used_max_kb;
StackSample g_stack_prof[STACK_PROFILE_RING];
}

extern "C" {

// Relies on a stack that grows downward, and gives 0 when the known top is not above the current
// frame.
uint64_t host_stack_used(void)
{
    const uintptr_t top = host_stack_top();
    const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    return top > here ? (uint64_t)(top - here) : 0;
}

void stack_profile_sample(void)
{
    const uint32_t frame = (uint32_t)s_frame_count;
    // The shift rounds down to whole kilobytes, so 2047 bytes count as 1.
    const uint32_t kb = (uint32_t)(host_stack_used() >> 10);
    g_stack_frame_now = frame;
    g_stack_used_now_kb = (int)kb;
    if ((int)kb > g_stack_used_max_kb)
        g_stack_used_max_kb = (int)kb;
    if (frame % STACK_PROFILE_STRIDE == 0) {
        g_stack_prof[g_stack_prof_seq % STACK_PROFILE_RING] = StackSample{frame, kb};
        ++g_stack_prof_seq;
    }
}

int stack_profile_json(char* out, int cap)
{
    if (!out || cap <= 0)
        return 0;
    out[0] = 0;
    const int seq = g_stack_prof_seq;
    // Below a full ring, only the slots written so far are listed.
    const int n = seq < STACK_PROFILE_RING ? seq : STACK_PROFILE_RING;
    char header[160];
    const int hl = std::snprintf(header, sizeof header,
                                 "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                                 g_stack_frame_now, (unsigned)g_stack_used_now_kb, (unsigned)g_stack_used_max_kb,
                                 (unsigned)STACK_PROFILE_STRIDE, (unsigned)n);
    // Too small for the header and its closing: nothing, never a document
    // cut short.
    if (hl + 2 >= cap)
        return hl + 2;
    std::memcpy(out, header, (size_t)hl);
    int pos = hl;
    // The longest sample takes 33 bytes, so 48 bytes of room leave enough for the closing and its
    // terminator.
    for (int i = 0; i < n && cap - pos >= 48; ++i) {
        // Oldest first: with seq 600 and 512 samples, the first index is 88, the slot the next
        // store would overwrite.
        const StackSample& s = g_stack_prof[(i + seq - n) % STACK_PROFILE_RING];
        pos += std::snprintf(out + pos, (size_t)(cap - pos), "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.f, s.kb);
    }
    // Three bytes, as the terminator is copied too.
    std::memcpy(out + pos, "]}", 3);
    return pos + 2;
}

void stack_profile_reset(void)
{
    g_stack_prof_seq = 0;
    g_stack_frame_now = 0;
    g_stack_used_now_kb = 0;
    g_stack_used_max_kb = 0;
    for (StackSample& s : g_stack_prof)
        s = StackSample{};
}
}
