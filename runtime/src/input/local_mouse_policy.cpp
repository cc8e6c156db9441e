// The local mouse policy's state machine.
//
// Not installed -> installed (idle) -> captured by a fresh left press that
// the policy allows and whose stamp is valid -> idle again on a release
// (unless capture is persistent), Escape, loss of eligibility, focus loss,
// a stall of more than 250 ms between updates, a stamp out of order or
// stale, or invalid input. With persistence and transitions a capture is
// suspended instead (relative mode kept, events stopped) while the pad may
// not act but capture is still allowed, and resumes with a fresh release
// clock. Every stamp is checked against three clocks: the last accepted
// event (no going back), the release clock (nothing from a previous
// capture) and now (nothing older than 250 ms, nothing from the future).
// Invalid data resets rather than reaching the mod.
#include "input/local_mouse_policy.h"

#include <cmath>

namespace psx {

namespace {

// Turns host mouse buttons, motion and wheel into timed events for one installed policy, and lets
// that policy override the right stick. update() stores the host state and clock that the other
// calls judge by, so it has to run first: the default host state is not live and allows no
// capture. Input then passes allowed() and valid_time() before dispatch() hands it on. reset()
// ends a capture and suspend() pauses one, and both move the release clock to the last update.
constexpr double kMotionLimit = 1e9, kWheelLimit = 1e6;

bool finite_within(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

}  // namespace

LocalMousePolicy::LocalMousePolicy(LocalMouseBackend backend) : backend_(backend) {}

void LocalMousePolicy::dispatch(uint32_t type, uint64_t t, double dx, double dy)
{
    if (!policy_.event)
        return;
    const TarnModMouseEvent e{32, type, t, dx, dy};
    policy_.event(&e);
}

bool LocalMousePolicy::install(const TarnModMousePolicy* p)
{
    // A second install is refused until clear() empties the slot. eligible and sample are later
    // called with no null check of their own, so they are required here.
    if (installed() || !p || p->struct_size != 32 || p->hold_control > PSX_MOD_MOUSE_HOLD_LEFT_ALT || !p->eligible ||
        !p->event || !p->sample)
        return false;
    policy_ = *p;
    reset();
    return true;
}

void LocalMousePolicy::reset()
{
    // The backend is told only when a capture was taken, but the reset event below goes out even
    // when idle.
    if (captured_ && backend_.capture)
        backend_.capture(backend_.context, false);
    captured_ = suspended_ = false;
    release_clock_ = clock_;
    event_valid_ = false;
    // A hold control that is still down has to go up before it can act again, so it does not start
    // a hold in the next capture.
    hold_blocked_ = hold_down_;
    hold_active_ = false;
    dispatch(PSX_MOD_MOUSE_RESET, 0, 0, 0);
}

// Leaves captured_ and the backend alone. Repeated calls keep moving the release clock forward,
// but the mod gets one reset event per suspension.
void LocalMousePolicy::suspend()
{
    release_clock_ = clock_;
    event_valid_ = false;
    hold_blocked_ = hold_down_;
    hold_active_ = false;
    if (!suspended_)
        dispatch(PSX_MOD_MOUSE_RESET, 0, 0, 0);
    suspended_ = true;
}

void LocalMousePolicy::clear()
{
    // Has to come first, as it needs the old policy and captured_ to release the backend and send
    // the last reset event.
    reset();
    policy_ = TarnModMousePolicy{};
    host_ = LocalMouseHost{};
    clock_ = event_clock_ = release_clock_ = 0;
    clock_valid_ = event_valid_ = captured_ = hold_down_ = hold_blocked_ = activation_down_ = activation_owned_ =
        hold_active_ = conflict_noticed_ = capture_failure_noticed_ = persistent_ = transitions_ = suspended_ =
            false;
}

bool LocalMousePolicy::persistent_capture(bool on)
{
    if (!installed())
        return false;
    // A capture taken under the old mode ends here. reset() leaves the mode flags alone, so the
    // setting outlasts later resets.
    reset();
    persistent_ = on;
    return true;
}

bool LocalMousePolicy::capture_across_transitions(bool on)
{
    if (!installed())
        return false;
    reset();
    transitions_ = on;
    return true;
}

bool LocalMousePolicy::capture_allowed() const
{
    return installed() && host_.live && host_.focused && host_.connected && host_.analog && !host_.native_right;
}

bool LocalMousePolicy::allowed() const
{
    // Start and the mod's eligibility are tested here and not in capture_allowed(), so they can
    // suspend a capture where lost focus ends it. eligible is reached only once installed() holds.
    return capture_allowed() && !host_.start && policy_.eligible(host_.buttons) != 0;
}

MouseControl LocalMousePolicy::hold_control() const
{
    switch (policy_.hold_control) {
    case PSX_MOD_MOUSE_HOLD_RIGHT: return MouseControl::Right;
    case PSX_MOD_MOUSE_HOLD_LEFT_ALT: return MouseControl::LeftAlt;
    default: return MouseControl::None;
    }
}

// Records the stamp as the last event or resets the policy, so control() and wheel() put it last
// in their conditions. Testing t > now first keeps now - t from wrapping. With now at
// 1,000,000,000 the window admits 750,000,000, while 749,999,999 resets.
bool LocalMousePolicy::valid_time(uint64_t t, uint64_t now)
{
    if (t > now || t < release_clock_ || now - t > kWindowNs || (event_valid_ && t < event_clock_)) {
        reset();
        return false;
    }
    event_clock_ = t;
    event_valid_ = true;
    return true;
}

void LocalMousePolicy::update(uint64_t now, LocalMouseHost host)
{
    const bool stalled = clock_valid_ && (now < clock_ || now - clock_ > kWindowNs);
    // Stored before the branches below, because reset() and suspend() copy clock_ into the release
    // clock and allowed() reads host_.
    clock_ = now;
    clock_valid_ = true;
    host_ = host;
    if (transitions_ && persistent_ && captured_ && capture_allowed()) {
        if (stalled || !allowed()) {
            suspend();
        } else if (suspended_) {
            // Input queued during the suspension is stamped before now, so it falls behind the
            // release clock.
            release_clock_ = now;
            event_valid_ = false;
            suspended_ = false;
        }
    } else if (stalled || !allowed()) {
        reset();
    }
    if (host_.hold_conflict && !conflict_noticed_) {
        conflict_noticed_ = true;
        if (backend_.notice)
            backend_.notice(backend_.context, "Mouse hold disabled: control is bound to P1");
    } else if (!host_.hold_conflict) {
        conflict_noticed_ = false;
    }
    if (captured_ && host_.hold_conflict && !hold_blocked_) {
        hold_blocked_ = true;
        if (hold_active_) {
            hold_active_ = false;
            dispatch(PSX_MOD_MOUSE_HOLD_RELEASE, 0, 0, 0);
            // The release event carries no stamp. Raising the event clock to now keeps input
            // stamped earlier from reaching the mod after it.
            event_clock_ = event_clock_ > now ? event_clock_ : now;
        }
    }
}

// Returns true for what the policy claims: a left press that attempts a capture, the release
// matching it, and Escape during a capture. The hold control is watched but not claimed.
bool LocalMousePolicy::control(uint64_t t, uint64_t now, MouseControl c, bool down, bool repeat)
{
    if (c == MouseControl::Left) {
        if (down) {
            const bool fresh = !repeat && !activation_down_;
            // Set even when the press is refused, so a button held while the pad becomes eligible
            // does not capture until it is pressed anew.
            activation_down_ = true;
            if (!fresh || captured_ || !allowed() || !valid_time(t, now))
                return false;
            if (backend_.suppress)
                backend_.suppress(backend_.context, MouseControl::Left);
            // Survives reset(), so the matching release is claimed too, even if the capture failed
            // or Escape ended it.
            activation_owned_ = true;
            if (backend_.capture && backend_.capture(backend_.context, true)) {
                captured_ = true;
                capture_failure_noticed_ = false;
                hold_blocked_ = hold_down_;
                dispatch(PSX_MOD_MOUSE_ACQUIRED, t, 0, 0);
            } else {
                // captured_ is still false, so reset() would not switch the backend off.
                if (backend_.capture)
                    backend_.capture(backend_.context, false);
                reset();
                if (!capture_failure_noticed_) {
                    capture_failure_noticed_ = true;
                    if (backend_.notice)
                        backend_.notice(backend_.context, "Mouse capture failed; native controls remain active");
                }
            }
            return true;
        }
        activation_down_ = false;
        if (persistent_ && captured_ && (allowed() || (transitions_ && capture_allowed()))) {
            const bool consumed = activation_owned_;
            activation_owned_ = false;
            // sync_left() passes 0, which is no real stamp. With transitions, a release older than
            // the release clock is ignored, since valid_time() would end the capture.
            if (t != 0 && !(transitions_ && t < release_clock_))
                valid_time(t, now);
            return consumed;
        }
        // Worked out before reset(), which clears event_valid_ and moves the release clock to the
        // last update. The release stamp then replaces that: with the update at 1,000 and the
        // release at 990, a new press stamped 995 can still capture.
        const bool ordered = captured_ && allowed() && within_window(t, now) && t >= release_clock_ &&
                             !(event_valid_ && t < event_clock_) &&
                             (!clock_valid_ || (clock_ <= now && now - clock_ <= kWindowNs));
        const bool owned = activation_owned_;
        activation_owned_ = false;
        if (captured_ || owned)
            reset();
        if (ordered)
            release_clock_ = t;
        return owned;
    }
    if (c != MouseControl::None && c == hold_control()) {
        if (down) {
            const bool fresh = !repeat && !hold_down_;
            hold_down_ = true;
            if (fresh && captured_ && allowed() && !host_.hold_conflict && !hold_blocked_ && valid_time(t, now)) {
                hold_active_ = true;
                dispatch(PSX_MOD_MOUSE_HOLD_PRESS, t, 0, 0);
            }
            return false;
        }
        hold_down_ = false;
        hold_blocked_ = false;
        if (captured_ && hold_active_) {
            hold_active_ = false;
            dispatch(PSX_MOD_MOUSE_HOLD_RELEASE, 0, 0, 0);
            // An unusable stamp falls back to the last update's time.
            const uint64_t at = within_window(t, now) ? t : clock_;
            event_clock_ = event_clock_ > at ? event_clock_ : at;
        }
        return false;
    }
    if (c == MouseControl::Escape && down && captured_) {
        if (backend_.suppress)
            backend_.suppress(backend_.context, MouseControl::Escape);
        reset();
        return true;
    }
    return false;
}

// Makes up a left release when the button is physically up but the last event seen was a press.
void LocalMousePolicy::sync_left(uint64_t now, bool physically_down)
{
    if (!physically_down && activation_down_)
        control(0, now, MouseControl::Left, false, false);
}

void LocalMousePolicy::motion(uint64_t t, uint64_t now, double dx, double dy)
{
    if (!captured_)
        return;
    if (!allowed()) {
        if (keeps_suspended())
            suspend();
        else
            reset();
        return;
    }
    // Motion queued before a resume is dropped here, as valid_time() would end the capture over
    // it.
    if (transitions_ && t < release_clock_)
        return;
    if (!finite_within(dx, kMotionLimit) || !finite_within(dy, kMotionLimit)) {
        reset();
        return;
    }
    if (!valid_time(t, now))
        return;
    // Tested after valid_time(), so zero motion still advances the event clock.
    if (dx == 0 && dy == 0)
        return;
    dispatch(PSX_MOD_MOUSE_MOTION, t, dx, dy);
}

bool LocalMousePolicy::wheel(uint64_t t, uint64_t now, double dx, double dy)
{
    // Unlike in motion(), a bad delta or an ineligible pad only refuses the event; a bad stamp
    // still resets.
    if (!captured_ || !allowed() || !finite_within(dx, kWheelLimit) || !finite_within(dy, kWheelLimit) ||
        (dx == 0 && dy == 0) || !valid_time(t, now))
        return false;
    dispatch(PSX_MOD_MOUSE_WHEEL, t, dx, dy);
    return true;
}

void LocalMousePolicy::sample(uint64_t now, uint8_t& rx, uint8_t& ry)
{
    if (!captured_)
        return;
    if (!allowed()) {
        if (keeps_suspended())
            suspend();
        else
            reset();
        return;
    }
    // Starts centred with no override, so a callback that writes nothing leaves rx and ry as they
    // were.
    TarnModMouseOutput out{16, 0, 128, 128};
    policy_.sample(now, &out);
    // Checked before the narrowing below, where 256 would become 0.
    if (out.struct_size != 16 || out.override_right > 1 || out.rx > 255 || out.ry > 255) {
        reset();
        return;
    }
    if (out.override_right) {
        rx = (uint8_t)out.rx;
        ry = (uint8_t)out.ry;
    }
}

}  // namespace psx
