/*
 * Turns SDL events into ImGui input and sets the display size, time step and modifiers for the
 * coming frame. Mouse, keys and text go straight into ImGuiIO as events arrive, while pad buttons
 * and the stick wait in static state that shell_sdl_new_frame copies over. Init needs a current
 * ImGui context; after that a frame drains its events, calls shell_sdl_new_frame and then
 * ImGui::NewFrame. The state is file-wide, so it serves one window at a time.
 */
#include "shell_imgui_sdl.h"

#include <string.h>

#include <imgui.h>

#include "host/host_sdl_lib.h"

namespace {

// Borrowed from the caller of init and not destroyed here; while it is null the display size is
// reported as zero.
SDL_Window* s_window;
Uint64 s_last_ticks;
// Three marks per input: fresh is set by a press since the last new frame, deferred by a release
// that arrives while fresh, and release tells the next new frame to clear the input. The key
// arrays are indexed by SDL scancode.
bool s_key_fresh[512], s_key_deferred[512], s_key_release[512];
bool s_mouse_fresh[5], s_mouse_deferred[5], s_mouse_release[5];
// Game controller buttons held as navigation inputs, with the same one-frame
// hold for a press released within its frame; the left stick per direction.
bool s_nav_down[ImGuiNavInput_COUNT], s_nav_fresh[ImGuiNavInput_COUNT], s_nav_deferred[ImGuiNavInput_COUNT],
    s_nav_release[ImGuiNavInput_COUNT];
float s_stick[4];  // left, right, up, down in 0..1

// ImGui counts left, right, middle as 0, 1, 2 while SDL counts left, middle, right as 1, 2, 3, so
// the order is spelled out. The result indexes five-element arrays, and the caller must turn away
// -1 first.
int mouse_index(Uint8 button)
{
    switch (button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    case SDL_BUTTON_X1:
        return 3;
    case SDL_BUTTON_X2:
        return 4;
    default:
        return -1;
    }
}

// The result indexes the s_nav arrays, so the caller must reject the -1 given for buttons without
// a navigation role.
int nav_input(Uint8 button)
{
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return ImGuiNavInput_Activate;
    case SDL_CONTROLLER_BUTTON_B: return ImGuiNavInput_Cancel;
    case SDL_CONTROLLER_BUTTON_X: return ImGuiNavInput_Menu;
    case SDL_CONTROLLER_BUTTON_Y: return ImGuiNavInput_Input;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return ImGuiNavInput_DpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return ImGuiNavInput_DpadRight;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return ImGuiNavInput_DpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return ImGuiNavInput_DpadDown;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return ImGuiNavInput_FocusPrev;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return ImGuiNavInput_FocusNext;
    default: return -1;
    }
}

// A stick's travel past the dead zone as 0..1.
float stick_amount(int v)
{
    // Travel is measured from the edge of the dead zone, so it starts at 0 there instead of
    // jumping: 20000 gives (20000 - 8000) / 24767, about 0.48. Negative input gives 0, which lets
    // one axis feed two opposite directions.
    const float dead = 8000.0f, full = 32767.0f;
    const float a = (float)v;
    return a <= dead ? 0.0f : a >= full ? 1.0f : (a - dead) / (full - dead);
}

}  // namespace

