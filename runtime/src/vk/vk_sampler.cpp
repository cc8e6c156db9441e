// Sampler-mode switches and the dump request.
//
// The dump folder is taken only when it is an existing directory and its
// name is short enough that every file name made in it fits; the files are
// named by the renderer alone ("ut%02d.csv", "ut%02d_%03d.ppm"), so nothing
// is written outside it, and a request never asks for more than 480 frames.
#include "vk/vk_sampler.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vk/vk_present_thread.h"

namespace vkr {

namespace {

// Turns environment text into the sampler's settings and passes dump requests from the live key to
// the sampler's presents. The first call of each reader parses its variables and prints what it
// found; -1 in its env field marks that this has not happened yet, and later calls return the
// stored answer. The plain getters only return what is stored, so before ut_read_env they give the
// defaults set here. A request travels through one atomic count.
int s_ut_env = -1, s_ut_ok, s_ut_div = 1, s_ut_dwm = 1;
double s_ut_cap_hz, s_ut_lead_ms = 2.5;

int s_ut_dump_env = -1;
char s_ut_dump_dir[512];
std::atomic<int> s_ut_dump_req{0};

// Unset, empty and exactly "0" are off; other text is on, even "00" or "off".
int on(const char* v) { return v && *v && std::strcmp(v, "0") != 0; }

void ut_dump_read_env(void)
{
    if (s_ut_dump_env != -1)
        return;
    const char* v = std::getenv("PSX_X_VK_UT_DUMP");
    // Stored before the checks, so a refused folder also counts as read and is not tried again.
    s_ut_dump_env = 0;
    struct stat st{};
    if (on(v) && std::strlen(v) < 480 && stat(v, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::snprintf(s_ut_dump_dir, sizeof s_ut_dump_dir, "%s", v);
        s_ut_dump_env = 1;
    } else if (on(v)) {
        std::fprintf(stderr, "[ut-dump] PSX_X_VK_UT_DUMP: %.480s is not a directory (or its name is 480 characters "
                             "or longer); no dumps\n", v);
    }
    std::fprintf(stderr, "[ut-dump] PSX_X_VK_UT_DUMP %s%s%s (diag; live key PSX_X_VK_UT_DUMP=<frames>)\n",
                 s_ut_dump_env ? "ON dir=" : "OFF", s_ut_dump_env ? s_ut_dump_dir : "", "");
    std::fflush(stderr);
}

}  // namespace

int ut_read_env(void)
{
    if (s_ut_env != -1)
        return s_ut_ok;
    const char* v = std::getenv("PSX_X_VK_UNLOCKED_THREAD");
    s_ut_env = on(v);
    if ((v = std::getenv("PSX_X_VK_UNLOCKED_THREAD_DIV")) && *v) {
        // atoi gives 0 for text that is no number, so "abc" becomes 1, and "12" becomes 8.
        const int d = std::atoi(v);
        s_ut_div = d < 1 ? 1 : d > 8 ? 8 : d;
    }
    if ((v = std::getenv("PSX_X_VK_UNLOCKED_THREAD_HZ")) && *v) {
        const double hz = std::atof(v);
        // Out of range means no cap, not the nearest limit: 20 and 2000 both give 0.
        s_ut_cap_hz = hz < 30 || hz > 1000 ? 0 : hz;
    }
    if ((v = std::getenv("PSX_X_VK_UNLOCKED_THREAD_DWM")) && v[0] == '0')
        s_ut_dwm = 0;
    if ((v = std::getenv("PSX_X_VK_UNLOCKED_THREAD_LEAD_MS")) && *v) {
        const double l = std::atof(v);
        s_ut_lead_ms = l < 0.5 ? 0.5 : l > 8 ? 8 : l;
    }
    // Must come before dp_env_on is asked in the next line.
    dp_read_env();
    s_ut_ok = s_ut_env && on(std::getenv("PSX_X_VK_FENCE_PACE")) && dp_env_on();
    if (!s_ut_env) {
        std::fprintf(stderr, "[x] PSX_X_VK_UNLOCKED_THREAD=OFF\n");
    } else if (s_ut_ok) {
        std::fprintf(stderr,
                     "[x] PSX_X_VK_UNLOCKED_THREAD=ON (sampler thread; grid %s, div %d, cap %.1f Hz, lead %.1f ms; "
                     "swapchain +3 images)\n",
                     s_ut_cap_hz > 0 ? "free-running cap" : s_ut_dwm ? "compositor vblank" : "refresh timer", s_ut_div,
                     s_ut_cap_hz, s_ut_lead_ms);
    } else {
        std::fprintf(stderr,
                     "[x] PSX_X_VK_UNLOCKED_THREAD=OFF (needs PSX_X_VK_PRESENT_THREAD=1 and PSX_X_VK_FENCE_PACE=1)\n");
    }
    std::fflush(stderr);
    return s_ut_ok;
}

int ut_div(void) { return s_ut_div; }
double ut_cap_hz(void) { return s_ut_cap_hz; }
double ut_lead_ms(void) { return s_ut_lead_ms; }
int ut_dwm(void) { return s_ut_dwm; }
// Leaves s_ut_env alone, so ut_read_env then answers 0 without parsing again. Call it after the
// first ut_read_env, which would otherwise set s_ut_ok anew.
void ut_disable(void) { s_ut_ok = 0; }

int ut_dump_on(void)
{
    ut_dump_read_env();
    return s_ut_dump_env;
}
const char* ut_dump_dir(void) { return s_ut_dump_dir; }
// Reading and clearing are one step, so a request made meanwhile is not lost between them.
int ut_dump_take(void) { return s_ut_dump_req.exchange(0); }

}  // namespace vkr

extern "C" int vk_renderer_ut_active(void) { return vkr::ut_read_env(); }

extern "C" int vk_renderer_ut_dump_request(int n, char* msg, int cap)
{
    vkr::ut_dump_read_env();
    if (!vkr::s_ut_dump_env) {
        if (msg && cap > 0)
            std::snprintf(msg, (size_t)cap, "PSX_X_VK_UT_DUMP not set (no directory)");
        return 0;
    }
    if (n < 0)
        return -1;
    if (n > 480)
        n = 480;
    // Replaces a request not yet taken instead of adding to it: 100 followed by 20 leaves 20, and
    // 0 cancels.
    vkr::s_ut_dump_req.exchange(n);
    if (msg && cap > 0)
        std::snprintf(msg, (size_t)cap, "capturing the next %d sampler presents to %s", n, vkr::s_ut_dump_dir);
    return 0;
}

extern "C" int vk_renderer_ut_dump_pending(void) { return vkr::s_ut_dump_req.load(); }
