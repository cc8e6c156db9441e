/*
 * Hands one screenshot name from a requesting thread to the presenter and the result back, through
 * file-level variables under one mutex. A request stores the name, raises the pending flag and
 * returns a ticket; taking the name lowers the flag, and reporting the result wakes the waiters. A
 * new request overwrites a name not yet taken.
 */
#include "host/present_shot.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "host/host_new_file.h"

namespace {

std::mutex s_mu;
std::condition_variable s_cv;
char s_folder[512] = "screenshots";
char s_path[512];
int s_pending, s_last_ok;
int s_available = 1;
uint64_t s_requested, s_done;

void copy_text(char* out, size_t n, const char* in)
{
    if (!out || n == 0)
        return;
    std::strncpy(out, in, n - 1);
    // strncpy writes no terminator when it has to cut the text.
    out[n - 1] = 0;
}

}  // namespace

extern "C" {

void present_shot_set_folder(const char* dir)
{
    std::lock_guard<std::mutex> lk(s_mu);
    copy_text(s_folder, sizeof s_folder, dir && dir[0] ? dir : "screenshots");
}

void present_shot_folder(char* out, size_t n)
{
    std::lock_guard<std::mutex> lk(s_mu);
    copy_text(out, n, s_folder);
}

void present_shot_set_available(int on)
{
    std::lock_guard<std::mutex> lk(s_mu);
    s_available = on != 0;
    if (!s_available)
        s_pending = 0;
}

uint64_t present_shot_request(const char* name)
{
    // Refused before it is queued: the presenter would only fail later.
    std::string why;
    // The length test keeps copy_text from cutting the name, which would then mean another file.
    if (!name || !name[0] || std::strlen(name) >= sizeof s_path || !host_new_file_name_ok(name, why))
        return 0;
    std::lock_guard<std::mutex> lk(s_mu);
    if (!s_available)
        return 0;
    copy_text(s_path, sizeof s_path, name);
    s_pending = 1;
    return ++s_requested;
}

int present_shot_pending(void)
{
    std::lock_guard<std::mutex> lk(s_mu);
    return s_pending;
}

int present_shot_take(char* out, size_t n)
{
    std::lock_guard<std::mutex> lk(s_mu);
    if (!s_pending)
        return 0;
    copy_text(out, n, s_path);
    s_pending = 0;
    return 1;
}

void present_shot_done(int ok)
{
    {
        std::lock_guard<std::mutex> lk(s_mu);
        s_last_ok = ok ? 1 : 0;
        // Jumps to the newest ticket, so a replaced request is released too: with 4 and 5 queued
        // before the take, one answer ends both waits.
        s_done = s_requested;
    }
    s_cv.notify_all();
}

int present_shot_wait(uint64_t ticket, unsigned timeout_ms, int* ok)
{
    std::unique_lock<std::mutex> lk(s_mu);
    // The condition is tested before sleeping, so an answer that came before the wait is not
    // missed.
    if (!s_cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return s_done >= ticket; }))
        return 0;
    if (ok)
        *ok = s_last_ok;
    return 1;
}

uint64_t present_shot_seq(void)
{
    std::lock_guard<std::mutex> lk(s_mu);
    return s_done;
}

int present_shot_ok(void)
{
    std::lock_guard<std::mutex> lk(s_mu);
    return s_last_ok;
}

}  // extern "C"
