#pragma once
// The program's only door to SDL: functions named for what the runtime
// needs, so no other unit includes SDL's headers.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    HOST_SDL_VIDEO = 1u << 0,
    HOST_SDL_AUDIO = 1u << 1,
    HOST_SDL_GAMEPAD = 1u << 2,  // implies joysticks
    HOST_SDL_EVENTS = 1u << 3,
};

// Starts the given parts (HOST_SDL_* bits; may be called again to add
// parts). 1 on success; 0 on failure or unknown bits, see host_sdl_last_error.
int host_sdl_init(unsigned flags);
// As host_sdl_init, but when SDL is not in use yet the parts start with
// its first use instead of now (1 then: nothing can fail yet).
int host_sdl_init_on_first_use(unsigned flags);
// SDL opens on its first use; when it cannot be loaded the program stops
// with the dynamic loader's line and status 127, as it would have at exec.
// fn runs just before that line is written.
void host_sdl_set_before_stop(void (*fn)(void));
// The HOST_SDL_* bits among flags whose parts are running.
unsigned host_sdl_was_init(unsigned flags);
// Shuts every part down.
void host_sdl_quit(void);
// High-resolution counter (the monotonic clock in nanoseconds); needs no
// init and does not open SDL.
uint64_t host_sdl_performance_counter(void);
// Counter ticks per second.
uint64_t host_sdl_performance_frequency(void);
// Text of SDL's last error on this thread; "" when none.
const char *host_sdl_last_error(void);

// ---- Window, display and 2D renderer ---------------------------------
// Opaque handles over SDL's window, renderer and texture.
typedef struct HostSdlWindow HostSdlWindow;
typedef struct HostSdlRenderer HostSdlRenderer;
typedef struct HostSdlTexture HostSdlTexture;
typedef struct HostSdlRect {
    int x, y, w, h;
} HostSdlRect;

enum {
    HOST_SDL_WINDOW_RESIZABLE = 1u << 0,
    HOST_SDL_WINDOW_HIDDEN = 1u << 1,
    HOST_SDL_WINDOW_OPENGL = 1u << 2,
    HOST_SDL_WINDOW_VULKAN = 1u << 3,
    HOST_SDL_WINDOW_HIGH_DENSITY = 1u << 4,
};
// Renderer flags of psx_sdl_create_renderer: bit value 2 asks for vsync.
enum { HOST_SDL_RENDERER_VSYNC = 2u };

// A centred window (x and y are accepted and ignored); null on failure.
HostSdlWindow *psx_sdl_create_window(const char *title, int x, int y, int w, int h, uint64_t flags);
void host_sdl_destroy_window(HostSdlWindow *window);
void host_sdl_hide_window(HostSdlWindow *window);
// 1 while the window is hidden (made hidden, or hidden since); 0 otherwise.
int host_sdl_window_hidden(HostSdlWindow *window);
// 0 on success (both sizes written), -1 for a null window.
int host_sdl_window_size(HostSdlWindow *window, int *w, int *h);
const char *host_sdl_window_title(HostSdlWindow *window);
void host_sdl_set_window_title(HostSdlWindow *window, const char *title);
// Pixels in memory order R, G, B, A, rows w * 4 bytes. 0 on success.
int host_sdl_set_window_icon_rgba(HostSdlWindow *window, const uint8_t *rgba, int w, int h);
// SDL's folder of the executable ("" when unknown); the text is kept.
const char *host_sdl_base_path(void);

// The display the window is on (-1 when unknown); display 0 is the primary.
int host_sdl_window_display(HostSdlWindow *window);
// Current mode's refresh rate in Hz (0 unknown) and size; 0 on success.
int psx_sdl_get_current_display_mode(int display, int *w, int *h, double *refresh_hz);
// Highest refresh rate among the display's modes of the current size.
double psx_sdl_display_max_refresh(int display);
int psx_sdl_get_display_usable_bounds(int display, HostSdlRect *out);

