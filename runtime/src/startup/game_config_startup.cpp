// The game description at start-up: one search, one load, its values into
// the start-up values and the player switches; a description that cannot
// be read ends the start.
#include "startup/game_config_startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "config_hash.h"
#include "game_config.h"
#include "host_path.h"
#include "psx_path_utf8.h"
#include "startup/outside_text.h"
#include "startup/player_startup_settings.h"
#include "startup/player_switches.h"
#include "netplay/mod_netplay_profile.h"
#include "netplay/mod_netplay_session.h"
#include "media/disc_roster.h"
#include "startup/launcher_mod_provider.h"
#include "startup/mod_services.h"
#include "startup/session_state.h"
#include "startup/widescreen_startup.h"
#include "frame/present_cadence.h"
#include "frame/present_step.h"
#include "dynamic/patch_sites.h"
#include "geometry/projection_scale_config.h"
#include "input/pad_sampling.h"
#include "machine/dirty_ram.h"
#include "machine/psx_crash.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_idle_skip.h"
#include "machine/psx_threads.h"
#include "media/disc_content_hash.h"
#include "user_settings.h"
#include "psx_host_time.h"
#include "machine/psx_vsync_query_hle.h"
#include "psx_memory.h"
#include "diagnostics/start_refusal.h"
#include "frame/host_frame.h"
#include "xlate/text_xlate.h"

namespace fs = std::filesystem;
using TarnwheelV4::GameConfig;

namespace {

// The error_code overload makes a path that cannot be examined count as no file, where the other
// overload would throw.
bool is_regular(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// stat follows symbolic links, so the owner of the folder a link leads to is what counts. A folder
// that cannot be examined is treated as someone else's, which ends the upward walk there.
bool owned_by_us(const fs::path& dir)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return false;
    return st.st_uid == ::geteuid();
}

std::string self_exe_path()
{
    char buf[4096];
    // readlink writes no terminator, so the string is built from the returned length. A result
    // that fills all 4095 bytes may have been cut and is reported as empty, like a failure,
    // because a shortened path would name some other file.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0 || size_t(n) >= sizeof buf - 1) return {};
    return std::string(buf, size_t(n));
}

}  // namespace

// Steps above the start folder. The loop runs from level 0 through 4, so five folders are tested
// at most, the start included.
constexpr int kUpwardLevels = 4;

// Returns the folder, not the file, so the caller appends rel again. From /home/u/game/build/bin
// with HOME=/home/u, the folders tested are bin, build, game and /home/u; then the walk ends,
// because the home folder has been reached.
fs::path find_upward(const fs::path& start, const fs::path& rel)
{
    std::error_code ec;
    // Links and ".." are resolved first, since the walk steps by parent_path and compares with
    // home as text. Without that, "a/.." would count as a folder of its own and home might not be
    // recognised.
    fs::path dir = fs::weakly_canonical(start, ec);
    if (ec) dir = start;
    fs::path home;
    if (const char* h = std::getenv("HOME"); h && h[0]) {
        // Brought to the same canonical form as dir, so the comparison below also works when HOME
        // is a link. With HOME unset or unusable, only the level limit, the ownership test and the
        // root stop the walk.
        home = fs::weakly_canonical(fs::path(h), ec);
        if (ec) home.clear();
    }
    // A few levels cover a build or install tree; further up lies some
    // other program's folder.
    for (int level = 0; level <= kUpwardLevels; ++level) {
        if (fs::exists(dir / rel, ec)) return dir;
        // Comes after the existence test, so the home folder itself is still searched but nothing
        // above it is.
        if (!home.empty() && dir == home) return {};
        const fs::path parent = dir.parent_path();
        // At the root parent_path returns the same path, and for a one-part relative path it is
        // empty; both end the walk. Ownership is tested on the parent before stepping into it, so
        // the start folder is accepted whoever owns it.
        if (parent == dir || parent.empty() || !owned_by_us(parent)) return {};
        dir = parent;
    }
    return {};
}

