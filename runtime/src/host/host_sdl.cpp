// Thin layer over SDL2.
#include "host_sdl.h"
#include "host_platform.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include "host_input.h"
#include "host_mouse.h"
#include "host_sdl_lib.h"

#include <cstdlib>
#include <initializer_list>

namespace {

// Mask of the bits both init functions accept. A new part needs its bit here, a line in to_sdl and
// an entry in the list in host_sdl_was_init, or it is refused as unknown.
constexpr unsigned kKnownFlags = HOST_SDL_VIDEO | HOST_SDL_AUDIO | HOST_SDL_GAMEPAD | HOST_SDL_EVENTS;

Uint32 to_sdl(unsigned flags) {
    Uint32 out = 0;
    if (flags & HOST_SDL_VIDEO) out |= SDL_INIT_VIDEO;
    if (flags & HOST_SDL_AUDIO) out |= SDL_INIT_AUDIO;
    if (flags & HOST_SDL_GAMEPAD) out |= SDL_INIT_GAMECONTROLLER;
    if (flags & HOST_SDL_EVENTS) out |= SDL_INIT_EVENTS;
    return out;
}

} // namespace

// Starts the parts now, opening the library if needed; parts still waiting from
// host_sdl_init_on_first_use then start just before these. One unknown bit refuses the whole
// request. Returns 1 on success, the reverse of SDL's 0.
extern "C" int host_sdl_init(unsigned flags) {
    if (flags & ~kKnownFlags) {
        SDL_SetError("host_sdl_init: unknown flag bits 0x%x", flags & ~kKnownFlags);
        return 0;
    }
    return SDL_Init(to_sdl(flags)) == 0 ? 1 : 0;
}

// Notes the parts while SDL is closed and starts them at once when it is open. In the first case 1
// means accepted, not running: host_sdl_was_init tells later what really started.
extern "C" int host_sdl_init_on_first_use(unsigned flags) {
    if (flags & ~kKnownFlags) {
        SDL_SetError("host_sdl_init: unknown flag bits 0x%x", flags & ~kKnownFlags);
        return 0;
    }
    return host_sdl_lib_init_on_open(to_sdl(flags)) == 0 ? 1 : 0;
}

extern "C" void host_sdl_set_before_stop(void (*fn)(void)) { host_sdl_lib_set_before_stop(fn); }

extern "C" unsigned host_sdl_was_init(unsigned flags) {
    unsigned out = 0;
    // SDL_WasInit would itself open the library and start the waiting parts, just to answer a
    // question. Parts that only wait count as not started.
    if (!host_sdl_lib_loaded()) return 0;
    for (unsigned bit : {unsigned(HOST_SDL_VIDEO), unsigned(HOST_SDL_AUDIO), unsigned(HOST_SDL_GAMEPAD),
                         unsigned(HOST_SDL_EVENTS)}) {
        const Uint32 want = to_sdl(bit);
        if ((flags & bit) && SDL_WasInit(want) == want) out |= bit;
    }
    return out;
}

// Also drops parts that still wait for a first use. Windows, renderers, textures and contexts made
// before must not be used afterwards; a later SDL call opens the table again.
extern "C" void host_sdl_quit(void) { host_sdl_lib_quit(); }

// The monotonic clock SDL's counter reads on Linux, without SDL: timing
// (the drive's burst pacing, the host clock) must not map SDL's libraries
// in a run that never opens a window.
extern "C" uint64_t host_sdl_performance_counter(void) { return host_clock_ns(); }

// Ticks per second of the counter above, which is in nanoseconds: a difference of 16,666,667 is
// about 0.0167 s, one frame at 60 Hz.
extern "C" uint64_t host_sdl_performance_frequency(void) { return 1000000000u; }

extern "C" const char *host_sdl_last_error(void) {
    if (!host_sdl_lib_loaded()) return "";
    const char *e = SDL_GetError();
    return e ? e : "";
}

