// Command-line pass. Shells and front ends may split a path with spaces
// into several words, so a path value takes the longest run of words that
// names an existing entry.
#include "startup/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "host/host_number_word.h"
#include "psx_path_utf8.h"
#include "states/psx_capture.h"

namespace {

namespace fs = std::filesystem;

bool is_cli_option(const char* w) { return w[0] == '-' && w[1] == '-'; }

bool names_entry(const std::string& text)
{
    std::error_code ec;
    return fs::exists(fs::path(text), ec);
}

// Returns the index of the last word used; the value goes to storage.
int consume_path_arg(int argc, char** argv, int first, std::deque<std::string>& storage,
                     const std::string*& out)
{
    std::string candidate;
    int chosen = first;
    bool found = false;
    std::string value;
    for (int i = first; i < argc; ++i) {
        if (i != first && is_cli_option(argv[i])) break;
        if (!candidate.empty() || i != first) candidate += ' ';
        candidate += argv[i];
        if (names_entry(candidate)) {
            value = candidate;
            chosen = i;
            found = true;
        }
    }
    if (!found) value = argv[first];
    storage.push_back(value);
    out = &storage.back();
    return chosen;
}

// A numeric switch takes the next word; a missing or bad value is named on
// stderr and the first one ends the start.
int64_t take_number(int argc, char** argv, int& i, int64_t lo, int64_t hi, StartCommandLine& cl)
{
    const char* name = argv[i];
    const char* word = i + 1 < argc ? argv[++i] : nullptr;
    int64_t v = 0;
    std::string why;
    if (host_number_word(name, word, lo, hi, &v, why))
        return v;
    std::fprintf(stderr, "tarnwheel: %s\n", why.c_str());
    if (cl.refused.empty())
        cl.refused = why;
    return lo;
}

}  // namespace

int start_command_line_relaunch_drop(int argc, char** argv, int index, const char* const* extra, int extra_n)
{
    if (index < 1 || index >= argc || !argv[index])
        return 0;
    const char* w = argv[index];
    if (!is_cli_option(w))
        return 0;
    auto in = [](const char* word, std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (std::strcmp(word, n) == 0)
                return true;
        return false;
    };
    const bool path = in(w, {"--bios", "--game", "--disc", "--memcard-dir"});
    const bool valued = path || in(w, {"--replay", "--replay-verdict", "--debug-port", "--renderer", "--window-title",
                                       "--netplay-query", "--net-slot", "--net-input-player", "--net-bind",
                                       "--net-peer", "--net-delay", "--net-session-id", "--capture-out",
                                       "--capture-size", "--capture-from", "--capture-to", "--capture-every",
                                       "--capture-format", "--capture-wav", "--input-script", "--load-state",
                                       "--exit-at-frame"});
    auto words = [&]() {
        if (!valued || index + 1 >= argc)
            return 1;
        if (!path)
            return 2;
        std::deque<std::string> storage;
        const std::string* value = nullptr;
        return consume_path_arg(argc, argv, index + 1, storage, value) - index + 1;
    };
    const bool one_shot = in(w, {"--replay", "--replay-verdict", "--replay-fast", "--input-script", "--load-state",
                                 "--exit-at-frame"}) ||
                          std::strncmp(w, "--capture-", 10) == 0;
    if (one_shot)
        return words();
    const bool launcher = in(w, {"--launcher", "--no-launcher"});
    for (int k = 0; extra && k < extra_n; ++k) {
        const char* e = extra[k];
        if (!e)
            continue;
        if (std::strcmp(e, w) == 0 || (launcher && in(e, {"--launcher", "--no-launcher"})))
            return words();
    }
    return 0;
}

