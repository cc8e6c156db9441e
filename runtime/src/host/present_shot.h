#pragma once
// One pending screenshot request at a time, served by the presenting
// renderer after its next drawn frame. The file name comes from outside
// (a debugger, a mod), so it is created only inside the screenshot folder.
// Guarded by the request's own mutex; any thread may ask and wait.
#include <cstddef>
#include <cstdint>

extern "C" {
// The folder screenshot names are confined to ("screenshots" until set).
void present_shot_set_folder(const char* dir);
// Copies the folder into out (n bytes, terminated).
void present_shot_folder(char* out, size_t n);
// Whether a presenter serves requests (not headless, not Vulkan); off
// refuses every request and drops a pending one.
void present_shot_set_available(int on);
// Queues `name` (relative to the folder); returns the completion count the
// request's answer will bring, 0 when the name is empty, 512 bytes or
// longer, absolute, or has an empty, "." or ".." part.
uint64_t present_shot_request(const char* name);
int present_shot_pending(void);
// The pending name into out (at most n-1 characters), clearing the flag: 1;
// 0 when none is pending.
int present_shot_take(char* out, size_t n);
// The answer to the last taken request (1 written, 0 failed).
void present_shot_done(int ok);
// Waits up to timeout_ms for completion `ticket`; 1 with *ok set, 0 on
// timeout.
int present_shot_wait(uint64_t ticket, unsigned timeout_ms, int* ok);
// The completion count as it stands, and whether the last completed shot
// was written (1) or failed (0).
uint64_t present_shot_seq(void);
int present_shot_ok(void);
}