void shell_sdl_init(SDL_Window* window)
{
    s_window = window;
    // Zero means no frame has been timed yet, so the first one gets the default step.
    s_last_ticks = 0;
    // The arrays outlive a window, so marks left from an earlier one must not act on this one's
    // input.
    memset(s_key_fresh, 0, sizeof s_key_fresh);
    memset(s_key_deferred, 0, sizeof s_key_deferred);
    memset(s_key_release, 0, sizeof s_key_release);
    memset(s_mouse_fresh, 0, sizeof s_mouse_fresh);
    memset(s_mouse_deferred, 0, sizeof s_mouse_deferred);
    memset(s_mouse_release, 0, sizeof s_mouse_release);
    memset(s_nav_down, 0, sizeof s_nav_down);
    memset(s_nav_fresh, 0, sizeof s_nav_fresh);
    memset(s_nav_deferred, 0, sizeof s_nav_deferred);
    memset(s_nav_release, 0, sizeof s_nav_release);
    memset(s_stick, 0, sizeof s_stick);
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "tarnwheel_sdl2";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    // KeyMap tells ImGui which KeysDown slot holds each key it knows. The event handler files keys
    // by scancode, so the entries must be scancodes too. The letters serve text-field shortcuts
    // such as copy and undo.
    int* k = io.KeyMap;
    k[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    k[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    k[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    k[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    k[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    k[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    k[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    k[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    k[ImGuiKey_End] = SDL_SCANCODE_END;
    k[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    k[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    k[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    k[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    k[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    k[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    k[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    k[ImGuiKey_A] = SDL_SCANCODE_A;
    k[ImGuiKey_C] = SDL_SCANCODE_C;
    k[ImGuiKey_V] = SDL_SCANCODE_V;
    k[ImGuiKey_X] = SDL_SCANCODE_X;
    k[ImGuiKey_Y] = SDL_SCANCODE_Y;
    k[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

void shell_sdl_shutdown() { s_window = nullptr; }

bool shell_sdl_process_event(const SDL_Event& e)
{
    ImGuiIO& io = ImGui::GetIO();
    switch (e.type) {
    case SDL_MOUSEMOTION:
        io.MousePos = ImVec2((float)e.motion.x, (float)e.motion.y);
        return true;
    case SDL_MOUSEWHEEL:
        // Only the sign counts, so an event with y = 3 adds one step; several events before a
        // frame add up.
        if (e.wheel.x > 0) io.MouseWheelH += 1;
        if (e.wheel.x < 0) io.MouseWheelH -= 1;
        if (e.wheel.y > 0) io.MouseWheel += 1;
        if (e.wheel.y < 0) io.MouseWheel -= 1;
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const int b = mouse_index(e.button.button);
        if (b < 0) return false;
        // A button event brings its own position, so the click lands there even when no motion
        // event came first.
        io.MousePos = ImVec2((float)e.button.x, (float)e.button.y);
        if (e.type == SDL_MOUSEBUTTONDOWN) {
            io.MouseDown[b] = true;
            s_mouse_fresh[b] = true;
            s_mouse_deferred[b] = false;
        } else if (s_mouse_fresh[b]) {
            s_mouse_deferred[b] = true;
        } else {
            io.MouseDown[b] = false;
        }
        return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        const int n = nav_input(e.cbutton.button);
        if (n < 0) return false;
        if (e.type == SDL_CONTROLLERBUTTONDOWN) {
            s_nav_down[n] = true;
            s_nav_fresh[n] = true;
            s_nav_deferred[n] = false;
        } else if (s_nav_fresh[n]) {
            s_nav_deferred[n] = true;
        } else {
            s_nav_down[n] = false;
        }
        return true;
    }
    case SDL_CONTROLLERAXISMOTION:
        if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) {
            // At most one of the two opposed slots is above zero. Negating as int turns -32768
            // into 32768, which stick_amount caps at 1.
            s_stick[0] = stick_amount(-(int)e.caxis.value);
            s_stick[1] = stick_amount(e.caxis.value);
            return true;
        }
        if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
            // SDL's vertical axis grows downward, so the negated value is the upward travel.
            s_stick[2] = stick_amount(-(int)e.caxis.value);
            s_stick[3] = stick_amount(e.caxis.value);
            return true;
        }
        return false;
    case SDL_TEXTINPUT:
        io.AddInputCharactersUTF8(e.text.text);
        return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const int sc = e.key.keysym.scancode;
        if (sc < 0 || sc >= 512) return false;
        if (e.type == SDL_KEYDOWN) {
            io.KeysDown[sc] = true;
            s_key_fresh[sc] = true;
            s_key_deferred[sc] = false;
        } else if (s_key_fresh[sc]) {
            s_key_deferred[sc] = true;
        } else {
            io.KeysDown[sc] = false;
        }
        return true;
    }
    case SDL_WINDOWEVENT:
        // Window events are noted for ImGui but reported as not taken, so the caller can still act
        // on them.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) io.AddFocusEvent(true);
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) io.AddFocusEvent(false);
        // ImGui reads -FLT_MAX as no mouse position, so nothing stays hovered once the pointer has
        // left.
        if (e.window.event == SDL_WINDOWEVENT_LEAVE) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        return false;
    default:
        return false;
    }
}

void shell_sdl_new_frame()
{
    ImGuiIO& io = ImGui::GetIO();
    // Releases held back one frame land now; this frame's go next time.
    for (int i = 0; i < 512; ++i) {
        // A key pressed and released before frame 1 is down in frame 1, where its deferred mark
        // moves to release, and is cleared at the start of frame 2. The old release mark must be
        // acted on before it is overwritten, or the press would end before ImGui saw it.
        if (s_key_release[i]) io.KeysDown[i] = false;
        s_key_release[i] = s_key_deferred[i];
        s_key_deferred[i] = s_key_fresh[i] = false;
    }
    for (int i = 0; i < 5; ++i) {
        if (s_mouse_release[i]) io.MouseDown[i] = false;
        s_mouse_release[i] = s_mouse_deferred[i];
        s_mouse_deferred[i] = s_mouse_fresh[i] = false;
    }
    for (int i = 0; i < ImGuiNavInput_COUNT; ++i) {
        if (s_nav_release[i]) s_nav_down[i] = false;
        s_nav_release[i] = s_nav_deferred[i];
        s_nav_deferred[i] = s_nav_fresh[i] = false;
    }
    // ImGui clears these every frame; they only count while gamepad
    // navigation is on (the frame loop turns it on after a pad press).
    for (int i = 0; i < ImGuiNavInput_COUNT; ++i) io.NavInputs[i] = s_nav_down[i] ? 1.0f : 0.0f;
    // Must follow the loop above, which writes 0 to the stick's slots because no button maps to
    // them.
    io.NavInputs[ImGuiNavInput_LStickLeft] = s_stick[0];
    io.NavInputs[ImGuiNavInput_LStickRight] = s_stick[1];
    io.NavInputs[ImGuiNavInput_LStickUp] = s_stick[2];
    io.NavInputs[ImGuiNavInput_LStickDown] = s_stick[3];
    if (io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    else io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
    int w = 0, h = 0, pw = 0, ph = 0;
    if (s_window) {
        SDL_GetWindowSize(s_window, &w, &h);
        SDL_GetWindowSizeInPixels(s_window, &pw, &ph);
        // A minimised window reports no area. The guard below then keeps the last framebuffer
        // scale instead of dividing by zero.
        if (SDL_GetWindowFlags(s_window) & SDL_WINDOW_MINIMIZED) w = h = 0;
    }
    io.DisplaySize = ImVec2((float)w, (float)h);
    // Pixels per window unit: 1600 pixels across 800 units give 2.
    if (w > 0 && h > 0) io.DisplayFramebufferScale = ImVec2((float)pw / (float)w, (float)ph / (float)h);
    const Uint64 freq = SDL_GetPerformanceFrequency(), now = SDL_GetPerformanceCounter();
    // ImGui needs a step above zero, so the first frame and a counter that has not moved count as
    // 1/60 s.
    io.DeltaTime = s_last_ticks && now > s_last_ticks ? (float)((double)(now - s_last_ticks) / (double)freq) : 1.0f / 60;
    if (io.DeltaTime <= 0) io.DeltaTime = 1.0f / 60;
    s_last_ticks = now;
    // Read from SDL's current state rather than from key events; each mask covers the left and the
    // right key.
    const SDL_Keymod mod = SDL_GetModState();
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
}
