// Capture state and the capture event filter. A capture ends by binding
// (then Map All moves on), by Backspace (the binding is cleared) or by
// Escape (every capture and Map All stop). Key repeats never bind during
// Map All, and a pad step waits for the pad to rest first, so one press
// binds one step.
#include "launcher_capture.h"

#include <SDL.h>
#include <string.h>

#include "launcher_bind_labels.h"
#include "launcher_binds.h"
#include "launcher_model.h"

// Turns key, mouse and pad events into bindings while one of three captures is open: button or
// assist, hotkey, or camera. A begin call sets the flags, try_capture takes the events and writes
// the result, and done either closes the capture or starts the next Map All step.
// launcher_capture_frame must run regularly, since it refreshes the pad list used to find the
// player's pad and polls for presses that bring no event. The result goes to the settings arrays
// or to the launcher_binds stores, depending on the profile. Pad instances are passed around as id
// + 1, so that 0 can mean no pad.
const int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {

LauncherPad s_pads[LAUNCHER_MAX_PADS];
int s_pad_count;

bool id_is(const LauncherModel* m, const char* id)
{
    return m->profile && m->profile->id && strcmp(m->profile->id, id) == 0;
}

bool ci_eq(const char* a, const char* b)
{
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return !*a && !*b;
}

// Virtual buttons come on top of the profile's own: 12 and 2 allow slots 0 to 13. The cap of 24
// keeps the slot within the 24 bindings a player can have.
int button_limit(const LauncherModel* m)
{
    int n = m->profile ? m->profile->controller.button_count : 12;
    n += m->virtual_button_count;
    return n > 24 ? 24 : n;
}

// PSX goes to its binding store even when settings_bindings is set.
bool settings_stored(const LauncherModel* m) { return m->settings_bindings && !id_is(m, "psx"); }

bool two_per_input(const LauncherModel* m) { return m->profile && m->profile->controller.binds_per_input > 1; }

bool guid_stored(const LauncherModel* m)
{
    const char* id = m->profile ? m->profile->id : nullptr;
    return ci_eq(id, "psx") || ci_eq(id, "n64") || ci_eq(id, "gba") || ci_eq(id, "wii") ||
           ci_eq(id, "nintendowii") || ci_eq(id, "gamecube") || ci_eq(id, "gcn");
}

// Call it only after the binding is written: both paths change the flags and slot that the setters
// read.
void done(LauncherModel* m)
{
    if (m->map_all_active)
        launcher_model_map_all_advance(m);
    else
        launcher_model_cancel_capture(m);
}

void cancel_all(LauncherModel* m)
{
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
}

// A key or mouse code into the capture's store.
void bind_key(LauncherModel* m, int code)
{
    const int player = m->cfg_player + 1;
    // launcher_model_set_captured_key comes first because it writes into the model's settings. An
    // assist key then goes to config.ini as well.
    if (m->capture_assist || settings_stored(m)) {
        launcher_model_set_captured_key(m, code);
        if (m->capture_assist) launcher_binds_set_assist_key(m, m->capture_btn, code);
    } else if (two_per_input(m) && id_is(m, "n64")) {
        // Code 0 is a clear and becomes type 0 with id -1; any other code is a type 1 field.
        launcher_binds_set_field(m, player, m->capture_btn, m->capture_slot, code ? 1 : 0, code ? code : -1);
    } else if (two_per_input(m)) {
        launcher_binds_set_button_slot(m, player, m->capture_btn, m->capture_slot, code);
    } else {
        launcher_binds_set_button(m, player, m->capture_btn, code);
    }
}

void commit_pad(LauncherModel* m, int kind, int code, int dir)
{
    if (settings_stored(m)) {
        // Settings hold a pad input as one number. Button 0 becomes 1, leaving 0 for unbound; axis
        // 4 pushed up becomes 100 + 8 + 1 = 109, pushed down 108.
        launcher_model_set_captured_pad(m, kind == 1 ? code + 1 : 100 + 2 * code + (dir > 0));
    } else {
        launcher_binds_set_pad_button_slot(m, m->cfg_player + 1, m->capture_btn, m->capture_slot, kind, code, dir);
    }
    done(m);
}

bool pad_counts(const LauncherModel* m, uint32_t which)
{
    // A chosen pad is the only one listened to. With none found, any pad may bind, except on
    // consoles that file bindings under a GUID, where the press could not be tied to a profile.
    const uint32_t sel = selected_capture_pad_instance(m);
    if (sel) return which + 1 == sel;
    return !guid_stored(m);
}

bool psx_button_fits(int slot, int button)
{
    const bool dpad = button >= SDL_CONTROLLER_BUTTON_DPAD_UP && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    // PSX slots 0 to 3 accept just their own D-pad button, and the other slots refuse the D-pad.
    // Slot 2 takes SDL_CONTROLLER_BUTTON_DPAD_UP + 2 and nothing else, which relies on SDL's order
    // of up, down, left, right.
    if (slot >= 0 && slot <= 3) return button == SDL_CONTROLLER_BUTTON_DPAD_UP + slot;
    return !dpad;
}

bool psx_axis_fits(int slot, int axis)
{
    // Triggers are axes in SDL but may serve any slot, while stick movement binds only slots 16 to
    // 23. A stick nudged during another step is ignored.
    if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) return true;
    return slot >= 16 && slot <= 23;
}