// ---- Window, display and 2D renderer ---------------------------------
// The handles are SDL's own objects behind opaque names.
namespace {

SDL_Window *sdl(HostSdlWindow *w) { return reinterpret_cast<SDL_Window *>(w); }
SDL_Renderer *sdl(HostSdlRenderer *r) { return reinterpret_cast<SDL_Renderer *>(r); }
SDL_Texture *sdl(HostSdlTexture *t) { return reinterpret_cast<SDL_Texture *>(t); }

// Converts an optional rectangle; null stays null, which SDL takes as the whole area. The result
// points into the caller's out, so that storage has to live until the SDL call is done.
const SDL_Rect *sdl_rect(const HostSdlRect *r, SDL_Rect *out) {
    if (!r) return nullptr;
    *out = SDL_Rect{r->x, r->y, r->w, r->h};
    return out;
}

} // namespace

// The position is ignored and the window is centred. Unlike in host_sdl_init, unknown flag bits
// are dropped without an error. Returns null when SDL fails.
extern "C" HostSdlWindow *psx_sdl_create_window(const char *title, int x, int y, int w, int h, uint64_t flags) {
    (void)x;
    (void)y;
    Uint32 f = 0;
    if (flags & HOST_SDL_WINDOW_RESIZABLE) f |= SDL_WINDOW_RESIZABLE;
    if (flags & HOST_SDL_WINDOW_HIDDEN) f |= SDL_WINDOW_HIDDEN;
    if (flags & HOST_SDL_WINDOW_OPENGL) f |= SDL_WINDOW_OPENGL;
    if (flags & HOST_SDL_WINDOW_VULKAN) f |= SDL_WINDOW_VULKAN;
    if (flags & HOST_SDL_WINDOW_HIGH_DENSITY) f |= SDL_WINDOW_ALLOW_HIGHDPI;
    return reinterpret_cast<HostSdlWindow *>(
        SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, f));
}

// SDL keeps these attributes globally and reads them when it makes the window and the context, so
// call this before creating an OpenGL window. They stay set for later contexts. A nonzero es asks
// for OpenGL ES.
extern "C" void host_sdl_gl_request_context(int es, int major, int minor) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, es ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
    host_sdl_gl_request_buffers();
}

extern "C" void host_sdl_gl_request_buffers(void) {
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

extern "C" HostSdlGlContext *host_sdl_gl_create_context(HostSdlWindow *window) {
    if (!window) return nullptr;
    return reinterpret_cast<HostSdlGlContext *>(SDL_GL_CreateContext(sdl(window)));
}

// Shares objects such as textures with the context current on the calling thread, so one must be
// current first. SDL makes the new context current; a caller that wants the old one back has to
// switch.
extern "C" HostSdlGlContext *host_sdl_gl_create_shared_context(HostSdlWindow *window) {
    if (!window) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext c = SDL_GL_CreateContext(sdl(window));
    // The attribute is global: left at 1, the next host_sdl_gl_create_context would share as well.
    // It is reset even when creation failed.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    return reinterpret_cast<HostSdlGlContext *>(c);
}

extern "C" void host_sdl_gl_delete_context(HostSdlGlContext *context) {
    if (context) SDL_GL_DeleteContext(reinterpret_cast<SDL_GLContext>(context));
}

extern "C" int psx_sdl_gl_make_current(HostSdlWindow *window, HostSdlGlContext *context) {
    return SDL_GL_MakeCurrent(window ? sdl(window) : nullptr, reinterpret_cast<SDL_GLContext>(context)) == 0 ? 0 : -1;
}

extern "C" HostSdlGlContext *host_sdl_gl_current_context(void) {
    if (!host_sdl_lib_loaded()) return nullptr;
    return reinterpret_cast<HostSdlGlContext *>(SDL_GL_GetCurrentContext());
}

extern "C" void *host_sdl_gl_get_proc_address(const char *name) { return name ? SDL_GL_GetProcAddress(name) : nullptr; }

extern "C" int psx_sdl_gl_set_swap_interval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0 ? 0 : -1; }
// SDL answers 0 also when no context is current: that case is told apart.
extern "C" int psx_sdl_gl_get_swap_interval(void)
{
    // -2 lies outside the 0, 1 and -1 SDL uses for off, on and adaptive sync, so it cannot be
    // taken for a real setting.
    return SDL_GL_GetCurrentContext() ? SDL_GL_GetSwapInterval() : -2;
}

extern "C" void psx_sdl_gl_swap_window(HostSdlWindow *window) {
    if (window) SDL_GL_SwapWindow(sdl(window));
}