// Names the description after the program: an executable called play looks for play.game.toml. The
// name comes from /proc/self/exe first, since argv[0] is whatever the launching program chose to
// pass.
fs::path exe_specific_game_config(const char* argv0)
{
    std::string stem = fs::path(self_exe_path()).stem().string();
    if (stem.empty() && argv0 && argv0[0]) {
        const fs::path a(argv0);
        // Only a .exe ending is dropped here, so a dot elsewhere in the name, as in tool-1.2, does
        // not cost it its last part.
        stem = a.extension() == ".exe" ? a.stem().string() : a.filename().string();
    }
    if (stem.empty()) return {};
    const fs::path candidate = TarnwheelV4::exe_dir_from_argv(argv0) / (stem + ".game.toml");
    return is_regular(candidate) ? candidate : fs::path();
}

fs::path resolve_existing_runtime_path(const std::string& requested, const char* argv0)
{
    if (requested.empty()) return {};
    const fs::path req(requested);
    std::error_code ec;
    // An absolute request is taken literally: if it does not exist, the result is empty and no
    // other folder is tried.
    if (TarnwheelV4::host_path_is_absolute(req)) {
        if (!fs::exists(req, ec)) return {};
        return TarnwheelV4::host_absolute(req, ec);
    }
    const fs::path exe_dir = TarnwheelV4::exe_dir_from_argv(argv0);
    // The folder beside the executable is tested as given before the walk, which begins at its
    // canonical form, so a file there wins over one in any ancestor.
    if (fs::exists(exe_dir / req, ec)) return TarnwheelV4::host_absolute(exe_dir / req, ec);
    const fs::path found = find_upward(exe_dir, req);
    if (found.empty()) return {};
    return TarnwheelV4::host_absolute(found / req, ec);
}

// Idle-loop skipping from the environment, else the description; the host
// word writer and the last-store tracker go to the skipper.
static void apply_idle_skip(const TarnwheelV4::RuntimeConfig& rc)
{
    const char* env = std::getenv("PSX_IDLE_SKIP");
    const char* env_ext = std::getenv("PSX_IDLE_SKIP_EXT");
    // A variable that is set decides alone, and only a leading '1' means on: "0", "true" and an
    // empty value all switch skipping off, even when the description asks for it.
    // PSX_IDLE_SKIP_EXT follows the same rule below.
    g_idle_skip_enabled = env ? env[0] == '1' : rc.idle_skip;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    g_idle_skip_ext = env_ext ? env_ext[0] == '1' : rc.idle_skip_store_counters;
    // The sites are handed over even when skipping is off; the enable flags, not an empty list,
    // say whether it is on.
    psx_idle_skip_set_store_counter_sites(rc.idle_skip_store_counter_sites.data(),
                                          (int)rc.idle_skip_store_counter_sites.size());
    // A result of 0 or more means the build chose the wait family, and is then the number of sites
    // reported below. A negative result leaves the description's list as the one to count.
    const int n = psx_build_idle_wait_configure();
    std::printf("tarnwheel: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
                n >= 0 ? " (build-selected wait family)" : env ? " (environment override)" : "");
    if (g_idle_skip_enabled && g_idle_skip_ext) {
        const size_t count = n < 0 ? rc.idle_skip_store_counter_sites.size() : (size_t)n;
        std::printf("tarnwheel: idle_skip store-counter loops on%s, %zu audited site(s)%s\n",
                    env_ext ? " (environment override)" : "", count,
                    count == 0 ? " -- none listed, so nothing is skipped" : "");
    }
}

// The gate predicates read guest RAM at VBlank; before the machine has RAM
// they read 0.
static uint32_t gcs_gate_read_ram(uint32_t phys, uint32_t size)
{
    // Looked up on every call rather than kept, because this reader is registered at start-up,
    // when the RAM may not exist yet.
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t bytes = memory_get_ram_bytes();
    if (!ram || bytes == 0) return 0;
    // Wraps the address into RAM and relies on the size being a power of two: with 2 MiB,
    // 0x80012340 & 0x1FFFFF gives 0x12340.
    const uint32_t off = phys & (bytes - 1);
    uint32_t v = 0;
    // Builds a little-endian value. A read that runs past the end of RAM stops there and leaves
    // the missing high bytes 0, so no byte outside the buffer is touched.
    for (uint32_t i = 0; i < size && off + i < bytes; ++i)
        v |= uint32_t(ram[off + i]) << (8 * i);
    return v;
}

