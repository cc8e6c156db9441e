#pragma once
// The constant per-console profiles of the launcher: the word for the game
// image, the controller's buttons and pad modes, the save kind, how an image
// is verified, the panels and the image picker's filter. One is chosen from
// the host's platform name; nothing in a profile changes after start.
#include "ostrel_launcher_c.h"

struct LauncherModel;
struct VerifyResult;

enum SaveKind { SAVE_NONE = 0, SAVE_SRAM = 1, SAVE_MEMCARD = 2, SAVE_HOST_MEMCARD = 3 };

struct ButtonDef {
    const char* label;
    int code;
};

struct PadModeDef {
    int mode;
    const char* label;
    int button_count;
    const char* help;
};

struct ControllerSpec {
    const ButtonDef* buttons;
    int button_count;
    const char* image;
    const char* image_analog;
    const char* image_digital;
    int max_players;
    int has_pad_mode;
    int binds_per_input;
    const PadModeDef* modes;
    int mode_count;
    int has_pad_binds;
    const int* pad_bind_order;
    int pad_bind_cols;
    int pad_bind_rows;
    int has_pak;
    int player_tabs;
    const PadModeDef* locked_modes;
    int locked_mode_count;
};

struct SaveSpec {
    SaveKind kind;
    int slots;
    int (*probe)(const LauncherModel* m);
};

struct VideoSpec {
    int window_scale, fullscreen, linear_filter, widescreen, renderer, supersampling, screen_kind, frame_interp,
        aspect, texture_filter, antialiasing, spu_hq, skip_fmv, turbo_loads, bios, deadzone, widescreen_cells,
        fmv_filter, hide_legacy_filter;
};

struct VerifySpec {
    int mode;  // 1: the host's disc verifier judges; 0: hashed against the host's fingerprints
    bool (*probe)(LauncherModel* m, VerifyResult* out);
    int image_hash_only;
};

struct RomFilterSpec {
    const char* const* patterns;
    int pattern_count;
    const char* desc;
};

struct SystemProfile {
    const char* id;
    const char* platform;
    const char* theme;
    const char* rom_noun;
    ControllerSpec controller;
    SaveSpec save;
    VideoSpec video;
    VerifySpec verify;
    uint32_t hotkeys_mask;
    const char* const* panels_dashboard;
    const char* const* panels_settings;
    const char* const* panels_controller;
    const char* const* screen_kind_names;
    int screen_kind_count;
    RomFilterSpec rom_filter;
    const char* const* renderer_labels;
    int hide_audio_freq;
    const char* brand;
    const char* wordmark_image;
    int start_from;
};

// Never null; a missing description or unknown name falls back by capability.
const SystemProfile* launcher_system_infer(const OstrelLauncherCGameInfo* game);
const SystemProfile* launcher_system_segacd_profile();
// The built-in table, for listing.
int launcher_system_profile_count();
const SystemProfile* launcher_system_profile_at(int index);
int launcher_console_is_saturn(const char* name);
int launcher_console_is_xbox(const char* name);
int lps_streq_ci(const char* a, const char* b);
