/*
 * Records how long start-up steps take by tying each measurement to the lifetime of a scope
 * object. A scope draws an id from the ring when built, makes itself the thread's current parent,
 * and on destruction restores the previous parent and files its finished event. The ring keeps
 * those events under one mutex, overwriting the oldest, and snapshot copies them out. Scopes still
 * open do not show in a snapshot. Scopes on a thread must close in the reverse order of opening,
 * or the parent links go wrong.
 */
#pragma once
// Launch timing: the last 256 finished timing scopes of slow start-up
// steps, on any thread, for the debug server to read out. Scopes nest per
// thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace TarnwheelV4 {

// The values index the name table in host_launch_timing_stage_name, so a new stage goes at the end
// and needs its name there.
enum HostLaunchStage : uint32_t {
    HOST_LAUNCH_PROVIDER_COMMIT = 0,
    HOST_LAUNCH_RUNTIME_COMMIT = 1,
    HOST_LAUNCH_COMMIT = 2,
    HOST_LAUNCH_DISC_HASH = 3,
    HOST_LAUNCH_PREPARE_RESOURCES = 4,
    HOST_LAUNCH_MEDIA_PROVIDER = 5,
    HOST_LAUNCH_RESOLVE = 6,
    HOST_LAUNCH_OVERLAY_VERIFY = 7,
    HOST_LAUNCH_DERIVED_DISC = 8,
    HOST_LAUNCH_SAVE_STATE = 9,
    HOST_LAUNCH_BUILD_DISC_INDEX = 10,
    HOST_LAUNCH_OVERLAY_WORKER = 11,
    HOST_LAUNCH_OVERLAY_JOIN = 12,
    HOST_LAUNCH_PLUGIN_ACTIVATION = 13,
    HOST_LAUNCH_PLUGIN_CALLBACK = 14,
    HOST_LAUNCH_PROVIDER_NETPLAY_COMMIT = 15,
};

struct HostLaunchTimingEvent {
    uint64_t seq;
    uint64_t scope_id;
    uint64_t parent_id;
    uint64_t start_us;
    uint64_t duration_us;
    uint32_t stage;
    uint32_t ok;
    uint32_t labels_truncated;
    char package_id[64];
    char feature_id[64];
};

// The steady clock does not jump when the system time is set, but its zero point is arbitrary: use
// these values for differences and order, not as dates.
inline uint64_t host_launch_now_us()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

class HostLaunchTimingRing {
public:
    static constexpr size_t kCapacity = 256;

    // Ids start at 1, which leaves 0 free to mean "no parent".
    uint64_t begin()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ++started_;
    }
    void finish(HostLaunchTimingEvent event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // seq counts finishes, not starts, so a nested scope gets a lower seq than the one around
        // it. Event 257 lands in slot 0, over event 1.
        event.seq = ++completed_;
        events_[(event.seq - 1) % kCapacity] = event;
    }
    // The most recent events, oldest first; returns how many were copied.
    size_t snapshot(HostLaunchTimingEvent* out, size_t capacity, uint64_t* total, uint64_t* overwritten)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (total) *total = completed_;
        if (overwritten) *overwritten = completed_ > kCapacity ? completed_ - kCapacity : 0;
        if (!out) return 0;
        size_t n = capacity < kCapacity ? capacity : kCapacity;
        if (uint64_t(n) > completed_) n = size_t(completed_);
        // With 300 events finished and room for 10, first is 291 and the copy starts at slot 34;
        // total is 300 and overwritten 44. The clamp above keeps this subtraction from wrapping
        // when few events exist.
        const uint64_t first = completed_ - n + 1;
        for (size_t i = 0; i < n; ++i) out[i] = events_[(first + i - 1) % kCapacity];
        return n;
    }

private:
    std::mutex mutex_;
    HostLaunchTimingEvent events_[kCapacity] = {};
    uint64_t started_ = 0;
    uint64_t completed_ = 0;
};

HostLaunchTimingRing& host_launch_timing_ring();

struct HostLaunchTimingParent {
    HostLaunchTimingRing* ring = nullptr;
    uint64_t scope_id = 0;
};

// Being per thread, the parent does not pass to a worker: the first scope opened there has parent
// 0.
inline HostLaunchTimingParent& host_launch_timing_current_parent()
{
    thread_local HostLaunchTimingParent parent;
    return parent;
}

class HostLaunchTimingScope {
public:
    HostLaunchTimingScope(uint32_t stage, const char* package_id = nullptr, const char* feature_id = nullptr,
                          HostLaunchTimingRing& ring = host_launch_timing_ring())
        : ring_(ring), saved_(host_launch_timing_current_parent())
    {
        // Zeroing gives ok its failed state, which stands unless success() is called, so an early
        // return is recorded as not ok. It also supplies the terminators copy_label relies on.
        std::memset(&event_, 0, sizeof event_);
        event_.scope_id = ring_.begin();
        // Ids are unique only within one ring, so a parent from another ring is recorded as 0.
        event_.parent_id = saved_.ring == &ring_ ? saved_.scope_id : 0;
        event_.stage = stage;
        copy_label(event_.package_id, package_id);
        copy_label(event_.feature_id, feature_id);
        event_.start_us = host_launch_now_us();
        host_launch_timing_current_parent() = {&ring_, event_.scope_id};
    }
    ~HostLaunchTimingScope()
    {
        // Taken before finish, so waiting for the ring's mutex does not count towards the
        // duration.
        event_.duration_us = host_launch_now_us() - event_.start_us;
        host_launch_timing_current_parent() = saved_;
        ring_.finish(event_);
    }
    HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
    HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;

    void success() { event_.ok = 1; }

private:
    void copy_label(char (&dst)[64], const char* src)
    {
        if (!src) return;
        const size_t n = std::strlen(src);
        // At most 63 bytes are copied, so the last byte stays zero. A 64-byte label loses one byte
        // and sets the flag, which both labels share.
        std::memcpy(dst, src, n < 63 ? n : 63);
        if (n > 63) event_.labels_truncated = 1;
    }

    HostLaunchTimingRing& ring_;
    HostLaunchTimingEvent event_;
    HostLaunchTimingParent saved_;
};

}  // namespace TarnwheelV4

extern "C" {
// The process ring read out by other units.
size_t host_launch_timing_snapshot(TarnwheelV4::HostLaunchTimingEvent* out, size_t capacity, uint64_t* total,
                                   uint64_t* overwritten);
// The report name of a stage, "unknown" above the last.
const char* host_launch_timing_stage_name(uint32_t stage);
}
