// SDL2 stands in for the windowing layer: it has no content scale, so the
// display scale is 1 unless a test forces one, and the window reports its
// size in the same units as its pixels. Image files are read whole (a
// regular file of bounded size) before stb_image sees them. Its pictures are
// PNG, JPEG and TGA; stb_image's other decoders (GIF, BMP, PSD, HDR, PIC,
// PNM) have known faults in 2.27 and are left out, so such a file is
// refused as undecodable.
#include "launcher_platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <SDL.h>

#include "host/host_sdl_lib.h"
#include "host/host_stb_guard.h"
#include "host/host_user_file.h"
#include "launcher_gl.h"
#include "launcher_model_saves.h"
#include "launcher_support.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// Picks what quit_own_sdl does: shut SDL down whole, or give back just the subsystems this
// launcher started. It is read at the moment of quitting, so it must be set before the close it is
// meant for.
bool s_quit_sdl = true;
// Read when launcher_platform_open builds the window flags, so a change touches only later opens.
// A hidden window also skips second_fit.
bool s_open_hidden = false;
// One table for the whole process, refilled by each open. Closing leaves the old pointers in it,
// so s_gl_loaded, not the pointers, tells whether they may be called.
LauncherGl s_gl;
bool s_gl_loaded = false;

// 64 MiB. As the cap on a file's size it also keeps the (int)data.size() casts for stb_image in
// range.
constexpr size_t kImageFileCap = 64u << 20;
// 4096 x 4096 in total, checked beside the driver's limit per side: 8192 x 2048 is exactly at this
// limit and passes, 8192 x 2049 does not.
constexpr long long kMaxTexturePixels = 16777216;
// For images decoded to memory only, where no GL limit applies; 8192 x 8192 takes 256 MiB as RGBA.
constexpr long long kMaxImagePixels = 8192ll * 8192;
// SDL counts the users of each subsystem, so SDL_Init and SDL_QuitSubSystem must get this same
// mask.
constexpr Uint32 kOwnSubsystems = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR;