bool start_env_counts(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

void start_command_line_parse(int argc, char** argv, StartCommandLine& cl)
{
    psx_netplay_config_defaults(&cl.net_cfg);
    psx_netplay_apply_env(&cl.net_cfg);
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const bool has_value = i + 1 < argc;
        auto is = [&](const char* name) { return std::strcmp(w, name) == 0; };
        const std::string* path = nullptr;
        if (is("--audit-mod-plugins")) {
            cl.audit_mod_plugins = true;
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                cl.audit_mod_plugin_roots.emplace_back(argv[++i]);
        } else if (is("--help") || is("-h")) {
            cl.help = true;
        } else if (is("--replay") && has_value) {
            cl.replay_path = argv[++i];
        } else if (is("--replay-verdict") && has_value) {
            cl.replay_verdict = argv[++i];
        } else if (is("--replay-fast")) {
            cl.replay_fast = true;
        } else if (is("--bios") && has_value) {
            i = consume_path_arg(argc, argv, i + 1, cl.path_storage, path);
            cl.bios_path = *path;
            cl.bios_from_cli = cl.bios_explicit = true;
        } else if (is("--game") && has_value) {
            i = consume_path_arg(argc, argv, i + 1, cl.path_storage, cl.game_config_path);
        } else if (is("--disc") && has_value) {
            i = consume_path_arg(argc, argv, i + 1, cl.path_storage, cl.disc_override_path);
        } else if (is("--debug-port")) {
            cl.cli_debug_port = int(take_number(argc, argv, i, 0, 65535, cl));
        } else if (is("--memcard-dir") && has_value) {
            i = consume_path_arg(argc, argv, i + 1, cl.path_storage, cl.cli_memcard_dir);
        } else if (is("--renderer") && has_value) {
            const char* r = argv[++i];
            if (std::strcmp(r, "software") == 0) cl.cli_renderer = 0;
            else if (std::strcmp(r, "opengl") == 0) cl.cli_renderer = cl.renderer_typed = 1;
            else if (std::strcmp(r, "vulkan") == 0) cl.cli_renderer = 2;
            else std::fprintf(stderr, "tarnwheel: unknown renderer '%s' for --renderer (software, opengl or vulkan); "
                              "keeping the renderer setting\n", r);
        } else if (is("--window-title") && has_value) {
            cl.cli_window_title = argv[++i];
        } else if (is("--netplay-query") && has_value) {
            cl.cli_netplay_query = argv[++i];
            cl.force_launcher = true;
        } else if (is("--launcher-disc-check")) {
            cl.cli_launcher_disc_check = true;
        } else if (is("--launcher")) {
            cl.force_launcher = true;
            setenv("OSTREL_LAUNCHER_PREGAME", "1", 1);
        } else if (is("--no-launcher")) {
            cl.force_no_launcher = true;
        } else if (is("--game-mode")) {
            cl.cli_game_mode = 1;
        } else if (is("--no-game-mode")) {
            cl.cli_game_mode = 0;
        } else if (is("--headless-opengl")) {
            cl.headless = cl.headless_opengl = 1;
            cl.force_no_launcher = true;
        } else if (is("--headless")) {
            cl.headless = 1;
            cl.force_no_launcher = true;
        } else if (is("--hidden-window")) {
            cl.hidden_window = 1;
            cl.force_no_launcher = true;
        } else if (const int taken = psx_capture_parse_arg(argc, argv, &i); taken != 0) {
            if (taken > 0)
                cl.capture_requested = true;
            else if (cl.refused.empty())
                cl.refused = psx_capture_refusal();
        } else if (is("--netplay")) {
            cl.net_cfg.enabled = 1;
        } else if (is("--net-slot")) {
            cl.net_cfg.enabled = 1;
            cl.net_cfg.local_slot = int(take_number(argc, argv, i, 0, 8, cl));
        } else if (is("--net-input-player")) {
            // -1: the player of this side's own slot.
            cl.net_cfg.enabled = 1;
            cl.net_cfg.input_player = int(take_number(argc, argv, i, -1, 8, cl));
        } else if (is("--net-bind") && has_value) {
            cl.net_cfg.enabled = 1;
            psx_netplay_copy_hostport(cl.net_cfg.bind_hostport, argv[++i]);
        } else if (is("--net-peer") && has_value) {
            cl.net_cfg.enabled = 1;
            psx_netplay_copy_hostport(cl.net_cfg.peer_hostport, argv[++i]);
        } else if (is("--net-delay")) {
            cl.net_cfg.enabled = 1;
            cl.net_cfg.input_delay = int(take_number(argc, argv, i, 0, 60, cl));
        } else if (is("--net-session-id")) {
            cl.net_cfg.enabled = 1;
            cl.net_cfg.session_id = (uint32_t)take_number(argc, argv, i, 0, 4294967295ll, cl);
        } else if (w[0] != '-') {
            if (!cl.bios_from_cli) {
                cl.bios_path = w;
                cl.bios_from_cli = cl.bios_explicit = true;
            } else {
                std::fprintf(stderr, "tarnwheel: ignoring unexpected positional argument after BIOS selection: %s\n",
                             w);
            }
        }
        // Any other word beginning with '-' is ignored.
    }
    if (start_env_counts("PSX_HEADLESS")) {
        cl.headless = 1;
        cl.force_no_launcher = true;
    }
    if (cl.capture_requested) {
        cl.hidden_window = 1;
        cl.force_no_launcher = true;
        if (cl.cli_renderer < 0)
            cl.cli_renderer = 1;
        cl.capture_vulkan_refused = cl.cli_renderer == 2;
    }
}

