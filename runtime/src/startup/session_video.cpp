// Renderer back end and the session's start video values. OpenGL runs when
// its context starts, Vulkan when the game window brings it up.
#include "startup/session_video.h"

#include <cstdio>

#include "frame/bezel_artwork.h"
#include "frame/sw_present.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "host/present_shot.h"
#include "host_sdl.h"
#include "startup/netplay_startup.h"
#include "startup/session_gl.h"
#include "startup/video_scale.h"

int g_video_renderer = 0;
int g_video_requested_scale = 1;
bool g_gl_active = false, g_vk_active = false;

namespace {

// The hidden-OpenGL mode is there to prove the OpenGL back end: without it
// the run ends rather than drawing in software.
int begin_hidden_gl()
{
    bool active = false;
    if (const int rc = session_gl_begin_hidden(&active); rc >= 0)
        return rc;
    g_gl_active = active;
    if (active && gr_backend() == GR_BACKEND_OPENGL && session_gl_window_hidden())
        return -1;
    std::fprintf(stderr, "tarnwheel: hidden OpenGL validation unavailable; refusing fallback\n");
    session_gl_stop();
    g_gl_active = false;
    host_sdl_quit();
    return 1;
}

}  // namespace

int session_video_start(SessionState& s)
{
    const bool plain_headless = s.headless && !s.cl->headless_opengl;
    if (s.cl->headless_opengl)
        g_video_renderer = 1;
    if (const int rc = netplay_renderer_check(s.net.enabled, g_video_renderer); rc >= 0)
        return rc;
    // A netplay match keeps the software raster authoritative at 1x; with
    // OpenGL that renderer would draw the picture beside it (dual raster).
    if (s.net.enabled) {
        bool gl_present = false;
        // The dual raster needs an OpenGL context beside the software
        // authority; without one (headless, or OpenGL not asked for) the
        // match runs on the software renderer alone.
        const bool gl_asked = s.cl->renderer_typed == 1 || s.cl->headless_opengl;
        if (g_video_renderer == 1 && gl_asked && !plain_headless) {
            std::printf("tarnwheel: netplay \u2014 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO "
                        "readback)\n");
            std::printf("tarnwheel: renderer backend requested: opengl (netplay dual-raster)\n");
            std::fflush(stdout);
            if (s.cl->headless_opengl) {
                if (const int rc = begin_hidden_gl(); rc >= 0)
                    return rc;
            } else {
                g_gl_active = session_gl_begin() != 0;
            }
            gl_present = g_gl_active;
        }
        if (!gl_present) {
            if (g_video_renderer == 2) {
                std::printf("tarnwheel: netplay \u2014 Vulkan present not yet CPU-auth; using software window (was "
                            "vulkan)\n");
                g_video_renderer = 0;
            }
            std::printf("tarnwheel: renderer backend requested: software (netplay sim)\n");
            gr_set_backend(GR_BACKEND_SOFTWARE);
        }
        std::fflush(stdout);
        gpu_init();
        // The dual raster needs the OpenGL renderer to have taken the back end.
        session_video_settle(true, gl_present && gr_backend() == GR_BACKEND_OPENGL);
        return -1;
    }
    int backend = g_video_renderer == 2 ? GR_BACKEND_VULKAN : g_video_renderer == 1 ? GR_BACKEND_OPENGL
                                                                                       : GR_BACKEND_SOFTWARE;
    const char* suffix = "";
    if (plain_headless) {
        if (backend != GR_BACKEND_SOFTWARE)
            suffix = " (headless)";
        backend = GR_BACKEND_SOFTWARE;
    } else if (s.cl->headless_opengl) {
        suffix = " (hidden context)";
    }
    const char* name = backend == GR_BACKEND_VULKAN ? "vulkan" : backend == GR_BACKEND_OPENGL ? "opengl" : "software";
    std::printf("tarnwheel: renderer backend requested: %s%s\n", name, suffix);
    std::fflush(stdout);
    // The OpenGL renderer runs when the player or the command line asks
    // for it: drawn through llvmpipe its window presents too slowly for the
    // hold loops' cadence on a loaded machine, so the game's default keeps
    // the software picture for now. A mod's bezel asks for it too: only
    // OpenGL draws one.
    const bool gl_asked = s.cl->renderer_typed == 1 || s.cl->headless_opengl || (s.v && s.v->renderer_chosen) ||
                          !bezel_artwork_path().empty();
    if (backend == GR_BACKEND_OPENGL && s.cl->headless_opengl) {
        if (const int rc = begin_hidden_gl(); rc >= 0)
            return rc;
    } else if (backend == GR_BACKEND_OPENGL && gl_asked) {
        // No context means the software renderer (session_gl_begin said so).
        g_gl_active = session_gl_begin() != 0;
    } else if (backend == GR_BACKEND_OPENGL) {
        gr_set_backend(GR_BACKEND_SOFTWARE);
    } else if (backend == GR_BACKEND_VULKAN) {
        // The Vulkan renderer needs the game window: the software table
        // draws until the window step brings it up (session_vk).
        gr_set_backend(GR_BACKEND_SOFTWARE);
    } else {
        gr_set_backend((GrBackend)backend);
    }
    gpu_init();
    session_video_settle(false, false);
    session_dynres_start();
    // Screenshots of the next present need a presenter that serves them.
    present_shot_set_available(!plain_headless && backend != GR_BACKEND_VULKAN);
    return -1;
}