// Names the render driver SDL should try first (SDL_HINT_RENDER_DRIVER).
void host_sdl_set_render_driver_hint(const char *name);
// driver_index is not used; HOST_SDL_RENDERER_VSYNC in flags turns vsync on.
HostSdlRenderer *psx_sdl_create_renderer(HostSdlWindow *window, int driver_index, uint32_t flags);
void host_sdl_destroy_renderer(HostSdlRenderer *renderer);
int psx_sdl_render_set_vsync(HostSdlRenderer *renderer, int enabled);
// Letterboxes a logical size into the output. 0 on success, -1 on failure.
int psx_sdl_render_set_logical_size(HostSdlRenderer *renderer, int w, int h);
int host_sdl_render_output_size(HostSdlRenderer *renderer, int *w, int *h);
// The logical size set on the renderer (0 x 0 when none). 0 on success.
int host_sdl_render_logical_size(HostSdlRenderer *renderer, int *w, int *h);
// A streaming ARGB8888 texture; null on failure.
HostSdlTexture *host_sdl_create_streaming_texture(HostSdlRenderer *renderer, int w, int h);
void host_sdl_destroy_texture(HostSdlTexture *texture);
int host_sdl_texture_set_nearest(HostSdlTexture *texture, int nearest);
// Alpha blending when drawn (blend 1) or a plain copy (0). 0 on success.
int host_sdl_texture_set_blend(HostSdlTexture *texture, int blend);
int host_sdl_update_texture(HostSdlTexture *texture, const HostSdlRect *rect, const void *pixels, int pitch);
int host_sdl_render_clear_black(HostSdlRenderer *renderer);
// Null rectangles mean the whole texture or target.
int psx_sdl_render_copy(HostSdlRenderer *renderer, HostSdlTexture *texture, const HostSdlRect *src,
                        const HostSdlRect *dst);
int host_sdl_render_present(HostSdlRenderer *renderer);
// The presented area read back as packed RGB24 into a malloc'd buffer the
// caller frees. 0 on success; -1 leaves *out null and the sizes 0.
int host_sdl_render_read_rgb24(HostSdlRenderer *renderer, uint8_t **out, int *w, int *h);

// Desktop fullscreen (1) or exclusive at the desktop mode (2); 0 windowed.
int host_sdl_window_fullscreen(HostSdlWindow *window);
// 0 on success (also when already in that mode), -1 on failure.
int host_sdl_set_window_fullscreen(HostSdlWindow *window, int mode);

// ---- OpenGL contexts ----------------------------------------------------
typedef struct HostSdlGlContext HostSdlGlContext;
// The attributes of the next GL window and context: an OpenGL ES (es = 1)
// or core profile of the given version, double buffered, 8 stencil bits.
void host_sdl_gl_request_context(int es, int major, int minor);
// Double buffering and 8 stencil bits only, for a context made again.
void host_sdl_gl_request_buffers(void);
// A context on a window made with HOST_SDL_WINDOW_OPENGL; null on failure.
HostSdlGlContext *host_sdl_gl_create_context(HostSdlWindow *window);
// A second context on the window sharing objects with the current one
// (made current on this thread); null on failure, see host_sdl_last_error.
HostSdlGlContext *host_sdl_gl_create_shared_context(HostSdlWindow *window);
void host_sdl_gl_delete_context(HostSdlGlContext *context);
// 0 when the context is current on this thread, -1 otherwise.
int psx_sdl_gl_make_current(HostSdlWindow *window, HostSdlGlContext *context);
// The context current on this thread, null when none.
HostSdlGlContext *host_sdl_gl_current_context(void);
// An entry point of the current GL driver; null when it has none.
void *host_sdl_gl_get_proc_address(const char *name);
// 0 on success, -1 when the driver refuses the interval (-1 adaptive).
int psx_sdl_gl_set_swap_interval(int interval);
// The current context's interval; -2 when no context is current.
int psx_sdl_gl_get_swap_interval(void);
// Shows the back buffer of the window's GL context.
void psx_sdl_gl_swap_window(HostSdlWindow *window);
// The window's drawable size in pixels.
void psx_sdl_gl_get_drawable_size(HostSdlWindow *window, int *w, int *h);

