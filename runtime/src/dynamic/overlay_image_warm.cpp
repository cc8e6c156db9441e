// Overlay image warm-up. A thread maps the files of libraries the run will
// probably load (the boot text's) some seconds after start-up, so the load
// on the emulation thread later finds the pages in memory. The mapping is
// a plain read-only one of the checked file: a library's code is never run
// off the loader's own path. The lazy load cancels an entry before it loads
// the library and releases the mapping afterwards.
#include "overlay_image_warm.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "overlay_internal.h"
#include "overlay_posix.h"

extern "C" {
long g_overlay_image_warm_loaded;
long g_overlay_image_warm_pending;
}

namespace ovl {
namespace {

constexpr int kWarmCap = 4096;
// No library of the cache comes near this; a bigger file is not pulled in.
constexpr uint64_t kMapCap = 256ull << 20;
enum { WARM_IDLE = 0, WARM_QUEUED = 1, WARM_LOADED = 2, WARM_CANCELLED = 3, WARM_FAILED = -1 };

struct WarmMap {
    void* addr;
    size_t len;
};

struct ImageWarm {
    std::atomic<int> state;
    std::atomic<WarmMap*> handle;
};

struct Job {
    int ci;
    uint32_t epoch;
    std::string path;
};

ImageWarm s_image_warm[kWarmCap];
bool s_image_warm_enabled = true;
std::atomic<uint64_t> s_image_warm_not_before_ms;
uint32_t s_image_warm_delay_ms = 5000;
bool s_capacity_warm_dropped;
// Entries dropped since a job was queued belong to another index.
std::atomic<uint32_t> s_epoch{1};

// Tests: called on the thread between a job's handle and its state.
std::atomic<void (*)(int)> s_settle_hook{nullptr};

std::mutex s_threads_lock;
std::condition_variable s_threads_cv;
int s_threads_running;

uint64_t tick_ms()
{
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void unmap(WarmMap* m)
{
    if (!m)
        return;
    munmap(m->addr, m->len);
    delete m;
}

WarmMap* map_file(const char* path)
{
    char why[256];
    const int fd = psx_overlay_posix_library_check_open(path, why, sizeof why);
    if (fd < 0)
        return nullptr;
    struct stat st;
    WarmMap* m = nullptr;
    if (fstat(fd, &st) == 0 && st.st_size > 0 && (uint64_t)st.st_size <= kMapCap) {
        void* a = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (a != MAP_FAILED)
            m = new WarmMap{a, (size_t)st.st_size};
    }
    close(fd);
    return m;
}

bool batch_waiting(const std::vector<Job>& jobs)
{
    for (const Job& j : jobs)
        if (s_image_warm[j.ci].state.load() == WARM_QUEUED && j.epoch == s_epoch.load())
            return true;
    return false;
}

void warm_main(std::vector<Job> jobs)
{
    pthread_setname_np(pthread_self(), "overlay-image-warm");
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
    // Until the not-before time; a batch whose every job was cancelled
    // meanwhile need not wait.
    while (tick_ms() < s_image_warm_not_before_ms.load() && batch_waiting(jobs))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const Job& j : jobs) {
        ImageWarm& w = s_image_warm[j.ci];
        if (w.state.load() == WARM_QUEUED && j.epoch == s_epoch.load()) {
            WarmMap* m = map_file(j.path.c_str());
            const bool mapped = m != nullptr;
            // The handle goes in first, so a release that sees the state
            // loaded finds it; a slot still holding another's is left alone.
            WarmMap* none = nullptr;
            if (m && !w.handle.compare_exchange_strong(none, m)) {
                unmap(m);
                m = nullptr;
            }
            if (void (*hook)(int) = s_settle_hook.load())
                hook(j.ci);
            // A file that mapped but found the slot taken did not fail: the
            // entry stays free to be queued again.
            const int settled = m ? WARM_LOADED : mapped ? WARM_IDLE : WARM_FAILED;
            int queued = WARM_QUEUED;
            if (j.epoch == s_epoch.load() && w.state.compare_exchange_strong(queued, settled)) {
                if (m)
                    __atomic_add_fetch(&g_overlay_image_warm_loaded, 1, __ATOMIC_RELAXED);
            } else {
                // Cancelled while the file was being mapped, whether or not
                // it mapped: the image goes and the entry may be queued again.
                WarmMap* mine = m;
                if (m && w.handle.compare_exchange_strong(mine, nullptr))
                    unmap(m);
                int cancelled = WARM_CANCELLED;
                w.state.compare_exchange_strong(cancelled, WARM_IDLE);
            }
        }
        __atomic_sub_fetch(&g_overlay_image_warm_pending, 1, __ATOMIC_RELAXED);
    }
    std::lock_guard<std::mutex> lock(s_threads_lock);
    --s_threads_running;
    s_threads_cv.notify_all();
}

}  // namespace
}  // namespace ovl