// Size in pixels, as a GL viewport needs it, where host_sdl_window_size gives window units: at a
// display scale of 2 an 800 by 600 high-density window can give 1600 by 1200. A null window gives
// 0 by 0.
extern "C" void psx_sdl_gl_get_drawable_size(HostSdlWindow *window, int *w, int *h) {
    int ww = 0, hh = 0;
    if (window) SDL_GetWindowSizeInPixels(sdl(window), &ww, &hh);
    if (w) *w = ww;
    if (h) *h = hh;
}

extern "C" void host_sdl_destroy_window(HostSdlWindow *window) {
    if (window) SDL_DestroyWindow(sdl(window));
}

extern "C" void host_sdl_hide_window(HostSdlWindow *window) {
    if (window) SDL_HideWindow(sdl(window));
}

extern "C" int host_sdl_window_size(HostSdlWindow *window, int *w, int *h) {
    if (!window) return -1;
    int ww = 0, hh = 0;
    SDL_GetWindowSize(sdl(window), &ww, &hh);
    if (w) *w = ww;
    if (h) *h = hh;
    return 0;
}

extern "C" const char *host_sdl_window_title(HostSdlWindow *window) {
    const char *t = window ? SDL_GetWindowTitle(sdl(window)) : nullptr;
    return t ? t : "";
}

extern "C" void host_sdl_set_window_title(HostSdlWindow *window, const char *title) {
    if (window) SDL_SetWindowTitle(sdl(window), title ? title : "");
}

extern "C" int host_sdl_set_window_icon_rgba(HostSdlWindow *window, const uint8_t *rgba, int w, int h) {
    if (!window || !rgba || w <= 0 || h <= 0) return -1;
    // The surface borrows rgba instead of copying it. Rows must follow each other without padding:
    // a 32 pixel wide icon has rows of 128 bytes.
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t *>(rgba), w, h, 32, w * 4,
                                                        SDL_PIXELFORMAT_RGBA32);
    if (!s) return -1;
    SDL_SetWindowIcon(sdl(window), s);
    // SDL_SetWindowIcon keeps its own copy, so the surface can go at once. Freeing it leaves the
    // borrowed pixels alone; they remain the caller's.
    SDL_FreeSurface(s);
    return 0;
}

extern "C" const char *host_sdl_base_path(void) {
    // Asked once and kept for the life of the process, so callers must not free it. A failed first
    // call is kept as well.
    static char *base = SDL_GetBasePath();
    return base ? base : "";
}

extern "C" int host_sdl_window_display(HostSdlWindow *window) {
    return window ? SDL_GetWindowDisplayIndex(sdl(window)) : -1;
}

extern "C" int psx_sdl_get_current_display_mode(int display, int *w, int *h, double *refresh_hz) {
    SDL_DisplayMode m{};
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &m) != 0) return -1;
    if (w) *w = m.w;
    if (h) *h = m.h;
    if (refresh_hz) *refresh_hz = m.refresh_rate > 0 ? (double)m.refresh_rate : 0.0;
    return 0;
}

// Finds the highest rate at the current resolution, starting from the rate in use. On a 1920x1080
// display at 60, modes of 1920x1080 at 144 and 1280x720 at 240 give 144. Returns 0.0 when the
// display cannot be read.
extern "C" double psx_sdl_display_max_refresh(int display) {
    SDL_DisplayMode cur{};
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &cur) != 0) return 0.0;
    double best = cur.refresh_rate > 0 ? cur.refresh_rate : 0;
    const int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m{};
        if (SDL_GetDisplayMode(display, i, &m) == 0 && m.w == cur.w && m.h == cur.h && m.refresh_rate > best)
            best = m.refresh_rate;
    }
    return best;
}

extern "C" int psx_sdl_get_display_usable_bounds(int display, HostSdlRect *out) {
    SDL_Rect r{};
    if (!out || display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0) return -1;
    *out = HostSdlRect{r.x, r.y, r.w, r.h};
    return 0;
}

// SDL reads the hint while creating a renderer, so set it before psx_sdl_create_renderer; one that
// already exists does not change.
extern "C" void host_sdl_set_render_driver_hint(const char *name) { SDL_SetHint(SDL_HINT_RENDER_DRIVER, name); }

