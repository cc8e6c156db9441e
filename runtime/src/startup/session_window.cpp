// SDL, controllers, audio, the game window and the software picture path.
// Plain headless runs open nothing but the audio pump.
#include "startup/session_window.h"
#include "startup/session_gl.h"
#include "startup/session_vk.h"
#include "startup/session_state.h"

#include <cstdio>
#include <string>

#include "diagnostics/resident_pages.h"
#include "frame/host_frame.h"
#include "frame/present_cadence.h"
#include "frame/psx_window_icon.h"
#include "frame/sw_present.h"
#include "frame/vk_window_present.h"
#include "gl/gl_present.h"
#include "startup/session_video.h"
#include "startup/video_scale.h"
#include "gpu/gpu.h"
#include "input/input_gate.h"
#include "frame/host_audio_out.h"
#include "frame/host_events.h"
#include "host/host_window_mode.h"
#include "host/present_shot.h"
#include "host_sdl.h"
#include "psx_host_time.h"
#include "input/controller_map.h"
#include "input/player_devices.h"
#include "media/audio_trace.h"
#include "states/psx_capture.h"
#include "states/rewind.h"
#include "startup/boot_timing.h"
#include "startup/netplay_startup.h"
#include "startup/start_refuse.h"

int g_video_win_w = 0;

namespace {

// Rewind counts the frames it captures by, then the host frame runs.
void session_vblank(void)
{
    psx_rewind_note_frame();
    sdl_vblank_present();
}

// The first VBlank the host frame handles marks the start-up trace once,
// then the session's VBlank takes the callback alone.
void first_vblank_present(void)
{
    session_vblank();
    gpu_set_vblank_callback(session_vblank);
    launcher_boot_timing_mark("guest:first_frame");
    diag_resident_pages_start_done();
}

constexpr const char* kWindowTitle = "Game window could not be opened";

int refuse_video(const char* stderr_prefix, const char* message_start)
{
    const std::string err = host_sdl_last_error();
    std::fprintf(stderr, "%s%s\n", stderr_prefix, err.c_str());
    const std::string msg = std::string(message_start) + err;
    return refuse_start("video_init", kWindowTitle, msg.c_str());
}

int clamp_deadzone(int dz) { return dz < 0 ? 0 : dz > 32767 ? 32767 : dz; }

// Before SDL starts: the picture's scaling filter, and pads that keep
// reporting while the window is in the background, through SDL's HID
// drivers.
void set_sdl_hints(void)
{
    host_sdl_set_hint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0", 0);
    host_sdl_set_hint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 0);
    host_sdl_set_hint("SDL_JOYSTICK_HIDAPI", "1", 0);
    host_sdl_set_hint("SDL_JOYSTICK_RAWINPUT", "0", 0);
    host_sdl_set_hint("SDL_JOYSTICK_ENHANCED_REPORTS", "1", 1);
    host_sdl_set_hint("SDL_JOYSTICK_HIDAPI_XBOX", "1", 0);
    host_sdl_set_hint("SDL_JOYSTICK_HIDAPI_STEAM", "1", 0);
}