bool axis_pushed(int v) { return v >= LAUNCHER_CAPTURE_AXIS || v <= -LAUNCHER_CAPTURE_AXIS; }

}  // namespace

void launcher_model_begin_capture(LauncherModel* m, int b) { launcher_model_begin_capture_slot(m, b, 0); }

// Leaves the Map All fields alone, because Map All starts each of its steps through here. A slot
// number out of range changes nothing, so an earlier capture stays as it was.
void launcher_model_begin_capture_slot(LauncherModel* m, int b, int slot)
{
    if (!m || b < 0 || b >= button_limit(m)) return;
    m->hk_capturing = false;
    m->camera_capturing = false;
    m->capturing = true;
    m->capture_btn = b;
    m->capture_slot = slot == 1 ? 1 : 0;
    m->capture_mouse_armed = true;
    m->capture_pad = false;
    m->capture_assist = false;
}

void launcher_model_begin_pad_capture(LauncherModel* m, int b)
{
    launcher_model_begin_capture_slot(m, b, 0);
    // The begin call may have refused b and left an older capture open; checking the button keeps
    // that one from turning into a pad capture.
    if (m && m->capturing && m->capture_btn == b) m->capture_pad = true;
}

static bool map_all_pad(const LauncherModel* m)
{
    const int p = m->cfg_player < 0 ? 0 : m->cfg_player > 7 ? 7 : m->cfg_player;
    return m->s.player_src[p] == 2 && m->s.player_gamepad_guid[p][0];
}

void launcher_model_begin_map_all(LauncherModel* m)
{
    // A PS2 profile needs pad bindings of its own before Map All may start; PSX always may.
    if (!m || !(id_is(m, "psx") || (id_is(m, "ps2") && m->profile->controller.has_pad_binds))) return;
    m->map_all_active = true;
    m->map_all_wait_release = false;
    m->map_all_step = 0;
    if (map_all_pad(m))
        launcher_model_begin_pad_capture(m, kPsxGamepadBindOrder[0]);
    else
        launcher_model_begin_capture(m, kPsxGamepadBindOrder[0]);
}

void launcher_model_map_all_advance(LauncherModel* m)
{
    if (!m || !m->map_all_active) return;
    ++m->map_all_step;
    // Steps 0 to 23 have been done, so Map All ends here without opening another capture.
    if (m->map_all_step >= 24) {
        m->map_all_active = false;
        m->map_all_wait_release = false;
        m->map_all_step = 0;
        m->capturing = false;
        m->capture_pad = false;
        return;
    }
    // The table holds each slot from 0 to 23 once, in the order they are asked for: step 4 asks
    // for slot 16.
    const int b = kPsxGamepadBindOrder[m->map_all_step];
    if (map_all_pad(m)) {
        launcher_model_begin_pad_capture(m, b);
        // The button that ended the last step is still held. Without this wait it could bind the
        // next slot too.
        m->map_all_wait_release = true;
    } else {
        launcher_model_begin_capture(m, b);
        m->map_all_wait_release = false;
    }
}

void launcher_model_begin_assist_capture(LauncherModel* m, int action, bool gamepad)
{
    if (!m || action < 0 || action >= m->assist_binding_count) return;
    // Key capture is refused when the action takes pads only or its mask bit is set: a mask of 4
    // blocks keys for action 2. Pad capture stays allowed.
    if (!gamepad && (m->assist_pad_only || (m->assist_key_disabled_mask >> action) & 1u)) return;
    m->hk_capturing = false;
    m->capturing = true;
    m->capture_assist = true;
    m->capture_mouse_armed = true;
    m->capture_pad = gamepad;
    m->capture_btn = action;
    m->capture_slot = 0;
}

