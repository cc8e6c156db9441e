// The launcher's frame loop, the Dear ImGui front end: it owns the ImGui
// context, the textures from the assets folder and the fonts for one run,
// draws the view router each frame and returns the action the user chose.
#pragma once

#include "launcher_model.h"
#include "launcher_platform.h"

struct LauncherTheme;

// The script driver of test builds registers here: init at the start of a
// run, step once per frame after drawing and before presenting; offer_play
// hands it the front end's Play action (kept only when the driver has
// none of its own); step_pending runs a window-level step while a job owns
// the frame and says whether a step was due; init_script starts a given
// script (the loading window's).
struct LauncherFrameDriver {
    void (*init)(void);
    void (*step)(LauncherPlatform* p, LauncherModel* m);
    void (*offer_play)(int (*play)(LauncherModel* m));
    bool (*step_pending)(LauncherPlatform* p);
    void (*init_script)(const char* text);
};
// The driver registered for this process (null in release programs).
const LauncherFrameDriver* launcher_backend_frame_driver(void);
void launcher_backend_set_frame_driver(const LauncherFrameDriver* driver);

void launcher_backend_set_assets_dir(const char* dir);
const char* launcher_backend_assets_dir(void);
const char* launcher_backend_name(void);
LngAction launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme);

// A host hook around each frame: phase 0 before the UI is built, phase 1
// after rendering and before presenting (the GL context is current). The
// model is null on a frame that has none.
typedef void (*OstrelLauncherCHostFrame)(void* context, void* model, void* platform, unsigned phase);
void ostrel_launcher_set_host_frame_hook(OstrelLauncherCHostFrame hook, void* context);
// The host's extra controls (null: none); kept until replaced.
void ostrel_launcher_set_host_controls(const OstrelLauncherCHostControls* controls);
const OstrelLauncherCHostControls* launcher_host_controls(void);
// Calls the hook when one is set (the loading window shares it).
void launcher_backend_call_host_frame(void* model, LauncherPlatform* p, unsigned phase);

// The images the pages draw, loaded for the run (zero when absent).
struct ShellTextures {
    LauncherTexture boxart, source_boxart, fixed_controller, pad, pad_analog, pad_digital, brand, wordmark;
    LauncherTexture cart[5];
    LauncherTexture verdict_ok, verdict_warn, verdict_bad, verdict_none, memcard;
};
const ShellTextures* shell_textures(void);
// Hands the run's box art to the pages, which own and free it from then on
// (the user's cover may replace it); zero once taken.
LauncherTexture shell_take_boxart(void);

// The pages built above the shell hear of each run: begin once the run's
// textures are loaded, end before they are freed (the GL context is
// current for both).
struct LauncherRunHooks {
    void (*begin)(LauncherModel* m, const LauncherTheme* th);
    void (*end)(void);
};
void launcher_backend_set_run_hooks(const LauncherRunHooks* hooks);
// A page's own input step, offered each event before ImGui sees it (and
// before the controller binding capture); true when it took the event.
typedef union SDL_Event SDL_Event;
typedef bool (*LauncherEventHook)(const SDL_Event* e);
void launcher_backend_set_event_hook(LauncherEventHook hook);

// The bindings plug in here, so the shell never reaches into them: load
// once the run's model is ready (with the game's config and keybinds
// paths), frame once a frame while no job owns it (the pad poll and the
// capture's per-frame part), event before anything else sees an event
// (true: taken), busy while a capture runs (the pad stops steering
// ImGui), launch before a LAUNCH or RELAUNCH is returned, end with the run.
union SDL_Event;
struct LauncherInputHooks {
    void (*load)(LauncherModel* m, const char* config_path, const char* keybinds_path);
    void (*frame)(LauncherModel* m);
    bool (*event)(LauncherModel* m, const SDL_Event* e);
    bool (*busy)(const LauncherModel* m);
    void (*launch)(LauncherModel* m);
    void (*end)(void);
};
void launcher_backend_set_input_hooks(const LauncherInputHooks* hooks);
const LauncherInputHooks* launcher_backend_input_hooks(void);
// The frame count of the current (or last) run.
unsigned launcher_backend_frames(void);