// The guest cycle scale and its gates; PSX_GUEST_CYCLE_SCALE and
// PSX_GCS_BATCH override the description.
static void apply_guest_cycle_scale(const TarnwheelV4::RuntimeConfig& rc)
{
    psx_guest_cycle_scale_set_gated(rc.guest_cycle_scale_gated);
    const char* batch = std::getenv("PSX_GCS_BATCH");
    psx_guest_cycle_scale_set_batch(batch ? batch[0] == '1' : rc.guest_cycle_scale_batch);
    // The old predicates go before the new ones are added, so that applying a description again
    // replaces the gate instead of extending it.
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    for (const auto& p : rc.guest_cycle_scale_gate)
        psx_guest_cycle_scale_ram_gate_add(p.addr, p.size, p.mask, p.value);
    // Zero and negative scales become 1, the value that changes nothing, before the conversion to
    // unsigned could turn them into huge ones.
    uint32_t scale = rc.guest_cycle_scale < 1 ? 1u : uint32_t(rc.guest_cycle_scale);
    if (const char* env = std::getenv("PSX_GUEST_CYCLE_SCALE")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        // Taken when at least one digit was read and the number is 1 or more. "8" gives 8 and
        // "100" gives 64, while "abc" and "0" leave the description's scale in force.
        if (end != env && n >= 1) scale = n > 64 ? 64u : uint32_t(n);
    }
    psx_guest_cycle_scale_set(scale);
    if (scale != 1) {
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     scale, rc.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                     rc.guest_cycle_scale_gated ? ", mod gate" : "", scale);
        std::fflush(stderr);
    }
}

// The presentation values of the description that reach their owners now:
// the local viewport of a split-screen netplay match, the window, vsync,
// the retired frame features, movie skipping and the field of view.
// The game description's patch sites, into the interpreter's tables (the
// value lists are cut to 15 there; count keeps the full length).
static void install_patch_sites(const GameConfig& g)
{
    std::vector<TarnModImmediateSite> imm;
    imm.reserve(g.mod_immediate_sites.size());
    for (const TarnwheelV4::ModImmediateSite& m : g.mod_immediate_sites) {
        // Zeroed first, so the value slots beyond the site's own list hold 0.
        TarnModImmediateSite s{};
        s.address = m.address;
        s.expected = m.expected;
        s.group = m.group;
        s.count = (uint32_t)m.values.size();
        for (size_t i = 0; i < m.values.size() && i < 15; ++i)
            s.values[i] = m.values[i];
        imm.push_back(s);
    }
    psx_mod_immediate_set_sites(imm.data(), (int)imm.size());
    std::vector<PSXDrawDistanceClampSite> dd;
    dd.reserve(g.draw_distance_clamp_sites.size());
    for (const TarnwheelV4::DrawDistanceClampSite& c : g.draw_distance_clamp_sites)
        dd.push_back({c.address, c.expected, c.reg, c.max});
    psx_draw_distance_set_clamp_sites(dd.data(), (int)dd.size());
}

