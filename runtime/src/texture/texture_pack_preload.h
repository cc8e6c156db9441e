#pragma once
// The preload pool and its byte budget, shared by the texture-pack
// preloads. `run` spreads n independent tasks over at most max_threads
// threads (the caller is one of them, never more threads than tasks or
// hardware threads) and returns how many tasks threw. `Budget` is a
// lock-free cap: a task reserves its decoded size before it allocates, so
// all threads together never pass the cap, and a request that does not fit
// fails at once. The pool's own threads run below normal priority
// (`lower_thread_priority`) so a preload never starves the game; the caller
// keeps its own. `decode_reserved` decodes one image file under a budget.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "texture/texture_image_decode.h"

namespace psx_texpreload {

// Below-normal priority for the calling thread alone: on Linux a thread
// id names one thread to setpriority, the process id would name all.
inline void lower_thread_priority()
{
    const long tid = syscall(SYS_gettid);
    if (tid > 0) {
        const int now = getpriority(PRIO_PROCESS, (id_t)tid);
        (void)setpriority(PRIO_PROCESS, (id_t)tid, now < 10 ? 10 : now);
    }
}

class Budget {
public:
    explicit Budget(size_t cap) : cap_(cap) {}
    bool reserve(size_t bytes)
    {
        uint64_t cur = used_.load();
        for (;;) {
            if (bytes > cap_ || cur > (uint64_t)(cap_ - bytes))
                return false;
            if (used_.compare_exchange_weak(cur, cur + bytes))
                return true;
        }
    }
    void release(size_t bytes) { used_.fetch_sub(bytes); }
    uint64_t used() const { return used_.load(); }

private:
    size_t cap_;
    std::atomic<uint64_t> used_{0};
};

// Gives its bytes back unless the task kept them.
struct Reservation {
    Budget& b;
    size_t n;
    bool keep = false;
    ~Reservation()
    {
        if (!keep)
            b.release(n);
    }
};

class Joiner {
public:
    explicit Joiner(std::vector<std::thread>& t) : threads_(t) {}
    ~Joiner()
    {
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
    }

private:
    std::vector<std::thread>& threads_;
};

// hw is the platform's thread count; a test may pass its own.
template <class Item>
size_t run(size_t n, uint32_t max_threads, Item&& item, unsigned hw = std::thread::hardware_concurrency())
{
    if (n == 0)
        return 0;
    if (hw == 0)
        hw = 1;
    const uint32_t wanted = max_threads ? max_threads : 1;
    const uint32_t threads = wanted < hw ? wanted : hw;
    std::atomic<size_t> next{0};
    std::atomic<size_t> errors{0};
    auto loop = [&]() {
        for (;;) {
            const size_t k = next.fetch_add(1);
            if (k >= n)
                return;
            try {
                item(k);
            } catch (...) {
                errors.fetch_add(1);
            }
        }
    };
    std::vector<std::thread> pool;
    {
        Joiner join(pool);
        try {
            pool.reserve(threads);
            for (uint32_t t = 1; t < threads && t < n; ++t)
                pool.emplace_back([&loop] {
                    lower_thread_priority();
                    loop();
                });
        } catch (...) {
            // Fewer threads than asked is not an error.
        }
        loop();
    }
    return errors.load();
}

enum class Decoded { Ok, Failed, OverBudget };

// One image file's bytes under the budget: probed against the per-image
// limit before a pixel is allocated, its pixels reserved, decoded and held
// to the probe's size; store takes the picture, and only then is the
// reservation kept (a store that throws gives the bytes back).
template <class Store>
Decoded decode_reserved(const std::vector<uint8_t>& data, size_t per_image, Budget& budget, Store&& store)
{
    if (data.empty())
        return Decoded::Failed;
    TextureImageProbe probe;
    std::string why;
    if (!texture_image_probe(data.data(), data.size(), per_image, probe, why) ||
        (uint64_t)probe.width * probe.height > per_image / 4)
        return Decoded::Failed;
    const size_t bytes = (size_t)probe.width * probe.height * 4u;
    if (!budget.reserve(bytes))
        return Decoded::OverBudget;
    Reservation hold{budget, bytes};
    DecodedTextureImage img;
    if (!texture_image_decode(data.data(), data.size(), bytes, img, why) || img.width != probe.width ||
        img.height != probe.height || img.rgba.size() != bytes)
        return Decoded::Failed;
    store(std::move(img));
    hold.keep = true;
    return Decoded::Ok;
}

}  // namespace psx_texpreload
