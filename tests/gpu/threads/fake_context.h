// A stand-in graphics context that is current on at most one thread: making
// it current while another thread has it, or releasing it from a thread
// that does not, counts a fault, as a real context would fail.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

struct FakeContext {
    std::atomic<std::thread::id> owner{};
    std::atomic<int> faults{0};
    std::atomic<int> makes{0};
    std::atomic<int> releases{0};

    void make_current() {
        std::thread::id none{};
        if (!owner.compare_exchange_strong(none, std::this_thread::get_id()))
            faults++;
        makes++;
    }
    void release() {
        std::thread::id me = std::this_thread::get_id();
        if (!owner.compare_exchange_strong(me, std::thread::id{}))
            faults++;
        releases++;
    }
    bool held_here() const { return owner.load() == std::this_thread::get_id(); }
};

// Polls until pred holds or the time runs out; returns whether it held.
template <class Pred>
bool wait_for_true(Pred pred, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A gate a callback blocks on until the test opens it.
struct Gate {
    std::atomic<int> open{0};
    std::atomic<int> waiting{0};
    void pass() {
        waiting++;
        while (!open.load())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
};
