#pragma once
// The command line: one pass over argv, in a fixed order of tests, then the
// environment switches read right after it. An unknown word is ignored; a
// numeric switch without a number in its range is refused (`refused`).
#include <deque>
#include <string>
#include <vector>

#include "netplay/netplay_config.h"

struct StartCommandLine {
    std::string bios_path = "bios/OpenBIOS.BIN";
    bool bios_from_cli = false;
    bool bios_explicit = false;
    const std::string* game_config_path = nullptr;
    const std::string* disc_override_path = nullptr;
    const std::string* cli_memcard_dir = nullptr;
    int cli_debug_port = -1;
    int cli_renderer = -1;  // 0 software, 1 OpenGL, 2 Vulkan
    int renderer_typed = -1;  // the same, only as typed after --renderer
    const char* cli_window_title = nullptr;
    const char* cli_netplay_query = nullptr;
    bool force_launcher = false;
    bool force_no_launcher = false;
    bool cli_launcher_disc_check = false;
    int cli_game_mode = -1;
    bool help = false;
    bool audit_mod_plugins = false;
    std::vector<std::string> audit_mod_plugin_roots;
    // The netplay defaults and environment overrides, then the --net words.
    PsxNetplayConfig net_cfg{};
    int headless = 0;
    int headless_opengl = 0;
    int hidden_window = 0;
    const char* replay_path = nullptr;
    const char* replay_verdict = nullptr;
    bool replay_fast = false;
    // A scripted capture option was taken; Vulkan cannot capture unattended.
    bool capture_requested = false;
    bool capture_vulkan_refused = false;
    // The first switch whose value was refused, as its line said it (the
    // start then ends with status 2); empty when every value was taken.
    std::string refused;
    // Owns the joined path values; a deque so earlier texts never move.
    std::deque<std::string> path_storage;
};

// Reads argv[1..argc-1]; also sets OSTREL_LAUNCHER_PREGAME for --launcher
// and applies PSX_HEADLESS.
void start_command_line_parse(int argc, char** argv, StartCommandLine& cl);

// Whether the launcher and message boxes may be shown.
bool start_is_interactive(const StartCommandLine& cl, bool skip_launcher_setting);

// The environment value is present, non-empty and does not start with '0'.
bool start_env_counts(const char* name);

// How many words from argv[index] a relaunch leaves out: the one-shot
// switches with their values (--replay, --replay-verdict, --replay-fast,
// --capture-*, --input-script, --load-state, --exit-at-frame), and every
// switch the extra words give again (--launcher and --no-launcher replace
// each other). 0 keeps the word. The rule of psx_relaunch_set_drop_rule.
int start_command_line_relaunch_drop(int argc, char** argv, int index, const char* const* extra, int extra_n);

// The --help text, one switch a line.
const char* start_command_line_help(void);
