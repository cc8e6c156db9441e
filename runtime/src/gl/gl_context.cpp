// The GL context of the OpenGL renderer and its entry points.
//
// The session makes a window with the GL attributes (core 3.3, or ES 3.2
// when PSX_GL_ES asks; no other version is tried) and hands it here. The
// context is made current, every entry point is looked up (a missing
// required one, dual-source output binding among them, means the software
// renderer instead) and the raster pipeline is built. Framebuffer 0 is
// always bound through gl_bind_fb_redirect, installed once in front of the
// driver's binding; blending and stencil testing are switched only through
// glcap_enable/glcap_disable, which remember the state they set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_hd.h"
#include "gl/gl_hiw.h"
#include "gl/gl_internal.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_pthread.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"

#define GL_DEFINE_POINTER(name) decltype(&::name) p_##name;
GL_BASE_FUNCTIONS(GL_DEFINE_POINTER)
GL_REQUIRED_FUNCTIONS(GL_DEFINE_POINTER)
GL_OPTIONAL_FUNCTIONS(GL_DEFINE_POINTER)
#undef GL_DEFINE_POINTER
decltype(&::glBindFragDataLocationIndexed) p_glBindFragDataLocationIndexed;
decltype(&::glBindFramebuffer) p_glBindFramebuffer_raw;
decltype(&::glReadPixels) p_glReadPixels_raw;

HostSdlWindow* s_win;
HostSdlGlContext* s_ctx;
int s_gl_es;
int s_vendor_nvidia;
int s_swap_interval = 1;
int s_present_w, s_present_h;

namespace {

signed char s_glcap_blend = -1, s_glcap_stencil = -1;
void* (*s_loader)(const char*);

void* lookup(const char* name) { return s_loader ? s_loader(name) : host_sdl_gl_get_proc_address(name); }

void drop_context()
{
    if (s_ctx) {
        psx_sdl_gl_make_current(s_win, nullptr);
        host_sdl_gl_delete_context(s_ctx);
    }
    s_ctx = nullptr;
}

const char* gl_text(GLenum what)
{
    const GLubyte* s = p_glGetString ? p_glGetString(what) : nullptr;
    return s ? reinterpret_cast<const char*>(s) : nullptr;
}

}  // namespace

int gl_make_ours_current()
{
    if (!s_ctx)
        return 0;
    if (host_sdl_gl_current_context() != s_ctx && psx_sdl_gl_make_current(s_win, s_ctx) != 0)
        return 0;
    return 1;
}

