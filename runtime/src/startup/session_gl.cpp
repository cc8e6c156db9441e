// The OpenGL renderer draws in a context of its own hidden window; the
// game window keeps its 2D renderer, which shows the picture read back from
// the GL target through the table's display read-out.
#include "startup/session_gl.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "frame/bezel_artwork.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_render_backend.h"
#include "host_path.h"
#include "presentation/render_pass_gl.h"
#include "psx_path_utf8.h"
#include "startup/player_switches.h"

namespace {
HostSdlWindow* s_gl_window;
}

void configure_core_gl_context_attributes()
{
    const int es = gl_renderer_es_requested();
    host_sdl_gl_request_context(es, 3, es ? 2 : 3);
}

HostSdlWindow* session_gl_open_window()
{
    configure_core_gl_context_attributes();
    return psx_sdl_create_window("tarnwheel GL", 0, 0, 64, 64, HOST_SDL_WINDOW_OPENGL | HOST_SDL_WINDOW_HIDDEN);
}

int session_gl_start(HostSdlWindow* win)
{
    if (win && gl_renderer_init_context(win)) {
        gr_set_backend(GR_BACKEND_OPENGL);
        render_pass_gl_attach(1);
        // The post-processing of the start settings: anti-aliasing, bloom
        // and the user's chain file.
        (void)gl_renderer_set_post_aa(g_video_post_aa);
        gl_renderer_set_bloom(g_video_bloom);
        gl_renderer_set_post_shader(g_video_post_shader.c_str());
        return 1;
    }
    gr_set_backend(GR_BACKEND_SOFTWARE);
    render_pass_gl_attach(0);
    return 0;
}

int session_gl_begin()
{
    if (!host_sdl_was_init(HOST_SDL_VIDEO) && !host_sdl_init(HOST_SDL_VIDEO)) {
        gr_set_backend(GR_BACKEND_SOFTWARE);
        return 0;
    }
    s_gl_window = session_gl_open_window();
    if (session_gl_start(s_gl_window))
        return 1;
    if (s_gl_window)
        host_sdl_destroy_window(s_gl_window);
    s_gl_window = nullptr;
    return 0;
}

int session_gl_begin_hidden(bool* active)
{
    *active = false;
    if (!host_sdl_was_init(HOST_SDL_VIDEO) && !host_sdl_init(HOST_SDL_VIDEO)) {
        std::fprintf(stderr, "tarnwheel: hidden OpenGL SDL init failed: %s\n", host_sdl_last_error());
        return 1;
    }
    configure_core_gl_context_attributes();
    s_gl_window = psx_sdl_create_window("tarnwheel hidden OpenGL validation", 0, 0, 640, 480,
                                        HOST_SDL_WINDOW_OPENGL | HOST_SDL_WINDOW_HIDDEN);
    if (!s_gl_window) {
        std::fprintf(stderr, "tarnwheel: hidden OpenGL window failed: %s\n", host_sdl_last_error());
        host_sdl_quit();
        return 1;
    }
    *active = session_gl_start(s_gl_window) != 0;
    return -1;
}

bool session_gl_window_hidden() { return s_gl_window && host_sdl_window_hidden(s_gl_window); }

void session_gl_stop()
{
    render_pass_gl_attach(0);
    gl_renderer_shutdown();
    if (s_gl_window) {
        host_sdl_destroy_window(s_gl_window);
        s_gl_window = nullptr;
    }
}

// The bezel a mod chose, behind the OpenGL picture. A relative path is the
// executable folder's; a file that cannot be used only loses the bezel.
void session_gl_load_bezel(const char* argv0)
{
    const std::string& chosen = bezel_artwork_path();
    if (chosen.empty())
        return;
    const std::string path =
        psx_path::utf8(TarnwheelV4::host_resolve(TarnwheelV4::exe_dir_from_argv(argv0), std::filesystem::path(chosen)));
    BezelArtwork art;
    std::string why;
    if (bezel_artwork_read(path.c_str(), art, why)) {
        if (gl_renderer_set_bezel(art.rgba.data(), art.width, art.height) && gl_renderer_has_bezel()) {
            std::printf("tarnwheel: bezel artwork %dx%d from %s\n", art.width, art.height, path.c_str());
            std::fflush(stdout);
            return;
        }
        why = path + " could not be made a texture";
    }
    // why starts with the path, so the line names the file and the reason.
    std::printf("tarnwheel: bezel artwork not loaded: %s\n", why.c_str());
    std::fflush(stdout);
}
