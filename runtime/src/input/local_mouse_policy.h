#pragma once
// When a mod's mouse policy captures the host mouse (a left click in the
// window), when it lets go, whether its hold control is active, and which
// timed events the mod sees. Host operations come through a backend, so
// the policy runs without SDL. Times are nanoseconds of one host clock.
#include <cstdint>

#include "mod_local_input_policy.h"

namespace psx {

enum class MouseControl : uint32_t { None = 0, Left = 1, Middle = 2, Right = 3, X1 = 4, X2 = 5, Escape = 6, LeftAlt = 7 };

struct LocalMouseBackend {
    void* context;
    bool (*capture)(void* context, bool on);  // relative mode; true when done
    void (*suppress)(void* context, MouseControl control);
    void (*notice)(void* context, const char* text);
};

struct LocalMouseHost {
    uint32_t buttons = 0xffff;  // player 1's pad word, active low
    bool live = false;
    bool focused = false;
    bool connected = false;
    bool analog = false;
    bool native_right = false;  // the pad's own right stick is off centre
    bool start = false;
    bool hold_conflict = false;  // the hold control is bound to a game button
};

class LocalMousePolicy {
public:
    static constexpr uint64_t kWindowNs = 250000000ull;

    explicit LocalMousePolicy(LocalMouseBackend backend);

    bool install(const TarnModMousePolicy* policy);
    bool installed() const { return policy_.event != nullptr; }
    void reset();
    void clear();
    void suspend();
    bool persistent_capture(bool on);
    bool capture_across_transitions(bool on);

    void update(uint64_t now_ns, LocalMouseHost host);
    bool control(uint64_t t, uint64_t now, MouseControl control, bool down, bool repeat);
    void sync_left(uint64_t now, bool physically_down);
    void motion(uint64_t t, uint64_t now, double dx, double dy);
    bool wheel(uint64_t t, uint64_t now, double dx, double dy);
    void sample(uint64_t now, uint8_t& rx, uint8_t& ry);

    bool allowed() const;
    bool capture_allowed() const;
    MouseControl hold_control() const;
    bool valid_time(uint64_t t, uint64_t now);
    bool captured() const { return captured_; }
    bool suspended() const { return suspended_; }

private:
    void dispatch(uint32_t type, uint64_t t, double dx, double dy);
    bool keeps_suspended() const { return transitions_ && persistent_ && capture_allowed(); }
    bool within_window(uint64_t t, uint64_t now) const { return t <= now && now - t <= kWindowNs; }

    LocalMouseBackend backend_;
    TarnModMousePolicy policy_{};
    LocalMouseHost host_{};
    uint64_t clock_ = 0, event_clock_ = 0, release_clock_ = 0;
    bool clock_valid_ = false, event_valid_ = false, captured_ = false, hold_down_ = false, hold_blocked_ = false,
         activation_down_ = false, activation_owned_ = false, hold_active_ = false, conflict_noticed_ = false,
         capture_failure_noticed_ = false, persistent_ = false, transitions_ = false, suspended_ = false;
};

}  // namespace psx
