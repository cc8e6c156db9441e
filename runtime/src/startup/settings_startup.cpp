// Precedence: game description, then settings.toml, then the command line,
// which this step never overrides.
#include "startup/settings_startup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "controllers/sio.h"
#include "frame/host_audio_out.h"
#include "frame/host_events.h"
#include "frame/present_cadence.h"
#include "frame/sw_present.h"
#include "host_path.h"
#include "input/jogcon_ffb.h"
#include "input/mouse_ports.h"
#include "input/player_devices.h"
#include "projection_scale.h"
#include "psx_path_utf8.h"
#include "startup/disc_choice.h"
#include "startup/outside_text.h"
#include "startup/mod_services.h"
#include "startup/player_startup_settings.h"
#include "startup/player_switches.h"
#include "startup/session_state.h"
#include "startup/start_refuse.h"

namespace fs = std::filesystem;
using TarnwheelV4::UserSettings;

namespace {

void apply_file(const char* argv0, const UserSettings& us, StartCommandLine& cl, StartValues& v)
{
    if (us.has_skip_launcher) {
        v.skip_launcher_setting = us.skip_launcher;
        start_set_interactive(start_is_interactive(cl, v.skip_launcher_setting));
    }
    if (us.has_renderer) {
        v.video_renderer = us.renderer;
        v.renderer_chosen = true;
        if (us.renderer == 2 && !v.vulkan_offered) {
            v.video_renderer = 1;
            std::printf("tarnwheel: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n");
        }
    }
    if (us.has_netplay_player_name && !us.netplay_player_name.empty()) {
        v.netplay_player_name = us.netplay_player_name;
        v.has_netplay_player_name = true;
    }
    if (us.has_window_width) g_video_win_w = us.window_width;
    if (us.has_fov_scale) {
        if (psx_projection_scale_valid(us.fov_scale))
            g_fov_scale = us.fov_scale;
        else
            std::fprintf(stderr, "tarnwheel: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                         us.fov_scale);
    }
    if (const char* e = std::getenv("PSX_GTE_FOV_SCALE")) {
        double fov = 0;
        if (psx_projection_scale_parse(e, &fov))
            g_fov_scale = fov;
        else
            std::fprintf(stderr, "tarnwheel: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n",
                         startup_printable(e).c_str());
    }
    if (us.has_auto_skip_fmv) g_auto_skip_fmv = us.auto_skip_fmv ? 1 : 0;
    if (us.has_turbo_loads && us.turbo_loads)
        std::printf("tarnwheel: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                    "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings "
                    "save.\n");
    if (us.boot_keys_were_echoes)
        std::printf("tarnwheel: settings.toml holds fast_boot/bios_hle lines that an earlier launcher wrote by "
                    "itself; they are ignored and the game's own values are used. The lines are dropped on the next "
                    "settings save. To choose a value yourself, add the line again after that save.\n");
    if (us.has_fast_boot) v.fast_boot = us.fast_boot;
    if (us.has_bios_hle) v.bios_hle = us.bios_hle;
    v.settings_chose_fast_boot = us.has_fast_boot;
    v.settings_chose_bios_hle = us.has_bios_hle;
    if (us.has_fullscreen) g_fullscreen = us.fullscreen;
    if (us.has_aspect_ratio) {
        g_video_aspect_num = us.aspect_num;
        g_video_aspect_den = us.aspect_den;
    }
    if (us.has_bios_path && !us.bios_path.empty() && !cl.bios_from_cli) {
        cl.bios_path = psx_path::utf8(TarnwheelV4::anchor_on_exe_dir(argv0, us.bios_path));
        cl.bios_explicit = true;
    }
    // A remembered .bin is mounted through the cue sheet that owns it.
    if (us.has_disc_path && !cl.disc_override_path)
        v.resolved_disc = resolve_persisted_disc_path(us.disc_path, TarnwheelV4::exe_dir_from_argv(argv0));
    if (us.has_disc_index && !v.game_discs.empty())
        v.selected_disc_index = std::clamp(us.disc_index, 1, int(v.game_discs.size()));
    // Of a roster, the disc chosen last is the one mounted; without a saved
    // choice, a remembered disc of the roster says which one that is.
    if (!cl.disc_override_path && v.game_discs.size() >= 2) {
        if (us.has_disc_index) {
            const fs::path chosen = resolve_selected_disc(v.game_discs, v.selected_disc_index, v.resolved_disc);
            if (!chosen.empty())
                v.resolved_disc = normalize_disc_path_for_launch(chosen);
        } else if (const int i = roster_index_for_disc(v.game_discs, v.resolved_disc); i >= 0) {
            v.selected_disc_index = i + 1;
        }
    }
    // A disc remembered by a sibling program of the set would boot that
    // program: this one mounts its own instead.
    if (!cl.disc_override_path && !v.game_discs.empty() && disc_belongs_to_other_program(v.resolved_disc)) {
        std::printf("tarnwheel: the remembered disc belongs to another program of this set; mounting this "
                    "program's own disc instead\n");
        v.selected_disc_index = std::clamp(v.selected_disc_index, 1, int(v.game_discs.size()));
        v.resolved_disc = normalize_disc_path_for_launch(v.game_discs[size_t(v.selected_disc_index - 1)]);
    }
    if (us.has_memcard_dir) v.memcard_dir = TarnwheelV4::anchor_card_path(argv0, us.memcard_dir);
    if (us.has_memcard1_path) v.memcard1_path = TarnwheelV4::anchor_card_path(argv0, us.memcard1_path);
    if (us.has_memcard2_path) v.memcard2_path = TarnwheelV4::anchor_card_path(argv0, us.memcard2_path);
    if (us.has_memcard1_enabled) v.memcard1_enabled = us.memcard1_enabled;
    if (us.has_memcard2_enabled) v.memcard2_enabled = us.memcard2_enabled;
    if (us.has_multitap_enabled) v.multitap_enabled = us.multitap_enabled;
    if (us.has_multitap_analog) v.multitap_analog = us.multitap_analog;
    if (us.has_language) v.resolved_language = us.language;
    for (int k = 0; k < 2; ++k) {
        if (us.has_p_device[k]) v.player_device[k] = us.p_device[k];
        if (us.has_p_mode[k]) v.player_mode[k] = us.p_mode[k];
        if (us.has_p_deadzone[k]) v.player_deadzone[k] = us.p_deadzone[k];
    }
    if (us.has_deadzone) v.resolved_deadzone = us.deadzone;
    if (us.has_mouse_sensitivity) {
        g_mouse_sensitivity = us.mouse_sensitivity;
        g_mouse_sensitivity_set = true;
    }
    if (us.has_mouse_capture) {
        g_mouse_capture_wanted = us.mouse_capture;
        g_mouse_capture_set = true;
    }
    if (us.has_jogcon_force_feedback) psx_jogcon_ffb_set_player_enabled(us.jogcon_force_feedback);
    if (us.has_low_latency_input) g_low_latency_input = us.low_latency_input ? 1 : 0;
    if (us.has_render_thread) g_render_thread = us.render_thread ? 1 : 0;
    if (us.has_present_thread) g_present_thread = us.present_thread ? 1 : 0;
    if (us.has_frame_generation) g_frame_generation = 0;
    if (us.has_vsync) g_video_vsync = us.vsync;
    if (us.has_frame_interpolation) g_frame_interpolation = 0;
    if (us.has_frame_interpolation_fps) g_frame_interpolation_fps = us.frame_interpolation_fps;
}

// The controller lock, the retired values a file may still hold, and the
// player presentation variables.
void apply_locks_and_retired(StartValues& v)
{
    g_controller_mode_locked = v.ctrl_lock_mode;
    g_force_digital_pads = 0;
    if (v.ctrl_lock_mode) {
        v.player_mode[0] = v.ctrl_locked_mode[0];
        v.player_mode[1] = v.ctrl_locked_mode[1];
        if (v.ctrl_locked_mode[0] == 2 && v.ctrl_locked_mode[1] == 2) {
            g_force_digital_pads = 1;
            v.multitap_analog = false;
            sio_set_multitap_analog(0);
        }
    }
    if (g_auto_skip_fmv) {
        std::printf("tarnwheel: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        g_auto_skip_fmv = 0;
    }
    if (g_turbo_loads_enabled) {
        std::printf("tarnwheel: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
        g_turbo_loads_enabled = 0;
    }
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        std::printf("tarnwheel: Legacy frame interpolation is retired; ignoring the legacy Settings value\n");
        g_frame_interpolation = 0;
        g_frame_interpolation_fps = 0;
    }
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
        std::printf("tarnwheel: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }
    if (const char* e = std::getenv("PSX_LOW_LATENCY_INPUT")) g_low_latency_input = std::atoi(e) != 0;
    if (const char* e = std::getenv("PSX_VSYNC")) g_video_vsync = std::atoi(e);
    if (const char* e = std::getenv("PSX_RENDER_THREAD")) g_render_thread = e[0] && e[0] != '0';
    if (const char* e = std::getenv("PSX_PRESENT_THREAD")) g_present_thread = e[0] && e[0] != '0';
    if (const char* e = std::getenv("PSX_PRESENT_THREAD_SLOTS")) {
        const int n = std::atoi(e);
        g_present_thread_slots = n < 1 ? 3 : n;
    }
    // Frame generation is retired: the switch can only turn it off.
    if (std::getenv("PSX_FRAME_GEN")) g_frame_generation = 0;
    if (const char* e = std::getenv("PSX_FRAME_GEN_METHOD"); e && *e) {
        if (!std::strcmp(e, "reprojection"))
            g_frame_generation_method = 1;
        else if (!std::strcmp(e, "redraw"))
            g_frame_generation_method = 0;
        else
            std::fprintf(stderr, "tarnwheel: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n",
                         startup_printable(e).c_str());
    }
    if (const char* e = std::getenv("PSX_RENDER_THREAD_FRAMES")) {
        const int n = std::atoi(e);
        g_render_thread_frames = n < 1 ? 2 : n;
    }
}

}  // namespace

int settings_startup(const char* argv0, StartCommandLine& cl, StartValues& v)
{
    const fs::path exe_dir = TarnwheelV4::exe_dir_from_argv(argv0);
    const fs::path settings_path = exe_dir / "settings.toml";
    UserSettings us =
        player_settings_startup(settings_path, v.game_config_path, v.bios_hle_keep_intro, v.resolved_audio_buffer_ms);
    // A broken file has been set aside: the run goes on with the defaults.
    if (us.has_volume) host_audio_set_volume(us.volume);
    if (!us.parse_error) apply_file(argv0, us, cl, v);
    apply_offline_pad_count(v.game_players);
    apply_locks_and_retired(v);

    if (cl.cli_memcard_dir) {
        fs::path dir(*cl.cli_memcard_dir);
        if (!TarnwheelV4::host_path_is_absolute(dir)) dir = exe_dir / dir;
        dir = dir.lexically_normal();
        v.memcard_dir = dir;
        v.memcard1_path.clear();
        v.memcard2_path.clear();
        std::error_code ec;
        fs::create_directories(dir, ec);
        // create_directories reports no error for an existing file.
        if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
        const std::string dir_text = psx_path::utf8(dir);
        if (ec) {
            const std::string why = ec.message();
            std::fprintf(stderr, "tarnwheel: cannot create --memcard-dir %s: %s\n",
                         startup_printable(dir_text).c_str(), why.c_str());
            const std::string message =
                "The folder for memory cards could not be created, so the game cannot start.\n\n" + dir_text +
                "\n\n" + why;
            return refuse_start("memcard_dir", "Save folder could not be created", message.c_str());
        }
        std::printf("tarnwheel: CLI writable-state directory = %s\n", startup_printable(dir_text).c_str());
    }
    if (v.memcard_dir.empty()) v.memcard_dir = TarnwheelV4::default_memcard_dir(argv0);
    if (!v.game_config_path.empty()) game_options_arm(v.game_config_path, v.game_id, v.memcard_dir);
    std::fflush(stdout);
    return -1;
}