extern "C" HostSdlRenderer *psx_sdl_create_renderer(HostSdlWindow *window, int driver_index, uint32_t flags) {
    (void)driver_index;
    if (!window) return nullptr;
    const Uint32 f = (flags & HOST_SDL_RENDERER_VSYNC) ? SDL_RENDERER_PRESENTVSYNC : 0;
    SDL_Renderer *r = SDL_CreateRenderer(sdl(window), -1, f);
    if (!r) {
        // A hinted driver that cannot start here (no GL on a dummy display)
        // must not leave the window without a presenter.
        const char *hint = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
        // Without a hint the first attempt already had a free choice of driver, and a second would
        // only repeat it.
        if (hint && *hint) {
            SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
            r = SDL_CreateRenderer(sdl(window), -1, f);
        }
    }
    return reinterpret_cast<HostSdlRenderer *>(r);
}

extern "C" void host_sdl_destroy_renderer(HostSdlRenderer *renderer) {
    if (renderer) SDL_DestroyRenderer(sdl(renderer));
}

extern "C" int psx_sdl_render_set_vsync(HostSdlRenderer *renderer, int enabled) {
    return renderer && SDL_RenderSetVSync(sdl(renderer), enabled ? 1 : 0) == 0 ? 0 : -1;
}

// With a logical size set SDL scales and letterboxes: 320 by 240 on a 1280 by 720 output is drawn
// at scale 3, as 960 by 720 with 160 pixels free on each side. 0 by 0 turns this off.
extern "C" int psx_sdl_render_set_logical_size(HostSdlRenderer *renderer, int w, int h) {
    return renderer && SDL_RenderSetLogicalSize(sdl(renderer), w, h) == 0 ? 0 : -1;
}

extern "C" int host_sdl_render_output_size(HostSdlRenderer *renderer, int *w, int *h) {
    int ww = 0, hh = 0;
    if (!renderer || SDL_GetRendererOutputSize(sdl(renderer), &ww, &hh) != 0) return -1;
    if (w) *w = ww;
    if (h) *h = hh;
    return 0;
}

extern "C" int host_sdl_render_logical_size(HostSdlRenderer *renderer, int *w, int *h) {
    int ww = 0, hh = 0;
    if (!renderer) return -1;
    SDL_RenderGetLogicalSize(sdl(renderer), &ww, &hh);
    if (w) *w = ww;
    if (h) *h = hh;
    return 0;
}

// Each pixel is one 32-bit value, 0xAARRGGBB, so its bytes lie as B, G, R, A on a little-endian
// machine. SDL frees a renderer's textures with the renderer, so destroy the texture first.
extern "C" HostSdlTexture *host_sdl_create_streaming_texture(HostSdlRenderer *renderer, int w, int h) {
    if (!renderer) return nullptr;
    return reinterpret_cast<HostSdlTexture *>(
        SDL_CreateTexture(sdl(renderer), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h));
}

extern "C" void host_sdl_destroy_texture(HostSdlTexture *texture) {
    if (texture) SDL_DestroyTexture(sdl(texture));
}

extern "C" int host_sdl_texture_set_nearest(HostSdlTexture *texture, int nearest) {
    if (!texture) return -1;
    return SDL_SetTextureScaleMode(sdl(texture), nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear) == 0 ? 0
                                                                                                          : -1;
}

extern "C" int host_sdl_texture_set_blend(HostSdlTexture *texture, int blend) {
    if (!texture) return -1;
    return SDL_SetTextureBlendMode(sdl(texture), blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE) == 0 ? 0 : -1;
}

// A null rect replaces the whole texture. pitch counts bytes in a source row, not pixels: a packed
// row of 320 pixels is 1280.
extern "C" int host_sdl_update_texture(HostSdlTexture *texture, const HostSdlRect *rect, const void *pixels,
                                       int pitch) {
    SDL_Rect r;
    return texture && SDL_UpdateTexture(sdl(texture), sdl_rect(rect, &r), pixels, pitch) == 0 ? 0 : -1;
}

extern "C" int host_sdl_render_clear_black(HostSdlRenderer *renderer) {
    if (!renderer || SDL_SetRenderDrawColor(sdl(renderer), 0, 0, 0, 255) != 0) return -1;
    return SDL_RenderClear(sdl(renderer)) == 0 ? 0 : -1;
}