int open_window(SessionState& s)
{
    const StartCommandLine& cl = *s.cl;
    set_sdl_hints();
    if (!host_sdl_was_init(HOST_SDL_VIDEO | HOST_SDL_GAMEPAD)) {
        const unsigned parts = HOST_SDL_VIDEO | HOST_SDL_EVENTS | (s.capture ? 0u : (unsigned)HOST_SDL_GAMEPAD);
        if (!host_sdl_init(parts))
            return refuse_video("SDL_Init failed: ",
                                "The video system could not be started, so the game cannot start.\n\nSDL_Init: ");
    }

    // Controllers: the port dead zones, then the devices (not for a capture).
    load_input_config(s.argv0);
    session_port_deadzones(*s.v);
    if (!s.capture)
        refresh_player_devices();

    host_audio_session_open(s.capture ? 1 : 0, s.v->resolved_audio_buffer_ms);

    // The software picture goes through SDL's OpenGL render driver: a window
    // made for OpenGL is not rebuilt when that renderer starts.
    uint64_t flags = HOST_SDL_WINDOW_RESIZABLE | HOST_SDL_WINDOW_OPENGL;
    if (cl.hidden_window)
        flags |= HOST_SDL_WINDOW_HIDDEN;
    int w = g_video_win_w >= 1 ? g_video_win_w : 640, h = 480;
    clamp_window_aspect(&w, &h, g_video_aspect_num, g_video_aspect_den);
    if (s.capture) {
        flags &= ~(uint64_t)HOST_SDL_WINDOW_RESIZABLE;
        int cw = 0, ch = 0;
        psx_capture_size(&cw, &ch);
        if (cw >= 1 && ch >= 1) {
            w = cw;
            h = ch;
        }
    }
    // Vulkan comes up on a game window of its own kind and presents it;
    // without it the software picture goes in the window below.
    if (g_video_renderer == 2 && !g_gl_active)
        sdl_window = session_vk_open_window(s.v->window_title.c_str(), w, h, cl.hidden_window,
                                            present_effective_swap_interval());
    // Without it the software presenter serves screenshots again.
    if (g_video_renderer == 2 && !sdl_window)
        present_shot_set_available(1);
    if (!sdl_window)
        sdl_window = psx_sdl_create_window(s.v->window_title.c_str(), 0, 0, w, h, flags);
    // Without OpenGL SDL falls back to its own renderer in a plain window.
    if (!sdl_window)
        sdl_window =
            psx_sdl_create_window(s.v->window_title.c_str(), 0, 0, w, h, flags & ~(uint64_t)HOST_SDL_WINDOW_OPENGL);
    if (!sdl_window)
        return refuse_video("SDL_CreateWindow failed: ",
                            "The game window could not be created, so the game cannot start.\n\nSDL_CreateWindow: ");
    psx_apply_window_icon(sdl_window, s.argv0);
    input_set_game_window(sdl_window);

    // A hidden window stays a window.
    g_window_fullscreen = psx_window_fullscreen_initial();
    const int mode = cl.hidden_window ? 0 : g_fullscreen;
    if (psx_window_fullscreen_set(sdl_window, &g_window_fullscreen, mode) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", host_sdl_last_error());
    refresh_host_display_cadence(1, 1);

    // The OpenGL renderer takes the game window over: its context moves
    // from the hidden start window to this one (made with the same GL
    // attributes), and no SDL renderer is made beside it.
    if (g_gl_active && gl_renderer_present_to_window(sdl_window)) {
        g_gl_window_present = true;
        measure_internal_resolution_on_window(sdl_window);
        gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
        session_gl_load_bezel(s.argv0);
        // The swap interval of the vsync choice, now that OpenGL owns the window.
        apply_present_cadence();
        std::printf("tarnwheel: OpenGL presents in the game window\n");
        // The renderer's context is current on the game window: GLX timing
        // can answer as for the software picture.
        std::printf("tarnwheel: host vblank timing: %s\n", psx_host_vblank_source());
        std::fflush(stdout);
        const int sc = g_video_scale < 1 ? 1 : g_video_scale;
        if (!ensure_sdl_pixel_buf_capacity((size_t)sc * sc * 368640))
            return refuse_start("video_init", kWindowTitle, "There was not enough memory for the picture.");
        return -1;
    }
    if (g_vk_window_present) {
        std::printf("tarnwheel: host vblank timing: %s\n", psx_host_vblank_source());
        std::fflush(stdout);
        const int sc = g_video_scale < 1 ? 1 : g_video_scale;
        if (!ensure_sdl_pixel_buf_capacity((size_t)sc * sc * 368640))
            return refuse_start("video_init", kWindowTitle, "There was not enough memory for the picture.");
        return -1;
    }
    // The software picture: renderer, staging buffer, streaming texture.
    host_sdl_set_render_driver_hint("opengl");
    const int swap = present_effective_swap_interval();
    sdl_renderer = psx_sdl_create_renderer(sdl_window, -1, swap ? (uint32_t)HOST_SDL_RENDERER_VSYNC : 0u);
    if (!sdl_renderer && swap)
        sdl_renderer = psx_sdl_create_renderer(sdl_window, -1, 0u);
    if (!sdl_renderer)
        return refuse_video("SDL_CreateRenderer failed: ",
                            "The picture output could not be created, so the game cannot start.\n\n"
                            "SDL_CreateRenderer: ");
    // With the renderer's OpenGL context current, GLX timing can answer too.
    std::printf("tarnwheel: host vblank timing: %s\n", psx_host_vblank_source());
    std::fflush(stdout);
    const int sc = g_video_scale < 1 ? 1 : g_video_scale;
    g_logical_w = sc * 480 * g_video_aspect_num / (g_video_aspect_den > 0 ? g_video_aspect_den : 3);
    psx_sdl_render_set_logical_size(sdl_renderer, g_logical_w, sc * 480);
    // Sized by the scale the picture is built at: the present step renders
    // at it, uncapped.
    const int staged = sc;
    if (!ensure_sdl_pixel_buf_capacity((size_t)staged * staged * 368640)) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", staged);
        const std::string msg = "There was not enough memory for the picture at " + std::to_string(staged) +
                                "x internal resolution, so the game cannot start. Choose a lower resolution.";
        return refuse_start("video_init", kWindowTitle, msg.c_str());
    }
    if (ensure_sdl_present_texture(sc * 640, sc * 576) != 0)
        return refuse_video("SDL_CreateTexture failed: ",
                            "The picture surface could not be created, so the game cannot start.\n\n"
                            "SDL_CreateTexture: ");
    return -1;
}

}  // namespace

