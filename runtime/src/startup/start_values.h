#pragma once
// The program entry's start-up values: set by the game description, laid
// over by the settings and the command line, read by the session.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/disc_content_hash.h"
#include "runtime_config.h"

// The game description's netplay facts: what a disc must be for online
// play, content negotiation and the game's own boot settings.
struct StartNetplayGame {
    bool described = false;
    TarnwheelV4::NetplayDiscExpect disc_expect;
    std::vector<std::string> disc_fps;  // per disc of the roster
    bool content_negotiation = false;
    bool bios_hle = true, keep_intro = false, fast_boot = false;
    // The aspect of each local viewport: 0 none, 1 16:9, 2 21:9,
    // 3 adaptive, 4 fixed.
    int local_viewport_aspect = 0;
};

struct StartValues {
    StartNetplayGame netplay_game;
    std::string game_name, game_id, game_region;
    int game_players = 1;
    bool game_has_disc_crc = false;
    uint32_t game_disc_crc = 0;
    std::filesystem::path game_config_path;  // empty: no game description
    bool multitap_enabled = true, multitap_analog = true;
    std::filesystem::path memcard_dir, memcard1_path, memcard2_path;
    bool memcard1_enabled = true, memcard2_enabled = true;
    std::string player_device[2] = {"keyboard", "none"};
    uint32_t player_instance[2] = {0, 0};  // preferred controller, 1-based; 0 any
    int player_mode[2] = {1, 1};
    int ctrl_locked_mode[2] = {1, 1};
    int player_deadzone[2] = {3277, 3277};
    int resolved_deadzone = -1;
    bool ctrl_lock_mode = false, ctrl_lock_device = false;
    bool vulkan_offered = false;
    bool offer_render_pipeline = true, launcher_quick_controls = false;
    std::vector<std::filesystem::path> disc_roster;  // the whole set's discs
    std::vector<std::string> disc_serials;
    int resolved_audio_buffer_ms = 180;
    std::string resolved_language = "en";
    // The game's language choices (code and label), in order.
    std::vector<TarnwheelV4::RuntimeConfig::LanguageOption> lang_menu_options;
    std::vector<std::filesystem::path> game_discs;
    std::vector<int> program_discs;  // 1-based positions in game_discs sharing one memory card set
    // Disc speed ("instant", "4x", "2x", else 1x), instant-load sectors per
    // frame (used when at least 1) and the warm CD routes of the description.
    std::string disc_speed;
    int instant_rate = 0;
    std::vector<TarnwheelV4::RuntimeConfig::WarmCdRoute> warm_cd_routes;
    // The title refuses the load acceleration a mod selects.
    bool fast_loading_optout = false;
    std::filesystem::path resolved_disc;
    int selected_disc_index = 1;
    std::string window_title = "Morvane - Ember Road";
    uint16_t debug_port = 4370;
    uint32_t game_entry_pc = 0;
    bool fast_boot = false, bios_hle = false, bios_hle_keep_intro = false;
    bool settings_chose_fast_boot = false, settings_chose_bios_hle = false;
    bool openbios = true;  // the built-in BIOS may be used
    std::filesystem::path text_guard_exe_path;
    uint32_t text_guard_load_addr = 0;
    bool skip_launcher_setting = false;
    std::string netplay_player_name;
    bool has_netplay_player_name = false;
    int video_renderer = 1;
    // The player chose the renderer (the settings or the launcher), not the
    // game's default.
    bool renderer_chosen = false;
    // The code-overlay cache worker's inputs (kept only when enabled).
    bool deferred_overlay_cache = false;
    std::filesystem::path deferred_overlay_project_root;
    uint32_t deferred_overlay_config_hash = 0;
    std::vector<uint32_t> deferred_overlay_native_block;
    std::string deferred_overlay_backend;  // game.toml's code backend; empty: the default
    bool deferred_overlay_capture_history = false;
    std::string deferred_overlay_capture_persist_dir;  // below the project root; empty: none
};