extern "C" int psx_sdl_render_copy(HostSdlRenderer *renderer, HostSdlTexture *texture, const HostSdlRect *src,
                                   const HostSdlRect *dst) {
    SDL_Rect s, d;
    if (!renderer || !texture) return -1;
    return SDL_RenderCopy(sdl(renderer), sdl(texture), sdl_rect(src, &s), sdl_rect(dst, &d)) == 0 ? 0 : -1;
}

extern "C" int host_sdl_render_present(HostSdlRenderer *renderer) {
    if (!renderer) return -1;
    SDL_RenderPresent(sdl(renderer));
    return 0;
}

// Copies the frame drawn so far into a new buffer of packed 3-byte pixels; call it before
// host_sdl_render_present, after which the back buffer cannot be relied on. The caller releases
// the buffer with free, not host_sdl_free. On failure the outputs given hold null and 0 by 0.
extern "C" int host_sdl_render_read_rgb24(HostSdlRenderer *renderer, uint8_t **out, int *w, int *h) {
    if (out) *out = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    int ow = 0, oh = 0;
    if (!renderer || !out || SDL_GetRendererOutputSize(sdl(renderer), &ow, &oh) != 0 || ow <= 0 || oh <= 0)
        return -1;
    // Read the whole output, not only the logical viewport.
    int lw = 0, lh = 0;
    // Logical size, viewport and scale are read before any of them is changed, because switching
    // the logical size off resets the other two.
    SDL_RenderGetLogicalSize(sdl(renderer), &lw, &lh);
    SDL_Rect vp{};
    SDL_RenderGetViewport(sdl(renderer), &vp);
    float sx = 1, sy = 1;
    SDL_RenderGetScale(sdl(renderer), &sx, &sy);
    SDL_RenderSetLogicalSize(sdl(renderer), 0, 0);
    SDL_RenderSetViewport(sdl(renderer), nullptr);
    SDL_RenderSetScale(sdl(renderer), 1, 1);
    // The cast makes the whole product size_t, so it is not limited to int. 640 by 480 takes
    // 921,600 bytes, in rows of 1920.
    auto *buf = static_cast<uint8_t *>(std::malloc((size_t)ow * oh * 3));
    const int rc = buf ? SDL_RenderReadPixels(sdl(renderer), nullptr, SDL_PIXELFORMAT_RGB24, buf, ow * 3) : -1;
    // Runs after a failed read or malloc too, before rc is checked. Setting a logical size makes
    // SDL work out viewport and scale itself, so the saved pair is used only without one.
    if (lw > 0 && lh > 0) {
        SDL_RenderSetLogicalSize(sdl(renderer), lw, lh);
    } else {
        SDL_RenderSetViewport(sdl(renderer), &vp);
        SDL_RenderSetScale(sdl(renderer), sx, sy);
    }
    if (rc != 0) {
        std::free(buf);
        return -1;
    }
    *out = buf;
    if (w) *w = ow;
    if (h) *h = oh;
    return 0;
}

extern "C" int host_sdl_window_hidden(HostSdlWindow *window) {
    return window && (SDL_GetWindowFlags(sdl(window)) & SDL_WINDOW_HIDDEN) ? 1 : 0;
}