extern "C" {

int gl_renderer_es_requested(void)
{
    const char* v = std::getenv("PSX_GL_ES");
    return v && v[0] && v[0] != '0';
}

void gl_set_proc_loader(void* (*loader)(const char* name)) { s_loader = loader; }

void gl_bind_fb_redirect(unsigned target, unsigned fb)
{
    if (fb == 0 && pt_on())
        fb = pt_target_fbo();
    p_glBindFramebuffer_raw(target, fb);
}

int gl_fb_redirect_installed(void) { return p_glBindFramebuffer == &gl_bind_fb_redirect; }

// A read must see every draw issued before it. llvmpipe decides whether
// to wait by asking its queued scenes in slot order and taking the first
// answer: a scene that only samples the target hides a later one that
// still draws into it (the pack into the raw words behind a batch that
// sampled them), and the read hands back the old contents. Every read here
// goes to client memory and waits for its target anyway.
void gl_read_pixels_finished(int x, int y, int w, int h, unsigned format, unsigned type, void* out)
{
    p_glFinish();
    p_glReadPixels_raw(x, y, w, h, format, type, out);
}

int gl_read_redirect_installed(void) { return p_glReadPixels == &gl_read_pixels_finished; }

int load_modern_gl(void)
{
    int ok = 1;
    // A second call finds the redirect in the pointer; the driver's own
    // binding is looked up again like every name, and goes behind it.
#define GL_LOAD_REQUIRED(name)                                                                  \
    p_##name = reinterpret_cast<decltype(p_##name)>(lookup(#name));                             \
    if (!p_##name)                                                                              \
        ok = 0;
    GL_BASE_FUNCTIONS(GL_LOAD_REQUIRED)
    GL_REQUIRED_FUNCTIONS(GL_LOAD_REQUIRED)
#undef GL_LOAD_REQUIRED
#define GL_LOAD_OPTIONAL(name) p_##name = reinterpret_cast<decltype(p_##name)>(lookup(#name));
    GL_OPTIONAL_FUNCTIONS(GL_LOAD_OPTIONAL)
#undef GL_LOAD_OPTIONAL
    p_glBindFragDataLocationIndexed =
        reinterpret_cast<decltype(p_glBindFragDataLocationIndexed)>(lookup("glBindFragDataLocationIndexed"));
    if (!p_glBindFragDataLocationIndexed)
        p_glBindFragDataLocationIndexed =
            reinterpret_cast<decltype(p_glBindFragDataLocationIndexed)>(lookup("glBindFragDataLocationIndexedEXT"));
    if (!p_glBindFragDataLocationIndexed)
        ok = 0;
    if (p_glBindFramebuffer && p_glBindFramebuffer != &gl_bind_fb_redirect) {
        p_glBindFramebuffer_raw = p_glBindFramebuffer;
        p_glBindFramebuffer = &gl_bind_fb_redirect;
    }
    if (p_glReadPixels && p_glReadPixels != &gl_read_pixels_finished) {
        p_glReadPixels_raw = p_glReadPixels;
        p_glReadPixels = &gl_read_pixels_finished;
    }
    return ok;
}

void glcap_enable(unsigned cap)
{
    p_glEnable(cap);
    if (signed char* s = glcap_slot(cap))
        *s = 1;
}

void glcap_disable(unsigned cap)
{
    p_glDisable(cap);
    if (signed char* s = glcap_slot(cap))
        *s = 0;
}

signed char* glcap_slot(unsigned cap)
{
    if (cap == GL_BLEND)
        return &s_glcap_blend;
    if (cap == GL_STENCIL_TEST)
        return &s_glcap_stencil;
    return nullptr;
}

void glcap_forget(void) { s_glcap_blend = s_glcap_stencil = -1; }

int glcap_is_enabled(unsigned cap)
{
    signed char* s = glcap_slot(cap);
    if (s && *s >= 0)
        return *s;
    const int on = p_glIsEnabled && p_glIsEnabled(cap) ? 1 : 0;
    if (s)
        *s = (signed char)on;
    return on;
}

int gl_renderer_vendor_is_nvidia(void) { return s_vendor_nvidia; }
int gl_renderer_context_is_es(void) { return s_gl_es; }

int gl_renderer_init_context(HostSdlWindow* win)
{
    s_win = win;
    s_present_w = s_present_h = 0;
    host_sdl_gl_request_buffers();
    s_ctx = host_sdl_gl_create_context(win);
    glcap_forget();
    if (!s_ctx) {
        std::printf("tarnwheel: GL context creation failed (%s)\n", host_sdl_last_error());
        std::fflush(stdout);
        return 0;
    }
    if (psx_sdl_gl_make_current(win, s_ctx) != 0) {
        std::printf("tarnwheel: MakeCurrent failed (%s)\n", host_sdl_last_error());
        std::fflush(stdout);
        host_sdl_gl_delete_context(s_ctx);
        s_ctx = nullptr;
        return 0;
    }
    if (psx_sdl_gl_set_swap_interval(s_swap_interval) != 0 && s_swap_interval < 0) {
        (void)psx_sdl_gl_set_swap_interval(1);
        s_swap_interval = 1;
    }
    // The capability switches need glEnable/glDisable before the rest.
    const int loaded = load_modern_gl();
    if (p_glDisable) {
        glcap_disable(GL_DEPTH_TEST);
        glcap_disable(GL_CULL_FACE);
    }
    const char* version = gl_text(GL_VERSION);
    const char* renderer = gl_text(GL_RENDERER);
    std::printf("tarnwheel: OpenGL context created (%s; %s)\n", version ? version : "?", renderer ? renderer : "?");
    s_gl_es = version && std::strncmp(version, "OpenGL ES", 9) == 0;
    const char* vendor = gl_text(GL_VENDOR);
    s_vendor_nvidia = vendor && std::strstr(vendor, "NVIDIA");
    if (loaded && init_gpu_raster()) {
        std::fflush(stdout);
        return 1;
    }
    std::printf("tarnwheel: GL pipeline init failed \u2014 falling back to software renderer\n");
    std::fflush(stdout);
    drop_context();
    s_raster_ok = 0;
    return 0;
}

void gl_renderer_shutdown(void)
{
    gl_renderer_render_thread_stop();
    if (s_ctx && gl_make_ours_current())
        ensure_cpu();
    presentation_display_cancel();
    presentation_gpu_shutdown();
    if (s_ctx && gl_make_ours_current()) {
        gl_present_release();
        gl_swap_release();
        hiw_release(1);
        wide_release(1);
        hd_gl_release(1);
        pass_resources_release();
    }
    fmv_hd_release();
    drop_context();
    post_aa_release();
    postfx_release();
    hiw_release(0);
    wide_release(0);
    pgxp_tri_log_close();
    hd_gl_release(0);
    pass_resources_release();
    gl_coherence_reset();
    gl_raster_release();
    gl_batch_reset();
    s_raster_ok = 0;
    s_present_w = s_present_h = 0;
}

}  // extern "C"
