// Host PC sampler.
//
// The sampler thread sleeps to absolute 1 ms deadlines (clock_nanosleep
// with TIMER_ABSTIME, so the cadence does not drift with the time each
// tick takes) and sends SIGPROF to the main thread with pthread_kill. The
// handler runs on the main thread, interrupted wherever it was: it reads
// the instruction pointer from its ucontext and writes one slot of a
// static ring. It calls nothing that could take a lock, allocate or log,
// so it cannot deadlock with what it interrupted; SA_RESTART lets the
// interrupted system calls carry on (the host's sleeps loop on EINTR).
//
// The ring's writer is the handler, its readers any thread: each slot is
// relaxed atomics inside a sequence count: the writer claims a sample
// number (s_claim) before it writes the slot and publishes it (s_seq)
// after; a reader copies the slot and keeps the copy only when no newer
// sample had claimed the slot by the end of the copy.
//
// The stop sets the stopped flag and joins the thread: a signal still in
// flight finds the flag in the handler and records nothing, so once the
// stop returns s_seq no longer moves.
#include "diagnostics/host_sampler.h"

#include "diagnostics/freeze_main_stack.h"
#include "diagnostics/signal_context.h"

#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/resident_pages.h"

namespace {

constexpr uint64_t kRing = HOST_SAMPLER_RING;
constexpr int kSignal = SIGPROF;
constexpr long kPeriodNs = 1000000;

struct Slot {
    std::atomic<uint64_t> rva;
    std::atomic<uint32_t> frame, in_pass, guest_pc, flags;
};

Slot s_ring[kRing];
std::atomic<uint64_t> s_seq{0};
std::atomic<uint64_t> s_claim{0};
uintptr_t s_image_base;
pthread_t s_target;
pthread_t s_thread;
std::atomic<int> s_stopped{0};
std::atomic<int> s_supported{0};
std::atomic<HostSamplerProbe> s_probe{nullptr};

struct Resident {
    Resident() { diag_resident_pages(s_ring, sizeof s_ring); }
} s_resident;

int first_object(struct dl_phdr_info* info, size_t, void* out)
{
    *static_cast<uintptr_t*>(out) = (uintptr_t)info->dlpi_addr;
    return 1;  // the first object is the executable
}

void on_signal(int, siginfo_t*, void* context)
{
    if (s_stopped.load(std::memory_order_acquire))
        return;
    const int saved = errno;
    host_sampler_record(diag_signal_context_pc(context));
    errno = saved;
}

void add_ns(timespec& t, long ns)
{
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
}

bool later(const timespec& a, const timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

void* sampler_main(void*)
{
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!s_stopped.load(std::memory_order_acquire)) {
        add_ns(next, kPeriodNs);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        if (s_stopped.load(std::memory_order_acquire))
            break;
        pthread_kill(s_target, kSignal);
        // Fell behind by more than a few ticks (the machine was busy):
        // start again from now instead of firing a burst.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec late = next;
        add_ns(late, 4 * kPeriodNs);
        if (later(now, late))
            next = now;
    }
    return nullptr;
}

}  // namespace

extern "C" {

void host_sampler_set_probe(HostSamplerProbe probe) { s_probe.store(probe, std::memory_order_release); }

void host_sampler_record(uint64_t pc)
{
    const uint64_t n = s_seq.load(std::memory_order_relaxed);
    Slot& s = s_ring[n & (kRing - 1)];
    s_claim.store(n + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    uint32_t in_pass = 0, flags = 0;
    if (const HostSamplerProbe probe = s_probe.load(std::memory_order_acquire))
        probe(&in_pass, &flags);
    s.rva.store(pc >= s_image_base ? pc - s_image_base : 0, std::memory_order_relaxed);
    s.frame.store((uint32_t)s_frame_count, std::memory_order_relaxed);
    s.in_pass.store(in_pass ? 1 : 0, std::memory_order_relaxed);
    s.guest_pc.store(g_psx_last_fn_entry, std::memory_order_relaxed);
    s.flags.store(flags ? 1 : 0, std::memory_order_relaxed);
    s_seq.store(n + 1, std::memory_order_release);
}

void host_sampler_start(void)
{
    if (s_supported.load())
        return;
    uintptr_t base = 0;
    dl_iterate_phdr(first_object, &base);
    s_image_base = base;
    s_target = pthread_self();
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    // A freeze capture waits for this handler to return, or it would unwind
    // the handler instead of the code it interrupted.
    sigaddset(&sa.sa_mask, freeze_main_stack_signal());
    if (sigaction(kSignal, &sa, nullptr) != 0)
        return;
    s_stopped.store(0);
    if (pthread_create(&s_thread, nullptr, sampler_main, nullptr) != 0)
        return;
    // As near real time as the system lets us; refused is fine.
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(s_thread, SCHED_FIFO, &sp);
    s_supported.store(1);
    std::atexit(host_sampler_stop);
}

void host_sampler_stop(void)
{
    if (!s_supported.load() || s_stopped.exchange(1))
        return;
    if (!pthread_equal(pthread_self(), s_thread))
        pthread_join(s_thread, nullptr);
    // A signal sent before the join may still be pending: ignoring it
    // discards it (an exec keeps pending signals, not the handler).
    signal(kSignal, SIG_IGN);
}

int host_sampler_supported(void) { return s_supported.load(); }

uint64_t host_sampler_seq(void) { return s_seq.load(std::memory_order_acquire); }

uint64_t host_sampler_image_base(void) { return s_image_base; }

int host_sampler_get(uint64_t seq, HostSample* out)
{
    const uint64_t total = s_seq.load(std::memory_order_acquire);
    if (!out || seq >= total || total - seq > kRing)
        return 0;
    const Slot& s = s_ring[seq & (kRing - 1)];
    HostSample v;
    v.rva = s.rva.load(std::memory_order_relaxed);
    v.frame = s.frame.load(std::memory_order_relaxed);
    v.in_pass = s.in_pass.load(std::memory_order_relaxed);
    v.guest_pc = s.guest_pc.load(std::memory_order_relaxed);
    v.flags = s.flags.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // The slot is taken again by sample seq + kRing, which claims it
    // before writing.
    if (s_claim.load(std::memory_order_relaxed) - seq > kRing)
        return 0;
    *out = v;
    return 1;
}
}