extern "C" int host_sdl_window_fullscreen(HostSdlWindow *window) {
    if (!window) return 0;
    const Uint32 f = SDL_GetWindowFlags(sdl(window));
    // The desktop value holds the plain fullscreen bit plus another, so the whole mask is
    // compared, and first. Testing the plain bit first would report desktop fullscreen as 2.
    if ((f & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP) return 1;
    return (f & SDL_WINDOW_FULLSCREEN) ? 2 : 0;
}

// mode uses the numbers host_sdl_window_fullscreen returns: 0 windowed, 1 fullscreen at the
// desktop's resolution, 2 exclusive fullscreen. A window already in that mode counts as success
// without a call to SDL.
extern "C" int host_sdl_set_window_fullscreen(HostSdlWindow *window, int mode) {
    if (!window || mode < 0 || mode > 2) return -1;
    if (host_sdl_window_fullscreen(window) == mode) return 0;
    const Uint32 f = mode == 1 ? SDL_WINDOW_FULLSCREEN_DESKTOP : mode == 2 ? SDL_WINDOW_FULLSCREEN : 0;
    return SDL_SetWindowFullscreen(sdl(window), f) == 0 ? 0 : -1;
}

namespace {

// A run that has not opened SDL by its first poll (a headless one) has
// nothing queued: SDL's events start when it opens. The first poll maps
// it on a thread of its own and the next one opens it, so the first
// frame does not wait for SDL's libraries.
bool events_ready() {
    // Set on the first call whichever way it goes, so at most one poll in a run is skipped.
    static bool s_polled;
    if (!s_polled && !host_sdl_lib_loaded()) {
        s_polled = true;
        host_sdl_lib_map_early();
        return false;
    }
    s_polled = true;
    return true;
}

// The last polled event, kept so that HostSdlEvent's native pointer has something to point at. The
// next poll overwrites it; a caller that needs an event for longer must copy it.
SDL_Event s_event;

void translate(const SDL_Event &e, HostSdlEvent *out) {
    *out = HostSdlEvent{};
    out->native = &e;
    out->timestamp_ms = e.common.timestamp;
    switch (e.type) {
    case SDL_QUIT:
        out->type = HOST_SDL_EV_QUIT;
        break;
    case SDL_WINDOWEVENT:
        // A close request for any window counts as quit. SDL queues its own SDL_QUIT when the last
        // window is closed, so one click can give two quit events.
        out->type = e.window.event == SDL_WINDOWEVENT_CLOSE ? HOST_SDL_EV_QUIT : HOST_SDL_EV_WINDOW;
        out->value = e.window.event;
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        out->type = e.type == SDL_KEYDOWN ? HOST_SDL_EV_KEY_DOWN : HOST_SDL_EV_KEY_UP;
        out->keycode = e.key.keysym.sym;
        out->scancode = e.key.keysym.scancode;
        out->mod = e.key.keysym.mod;
        out->repeat = e.key.repeat;
        break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        out->type = e.type == SDL_CONTROLLERDEVICEADDED ? HOST_SDL_EV_PAD_ADDED : HOST_SDL_EV_PAD_REMOVED;
        // SDL gives a device index for an added pad but an instance id for a removed one, so the
        // two cannot be compared. The joystick events below differ in the same way.
        out->which = e.cdevice.which;
        break;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
        out->type = e.type == SDL_JOYDEVICEADDED ? HOST_SDL_EV_JOY_ADDED : HOST_SDL_EV_JOY_REMOVED;
        out->which = e.jdevice.which;
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        out->type = e.type == SDL_CONTROLLERBUTTONDOWN ? HOST_SDL_EV_PAD_BUTTON_DOWN : HOST_SDL_EV_PAD_BUTTON_UP;
        out->which = e.cbutton.which;
        out->button = e.cbutton.button;
        break;
    case SDL_CONTROLLERAXISMOTION:
        out->type = HOST_SDL_EV_PAD_AXIS;
        out->which = e.caxis.which;
        out->axis = e.caxis.axis;
        out->value = e.caxis.value;
        break;
    case SDL_MOUSEMOTION:
        out->type = HOST_SDL_EV_MOUSE_MOTION;
        // SDL marks mouse events made from touch with an id of all one bits, which this cast turns
        // into -1.
        out->which = (int32_t)e.motion.which;
        out->x = e.motion.x;
        out->y = e.motion.y;
        out->xrel = e.motion.xrel;
        out->yrel = e.motion.yrel;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out->type = e.type == SDL_MOUSEBUTTONDOWN ? HOST_SDL_EV_MOUSE_BUTTON_DOWN : HOST_SDL_EV_MOUSE_BUTTON_UP;
        out->which = (int32_t)e.button.which;
        out->button = e.button.button;
        out->x = e.button.x;
        out->y = e.button.y;
        break;
    case SDL_MOUSEWHEEL:
        out->type = HOST_SDL_EV_MOUSE_WHEEL;
        out->which = (int32_t)e.wheel.which;
        out->x = e.wheel.x;
        out->value = e.wheel.y;
        break;
    default:
        out->type = HOST_SDL_EV_OTHER;
        break;
    }
}

} // namespace

// Returns 1 for each event taken, also when out is null or the kind is HOST_SDL_EV_OTHER. 0 means
// an empty queue, or the first poll that only began the mapping.
extern "C" int host_sdl_poll_event(HostSdlEvent *out) {
    if (!events_ready() || !SDL_PollEvent(&s_event)) return 0;
    if (s_event.type == SDL_KEYDOWN || s_event.type == SDL_KEYUP)
        host_input_record_key(s_event.key.keysym.scancode, s_event.type == SDL_KEYDOWN);
    HostSdlEvent ignored;
    translate(s_event, out ? out : &ignored);
    return 1;
}

extern "C" int host_sdl_drain_events(void) {
    int got = 0;
    HostSdlEvent e;
    while (host_sdl_poll_event(&e)) {
        // The input layer sees each event first, and one it takes adds nothing to the result.
        // native is still valid here because the next poll has not run.
        if (host_input_take_sdl_event(e.native)) continue;
        switch (e.type) {
        case HOST_SDL_EV_QUIT:
            got |= HOST_SDL_DRAIN_QUIT;
            break;
        case HOST_SDL_EV_PAD_ADDED:
        case HOST_SDL_EV_PAD_REMOVED:
        case HOST_SDL_EV_JOY_ADDED:
        case HOST_SDL_EV_JOY_REMOVED:
            got |= HOST_SDL_DRAIN_PADS_CHANGED;
            break;
        default:
            // Gamepad buttons and axes are read as state when the pads are
            // sampled; polling keeps that state current.
            break;
        }
    }
    return got;
}

extern "C" void host_sdl_pump_events(void) {
    if (!events_ready()) return;
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_GameControllerUpdate();
    SDL_PumpEvents();
    SDL_Event keys[64];
    // SDL_KEYDOWN and SDL_KEYUP are neighbouring values, so the range covers just the key events.
    // Peeking leaves them queued, so host_input_record_key gets the same event again when it is
    // polled. At most 64 are looked at, and an error gives -1, which skips the loop.
    const int n = SDL_PeepEvents(keys, 64, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP);
    for (int i = 0; i < n; ++i)
        host_input_record_key(keys[i].key.keysym.scancode, keys[i].type == SDL_KEYDOWN);
}

extern "C" int host_sdl_push_quit(void) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    // SDL answers 0 when an event filter dropped the event, so only 1 counts as queued.
    return SDL_PushEvent(&e) == 1 ? 0 : -1;
}