// Code above the boot executable's text is overlay code; below it is the
// game's own image.
static void apply_overlay_region(const GameConfig& g)
{
    // The mask drops the segment bits, so addresses in different segments compare as physical
    // ones. A load address of 0x80010000 with 0x80000 bytes of text ends at 0x90000, which becomes
    // the floor.
    const uint32_t end = (g.load_address + g.text_size) & 0x1FFFFFFFu;
    if (end > 0x10000u) g_overlay_region_floor = end;
    const uint32_t lo = g.load_address & 0x1FFFFFFFu;
    // Compared with the floor derived from the text end, before either override below. A game
    // loaded at 0x10000 or lower leaves g_text_image_lo as it was.
    if (lo > 0x10000u && lo < g_overlay_region_floor) g_text_image_lo = lo;
    // Three sources in rising priority: the text end, the description's own floor, then the
    // environment. Each is ignored when it lies below the limit, so a bad value leaves the
    // previous one standing.
    if (g.runtime.has_overlay_region_floor && (g.runtime.overlay_region_floor & 0x1FFFFFFFu) >= 0x10000u)
        g_overlay_region_floor = g.runtime.overlay_region_floor & 0x1FFFFFFFu;
    if (const char* e = std::getenv("PSX_OVERLAY_REGION_FLOOR"); e && *e) {
        char* stop = nullptr;
        const unsigned long long n = std::strtoull(e, &stop, 0);
        // The whole text must be a number, hence the test for its end. Base 0 accepts "0x90000" as
        // well as decimal, while "0x90000k" is ignored.
        if (stop && !*stop && (n & 0x1FFFFFFFu) >= 0x10000u) g_overlay_region_floor = (uint32_t)(n & 0x1FFFFFFFu);
    }
    std::printf("tarnwheel: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
}

// Copies the presentation settings into the globals their owners read, after the patch sites and
// widescreen setup. It takes the path as well, because the projection scale is loaded from the
// file itself and not from the parsed description.
static void apply_game_presentation(const GameConfig& g, const fs::path& path)
{
    install_patch_sites(g);
    widescreen_startup_apply(g);
    const auto& rc = g.runtime;
    // An exact match gives 1; every other text, the empty one included, gives 0. The renderer
    // choice below works the same way.
    g_netplay_local_viewport = g.netplay_local_viewport == "vertical_split" ? 1 : 0;
    g_netplay_local_viewport_projection = g.netplay_local_viewport_renderer == "projection" ? 1 : 0;
    // A width of 0 or less means none was given and keeps the window width already set.
    if (rc.video_window_width >= 1) g_video_win_w = rc.video_window_width;
    g_video_aspect_num = rc.video_aspect_num;
    g_video_aspect_den = rc.video_aspect_den;
    g_fov_scale = psx_projection_scale_load_config(path);
    g_render_thread = rc.video_render_thread;
    g_present_thread = rc.video_present_thread;
    // Forced off whatever the description says, while the method is still stored. Frame
    // interpolation below is treated alike: off, with its rate kept.
    g_frame_generation = 0;
    g_frame_generation_method = rc.video_frame_generation_method;
    g_video_vsync = rc.video_vsync;
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = rc.video_frame_interpolation_fps;
    g_fmv_skip_total_table = rc.video_fmv_skip_total_table;
    g_fmv_skip_movie_id = rc.video_fmv_skip_movie_id;
    g_fmv_skip_no_xa = rc.video_fmv_skip_no_xa;
    g_fmv_skip_no_xa_hold = rc.video_fmv_skip_no_xa_hold;
    // Zero stands for no value here, so the end total already in force survives a description that
    // leaves it out.
    if (rc.video_fmv_skip_end_total != 0) g_fmv_skip_end_total = rc.video_fmv_skip_end_total;
    g_auto_skip_fmv = rc.video_auto_skip_fmv;
}

// Chooses a path, loads it and copies its values into v and the owners' globals. Both a loaded
// description and none at all return -1. Values are written as the function goes, so after a 1 v
// may be half filled and the start must not go on with it.
int game_config_startup(const char* argv0, const std::string* cli_game, StartValues& v)
{
    fs::path path;
    if (cli_game) {
        path = fs::path(*cli_game);
        if (!TarnwheelV4::host_path_is_absolute(path)) {
            const fs::path found = resolve_existing_runtime_path(*cli_game, argv0);
            // A relative name that was not found stays as typed, so the loader is still asked for
            // it and the start does not quietly go on without the game the player named.
            if (!found.empty()) path = found;
        }
    } else {
        path = exe_specific_game_config(argv0);
        if (path.empty()) path = resolve_existing_runtime_path("game.toml", argv0);
    }
    // Having no description is no error: v keeps its start values and the start continues.
    if (path.empty()) return -1;
    v.game_config_path = path;
    // Made before the try block because both the success line and the failure report need it.
    const std::string path_text = psx_path::utf8(path);
    try {
        const GameConfig g = TarnwheelV4::load_game_config(path);
        // Thrown inside the try block, so a description for another board takes the same refusal
        // path as one that does not parse.
        if (!g.board_id.empty()) throw std::runtime_error("The game config requires a different compiled board");
        const auto& rc = g.runtime;
        v.game_name = g.name;
        v.game_id = g.id;
        v.game_region = g.region;
        v.game_players = g.players;
        apply_offline_pad_count(v.game_players);
        // Checked by the reader; only the software renderer is built, so
        // another choice falls back when the session picks its back end.
        v.video_renderer = rc.video_renderer;
        v.vulkan_offered = g.vulkan_offered;
        v.offer_render_pipeline = rc.video_offer_render_pipeline;
        v.launcher_quick_controls = rc.launcher_quick_controls;
        // The has_ flags tell a key that is absent from one set to 0 or false. Without the test, a
        // missing key would overwrite the start value with the reader's default; the same holds
        // for the other has_ tests in this function.
        if (rc.has_multitap_default) v.multitap_enabled = rc.multitap_default;
        v.game_has_disc_crc = g.has_disc_crc;
        v.game_disc_crc = g.disc_crc;
        TarnwheelV4::required_disc_sha256() = g.required_disc_sha256;
        TarnwheelV4::required_disc_fps() = g.required_disc_fps;
        v.resolved_audio_buffer_ms = rc.audio_buffer_ms;
        v.disc_roster = g.discs;
        v.disc_serials = g.disc_serials;
        v.program_discs = g.program_discs;
        // The roster keeps the whole set, while game_discs holds just the discs this program
        // boots. The boot disc is taken from the latter, and an empty subset leaves resolved_disc
        // unchanged.
        v.game_discs = TarnwheelV4::disc_roster_program_subset(g.discs, g.program_discs);
        if (!g.program_discs.empty())
            std::printf("tarnwheel: program of a %zu-disc set; this build boots %zu of them (first: set disc %d)\n",
                        g.discs.size(), v.game_discs.size(), g.program_discs.front());
        if (!v.game_discs.empty()) v.resolved_disc = v.game_discs.front();
        if (rc.has_memcard_dir) v.memcard_dir = rc.memcard_dir;
        TarnwheelV4::set_user_settings_install_root(g.project_root);
        if (rc.has_window_title) v.window_title = rc.window_title;
        if (rc.has_debug_port) v.debug_port = rc.debug_port;
        v.resolved_language = rc.language;
        v.lang_menu_options = rc.languages;
        if (rc.has_disc_speed) v.disc_speed = rc.disc_speed;
        if (rc.has_instant_max_per_frame) v.instant_rate = rc.instant_max_per_frame;
        v.warm_cd_routes = rc.warm_cd_routes;
        v.fast_loading_optout = rc.fast_loading_optout;
        if (rc.has_turbo_loads || rc.has_offer_turbo_loads)
            std::printf("tarnwheel: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off "
                        "unless the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from "
                        "game.toml.\n",
                        rc.has_turbo_loads ? "turbo_loads" : "",
                        rc.has_turbo_loads && rc.has_offer_turbo_loads ? " / " : "",
                        rc.has_offer_turbo_loads ? "offer_turbo_loads" : "");
        // This key can only switch the sink on; false leaves both flags as they are.
        if (rc.turbo_audio_sink) {
            g_turbo_audio_sink_config_enabled = g_turbo_audio_sink_enabled = 1;
            std::printf("tarnwheel: turbo_audio_sink enabled (opt-in)\n");
            std::fflush(stdout);
        }
        apply_idle_skip(rc);
        for (uint32_t pc : g.vsync_event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(pc);
        for (uint32_t pc : g.vsync_event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(pc);
        player_switches_from_game(rc);
        apply_game_presentation(g, path);
        apply_guest_cycle_scale(rc);
        if (rc.has_default_mode) {
            v.player_mode[0] = rc.default_p1_mode;
            v.player_mode[1] = rc.default_p2_mode;
        }
        if (rc.has_default_p1_device) v.player_device[0] = rc.default_p1_device;
        if (rc.has_default_p2_device) v.player_device[1] = rc.default_p2_device;
        // Must follow the mode defaults above: the locked mode is a copy of the player's mode at
        // this point, so an earlier copy would lock the mode from before the description was
        // applied.
        v.ctrl_locked_mode[0] = v.player_mode[0];
        v.ctrl_locked_mode[1] = v.player_mode[1];
        v.ctrl_lock_mode = rc.controller_lock_mode;
        v.ctrl_lock_device = rc.controller_lock_device;
        if (rc.has_deadzone) {
            // The single dead zone goes to both players and to the resolved value, so the three
            // start out equal.
            v.player_deadzone[0] = v.player_deadzone[1] = rc.deadzone;
            v.resolved_deadzone = rc.deadzone;
        }
        if (rc.has_multitap_analog) v.multitap_analog = rc.multitap_analog;
        StartNetplayGame& np = v.netplay_game;
        // Tells a netplay section filled from a description apart from one still holding its start
        // values.
        np.described = true;
        np.disc_expect.require_cue = g.netplay_require_cue;
        np.disc_expect.required_tracks = g.netplay_required_tracks;
        np.disc_expect.has_required_leadout = g.has_netplay_required_leadout;
        np.disc_expect.required_leadout_lba = g.netplay_required_leadout_lba;
        np.disc_expect.required_disc_fp = g.netplay_required_disc_fp;
        np.disc_fps = g.netplay_required_disc_fps;
        // A title profile with settings always agrees on content.
        const TarnModNetplayProfile* title = psx_mod_netplay_profile();
        // The profile may be null, hence the test before its settings are looked at. Either the
        // description or the profile is enough to turn negotiation on.
        np.content_negotiation = g.netplay_content_negotiation || (title && title->settings_package_id);
        TarnwheelV4::mod_runtime_set_netplay_content_negotiation(np.content_negotiation);
        {
            const std::string& a = g.netplay_local_viewport_aspect;
            // Turns the aspect text into a code: "16:9" is 1, "21:9" is 2, "adaptive" is 3 and
            // "fixed" is 4. Other text gives 0.
            np.local_viewport_aspect = a == "16:9" ? 1 : a == "21:9" ? 2 : a == "adaptive" ? 3 : a == "fixed" ? 4 : 0;
        }
        // Netplay keeps its own copies of these boot settings, which are also stored in v below; a
        // change to how one is derived has to be made in both places.
        np.bios_hle = rc.bios_hle;
        np.keep_intro = rc.bios_hle_keep_intro;
        np.fast_boot = rc.fast_boot;
        v.game_entry_pc = g.entry_pc;
        v.fast_boot = rc.fast_boot;
        v.bios_hle = rc.bios_hle;
        v.bios_hle_keep_intro = rc.bios_hle_keep_intro;
        mod_runtime_set_hide_hidden_features(rc.hide_hidden_mod_features);
        v.openbios = rc.openbios;
        psx_hle_scheduler_set_default(rc.hle_scheduler);
        v.text_guard_exe_path = g.exe_path;
        v.text_guard_load_addr = g.load_address;
        apply_overlay_region(g);
        if (rc.overlay_cache) {
            // Only noted here. The description ends with this block, so everything needed later,
            // its hash included, is copied into v now. With the cache off, these fields keep their
            // start values.
            v.deferred_overlay_cache = true;
            v.deferred_overlay_project_root = g.project_root;
            v.deferred_overlay_config_hash = TarnwheelV4::overlay_codegen_config_hash(g);
            v.deferred_overlay_native_block = rc.overlay_native_block;
            v.deferred_overlay_backend = rc.overlay_backend;
            v.deferred_overlay_capture_history = rc.overlay_capture_history;
            v.deferred_overlay_capture_persist_dir = rc.overlay_capture_persist_dir;
        }
        // The pointer from string() is valid only until this call returns, because the temporary
        // behind it ends with the statement.
        text_xlate_init(g.project_root.string().c_str(), rc.language.c_str());
        std::printf("tarnwheel: loaded game config %s (%s, %s)\n", startup_printable(path_text).c_str(),
                    startup_printable(v.game_name).c_str(), startup_printable(v.game_id).c_str());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwheel: failed to load --game %s: %s\n", startup_printable(path_text).c_str(),
                     startup_printable(e.what()).c_str());
        std::fflush(stderr);
        const std::string message = "This program could not read its configuration file and cannot start.\n\n" +
                                    path_text + "\n\n" + e.what();
        // Recorded directly: no box for a broken description.
        psx_start_refusal_set("config_unreadable", "Configuration could not be read", message.c_str());
        // Records that this exit was a refused start.
        psx_crash_trace_set_exit_origin("start_refused");
        return 1;
    }
    return -1;
}