bool start_is_interactive(const StartCommandLine& cl, bool skip_launcher_setting)
{
    if (cl.headless || cl.hidden_window) return false;
    if (cl.force_launcher) return true;
    if (cl.force_no_launcher || std::getenv("PSX_NO_LAUNCHER")) return false;
    return !skip_launcher_setting;
}

const char* start_command_line_help(void)
{
    return "usage: tarnwheel [options] [bios image]\n"
           "  --help, -h               print this list and exit\n"
           "  --bios PATH              BIOS image (default bios/OpenBIOS.BIN)\n"
           "  --game PATH              game description to load instead of game.toml\n"
           "  --disc PATH              disc image to mount\n"
           "  --memcard-dir PATH       folder for memory cards and saved state (created)\n"
           "  --debug-port N           port of the debug server\n"
           "  --renderer NAME          software, opengl or vulkan\n"
           "  --window-title TEXT      title of the game window\n"
           "  --launcher               show the launcher even if the settings skip it\n"
           "  --no-launcher            do not show the launcher\n"
           "  --launcher-disc-check    check the disc as the launcher would and report\n"
           "  --netplay-query TEXT     open the launcher for a netplay query\n"
           "  --game-mode              force game mode on\n"
           "  --no-game-mode           force game mode off\n"
           "  --audit-mod-plugins DIR... check package manifests against the plug-ins built in\n"
           "  --headless               no window, audio or controllers\n"
           "  --headless-opengl        headless, with a hidden OpenGL context\n"
           "  --hidden-window          the game window is never shown\n"
           "  --replay PATH            play a replay file\n"
           "  --replay-verdict PATH    where to write the replay verdict\n"
           "  --replay-fast            play the replay as fast as possible\n"
           "  --netplay                start a netplay session\n"
           "  --net-slot N             local netplay slot\n"
           "  --net-input-player N     which player this side's input drives\n"
           "  --net-bind HOST:PORT     address to listen on (default 127.0.0.1:7777)\n"
           "  --net-peer HOST:PORT     address of the peer\n"
           "  --net-delay N            input delay in frames\n"
           "  --net-session-id N       netplay session id\n"
           "  --capture-out DIR        write the presented frames there (scripted capture)\n"
           "  --capture-format FMT     png (default) or ppm\n"
           "  --capture-size WxH       size of the presentation while capturing\n"
           "  --capture-from N         first frame written\n"
           "  --capture-to N           last frame written; the run ends after it\n"
           "  --capture-every N        write every N-th frame\n"
           "  --capture-wav PATH       write the audio as a WAV file\n"
           "  --input-script PATH      pad input from a script\n"
           "  --load-state PATH        load a save state before capturing\n"
           "  --exit-at-frame N        end the run after frame N\n"
           "Environment: PSX_HEADLESS, PSX_HIDDEN_WINDOW, PSX_NO_LAUNCHER (any value).\n";
}