int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int action, int button)
{
    if (button < 0 || button > 31) return 0;
    // The direct action stores even a single button as a mask, so button 3 gives 1000 + 8 = 1008.
    // For other actions it is button + 1, or 4. An invalid button gives 0, the unbound value.
    if (m && action == m->assist_direct_pad_bind_action) return 1000 + (int)(1u << button);
    return button + 1;
}

// Does nothing unless a key capture is open, so it must be called before the capture is cancelled.
void launcher_model_set_captured_key(LauncherModel* m, int scancode)
{
    if (!m || !m->capturing || m->capture_pad) return;
    const int a = m->capture_btn;
    if (m->capture_assist) {
        if (a < 0 || a >= m->assist_binding_count || a >= 16 || m->assist_pad_only ||
            ((m->assist_key_disabled_mask >> a) & 1u))
            return;
        m->s.assist_key_bind[a] = scancode;
        return;
    }
    const int p = m->cfg_player < 0 ? 0 : m->cfg_player > 7 ? 7 : m->cfg_player;
    if (a >= 0 && a < button_limit(m)) m->s.player_key_bind[p][a] = scancode;
}

void launcher_model_set_captured_pad(LauncherModel* m, int encoded)
{
    if (!m || !m->capturing || !m->capture_pad) return;
    const int a = m->capture_btn;
    if (m->capture_assist) {
        if (a < 0 || a >= m->assist_binding_count || a >= 16) return;
        const bool keyless = m->assist_pad_only || ((m->assist_key_disabled_mask >> a) & 1u);
        // Clearing an action that has no key stores -1 instead of 0; other actions store the 0
        // itself.
        m->s.assist_pad_bind[a] = keyless && encoded == 0 ? -1 : encoded;
        return;
    }
    const int p = m->cfg_player < 0 ? 0 : m->cfg_player > 7 ? 7 : m->cfg_player;
    if (a >= 0 && a < button_limit(m)) m->s.player_pad_bind[p][a] = encoded;
}

// Also stops Map All, so code that only wants the next step must go through done instead. Hotkey
// and camera captures are not touched.
void launcher_model_cancel_capture(LauncherModel* m)
{
    if (!m) return;
    m->capturing = false;
    m->capture_pad = false;
    m->capture_assist = false;
    m->map_all_active = false;
    m->map_all_wait_release = false;
    m->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int h)
{
    if (!m || h < 0 || h >= LNG_HK_COUNT) return;
    // Ends a button capture and any Map All run first, since try_capture handles a hotkey only
    // while capturing is off.
    launcher_model_cancel_capture(m);
    m->camera_capturing = false;
    m->hk_capturing = true;
    m->capture_hk = (LngHotkey)h;
}

void launcher_model_cancel_hk_capture(LauncherModel* m)
{
    if (m) m->hk_capturing = false;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int action)
{
    if (!m || action < 0 || action > 11) return;
    m->capturing = false;
    m->capture_pad = false;
    m->hk_capturing = false;
    m->camera_capturing = true;
    m->capture_camera = action;
}

void launcher_model_cancel_camera_capture(LauncherModel* m)
{
    if (m) m->camera_capturing = false;
}

void launcher_model_reset_assist_bindings(LauncherModel* m)
{
    if (!m) return;
    // Keys are restored only for actions that exist and may have one, within the 16 the settings
    // hold; the pad loop below restores all 16.
    const int n = m->assist_binding_count < 16 ? m->assist_binding_count : 16;
    if (!m->assist_pad_only)
        for (int a = 0; a < n; ++a)
            if (!((m->assist_key_disabled_mask >> a) & 1u)) m->s.assist_key_bind[a] = m->default_assist_key_bind[a];
    for (int a = 0; a < 16; ++a) m->s.assist_pad_bind[a] = m->default_assist_pad_bind[a];
}

int button_mask_count(uint32_t mask)
{
    int n = 0;
    // Each pass drops the lowest set bit: 12 goes to 8, then to 0, which counts 2.
    for (; mask; mask &= mask - 1) ++n;
    return n;
}

bool is_modifier_scancode(int sc)
{
    // Relies on SDL numbering the left and right Ctrl, Shift, Alt and GUI keys in one unbroken
    // run.
    return (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI);
}

