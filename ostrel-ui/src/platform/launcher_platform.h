// The launcher window: SDL2 (through the host's SDL layer) with an OpenGL
// 3.3 core context, its logical and pixel sizes and scale factors, fitted
// to the display's usable area; beside it the image decoder and the GL
// textures the front end draws with.
#pragma once

#include <stdint.h>

struct SDL_Window;
struct LauncherGl;

struct LauncherPlatform {
    SDL_Window* window;
    void* gl;
    bool borrowed_window;
    uint32_t borrowed_subsystems;
    SDL_Window* previous_gl_window;
    void* previous_gl;
    int logical_w, logical_h;
    int pixel_w, pixel_h;
    float display_scale;
    float input_scale;
    bool scale_changed, size_changed, should_quit;
};

struct LauncherTexture {
    unsigned int id;
    int w, h;
};

bool launcher_platform_open(LauncherPlatform* p, const char* title, int logical_w, int logical_h);
bool launcher_platform_open_on_window(LauncherPlatform* p, SDL_Window* window);
void launcher_platform_close(LauncherPlatform* p);
void launcher_platform_refresh_metrics(LauncherPlatform* p);
void launcher_platform_set_icon(LauncherPlatform* p, const char* image_path);
void launcher_platform_present(LauncherPlatform* p);
void launcher_platform_set_hidden_window(bool hidden);
void launcher_platform_set_quit_sdl(bool quit);

// The window size the initial fit gives for a request in logical units
// against a usable area (w, h); the request itself when it already fits.
void launcher_platform_initial_fit(int area_w, int area_h, int* w, int* h);

// The GL entry points of the current launcher context (null before the
// first open).
const LauncherGl* launcher_gl(void);

uint8_t* launcher_image_load_rgba(const char* path, int* w, int* h);
void launcher_image_free(uint8_t* pixels);
LauncherTexture launcher_texture_load(const char* path);
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance);
LauncherTexture launcher_texture_from_rgba(const uint8_t* rgba, int w, int h);
void launcher_texture_free(LauncherTexture* t);
// Applies the colour key in place: pixels within the tolerance of the top
// left pixel's colour become transparent.
void launcher_image_colorkey(uint8_t* rgba, int w, int h, int tolerance);
