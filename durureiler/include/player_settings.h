// The player settings: one row per option of the launcher's player-settings
// pages, saved in settings.toml under the row's section. Every reader and
// writer of these values validates them with player_setting_valid.
#pragma once

#include <cstddef>
#include <string>

namespace TarnwheelV4 {

enum class PlayerSettingKind : int {
    Boolean = 0,
    Integer = 1,
    Number = 2,
    Text = 3,
    Choice = 4,
    ResolutionFloor = 5,
};

struct PlayerSettingSpec {
    const char* section;  // TOML table of settings.toml
    const char* key;
    const char* label;
    const char* page;  // "General", "Display" or "PGXP"
    PlayerSettingKind kind;
    double minimum;
    double maximum;
    const char* choices;  // comma-separated, Choice only
    const char* heading;  // null when the row has none
};

struct PlayerSettingsPage {
    const char* id;
    const char* page;
    const char* name;
};

inline constexpr const char* kPlayerSettingsPackage = "psx.runtime.settings";

inline constexpr PlayerSettingsPage kPlayerSettingsPages[] = {
    {"general", "General", "Startup and input preferences"},
    {"display", "Display", "Advanced graphics"},
    {"pgxp", "PGXP", "PGXP preferences"},
};

inline constexpr const char* kCrtFilter = "CRT filter";
inline constexpr const char* kImageFiltering = "Image filtering";
inline constexpr const char* kAutomaticResolution = "Automatic resolution";
inline constexpr const char* kRewind = "Rewind";
inline constexpr const char* kInternalResolutionChoices =
    "default,1x,2x,3x,4x,5x,6x,7x,8x,9x,10x,11x,12x,13x,14x,15x,16x,17x,18x,19x,20x,21x,22x,23x,24x,25x,26x,27x,"
    "28x,29x,30x,31x,32x,native,720p,1080p,1440p,4k,5k,8k,display,auto";


// Values kept in typed members of UserSettings.
inline constexpr PlayerSettingSpec kExistingPlayerSettings[] = {
    {"video", "fov_scale", "Projection scale (0-8)", "Display", PlayerSettingKind::Number, 0.000001, 8, "", nullptr},
    {"video", "fast_boot", "Skip BIOS boot animation", "General", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "bios_hle", "Use BIOS kernel HLE", "General", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "low_latency_input", "Resample input before present", "General", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"memcard", "dir", "Default memory-card folder", "General", PlayerSettingKind::Text, 0, 0, "", nullptr},
    {"controller", "mouse_sensitivity", "PS1 Mouse sensitivity (0.05-10)", "General", PlayerSettingKind::Number, 0.05, 10, "",
     nullptr},
    {"controller", "mouse_capture", "Capture PS1 Mouse pointer", "General", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
};

// Values kept as text in UserSettings::extra_player_settings; applied and
// listed in this order.
inline constexpr PlayerSettingSpec kExtraPlayerSettings[] = {
    {"video", "internal_resolution", "Internal resolution", "Display", PlayerSettingKind::Choice, 0, 0, kInternalResolutionChoices,
     nullptr},
    {"video", "antialiasing_mode", "Post-process antialiasing", "Display", PlayerSettingKind::Choice, 0, 0, "off,fxaa,fxaa_hq",
     nullptr},
    {"video", "bloom", "Bloom strength (0-2)", "Display", PlayerSettingKind::Number, 0, 2, "", nullptr},
    {"video", "post_shader", "Post-effect chain (.pfx)", "Display", PlayerSettingKind::Text, 0, 0, "", nullptr},
    {"video", "pgxp_tolerance", "PGXP tolerance (-1 disables clamp)", "Display", PlayerSettingKind::Number, -1, 1e12, "", nullptr},
    {"video", "pgxp_position_fallback", "PGXP position fallback", "Display", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "pgxp_preserve_projection", "Preserve PGXP projection", "Display", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "pgxp_depth_buffer", "PGXP depth buffer", "Display", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "fmv_chroma_smoothing", "FMV chroma smoothing", "Display", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "texture_lod", "Texture mipmaps", "Display", PlayerSettingKind::Choice, 0, 0, "off,mipmap", nullptr},
    {"video", "anisotropic_filtering", "Anisotropic filtering (1-16)", "Display", PlayerSettingKind::Integer, 1, 16, "", nullptr},
    {"video", "accurate_blending", "Accurate blending", "Display", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "dithering", "Dithering", "Display", PlayerSettingKind::Choice, 0, 0, "off,on,fine", nullptr},
    {"video", "pgxp_color_correction", "PGXP color correction", "Display", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "pgxp_seam", "PGXP seam correction", "Display", PlayerSettingKind::Choice, 0, 0, "off,fine,wide", nullptr},
    {"video", "pgxp_depth_threshold", "PGXP depth threshold", "Display", PlayerSettingKind::Number, 0, 1e12, "", nullptr},
    {"video", "texture_window_batching", "Texture-window batching", "Display", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "crt_filter", "Screen model", "Display", PlayerSettingKind::Choice, 0, 0, "raw,crt,composite,trinitron", kCrtFilter},
    {"video", "scanlines", "Scanlines", "Display", PlayerSettingKind::Boolean, 0, 1, "", kCrtFilter},
    {"video", "scanline_strength", "Scanline strength (0-1)", "Display", PlayerSettingKind::Number, 0, 1, "", kCrtFilter},
    {"video", "antialiasing", "Smooth scaling", "Display", PlayerSettingKind::Boolean, 0, 1, "", kImageFiltering},
    {"video", "texture_filtering", "Texture filtering", "Display", PlayerSettingKind::Choice, 0, 0, "nearest,bilinear,stable,xbr",
     kImageFiltering},
    {"video", "fmv_filter", "Movie filtering", "Display", PlayerSettingKind::Choice, 0, 0, "nearest,bilinear,sharp,bicubic",
     kImageFiltering},
    {"video", "dynamic_resolution", "Automatic resolution", "Display", PlayerSettingKind::Boolean, 0, 1, "", kAutomaticResolution},
    {"video", "dynamic_resolution_min", "Lowest resolution (floor)", "Display", PlayerSettingKind::ResolutionFloor, 0, 0, "",
     kAutomaticResolution},
    {"video", "match_display_max_lines", "Highest display lines (ceiling, 0=none)", "Display", PlayerSettingKind::Integer, 0, 8640,
     "", kAutomaticResolution},
    {"video", "supersample", "Supersample multiplier (1-4)", "Display", PlayerSettingKind::Number, 1, 4, "", kAutomaticResolution},
    {"video", "supersample_disable_at_lines", "Disable supersampling at display lines (0=never)", "Display",
     PlayerSettingKind::Integer, 0, 8640, "", kAutomaticResolution},
    {"video", "geometry_correction", "PGXP vertex correction", "PGXP", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "perspective_texturing", "Perspective-correct textures", "PGXP", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "pgxp_cpu_mode", "PGXP CPU propagation", "PGXP", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "pgxp_culling", "PGXP precise culling", "PGXP", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"runtime", "bios_hle_keep_intro", "Keep BIOS intro with kernel HLE", "General", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"audio", "buffer_ms", "Audio buffer (milliseconds)", "General", PlayerSettingKind::Integer, 30, 500, "", nullptr},
    {"controller", "anti_deadzone", "Analog anti-deadzone (0-32767)", "General", PlayerSettingKind::Integer, 0, 32767, "", nullptr},
    {"controller", "experimental_jogcon_force_feedback_invert", "Invert JogCon force feedback", "General",
     PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"controller", "select_shortcuts", "Enable fallback Select shortcuts", "General", PlayerSettingKind::Boolean, 0, 1, "",
     nullptr},
    {"audio", "spu_hq", "Enhanced audio (high-quality mix)", "General", PlayerSettingKind::Boolean, 0, 1, "", nullptr},
    {"video", "rewind", "Rewind", "General", PlayerSettingKind::Boolean, 0, 1, "", kRewind},
    {"video", "rewind_depth", "Rewind buffer (50, 100, 150 or 200)", "General", PlayerSettingKind::Integer, 50, 200, "", kRewind},
    {"video", "rewind_interval", "Rewind capture interval (1, 4, 8, 12 or 15 frames)", "General", PlayerSettingKind::Integer, 1,
     15, "", kRewind},
};

static_assert(std::size(kExistingPlayerSettings) == 7);
static_assert(std::size(kExtraPlayerSettings) == 41);

// section "." key, such as "video.bloom".
std::string player_setting_id(const PlayerSettingSpec& spec);
// The row's heading, else its page.
std::string player_setting_heading(const PlayerSettingSpec& spec);
// True when value is acceptable for the row. Pure.
bool player_setting_valid(const PlayerSettingSpec& spec, const std::string& value);
// The row of kExtraPlayerSettings with that id, or null.
const PlayerSettingSpec* find_extra_player_setting(const std::string& id);

// A number text read the way validation reads it: strtod over the whole
// text, finite. Integer rows are applied from this same value, so "1e1"
// means 10 everywhere.
bool player_setting_number(const std::string& value, double* out);

}  // namespace TarnwheelV4

// Hotkey pad-binding codes, the one range every reader checks: 0 none,
// 1..26 one of SDL's 26 gamepad buttons (code - 1), 100..111 an axis half,
// 1000 + a non-empty mask of those buttons a chord.
enum { HOTKEY_PAD_BUTTONS = 26 };
bool hotkey_pad_binding_valid(int binding);
// The binding when valid, else fallback.
int normalize_hotkey_pad_binding(int binding, int fallback);
// The fast-forward speed as stored: 4.0 when not finite, else clamped to
// 1..5 and rounded to one decimal.
double psx_fast_forward_preference(double value);