uint32_t selected_capture_pad_instance(const LauncherModel* m)
{
    if (!m) return 0;
    const int p = m->cfg_player < 0 ? 0 : m->cfg_player > 7 ? 7 : m->cfg_player;
    // Zero is a valid SDL instance id as well as the empty value here, so it falls through to the
    // lookups below. An id of 3 is returned as 4.
    if (m->player_pad_id[p]) return m->player_pad_id[p] + 1;
    if (m->s.player_src[p] != 2) return 0;
    const uint32_t inst = m->s.player_gamepad_instance[p];
    // The saved instance already has 1 added. It counts only while that pad is in the latest list,
    // as an unplugged pad's number is of no use.
    if (inst)
        for (int i = 0; i < s_pad_count; ++i)
            if (s_pads[i].id + 1 == inst) return inst;
    // The last resort is the GUID. Two pads of the same model can share one, and then the first in
    // the list wins.
    if (m->s.player_gamepad_guid[p][0])
        for (int i = 0; i < s_pad_count; ++i)
            if (!strcmp(s_pads[i].guid, m->s.player_gamepad_guid[p])) return s_pads[i].id + 1;
    return 0;
}

void launcher_capture_frame(LauncherModel* m, const LauncherPad* pads, int count)
{
    // A null list or a count of zero or less empties the snapshot, so unplugged pads are no longer
    // found. This happens before the early returns, so the list is fresh when a capture starts.
    s_pad_count = pads && count > 0 ? (count > LAUNCHER_MAX_PADS ? LAUNCHER_MAX_PADS : count) : 0;
    if (s_pad_count) memcpy(s_pads, pads, sizeof(LauncherPad) * (size_t)s_pad_count);
    if (!m || !m->capturing || !m->capture_pad || m->capture_assist) return;
    const uint32_t sel = selected_capture_pad_instance(m);
    if (!sel) return;
    // Polling ends the wait even when the release came before the capture began listening. The
    // frame that sees the pad at rest binds nothing.
    if (m->map_all_wait_release) {
        if (launcher_input_gamepad_at_rest(sel - 1)) m->map_all_wait_release = false;
        return;
    }
    const int b = m->capture_btn;
    // PSX D-pad steps are also read from the held buttons, so a press that brought no event still
    // binds. Only the slot's own direction is looked at: slot 1 tests the bit of
    // SDL_CONTROLLER_BUTTON_DPAD_UP + 1.
    if (id_is(m, "psx") && b >= 0 && b <= 3 &&
        (launcher_input_gamepad_button_mask(sel - 1) >> (SDL_CONTROLLER_BUTTON_DPAD_UP + b)) & 1u)
        commit_pad(m, 1, SDL_CONTROLLER_BUTTON_DPAD_UP + b, 1);
}

