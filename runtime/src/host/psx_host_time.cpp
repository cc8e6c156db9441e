// Host clock and pacing on top of the SDL performance counter and
// clock_nanosleep.
#include "psx_host_time.h"

#include <cfenv>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define PSX_HAVE_MXCSR 1
#endif

#include "host_platform.h"
#include "host_sdl.h"
#include "host_vblank.h"

namespace {

std::once_flag s_time_once;
uint64_t s_qpc_freq = 0;  // 0: no counter, use the system clock

void time_initialize() { s_qpc_freq = host_sdl_performance_frequency(); }

#ifdef PSX_HAVE_MXCSR
constexpr unsigned kMxcsrControlMask = 0xFFC0;  // everything but the six exception flags
constexpr unsigned kMxcsrDefault = 0x1F80;      // all masked, nearest, no FTZ/DAZ
#endif

} // namespace

extern "C" uint64_t psx_host_mono_ms(void) {
    std::call_once(s_time_once, time_initialize);
    if (s_qpc_freq != 0) {
        // 128-bit product: a nanosecond counter times 1000 would pass 64 bits
        // after some 213 days of uptime.
        const unsigned __int128 c = host_sdl_performance_counter();
        return static_cast<uint64_t>(c * 1000u / s_qpc_freq);
    }
    return host_clock_ns() / 1000000u;
}

// clock_nanosleep on CLOCK_MONOTONIC is already a high-resolution timer that
// needs no handle, so there is no per-fiber timer state to keep.
extern "C" void psx_host_sleep_micros(unsigned usec) {
    if (usec == 0) return;
    host_sleep_ns(uint64_t{usec} * 1000u);
}

extern "C" void psx_host_sleep_ms(unsigned ms) {
    if (ms == 0) return;
    if (ms > 1000000u) ms = 1000000u;
    psx_host_sleep_micros(ms * 1000u);
}

extern "C" unsigned psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency,
                                                uint64_t max_ticks) {
    if (frequency == 0 || max_ticks == 0 || now >= deadline) return 0;
    uint64_t remaining = deadline - now;
    if (remaining > max_ticks) remaining = max_ticks;
    if (remaining > frequency) remaining = frequency;
    const auto us = static_cast<uint64_t>(static_cast<double>(remaining) * 1000000.0 / static_cast<double>(frequency));
    return us > 300 ? static_cast<unsigned>(us - 200) : 0u;
}

// The coarse part is one sleep to an absolute time on CLOCK_MONOTONIC,
// 200 us before the deadline: a wake-up that comes late or a thread
// preempted between reading the clock and sleeping does not push the
// wake-up later, and an interrupted sleep resumes toward the same time.
extern "C" uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
    if (deadline == 0 || frequency == 0 || max_ticks == 0) return 0;
    const uint64_t start = host_sdl_performance_counter();
    const uint64_t start_ns = host_clock_ns();
    if (start >= deadline) return 0;
    if (deadline - start > max_ticks) deadline = start + max_ticks;
    const auto span_ns =
        static_cast<uint64_t>(static_cast<unsigned __int128>(deadline - start) * 1000000000u / frequency);
    const uint64_t wake_ns = span_ns > 200000u ? start_ns + span_ns - 200000u : start_ns;
    uint64_t now = start;
    while (now < deadline) {
        if (psx_host_deadline_sleep_us(now, deadline, frequency, max_ticks) != 0) host_sleep_until_ns(wake_ns);
        now = host_sdl_performance_counter();
    }
    return now - start;
}

// The display timing comes from the host_vblank probe (DRM, else
// GLX_OML_sync_control). The performance counter counts CLOCK_MONOTONIC
// nanoseconds, so its ticks and the nanosecond form are the same numbers.
extern "C" int psx_host_vblank_info(uint64_t *qpc_vblank, uint64_t *qpc_period) {
    return host_vblank_query(qpc_vblank, qpc_period);
}

extern "C" int psx_host_vblank(uint64_t *last_vblank_ns, uint64_t *period_ns) {
    return host_vblank_query(last_vblank_ns, period_ns);
}

extern "C" const char *psx_host_vblank_source(void) {
    (void)host_vblank_query(nullptr, nullptr);
    return host_vblank_source();
}

extern "C" int psx_host_fp_environment_is_default(void) {
    if (std::fegetround() != FE_TONEAREST) return 0;
#ifdef PSX_HAVE_MXCSR
    if ((_mm_getcsr() & kMxcsrControlMask) != kMxcsrDefault) return 0;
#endif
    return 1;
}

extern "C" int psx_host_fp_environment_set_default(void) {
    if (std::fesetenv(FE_DFL_ENV) != 0) return 0;
#ifdef PSX_HAVE_MXCSR
    _mm_setcsr((_mm_getcsr() & 0xFFFF003Fu) | kMxcsrDefault);
#endif
    return psx_host_fp_environment_is_default();
}

extern "C" int psx_host_fp_environment_contract(void) { return psx_host_fp_environment_is_default() ? 2 : 0; }

extern "C" int psx_build_idle_wait_configure(void) { return -1; }