extern "C" int host_sdl_vk_load_library(void) { return SDL_Vulkan_LoadLibrary(nullptr) == 0 ? 0 : -1; }

extern "C" void *host_sdl_vk_get_instance_proc_addr(void) { return SDL_Vulkan_GetVkGetInstanceProcAddr(); }

// Meant to be called twice: with null names for the count, then with an array of that size and
// count holding its capacity. SDL returns true for success here, not 0.
extern "C" int host_sdl_vk_instance_extensions(HostSdlWindow *window, unsigned *count, const char **names) {
    if (!count) return -1;
    return SDL_Vulkan_GetInstanceExtensions(sdl(window), count, names) ? 0 : -1;
}

// The instance must have been created with the extensions from host_sdl_vk_instance_extensions.
// surface is written only on success, and the caller destroys it through Vulkan before the window.
extern "C" int host_sdl_vk_create_surface(HostSdlWindow *window, void *instance, uint64_t *surface) {
    VkSurfaceKHR s = 0;
    if (!surface || !SDL_Vulkan_CreateSurface(sdl(window), (VkInstance)instance, &s)) return -1;
    *surface = (uint64_t)s;
    return 0;
}

extern "C" void host_sdl_vk_drawable_size(HostSdlWindow *window, int *w, int *h) {
    int ww = 0, hh = 0;
    if (window) SDL_Vulkan_GetDrawableSize(sdl(window), &ww, &hh);
    if (w) *w = ww;
    if (h) *h = hh;
}

extern "C" char *host_sdl_pref_path(const char *org, const char *app) { return SDL_GetPrefPath(org, app); }

// For memory SDL allocated, such as the string from host_sdl_pref_path. The buffer from
// host_sdl_render_read_rgb24 comes from malloc and does not belong here.
extern "C" void host_sdl_free(void *p) {
    if (p) SDL_free(p);
}