using namespace ovl;

extern "C" {

void overlay_image_warm_init(void)
{
    const char* v = std::getenv("PSX_OVERLAY_IMAGE_WARM");
    s_image_warm_enabled = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    s_image_warm_not_before_ms.store(tick_ms() + s_image_warm_delay_ms);
}

void overlay_image_warm_set_delay_ms(uint32_t ms) { s_image_warm_delay_ms = ms; }

void overlay_image_warm_set_settle_hook(void (*fn)(int ci)) { s_settle_hook.store(fn); }

void overlay_image_warm_queue(const int* entries, int n)
{
    // Nothing once the candidate table was found full, or is full now: no
    // library more fits.
    if (!s_image_warm_enabled || s_capacity_warm_dropped || cand_count() >= kCandCap || !entries || n <= 0)
        return;
    std::vector<Job> jobs;
    const uint32_t epoch = s_epoch.load();
    for (int k = 0; k < n; ++k) {
        const int ci = entries[k];
        const char* path = cache_index_path(ci);
        if (!path || ci >= kWarmCap || cache_index_capacity_suppressed(ci))
            continue;
        int idle = WARM_IDLE;
        if (!s_image_warm[ci].state.compare_exchange_strong(idle, WARM_QUEUED))
            continue;
        jobs.push_back(Job{ci, epoch, path});
        __atomic_add_fetch(&g_overlay_image_warm_pending, 1, __ATOMIC_RELAXED);
    }
    if (jobs.empty())
        return;
    std::vector<int> queued;
    for (const Job& j : jobs)
        queued.push_back(j.ci);
    {
        std::lock_guard<std::mutex> lock(s_threads_lock);
        ++s_threads_running;
    }
    try {
        std::thread(warm_main, std::move(jobs)).detach();
    } catch (...) {
        // Loaded on demand without warm-up instead.
        for (int ci : queued) {
            int q = WARM_QUEUED;
            s_image_warm[ci].state.compare_exchange_strong(q, WARM_IDLE);
            __atomic_sub_fetch(&g_overlay_image_warm_pending, 1, __ATOMIC_RELAXED);
        }
        std::lock_guard<std::mutex> lock(s_threads_lock);
        --s_threads_running;
    }
}

void overlay_image_warm_seed_boot_text(void)
{
    std::vector<int> entries;
    for (int ci = 0; ci < cache_index_size(); ++ci) {
        const int fns = cache_index_functions(ci);
        if (cache_index_region(ci) == 0x10000 && fns >= 1 && fns <= 8 && !cache_index_capacity_suppressed(ci))
            entries.push_back(ci);
    }
    overlay_image_warm_queue(entries.data(), (int)entries.size());
}

void overlay_image_warm_cancel(int ci)
{
    if (ci < 0 || ci >= kWarmCap)
        return;
    int q = WARM_QUEUED;
    s_image_warm[ci].state.compare_exchange_strong(q, WARM_CANCELLED);
}

void overlay_image_warm_release(int ci)
{
    if (ci < 0 || ci >= kWarmCap)
        return;
    ImageWarm& w = s_image_warm[ci];
    int loaded = WARM_LOADED;
    if (w.state.load() == WARM_LOADED) {
        WarmMap* m = w.handle.exchange(nullptr);
        if (w.state.compare_exchange_strong(loaded, WARM_IDLE))
            unmap(m);
        else
            w.handle.store(m);
    }
}

void overlay_image_warm_drop(int ci)
{
    overlay_image_warm_cancel(ci);
    overlay_image_warm_release(ci);
}

void overlay_image_warm_drop_all(void)
{
    s_epoch.fetch_add(1);
    for (int ci = 0; ci < kWarmCap; ++ci) {
        overlay_image_warm_drop(ci);
        // A new index: what failed or was cancelled there says nothing now.
        int c = WARM_CANCELLED;
        s_image_warm[ci].state.compare_exchange_strong(c, WARM_IDLE);
        int f = WARM_FAILED;
        s_image_warm[ci].state.compare_exchange_strong(f, WARM_IDLE);
    }
    s_capacity_warm_dropped = false;
}

void overlay_image_warm_drop_all_once(void)
{
    if (s_capacity_warm_dropped)
        return;
    s_capacity_warm_dropped = true;
    for (int ci = 0; ci < kWarmCap; ++ci)
        overlay_image_warm_drop(ci);
}

int overlay_image_warm_state(int ci) { return ci >= 0 && ci < kWarmCap ? s_image_warm[ci].state.load() : 0; }

void overlay_image_warm_join(void)
{
    std::unique_lock<std::mutex> lock(s_threads_lock);
    s_threads_cv.wait(lock, [] { return s_threads_running == 0; });
}

}  // extern "C"
