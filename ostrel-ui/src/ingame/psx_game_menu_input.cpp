// The Game menu's SDL input and its drawing: keys and pad buttons become
// the menu's abstract inputs (input meant for the game is swallowed while
// the menu is open), and the open menu is drawn with Dear ImGui in a
// context of its own over the host's OpenGL frame. Everything here runs
// with the provider's lock held.
#include <SDL.h>
#include <imgui.h>

#include <cfloat>
#include <chrono>

#include "backends/imgui_impl_opengl3.h"
#include "psx_game_menu.h"
#include "runtime_ui_imgui.h"

namespace {

// Keys and buttons arrive through sdl_event, which reads the menu's open state once and passes it
// to on_key or on_button; these hand inputs to the provider and return 1 to keep the event from
// the game. The held-button mask and the frame clock last between calls. draw builds its ImGui
// context and OpenGL backend on the first frame that needs them and puts the caller's context
// back, while release_gl undoes both, so it needs the same OpenGL context current.
constexpr int kBack = SDL_CONTROLLER_BUTTON_BACK, kLeftStick = SDL_CONTROLLER_BUTTON_LEFTSTICK;

// Bit n is set while button n is down; one mask serves every controller.
uint32_t g_pad_held;
ImGuiContext* g_ctx;
bool g_gl_ready;
// Steady-clock time of the last drawn frame in nanoseconds; 0 means the next frame has no
// predecessor.
uint64_t g_last_ns;
double g_last_dt;

// Returns -1 for a key the menu has no use for; on_key still swallows it while the menu is open.
int key_input(SDL_Keycode key)
{
    switch (key) {
    case SDLK_BACKSPACE:
    case SDLK_ESCAPE:
        return OSTREL_RUNTIME_UI_INPUT_BACK;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER:
        return OSTREL_RUNTIME_UI_INPUT_ACCEPT;
    case SDLK_UP:
        return OSTREL_RUNTIME_UI_INPUT_UP;
    case SDLK_DOWN:
        return OSTREL_RUNTIME_UI_INPUT_DOWN;
    case SDLK_LEFT:
        return OSTREL_RUNTIME_UI_INPUT_LEFT;
    case SDLK_RIGHT:
        return OSTREL_RUNTIME_UI_INPUT_RIGHT;
    default:
        return -1;
    }
}

int button_input(int button)
{
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
        return OSTREL_RUNTIME_UI_INPUT_ACCEPT;
    case SDL_CONTROLLER_BUTTON_B:
        return OSTREL_RUNTIME_UI_INPUT_BACK;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return OSTREL_RUNTIME_UI_INPUT_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return OSTREL_RUNTIME_UI_INPUT_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return OSTREL_RUNTIME_UI_INPUT_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return OSTREL_RUNTIME_UI_INPUT_RIGHT;
    default:
        return -1;
    }
}

// With Back as button 4 and the left stick as 7, want is 0x90: held 0x91 passes, 0x10 does not.
bool both_held(uint32_t held)
{
    const uint32_t want = (1u << kBack) | (1u << kLeftStick);
    return (held & want) == want;
}

int on_key(const SDL_KeyboardEvent& k, bool open)
{
    const SDL_Keycode key = k.keysym.sym;
    const bool ctrl = (k.keysym.mod & (KMOD_LCTRL | KMOD_RCTRL)) != 0;
    // Ctrl+F10 is the host's mouse capture key: with the menu closed it
    // goes on to the host.
    if ((key == SDLK_F10 && !ctrl) || (key == SDLK_l && ctrl)) {
        // Repeats of a held toggle key are swallowed without acting, or the menu would flip open
        // and shut.
        if (!k.repeat)
            oui_psx::input(OSTREL_RUNTIME_UI_INPUT_TOGGLE);
        return 1;
    }
    if (!open)
        return 0;
    const int in = key_input(key);
    if (in >= 0)
        oui_psx::press(in, k.repeat ? 1 : 0);
    return 1;
}

// The mask is updated before the open test, so the pair can also open a closed menu.
int on_button(const SDL_ControllerButtonEvent& b, bool down, bool open)
{
    const uint32_t before = g_pad_held;
    // The mask has 32 bits; shifting by more would be undefined.
    if (b.button < 32) {
        if (down)
            g_pad_held |= 1u << b.button;
        else
            g_pad_held &= ~(1u << b.button);
    }
    // Fires only on the press that completes the pair: 0x10 to 0x90 toggles, a later A press (0x90
    // to 0x91) does not.
    if (down && both_held(g_pad_held) && !both_held(before)) {
        oui_psx::input(OSTREL_RUNTIME_UI_INPUT_TOGGLE);
        return 1;
    }
    if (!open)
        return 0;
    if (down) {
        const int in = button_input(b.button);
        if (in >= 0)
            oui_psx::input(in);
    }
    return 1;
}

}  // namespace

namespace oui_psx {

int sdl_event(const void* event)
{
    OstrelRuntimeUi* ui = model();
    if (!ui || !event)
        return 0;
    const SDL_Event& e = *static_cast<const SDL_Event*>(event);
    const bool open = ostrel_runtime_ui_is_open(ui) != 0;
    switch (e.type) {
    case SDL_KEYDOWN:
        return on_key(e.key, open);
    case SDL_CONTROLLERBUTTONDOWN:
        return on_button(e.cbutton, true, open);
    case SDL_CONTROLLERBUTTONUP:
        return on_button(e.cbutton, false, open);
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_CONTROLLERAXISMOTION:
        return open ? 1 : 0;
    default:
        return 0;
    }
}

void draw(int width, int height)
{
    OstrelRuntimeUi* ui = model();
    if (!ui || !ostrel_runtime_ui_is_open(ui) || width <= 0 || height <= 0)
        return;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (!g_ctx) {
        g_ctx = ImGui::CreateContext();
        if (!g_ctx)
            return;
        ImGui::SetCurrentContext(g_ctx);
        // Keeps ImGui from writing an ini file.
        ImGui::GetIO().IniFilename = nullptr;
    }
    ImGui::SetCurrentContext(g_ctx);
    if (!g_gl_ready) {
        // On failure the context is kept and the next draw tries again.
        if (!ImGui_ImplOpenGL3_Init(nullptr)) {
            ImGui::SetCurrentContext(previous);
            return;
        }
        g_gl_ready = true;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2((float)width, (float)height);
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    // The window takes no pointer: every control comes through the inputs.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    const uint64_t now = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    // A first frame, or a clock that did not advance, counts as 1/60 s, since ImGui needs a
    // positive step.
    double dt = 1.0 / 60.0;
    if (g_last_ns != 0 && g_last_ns < now)
        dt = (double)(now - g_last_ns) / 1e9;
    g_last_ns = now;
    g_last_dt = dt;
    io.DeltaTime = (float)dt;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ostrel_runtime_ui_render_imgui(ui);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(previous);
}

void release_gl()
{
    if (g_ctx) {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(g_ctx);
        // The backend goes first: its data hangs on the context destroyed next.
        if (g_gl_ready)
            ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext(g_ctx);
        // Restoring g_ctx itself would leave a dangling current context.
        ImGui::SetCurrentContext(previous == g_ctx ? nullptr : previous);
        g_ctx = nullptr;
    }
    g_gl_ready = false;
    g_last_ns = 0;
}

double last_frame_seconds() { return g_last_dt; }

// Without this, the first frame after reopening would be as long as the menu was closed.
void reset_frame_clock() { g_last_ns = 0; }

}  // namespace oui_psx