void session_port_deadzones(const StartValues& v)
{
    const int def = v.resolved_deadzone < 0 ? 3277 : clamp_deadzone(v.resolved_deadzone);
    for (int p = 0; p < 2; ++p)
        g_players[p].deadzone = v.player_deadzone[p] < 0 ? def : clamp_deadzone(v.player_deadzone[p]);
    // The player's setting, not input.ini's key, holds from here on.
    controller_deadzone = g_players[0].deadzone;
}

int session_window_start(SessionState& s)
{
    if (s.headless) {
        g_headless = true;
        host_audio_session_open(1, s.v->resolved_audio_buffer_ms);
        if (s.cl->headless_opengl)
            std::printf("tarnwheel: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 "
                        "controllers=0)\n");
        else
            std::printf("tarnwheel: headless frontend enabled\n");
        std::fflush(stdout);
        // Events still run: a quit request ends a headless run too. They
        // start with the first event poll, so SDL opens after the guest starts.
        if (!host_sdl_was_init(HOST_SDL_EVENTS))
            (void)host_sdl_init_on_first_use(HOST_SDL_EVENTS);
    } else if (const int rc = open_window(s); rc >= 0) {
        return rc;
    }
    // Every run that asked for a capture starts it here, windowed or not.
    if (s.capture && !psx_capture_load_state_path()) {
        psx_capture_begin();
        if (psx_capture_failed())
            return 2;
    }
    if (const int rc = netplay_texture_banks_check(s.net.enabled); rc >= 0)
        return rc;
    gpu_set_vblank_callback(first_vblank_present);
    return -1;
}

void session_window_close(void)
{
    sw_present_shutdown();
    g_gl_window_present = false;
    session_gl_stop();
    session_vk_stop();
    g_gl_active = false;
    if (sdl_window) {
        input_set_game_window(nullptr);
        host_sdl_destroy_window(sdl_window);
        sdl_window = nullptr;
    }
    host_sdl_quit();
}