// Needs a current GL context. It stops at the first entry point that is missing, and s_gl_loaded
// is set only once the whole table is filled.
bool load_gl()
{
// LGL(Clear) looks up "glClear" and casts the address to the type of s_gl.Clear.
#define LGL(name)                                                                            \
    s_gl.name = reinterpret_cast<decltype(s_gl.name)>(SDL_GL_GetProcAddress("gl" #name));     \
    if (!s_gl.name) return false;
    LGL(GetString) LGL(GetIntegerv) LGL(ClearColor) LGL(Clear) LGL(Viewport) LGL(ReadPixels) LGL(PixelStorei)
    LGL(GenTextures) LGL(BindTexture) LGL(TexParameteri) LGL(TexImage2D) LGL(DeleteTextures) LGL(Finish)
    LGL(ReadBuffer)
#undef LGL
    s_gl_loaded = true;
    return true;
}

// LNG_FORCE_USABLE_BOUNDS: "W" "x" "H", two positive decimals.
bool forced_area(SDL_Rect* r)
{
    const char* v = getenv("LNG_FORCE_USABLE_BOUNDS");
    if (!v || !*v) return false;
    char* end = nullptr;
    const long w = strtol(v, &end, 10);
    // For "1280x720" strtol stops at the x with 1280, then at the terminator with 720. "1280x720p"
    // leaves a p over and is refused below.
    if (end == v || (*end != 'x' && *end != 'X')) return false;
    const char* hs = end + 1;
    const long h = strtol(hs, &end, 10);
    if (end == hs || *end || w <= 0 || h <= 0 || w > 1000000 || h > 1000000) return false;
    *r = SDL_Rect{0, 0, (int)w, (int)h};
    return true;
}

// The forced area wins before the display index is looked at, so it also serves when the index is
// negative, which is how SDL reports an unknown display.
bool usable_area(int display, SDL_Rect* r)
{
    if (forced_area(r)) return true;
    if (display < 0 || SDL_GetDisplayUsableBounds(display, r) != 0) return false;
    return r->w > 0 && r->h > 0;
}

// Returns 0 for no override. Text after the number is ignored, so "2x" gives 2, while 1, values
// above 4 and NaN give 0.
float forced_scale()
{
    const char* v = getenv("LNG_FORCE_SCALE");
    if (!v || !*v) return 0;
    char* end = nullptr;
    const double s = strtod(v, &end);
    if (end == v) return 0;
    return s > 1.0 && s <= 4.0 ? (float)s : 0;
}

// Centres the window's client area in what the borders leave, since SDL sizes and places a window
// without its decorations. With an area 1920 wide at 0, borders of 8 on each side and w 1280, x is
// 8 + (1920 - 1280 - 16) / 2 = 320.
void place(LauncherPlatform* p, const SDL_Rect& area, int top, int left, int bottom, int right, int w, int h)
{
    SDL_SetWindowSize(p->window, w, h);
    int x = area.x + left + (area.w - w - left - right) / 2;
    int y = area.y + top + (area.h - h - top - bottom) / 2;
    // A window larger than the area gives a negative offset. Clamping keeps the title bar and left
    // border reachable and lets the excess run off to the right and bottom.
    if (x < area.x + left) x = area.x + left;
    if (y < area.y + top) y = area.y + top;
    SDL_SetWindowPosition(p->window, x, y);
}

// Runs once the window exists, because its display and border sizes are unknown before that. It
// reads input_scale, so the metrics must have been refreshed first.
void second_fit(LauncherPlatform* p, int logical_w, int logical_h)
{
    // Turns logical units into window units: with a forced scale of 2, a logical width of 1280
    // asks for a window 2560 wide.
    const float s = p->input_scale > 0 ? p->input_scale : 1.0f;
    const int want_w = (int)((float)logical_w * s), want_h = (int)((float)logical_h * s);
    SDL_Rect area;
    if (!usable_area(SDL_GetWindowDisplayIndex(p->window), &area)) {
        // With no known area the window stays as created at scale 1; otherwise it still has to
        // grow to the scaled size.
        if (s != 1.0f) {
            SDL_SetWindowSize(p->window, want_w, want_h);
            SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
        launcher_platform_refresh_metrics(p);
        return;
    }
    int top = 0, left = 0, bottom = 0, right = 0;
    // A window system that cannot report its borders is treated as having none.
    if (SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    const int margin = (int)(16.0f * s);
    const int room_w = area.w - left - right - 2 * margin;
    const int room_h = area.h - top - bottom - 2 * margin;
    // Borders and margins use up the whole area, so no sensible limit is left; the clamps in
    // place() then pin the window to the top left.
    if (room_w <= 0 || room_h <= 0) {
        place(p, area, top, left, bottom, right, want_w, want_h);
    } else if (want_w > room_w || want_h > room_h) {
        // Only the side that is too long is cut: wanting 1280 x 640 in a room of 1200 x 700 gives
        // 1200 x 640. This is set before maximizing, so that the window has a fitting size to be
        // restored to.
        place(p, area, top, left, bottom, right, want_w < room_w ? want_w : room_w,
              want_h < room_h ? want_h : room_h);
        SDL_MaximizeWindow(p->window);
    } else {
        place(p, area, top, left, bottom, right, want_w, want_h);
    }
    launcher_platform_refresh_metrics(p);
}

// Call only after a successful SDL_Init, and after the window and context are gone.
void quit_own_sdl()
{
    if (s_quit_sdl)
        SDL_Quit();
    else
        SDL_QuitSubSystem(kOwnSubsystems);
}

// The file's bytes, or false after one line naming it and why.
bool read_image_file(const char* path, std::vector<uint8_t>& data)
{
    if (!path || !*path) return false;
    std::string why;
    if (host_user_file_read(path, kImageFileCap, data, why) != HostUserFile::Ok) {
        fprintf(stderr, "[launcher] image skipped: %s\n", why.c_str());
        return false;
    }
    // Both image loaders go through this function, so the table check comes before stb_image first
    // looks at the bytes.
    if (!host_stb_jpeg_tables_fit(data.data(), data.size())) {
        fprintf(stderr, "[launcher] image skipped: %s is a JPEG with a Huffman table of over 256 codes\n", path);
        return false;
    }
    return true;
}

// stb_image keeps just its latest failure reason, so this must follow the failed call directly.
void say_undecodable(const char* path)
{
    fprintf(stderr, "[launcher] image skipped: %s cannot be decoded as a PNG, JPEG or TGA image (%s)\n", path,
            stbi_failure_reason() ? stbi_failure_reason() : "?");
}

// An id of 0 in the result means failure, and launcher_texture_free ignores such a texture. GL
// copies the pixels, so the caller keeps its buffer and may free it at once.
LauncherTexture upload(uint8_t* rgba, int w, int h)
{
    LauncherTexture t = {0, 0, 0};
    if (!rgba || w <= 0 || h <= 0 || !s_gl_loaded) return t;
    GLuint id = 0;
    s_gl.GenTextures(1, &id);
    if (!id) return t;
    s_gl.BindTexture(GL_TEXTURE_2D, id);
    s_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Only level 0 is uploaded. GL's default minifying filter wants mipmaps and would leave the
    // texture incomplete.
    s_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    s_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    s_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    s_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    s_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    s_gl.BindTexture(GL_TEXTURE_2D, 0);
    t.id = id;
    t.w = w;
    t.h = h;
    return t;
}

// Checks the size claimed by the header before any pixels are decoded, then decodes, keys and
// uploads. Each failure returns the all-zero texture.
LauncherTexture load_texture(const char* path, bool key, int tolerance)
{
    LauncherTexture t = {0, 0, 0};
    std::vector<uint8_t> data;
    if (!read_image_file(path, data)) return t;
    int w = 0, h = 0, comp = 0;
    GLint max_side = 0;
    // Without a context max_side stays 0 and the size check below turns the image away before the
    // costly decode.
    if (s_gl_loaded) s_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    if (!stbi_info_from_memory(data.data(), (int)data.size(), &w, &h, &comp)) {
        say_undecodable(path);
        return t;
    }
    // Widened before multiplying: 65535 x 65535 does not fit an int.
    if (w <= 0 || h <= 0 || (long long)w * h > kMaxTexturePixels || max_side <= 0 || w > max_side || h > max_side) {
        fprintf(stderr, "[launcher] image skipped: %s is %dx%d pixels, more than a texture holds\n", path, w, h);
        return t;
    }
    uint8_t* rgba;
    {
        // The block keeps this cap in force for the decode alone; it is worked out from the
        // header's size and the file's length.
        const HostStbAllocCap cap(host_stb_alloc_cap_for(w, h, data.size()));
        // The final 4 asks for RGBA whatever the file holds; comp receives the file's own channel
        // count.
        rgba = stbi_load_from_memory(data.data(), (int)data.size(), &w, &h, &comp, 4);
    }
    if (!rgba) {
        say_undecodable(path);
        return t;
    }
    // The key edits alpha in memory, so it has to come before the upload.
    if (key) launcher_image_colorkey(rgba, w, h, tolerance);
    t = upload(rgba, w, h);
    stbi_image_free(rgba);
    return t;
}

}  // namespace

// Null again after a close, so callers should ask each time and not keep the pointer.
const LauncherGl* launcher_gl(void) { return s_gl_loaded ? &s_gl : nullptr; }

void launcher_platform_set_hidden_window(bool hidden) { s_open_hidden = hidden; }
void launcher_platform_set_quit_sdl(bool quit) { s_quit_sdl = quit; }

// Shrinks with one factor for both sides, raises the result to 820 x 600 where the limits have
// room for that, then cuts it to the limits. Sizes that are zero or negative leave the request
// alone.
void launcher_platform_initial_fit(int area_w, int area_h, int* w, int* h)
{
    if (area_w <= 0 || area_h <= 0 || *w <= 0 || *h <= 0) return;
    const int lim_w = area_w - 64, lim_h = area_h - 64;
    if (lim_w <= 0 || lim_h <= 0 || (*w <= lim_w && *h <= lim_h)) return;
    // For an area of 1366 x 768 the limits are 1302 x 704. A request of 1280 x 1024 then takes the
    // height's factor, 0.6875, and becomes 880 x 704.
    const double sw = (double)lim_w / *w, sh = (double)lim_h / *h;
    const double s = sw < sh ? sw : sh;
    if (!(s > 0 && s < 1)) return;
    int nw = (int)(*w * s), nh = (int)(*h * s);
    // The minimum outranks the aspect ratio: 1920 x 1024 within limits of 960 x 704 halves to 960
    // x 512, and the height is then raised to 600.
    if (lim_w >= 820 && nw < 820) nw = 820;
    if (lim_h >= 600 && nh < 600) nh = 600;
    *w = nw < lim_w ? nw : lim_w;
    *h = nh < lim_h ? nh : lim_h;
}

bool launcher_platform_open(LauncherPlatform* p, const char* title, int logical_w, int logical_h)
{
    if (!p) return false;
    // Overwrites whatever the struct held without releasing it, so an open platform must be closed
    // first.
    memset(p, 0, sizeof *p);
    launcher_boot_timing_mark("oui:platform_open:begin");
    // Tells SDL that the program has its own main; this and the controller hint must precede
    // SDL_Init.
    SDL_SetMainReady();
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    if (SDL_Init(kOwnSubsystems) != 0) {
        fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_version v;
    SDL_GetVersion(&v);
    fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v.major, v.minor, v.patch, SDL_GetRevision());
    // SDL reads these attributes when it creates the window and the context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // Only the presence of the two variables counts: LNG_TEST_HIDDEN=0 hides the window too.
    const bool hidden = s_open_hidden || (getenv("LNG_SCRIPT") && getenv("LNG_TEST_HIDDEN"));
    if (hidden) flags |= SDL_WINDOW_HIDDEN;
    int w = logical_w, h = logical_h;
    SDL_Rect area;
    // There is no window to ask yet, so display 0 stands for the one it will open on; second_fit
    // later uses the real one.
    if (usable_area(0, &area)) launcher_platform_initial_fit(area.w, area.h, &w, &h);
    p->window = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                 flags);
    if (!p->window) {
        fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        quit_own_sdl();
        return false;
    }
    p->gl = SDL_GL_CreateContext(p->window);
    if (!p->gl) {
        fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
        quit_own_sdl();
        return false;
    }
    // Entry points are looked up for the current context, so this goes before load_gl.
    SDL_GL_MakeCurrent(p->window, p->gl);
    if (!load_gl()) {
        fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", "missing GL entry points");
        SDL_GL_DeleteContext(p->gl);
        SDL_DestroyWindow(p->window);
        memset(p, 0, sizeof *p);
        quit_own_sdl();
        return false;
    }
    // Presenting then waits for the display's refresh. A driver that refuses costs only that
    // pacing, so the result is not checked.
    SDL_GL_SetSwapInterval(1);
    launcher_platform_refresh_metrics(p);
    // The fitted size, not the raw request: a request larger than the
    // screen was already cut down to fit before the window existed.
    if (!hidden) second_fit(p, w, h);
    launcher_boot_timing_mark("oui:platform_open:window+gl_ready");
    return true;
}

// Adds a second context to a window owned by the caller. The window's size and place are left
// alone, and video must already be running.
bool launcher_platform_open_on_window(LauncherPlatform* p, SDL_Window* window)
{
    if (!p || !window) return false;
    if (!SDL_WasInit(SDL_INIT_VIDEO) || !(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) return false;
    memset(p, 0, sizeof *p);
    launcher_boot_timing_mark("oui:platform_open:begin");
    // Set before anything can fail, so that launcher_platform_close takes its borrowed branch and
    // leaves the caller's window standing.
    p->borrowed_window = true;
    p->window = window;
    // Recorded before the new context becomes current, for the close to put back.
    p->previous_gl_window = SDL_GL_GetCurrentWindow();
    p->previous_gl = SDL_GL_GetCurrentContext();
    for (Uint32 sub : {(Uint32)SDL_INIT_GAMECONTROLLER, (Uint32)SDL_INIT_SENSOR}) {
        // Subsystems already running belong to someone else; only those started here are recorded
        // and later stopped.
        if (SDL_WasInit(sub)) continue;
        if (SDL_InitSubSystem(sub) != 0) {
            fprintf(stderr, "[launcher] SDL_InitSubSystem failed: %s\n", SDL_GetError());
            launcher_platform_close(p);
            return false;
        }
        p->borrowed_subsystems |= sub;
    }
    p->gl = SDL_GL_CreateContext(window);
    if (!p->gl || SDL_GL_MakeCurrent(window, p->gl) != 0 || !load_gl()) {
        fprintf(stderr, "[launcher] SDL GL attachment failed: %s\n", SDL_GetError());
        launcher_platform_close(p);
        return false;
    }
    SDL_GL_SetSwapInterval(1);
    launcher_platform_refresh_metrics(p);
    launcher_boot_timing_mark("oui:platform_open:window+gl_ready");
    return true;
}

// Also cleans up after a failed launcher_platform_open_on_window, so any of the fields may still
// be empty.
void launcher_platform_close(LauncherPlatform* p)
{
    if (!p) return;
    if (p->borrowed_window) {
        // The caller's context becomes current again before the launcher's own is deleted, so the
        // deleted one is not left current.
        if (p->previous_gl)
            SDL_GL_MakeCurrent(p->previous_gl_window ? p->previous_gl_window : p->window, p->previous_gl);
        else
            SDL_GL_MakeCurrent(p->window, nullptr);
        if (p->gl) SDL_GL_DeleteContext(p->gl);
        if (p->borrowed_subsystems) SDL_QuitSubSystem(p->borrowed_subsystems);
        memset(p, 0, sizeof *p);
        // The loaded entry points went with this context; from here on launcher_gl returns null
        // and uploads are refused.
        s_gl_loaded = false;
        return;
    }
    // A struct that was never opened or is already closed stops here, so SDL is not quit a second
    // time.
    if (!p->window && !p->gl) return;
    if (p->gl) {
        SDL_GL_MakeCurrent(p->window, nullptr);
        SDL_GL_DeleteContext(p->gl);
    }
    if (p->window) SDL_DestroyWindow(p->window);
    memset(p, 0, sizeof *p);
    s_gl_loaded = false;
    // A kept SDL hands the game SDL's own context attributes, not this
    // window's 3.3 core: SDL's renderer would rebuild a game window made
    // with these, which loses its place on the screen.
    SDL_GL_ResetAttributes();
    // Last, because the calls above still need SDL's video subsystem.
    quit_own_sdl();
}

// Must run after each change of size. input_scale is window units per logical unit, which
// second_fit multiplies by.
void launcher_platform_refresh_metrics(LauncherPlatform* p)
{
    if (!p || !p->window) return;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(p->window, &ww, &wh);
    p->logical_w = ww;
    p->logical_h = wh;
    SDL_GetWindowSizeInPixels(p->window, &p->pixel_w, &p->pixel_h);
    float scale = 1.0f;
    const float forced = forced_scale();
    if (forced > 0) scale = forced;
    p->display_scale = scale;
    p->input_scale = 1.0f;
    // Applies the scale only where a window unit is one pixel. A window of 1500 x 900 at scale 1.5
    // becomes 1000 x 600 logical, with an input_scale of 1.5.
    if (scale > 1.0f && ww > 0 && p->pixel_w == ww) {
        p->logical_w = (int)((float)p->pixel_w / scale);
        p->logical_h = (int)((float)p->pixel_h / scale);
    }
    // A window of zero width keeps the input_scale of 1 and avoids a division by zero.
    if (p->logical_w > 0) p->input_scale = (float)ww / (float)p->logical_w;
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* image_path)
{
    if (!p || !p->window || !image_path || !*image_path) return;
    int w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba(image_path, &w, &h);
    if (!px) return;
    // The surface points into px without copying, so px must outlive it. This packed format
    // matches R, G, B, A byte order on little-endian machines.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px, w, h, 32, 4 * w, SDL_PIXELFORMAT_ABGR8888);
    if (s) {
        SDL_SetWindowIcon(p->window, s);
        SDL_FreeSurface(s);
    }
    launcher_image_free(px);
}

void launcher_platform_present(LauncherPlatform* p)
{
    if (p && p->window) SDL_GL_SwapWindow(p->window);
}

// Needs no GL context. On success the caller owns the pixels and frees them with
// launcher_image_free; on failure w and h are left untouched, and either may be null.
uint8_t* launcher_image_load_rgba(const char* path, int* w, int* h)
{
    std::vector<uint8_t> data;
    if (!read_image_file(path, data)) return nullptr;
    int iw = 0, ih = 0, comp = 0;
    uint8_t* px = nullptr;
    if (stbi_info_from_memory(data.data(), (int)data.size(), &iw, &ih, &comp)) {
        // A TGA header claims any size in a few bytes and stb_image fills
        // the whole buffer whatever follows.
        if ((long long)iw * ih > kMaxImagePixels) {
            fprintf(stderr, "[launcher] image skipped: %s is %dx%d pixels, over the limit of %lld\n", path, iw, ih,
                    kMaxImagePixels);
            return nullptr;
        }
        const HostStbAllocCap cap(host_stb_alloc_cap_for(iw, ih, data.size()));
        px = stbi_load_from_memory(data.data(), (int)data.size(), &iw, &ih, &comp, 4);
    }
    if (px && (iw <= 0 || ih <= 0)) {
        stbi_image_free(px);
        px = nullptr;
    }
    if (!px) {
        say_undecodable(path);
        return nullptr;
    }
    if (w) *w = iw;
    if (h) *h = ih;
    return px;
}

void launcher_image_free(uint8_t* pixels) { stbi_image_free(pixels); }

void launcher_image_colorkey(uint8_t* rgba, int w, int h, int tolerance)
{
    if (!rgba || w <= 0 || h <= 0) return;
    if (tolerance < 0) tolerance = 0;
    // Each channel is compared on its own: with a key of 250 and a tolerance of 8, 242 matches and
    // 241 does not. Only alpha is changed, so the keyed colour remains in the pixel.
    const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
    const size_t n = (size_t)w * (size_t)h;
    for (size_t i = 0; i < n; ++i) {
        uint8_t* q = rgba + 4 * i;
        if (abs(q[0] - kr) <= tolerance && abs(q[1] - kg) <= tolerance && abs(q[2] - kb) <= tolerance) q[3] = 0;
    }
}

LauncherTexture launcher_texture_load(const char* path) { return load_texture(path, false, 0); }

LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance)
{
    return load_texture(path, true, tolerance);
}

// Expects w * h * 4 bytes without row padding. upload only reads them, which is why the const can
// be cast away.
LauncherTexture launcher_texture_from_rgba(const uint8_t* rgba, int w, int h)
{
    return upload(const_cast<uint8_t*>(rgba), w, h);
}

void launcher_texture_free(LauncherTexture* t)
{
    if (!t || !t->id) return;
    // After a close the texture went with its context, so only the id is cleared. Clearing it also
    // makes a second free do nothing.
    if (s_gl_loaded) {
        GLuint id = t->id;
        s_gl.DeleteTextures(1, &id);
    }
    t->id = 0;
}