// ---- Vulkan -------------------------------------------------------------
// 0 when SDL has loaded the system's Vulkan loader.
int host_sdl_vk_load_library(void);
// The loader's vkGetInstanceProcAddr, null when none.
void *host_sdl_vk_get_instance_proc_addr(void);
// The instance extensions a surface of `window` needs; *count in: room of
// names, out: written. 0 on success.
int host_sdl_vk_instance_extensions(HostSdlWindow *window, unsigned *count, const char **names);
// A surface of `window` (made with HOST_SDL_WINDOW_VULKAN) on `instance`
// into *surface (a VkSurfaceKHR); 0 on success.
int host_sdl_vk_create_surface(HostSdlWindow *window, void *instance, uint64_t *surface);
void host_sdl_vk_drawable_size(HostSdlWindow *window, int *w, int *h);
// SDL's per-user preference folder for org/app, created when missing;
// null when SDL has none. Release with host_sdl_free.
char *host_sdl_pref_path(const char *org, const char *app);
void host_sdl_free(void *p);

// ---- Events -----------------------------------------------------------
enum HostSdlEventType {
    HOST_SDL_EV_OTHER = 0,
    HOST_SDL_EV_QUIT = 1,  // quit, or a window's close request
    HOST_SDL_EV_KEY_DOWN = 2,
    HOST_SDL_EV_KEY_UP = 3,
    HOST_SDL_EV_PAD_ADDED = 4,    // which: joystick list index
    HOST_SDL_EV_PAD_REMOVED = 5,  // which: instance id
    HOST_SDL_EV_PAD_BUTTON_DOWN = 6,
    HOST_SDL_EV_PAD_BUTTON_UP = 7,
    HOST_SDL_EV_PAD_AXIS = 8,
    HOST_SDL_EV_JOY_ADDED = 9,
    HOST_SDL_EV_JOY_REMOVED = 10,
    HOST_SDL_EV_MOUSE_MOTION = 11,
    HOST_SDL_EV_MOUSE_BUTTON_DOWN = 12,
    HOST_SDL_EV_MOUSE_BUTTON_UP = 13,
    HOST_SDL_EV_MOUSE_WHEEL = 14,
    HOST_SDL_EV_WINDOW = 15,  // value: SDL's window event id
};
// One event as the runtime reads it; native is SDL's own record (valid
// until the next poll) for a unit that needs more.
typedef struct HostSdlEvent {
    int type;
    uint32_t timestamp_ms;
    int32_t keycode, scancode;  // SDL key code and scan code
    uint16_t mod;               // modifier state at the event
    int repeat;
    int32_t which;  // gamepad instance (or list index), mouse id
    int button;     // gamepad button, mouse button (1 left ...)
    int axis;
    int value;  // axis value, wheel y, window event id
    int x, y, xrel, yrel;
    const void *native;
} HostSdlEvent;
// Takes the next pending event off the queue into *out; 0 when none is
// left. Key events update the keyboard state of host_input.h, as the
// drain below does.
int host_sdl_poll_event(HostSdlEvent *out);

enum { HOST_SDL_DRAIN_QUIT = 1, HOST_SDL_DRAIN_PADS_CHANGED = 2 };
// Takes every pending host event off the queue. Key events update the
// keyboard state of host_input.h (pushed ones too, so a synthetic key
// presses like a real one). The result holds HOST_SDL_DRAIN_QUIT when one
// of them asks the program to end (quit, or the last window closed) and
// HOST_SDL_DRAIN_PADS_CHANGED when a gamepad or joystick came or went.
int host_sdl_drain_events(void);
// Brings the gamepads' state and the keyboard state up to date without
// taking any event off the queue: key events still queued are applied to
// the keyboard state in order (the drain that takes them later ends at the
// same state).
void host_sdl_pump_events(void);
// Queues a quit request, as closing the window does.
int host_sdl_push_quit(void);

#ifdef __cplusplus
}
#endif