// Returns true when the event is used up. While a capture is open that includes input it ignores,
// so clicks and keys don't reach the pages behind it.
bool try_capture(LauncherModel* m, const SDL_Event* e)
{
    if (!m || !e || !(m->capturing || m->hk_capturing || m->camera_capturing)) return false;
    // The window stays the user's: quitting, closing and resizing go on.
    if (e->type == SDL_QUIT || e->type == SDL_WINDOWEVENT || e->type == SDL_APP_TERMINATING) return false;
    const bool key_down = e->type == SDL_KEYDOWN;
    const int sc = key_down ? (int)e->key.keysym.scancode : 0;
    if (key_down && sc == SDL_SCANCODE_ESCAPE) {
        // Checked ahead of every kind of capture, so Escape can never be bound itself.
        cancel_all(m);
        return true;
    }
    if (key_down && sc == SDL_SCANCODE_BACKSPACE && !e->key.repeat) {
        if (m->camera_capturing) {
            launcher_binds_set_camera(m, m->capture_camera, 0);
            launcher_model_cancel_camera_capture(m);
        } else if (m->hk_capturing && !m->capturing) {
            launcher_binds_set_hotkey(m, m->capture_hk, 0, 0);
            launcher_model_cancel_hk_capture(m);
        } else if (m->capture_pad) {
            // Must come before done, as the setter ignores calls once the capture is closed.
            if (m->capture_assist || settings_stored(m))
                launcher_model_set_captured_pad(m, 0);
            else
                launcher_binds_set_pad_button_slot(m, m->cfg_player + 1, m->capture_btn, m->capture_slot, 0, 0, 0);
            // During Map All a cleared slot counts as a finished step, so the run moves on to the
            // next one.
            done(m);
        } else {
            bind_key(m, 0);
            done(m);
        }
        return true;
    }
    if (m->camera_capturing) {
        if (key_down) {
            launcher_binds_set_camera(m, m->capture_camera, sc);
            launcher_model_cancel_camera_capture(m);
        }
        return true;
    }
    if (m->capturing && !m->capture_pad) {
        if (e->type == SDL_MOUSEBUTTONDOWN) {
            const int btn = e->button.button;
            const bool allowed = two_per_input(m) || m->has_mouse_button_binds;
            const bool touch = m->has_mouse_button_binds && e->button.which == SDL_TOUCH_MOUSEID;
            // A click that isn't allowed is swallowed and the capture stays open. With
            // has_mouse_button_binds, clicks that SDL makes from touches don't count either.
            if (allowed && m->capture_mouse_armed && !touch && btn >= 1 && btn <= 5) {
                // Mouse buttons are numbered past SDL's 512 scancodes, so one number can hold
                // either: the left button, 1, is 513.
                bind_key(m, 512 + btn);
                done(m);
            }
            return true;
        }
        if (!key_down) return true;
        // A key still held from the last step sends repeats, which would otherwise fill the
        // following slots.
        if (m->map_all_active && e->key.repeat) return true;
        bind_key(m, sc);
        done(m);
        return true;
    }
    if (m->hk_capturing && !m->capturing) {
        // A modifier alone keeps the capture open. For Ctrl+F5 the Ctrl press is passed over, and
        // the F5 press then carries Ctrl in its mod field.
        if (!key_down || is_modifier_scancode(sc)) return true;
        launcher_binds_set_hotkey(m, m->capture_hk, e->key.keysym.sym, (uint16_t)e->key.keysym.mod);
        launcher_model_cancel_hk_capture(m);
        return true;
    }
    // Pad captures.
    const bool bdown = e->type == SDL_CONTROLLERBUTTONDOWN, bup = e->type == SDL_CONTROLLERBUTTONUP;
    const bool axis = e->type == SDL_CONTROLLERAXISMOTION;
    if (m->capture_assist) {
        if (bdown) {
            const int button = e->cbutton.button;
            // The event's own button is added to the polled mask, so it counts even if the poll
            // doesn't show it yet.
            const uint32_t mask = launcher_input_gamepad_button_mask((uint32_t)e->cbutton.which) | (1u << button);
            int binding;
            if (button_mask_count(mask) < 2) {
                // A lone select button keeps the capture open so that a second button can join it;
                // the direct action takes it at once.
                if (settings_pad_button_is_select(button) && m->capture_btn != m->assist_direct_pad_bind_action)
                    return true;
                binding = launcher_model_assist_pad_button_capture_binding(m, m->capture_btn, button);
            } else {
                // Two or more held buttons are stored as a chord: buttons 4 and 6 give 16 + 64 =
                // 80, so 1080.
                binding = 1000 + (int)mask;
            }
            launcher_model_set_captured_pad(m, binding);
            launcher_model_cancel_capture(m);
        } else if (axis && axis_pushed(e->caxis.value)) {
            launcher_model_set_captured_pad(m, 100 + 2 * e->caxis.axis + (e->caxis.value > 0));
            launcher_model_cancel_capture(m);
        }
        return true;
    }
    // Releases and axis movement pass this test because they can show that the pad has come to
    // rest; a release never binds.
    if (!(bdown || bup || axis)) return true;
    const uint32_t which = (uint32_t)(bdown || bup ? e->cbutton.which : e->caxis.which);
    if (!pad_counts(m, which)) return true;
    // The event that ends the wait is used up as well, so a binding needs a fresh one.
    if (m->map_all_wait_release) {
        if (launcher_input_gamepad_at_rest(which)) m->map_all_wait_release = false;
        return true;
    }
    const bool psx = id_is(m, "psx");
    if (bdown) {
        const int button = e->cbutton.button;
        // A press that doesn't fit the PSX slot is dropped and the step stays open for another
        // try.
        if (!psx || psx_button_fits(m->capture_btn, button)) commit_pad(m, 1, button, 1);
    } else if (axis && axis_pushed(e->caxis.value)) {
        if (!psx || psx_axis_fits(m->capture_btn, e->caxis.axis))
            commit_pad(m, 2, e->caxis.axis, e->caxis.value < 0 ? -1 : 1);
    }
    return true;
}
