// Launcher model lifecycle: init copies the host's capabilities (every flag
// to 0/1, counts clamped, lists dropped when their count is below 1), takes
// the persisted settings and replaces values the pages could not show,
// chooses the console profile and the first game image; commit hands the
// settings back; set_view switches pages and the netplay policy. The small
// derived queries that many pages share live here too.
#include "launcher_model.h"
#include "launcher_model_content.h"
#include "launcher_model_password.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher_model_files.h"
#include "launcher_model_host_cards.h"
#include "launcher_model_seats.h"

namespace {

// The loop in copy_capabilities takes entries from the front and stops at the first one above the
// host's limit, so the values must stay in ascending order. Entry 0 is counted without a check,
// which keeps 0 available as the fallback rate. A new entry also needs the literal 7 in that loop
// raised.
const int kInterpFpsTable[7] = {0, 90, 120, 144, 165, 240, 360};
// A saved width outside this list becomes 960 in display_settings when the host offers a window
// size.
const int kWindowWidths[4] = {960, 1280, 1600, 1920};
// Names for the first twelve bindings of the first player. binding_tables tests the index against
// 12 before reading here, because it may fill up to 24 entries.
const char* const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};

lm_flag flag(int v) { return v ? 1 : 0; }
bool empty(const char* s) { return !s || !*s; }

bool profile_is(const LauncherModel* m, const char* id) { return m->profile && lps_streq_ci(m->profile->id, id); }

// The folder of the host's configuration file, with its separator; the
// working directory when the path names no folder.
void lm_user_dir_from_config(const char* config_path, char* out, size_t cap)
{
    // Emptied first, so that each early return below leaves an empty string, not stale text. The
    // caller must pass at least one byte.
    out[0] = 0;
    if (empty(config_path)) return;
    const char* a = strrchr(config_path, '/');
    const char* b = strrchr(config_path, '\\');
    // The later of the two separators wins, so a mixed path is cut at its last one:
    // "C:\games/a.ini" has '\' at 2 and '/' at 8, which gives "C:\games/".
    const char* sep = a > b ? a : b;
    if (sep) {
        const size_t n = (size_t)(sep - config_path) + 1;
        // A folder that does not fit leaves the result empty. The working directory is not tried
        // in its place, since that would name a different folder.
        if (n < cap) {
            memcpy(out, config_path, n);
            out[n] = 0;
        }
        return;
    }
    char cwd[1024];
    if (!getcwd(cwd, sizeof cwd)) return;
    const size_t n = strlen(cwd);
    const bool ends = n && (cwd[n - 1] == '/' || cwd[n - 1] == '\\');
    // Room is needed for the text, the terminator and perhaps one added separator. "/home" is 5
    // characters and becomes "/home/", so a capacity of 6 is refused and 7 is enough. The strcat
    // below relies on this check.
    if (n + (ends ? 0 : 1) >= cap) return;
    memcpy(out, cwd, n + 1);
    if (!ends) strcat(out, "/");
}

// Expects a zeroed model: a list that is skipped here stays null with count 0 only because
// launcher_model_init cleared it. Strings and lists taken by plain assignment remain the host's
// own memory, so they must outlive the model; only the fields filled through safe_copy belong to
// it.
void copy_capabilities(LauncherModel* m, const OstrelLauncherCGameInfo* g)
{
    m->game_name = g->name ? g->name : "Unknown Game";
    m->region = g->region ? g->region : "";
    m->platform = g->platform;
    m->rom_sources = g->rom_sources;
    m->save_imports = g->save_imports;
    m->widescreen_supported = flag(g->widescreen_supported);
    m->msu1_supported = flag(g->msu1_supported);
    m->msu1_note = g->msu1_note;
    // The pointer and its count are taken together or not at all, so pages can trust the count
    // alone.
    if (g->msu1_packs && g->num_msu1_packs >= 1) {
        m->msu1_packs = g->msu1_packs;
        m->num_msu1_packs = g->num_msu1_packs;
    }
    m->msu1_managed = flag(g->msu1_managed);
    m->managed_music = g->managed_music;
    m->msu1_patch_path = g->msu1_patch_path;
    // Either a save file path or a callback that can supply one is enough to offer saves.
    m->saves_supported = flag(g->sram_path || g->native_save_path);
    m->sram_path = g->sram_path;
    m->native_save_path_cb = g->native_save_path;
    m->native_save_path_ctx = g->native_save_path_ctx;
    m->native_save_bytes = g->native_save_bytes;
    m->has_solar_sensor = flag(g->has_solar_sensor);
    m->in_session = flag(g->in_session);
    m->has_mouse_button_binds = flag(g->has_mouse_button_binds);
    m->has_open_launcher_hotkey = flag(g->has_open_launcher_hotkey);
    m->has_screenshot_hotkey = flag(g->has_screenshot_hotkey);
    m->has_integer_scale = flag(g->has_integer_scale);
    m->hdpack_supported = flag(g->hdpack_supported);
    m->password_save_path = g->password_save_path;
    m->password_save_label = g->password_save_label;
    m->password_sram_path = g->password_sram_path;
    m->password_sram_label = g->password_sram_label;
    m->password_sram_size = g->password_sram_size;
    m->password_sram_offset = g->password_sram_offset;
    m->zapper = flag(g->zapper);

    // Zero means the host gave no number and becomes 2; other values are held to 1..8, so -3
    // becomes 1 and 12 becomes 8. The profile or a native player count may change the result later
    // in launcher_model_init.
    m->player_count = g->num_players == 0 ? 2 : clampi(g->num_players, 1, 8);
    m->controller_port_mask = g->controller_port_mask & 0xFFu;
    m->fixed_controller = g->fixed_controller;
    m->memcard_slots = g->memcard_slots;
    m->rom_cache_path = empty(g->rom_cache_path) ? "rom.cfg" : g->rom_cache_path;

    m->expected_crc = g->expected_crc;
    m->has_expected_crc = g->has_expected_crc ? 1 : 0;
    m->known_sha256 = g->known_sha256;
    // The count is tied to the pointer, so a host that sets a count without a list ends up with 0.
    m->num_known_sha256 = g->known_sha256 ? g->num_known_sha256 : 0;
    m->known_sha1_hex = g->known_sha1_hex;
    m->num_known_sha1 = g->known_sha1_hex ? g->num_known_sha1 : 0;
    if (g->rom_revisions && g->num_rom_revisions >= 1) {
        m->rom_revisions = g->rom_revisions;
        m->num_rom_revisions = g->num_rom_revisions;
    }
    m->rom_help = g->rom_help;
    m->rom_describe = g->rom_describe;
    m->rom_describe_ctx = g->rom_describe_ctx;
    // The reader is accepted only with its matching free function, since memory handed out by the
    // host has to go back through the host.
    if (g->rom_read && g->rom_read_free) {
        m->rom_read = g->rom_read;
        m->rom_read_free = g->rom_read_free;
        m->rom_read_ctx = g->rom_read_ctx;
    }

    m->pad_mode_supported = flag(g->pad_mode_supported);
    m->pad_mode_selectable = flag(g->pad_mode_selectable);
    // pad_modes writes this value into all eight players when the mode cannot be selected, so it
    // is bounded before it gets there.
    m->locked_pad_mode = clampi(g->locked_pad_mode, 0, 2);
    m->lock_device = flag(g->lock_device);
    m->aspect_mask = g->aspect_mask;
    m->has_window_size = flag(g->has_window_size);
    m->has_renderer = flag(g->has_renderer);
    m->has_supersampling = flag(g->has_supersampling);
    m->has_automatic_quality = flag(g->has_automatic_quality);
    m->has_antialiasing = flag(g->has_antialiasing);
    m->has_texture_filter = flag(g->has_texture_filter);
    if (g->texture_filter_labels && g->texture_filter_values && g->num_texture_filters >= 1) {
        m->texture_filter_labels = g->texture_filter_labels;
        m->texture_filter_values = g->texture_filter_values;
        m->num_texture_filters = g->num_texture_filters;
    }
    m->has_fmv_filter = flag(g->has_fmv_filter);
    m->has_screen_kind = flag(g->has_screen_kind);
    m->has_scanlines = flag(g->has_scanlines);
    if (g->rom_patterns && g->num_rom_patterns >= 1) {
        m->rom_patterns = g->rom_patterns;
        m->num_rom_patterns = g->num_rom_patterns;
    }
    m->rom_filter_desc = g->rom_filter_desc;
    m->has_frame_interp = flag(g->has_frame_interp);
    // A limit below 1 means none was given and counts as 240. The count starts at 1 for the entry
    // 0 and grows while the next rate fits: a limit of 144 accepts 90, 120 and 144 and ends at 4,
    // while a limit of 60 leaves just the entry 0.
    const int limit = g->frame_interp_max_fps < 1 ? 240 : g->frame_interp_max_fps;
    m->interp_fps_count = 1;
    while (m->interp_fps_count < 7 && limit >= kInterpFpsTable[m->interp_fps_count]) ++m->interp_fps_count;

    m->has_spu_hq = flag(g->has_spu_hq);
    m->has_rewind_depth = flag(g->has_rewind_depth);
    m->has_vsync = flag(g->has_vsync);
    m->has_vsync_vrr = flag(g->has_vsync_vrr);
    m->has_skip_fmv = flag(g->has_skip_fmv);
    m->has_turbo_loads = flag(g->has_turbo_loads);
    m->has_bios = flag(g->has_bios);
    m->bios_name = g->bios_name;
    if (g->bios_patterns && g->num_bios_patterns >= 1) {
        m->bios_patterns = g->bios_patterns;
        m->num_bios_patterns = g->num_bios_patterns;
    }
    m->bios_filter_desc = g->bios_filter_desc;
    m->bios_verify_for_rom_cb = g->bios_verify_for_rom;
    m->bios_verify_ctx = g->bios_verify_ctx;
    m->host_persists_paths = flag(g->host_persists_paths);
    m->system_files = g->system_files;
    m->has_deadzone_pct = flag(g->has_deadzone_pct);
    m->has_player_name = flag(g->has_player_name);
    m->identity_detail = g->identity_detail;
    m->rom_noun = g->rom_noun ? g->rom_noun : "ROM";

    if (g->discs) {
        // At most eight discs are taken, and the list ends at the first one without a path: with
        // paths for discs 1 and 3 but not 2, the model has one disc. No usable disc leaves the
        // list null as well.
        const int limit_discs = g->num_discs < 8 ? g->num_discs : 8;
        int n = 0;
        while (n < limit_discs && !empty(g->discs[n].path)) ++n;
        m->num_discs = n;
        m->discs = n ? g->discs : nullptr;
    }

    m->language_labels = g->language_labels;
    m->num_languages = g->language_labels ? (g->num_languages > 0 ? g->num_languages : 0) : 0;
    m->disc_verify_cb = g->disc_verify;
    m->import_sbi_cb = nullptr;  // the description offers no SBI import
    m->card_manager = g->card_manager;
    m->card_paths = g->card_paths;
    m->import_dlc_cb = g->import_dlc;
    m->dlc_ctx = g->dlc_ctx;
    m->dlc_patterns = g->dlc_patterns;
    m->num_dlc_patterns = g->dlc_patterns ? g->num_dlc_patterns : 0;
    m->dlc_filter_desc = g->dlc_filter_desc;
    m->system_media_title = g->system_media_title;
    m->system_media_status = g->system_media_status;
    m->system_media_note = g->system_media_note;
    m->system_media_imported = g->system_media_imported;
    m->system_media_folders = flag(g->system_media_folders);
    m->system_media_keys_path = g->system_media_keys_path;
    m->system_media_keys_capacity = g->system_media_keys_capacity;
    m->system_media_keys_name = g->system_media_keys_name;
    m->system_media_keys_note = g->system_media_keys_note;
    m->system_media_keys_patterns = g->system_media_keys_patterns;
    m->num_system_media_keys_patterns = g->system_media_keys_patterns ? g->num_system_media_keys_patterns : 0;
    m->system_media_keys_filter_desc = g->system_media_keys_filter_desc;
    m->system_media_keys_required = flag(g->system_media_keys_required);
    m->system_media_keys_ready = flag(g->system_media_keys_ready);
    m->system_media_keys_set = g->system_media_keys_set;
    m->system_media_source_path = g->system_media_source_path;
    safe_copy(m->system_media_source, sizeof m->system_media_source, g->system_media_source_path);
    m->system_media_advanced = g->system_media_advanced;
    m->system_media_advanced_set = g->system_media_advanced_set;
    m->channel_grid_art = flag(g->channel_grid_art);
    m->peripherals_title = g->peripherals_title;
    if (g->peripherals && g->num_peripherals > 0) {
        m->peripherals = g->peripherals;
        m->num_peripherals = g->num_peripherals;
    }
    m->peripheral_apply_cb = g->peripheral_apply;
    m->peripheral_ctx = g->peripheral_ctx;

    safe_copy(m->dlc_path, sizeof m->dlc_path, g->dlc_path);
    m->dlc_path_source = g->dlc_path;
    m->dlc_file_count_source = g->dlc_file_count;
    // A host without a file counter still gets a sensible number: a set path counts as one file,
    // an empty path as none. This reads the model's copy of the path, so it has to follow the copy
    // above.
    m->dlc_file_count = g->dlc_file_count ? *g->dlc_file_count : (m->dlc_path[0] ? 1 : 0);
    safe_copy(m->dlc_status, sizeof m->dlc_status, g->dlc_status);
    m->dlc_status_source = g->dlc_status;

    m->memcard_inspect_cb = g->memcard_inspect;
    m->bios_verify_cb = g->bios_verify;
    m->persist_setup_cb = g->persist_setup;
    m->persist_setup_discs_cb = g->persist_setup_discs;
    m->persist_setup_ctx = g->persist_setup_ctx;
    m->setup_wizard_supported = flag(g->setup_wizard_supported);

    // Preparing at selection needs a callback that can be cancelled and is turned off during a
    // running session, whatever the host's flag says.
    m->prepare_on_select = flag(g->prepare_on_select && g->prepare_with_cancel && !g->in_session);
    m->prepare_with_cancel_cb = g->prepare_with_cancel;
    m->rom_directory_entry = g->rom_directory_entry;
    // These callbacks and texts are taken only when a setup wizard or a system media page exists
    // to use them. Otherwise they stay null and the related flags 0, even if the host filled them
    // in.
    if (m->setup_wizard_supported || g->system_media_title) {
        m->prepare_disc_cb = g->prepare_disc;
        m->prepare_with_progress_cb = g->prepare_with_progress;
        m->bios_prepare_with_progress_cb = g->bios_prepare_with_progress;
        m->bios_prepare_title = g->bios_prepare_title;
        m->bios_prepare_note = g->bios_prepare_note;
        m->bios_prepare_button = g->bios_prepare_button;
        m->bios_prepare_busy_status = g->bios_prepare_busy_status;
        m->bios_prepare_success_status = g->bios_prepare_success_status;
        m->rebuild_with_progress_cb = g->rebuild_with_progress;
        m->prepare_disc_label = g->prepare_disc_label;
        m->prepare_disc_note = g->prepare_disc_note;
        m->prepare_section_title = g->prepare_section_title;
        m->prepare_busy_status = g->prepare_busy_status;
        m->prepare_success_status = g->prepare_success_status;
        m->rebuild_busy_status = g->rebuild_busy_status;
        m->rebuild_success_status = g->rebuild_success_status;
        m->prepare_use_selected_rom = flag(g->prepare_use_selected_rom);
        m->rebuild_after_prepare = flag(g->rebuild_after_prepare);
        m->relaunch_after_rebuild = flag(g->relaunch_after_rebuild);
        m->prepare_required_before_continue = flag(g->prepare_required_before_continue);
    }
    // Preparing at selection can be active without the wizard, and then the block above was
    // skipped. The label and the two status texts it needs are therefore taken here too; when both
    // blocks run, the same values are written twice.
    if (m->prepare_on_select) {
        m->prepare_disc_label = g->prepare_disc_label;
        m->prepare_busy_status = g->prepare_busy_status;
        m->prepare_success_status = g->prepare_success_status;
    }
    m->pgo_optimize_with_progress_cb = g->pgo_optimize_with_progress;
    m->fmv_timing_optimize_with_progress_cb = g->fmv_timing_optimize_with_progress;
    m->pgo_busy_status = g->pgo_busy_status;
    m->pgo_success_status = g->pgo_success_status;
    m->fmv_timing_busy_status = g->fmv_timing_busy_status;
    m->fmv_timing_success_status = g->fmv_timing_success_status;
    m->boxart_path = g->boxart_path;

    lm_user_dir_from_config(g->config_path, m->user_dir, sizeof m->user_dir);
    m->cover_url_template = g->cover_url_template;
    m->aspect_labels = g->aspect_labels;
    m->num_aspect_labels = g->aspect_labels ? g->num_aspect_labels : 0;
    m->aspect_experimental = flag(g->aspect_experimental);
    m->aspect_setting_label = g->aspect_setting_label;
    m->aspect_setting_help = g->aspect_setting_help;
    m->adaptive_view_supported = flag(g->adaptive_view_supported);
    m->display_layout_labels = g->display_layout_labels;
    m->num_display_layouts = g->display_layout_labels ? g->num_display_layouts : 0;
    m->has_assist_tools = flag(g->has_assist_tools);
    m->assist_tools_note = g->assist_tools_note;
    m->has_virtual_stylus = flag(g->has_virtual_stylus);
    m->settings_bindings = flag(g->settings_bindings);
    m->assist_binding_labels = g->assist_binding_labels;
    m->assist_pad_only = flag(g->assist_pad_only);
    m->assist_key_disabled_mask = g->assist_key_disabled_mask;
    m->assist_binding_count = clampi(g->assist_binding_count, 0, 16);
    // The host numbers actions from 1 and uses 0 for none, while the model counts from 0 and uses
    // -1 for none. With five actions, 3 becomes 2, and both 0 and 6 become -1. The clamped count
    // above must already be in place for this comparison.
    m->assist_direct_pad_bind_action =
        g->assist_direct_pad_bind_action >= 1 && g->assist_direct_pad_bind_action <= m->assist_binding_count
            ? g->assist_direct_pad_bind_action - 1
            : -1;
    m->credits_text = g->credits_text;
    // The minimum is settled first because the maximum is raised to it when it is not larger. A
    // host that sets neither gets 2 and 2; a minimum of 3 with a maximum of 2 gives 3 and 3.
    m->assist_fast_forward_min = g->assist_fast_forward_min < 1 ? 2 : g->assist_fast_forward_min;
    m->assist_fast_forward_max =
        g->assist_fast_forward_max > m->assist_fast_forward_min ? g->assist_fast_forward_max : m->assist_fast_forward_min;
    // Keeps the divisor from being zero or negative: values outside 1..1000 become 1, which leaves
    // a number divided by it unchanged.
    m->assist_fast_forward_divisor =
        g->assist_fast_forward_divisor >= 1 && g->assist_fast_forward_divisor <= 1000 ? g->assist_fast_forward_divisor : 1;

    m->tpak_slots = clampi(g->tpak_slots, 0, 4);
    m->tpak_inspect_cb = g->tpak_inspect;
    m->cartridge_library = g->cartridge_library;
    m->require_tpak_files = flag(g->require_tpak_files);
    m->audio_device_labels = g->audio_device_labels;
    m->num_audio_devices = g->audio_device_labels ? g->num_audio_devices : 0;
    m->renderer_labels = g->renderer_labels;
    m->num_renderers = g->num_renderers > 0 ? g->num_renderers : 0;
    m->renderer_ids = g->renderer_ids;
    m->renderer_note = g->renderer_note;
    m->internal_resolution_labels = g->internal_resolution_labels;
    m->internal_resolution_values = g->internal_resolution_values;
    m->num_internal_resolutions = g->num_internal_resolutions > 0 ? g->num_internal_resolutions : 0;
    m->internal_resolution_note = g->internal_resolution_note;
    m->has_render_pipeline = flag(g->has_render_pipeline);
    m->frame_generation_hidden = flag(g->frame_generation_hidden);
    m->linear_filter_hidden = flag(g->linear_filter_hidden);
    m->hide_rebind = flag(g->hide_rebind);
    m->has_mouse_controls = flag(g->has_mouse_controls);
    m->has_native_mouse = flag(g->has_native_mouse);
    m->has_native_guncon = flag(g->has_native_guncon);
    m->has_native_negcon = flag(g->has_native_negcon);
    m->has_analog_hold_mode = flag(g->has_analog_hold_mode);
    m->has_gyro_controls = flag(g->has_gyro_controls);
    m->has_sharp_filter = flag(g->has_sharp_filter);
    m->has_affine_filter = flag(g->has_affine_filter);
    m->has_frame_blend = flag(g->has_frame_blend);
    m->has_run_ahead = flag(g->has_run_ahead);
    m->has_record_replay = flag(g->has_record_replay);
    m->record_replay_tooltip = g->record_replay_tooltip;
    m->has_shader = flag(g->has_shader);

    // Support needs both the flag and the callback table. The table pointer is kept either way, so
    // code that must respect the flag has to test netplay_supported and not just the pointer.
    m->netplay_supported = flag(g->netplay_supported && g->netplay);
    m->netplay = g->netplay;
    m->netplay_mode_changed = g->netplay_mode_changed;
    m->netplay_view_labels = g->netplay_view_labels;
    // Reads the support flag set just above. normalize_settings later checks the saved view index
    // against this count, so a count of 0 forces that index to 0.
    m->num_netplay_view_labels =
        m->netplay_supported && g->netplay_view_labels ? clampi(g->num_netplay_view_labels, 0, 16) : 0;

    m->custom_content = g->custom_content;
    // Set before the first poll, because a failed poll leaves the stored status as it is, and 0
    // would then read as real progress.
    m->content_status.progress = -1;
    launcher_model_custom_content_poll(m);

    m->rom_patch_supported = flag(g->rom_patch_supported);
    m->rom_patch_note = g->rom_patch_note;
    m->rom_patch_cache_dir = g->rom_patch_cache_dir;
    m->rom_patch_required_sha1 = g->rom_patch_required_sha1;
    m->mods = g->mods;
    m->verified_rom_changed_cb = g->verified_rom_changed_cb;
}

bool in_list(int v, const int* list, int n)
{
    for (int i = 0; i < n; ++i)
        if (list[i] == v) return true;
    return false;
}

// Brings saved values into the range the host's capabilities allow. It must run after
// copy_capabilities, whose counts and flags it compares against. The description may be null, in
// which case the saved assist bindings serve as the defaults.
void normalize_settings(LauncherModel* m, const OstrelLauncherCGameInfo* g)
{
    OstrelLauncherCSettings& s = m->s;
    if (s.netplay_view_index < 0 || s.netplay_view_index >= m->num_netplay_view_labels) s.netplay_view_index = 0;
    // The saved disc number starts at 1 and the selection at 0. With two discs, a saved 2 selects
    // 1, a saved 0 falls back to 0 and a saved 5 is held to 1. Without discs the selection is -1.
    m->disc_selected = m->num_discs == 0 ? -1 : clampi(s.disc_index - 1, 0, m->num_discs - 1);
    // launcher_model_restore_defaults tests for the same depths and intervals in its own
    // conditions, so a change here has to be made there as well.
    static const int kDepths[] = {50, 100, 150, 200};
    static const int kIntervals[] = {1, 4, 8, 12, 15};
    if (!in_list(s.rewind_depth, kDepths, 4)) s.rewind_depth = 50;
    if (!in_list(s.rewind_interval, kIntervals, 5)) s.rewind_interval = 15;
    if (m->rom_patch_supported) {
        // A patch can be enabled only while a path is stored, so a leftover switch without a file
        // is turned off.
        s.rom_patch_enabled = s.rom_patch_enabled && s.rom_patch_path[0] ? 1 : 0;
    } else {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = 0;
    }
    // The source path and the checksums are dropped on each start, so results saved for an earlier
    // image or patch are not shown for the current one.
    s.rom_patch_source_path[0] = 0;
    s.rom_patch_sha1[0] = 0;
    s.rom_patch_crc32[0] = 0;
    s.fast_forward_toggle_mode = s.fast_forward_toggle_mode ? 1 : 0;
    // A value below 1 counts as never set and takes the minimum; the clamp then handles the rest.
    // With a range of 2 to 8, a saved 0 becomes 2 and a saved 20 becomes 8.
    if (s.assist_fast_forward_multiplier < 1) s.assist_fast_forward_multiplier = m->assist_fast_forward_min;
    s.assist_fast_forward_multiplier =
        clampi(s.assist_fast_forward_multiplier, m->assist_fast_forward_min, m->assist_fast_forward_max);
    // Both default tables are required. A saved binding of 0 means not set and is filled from the
    // defaults, so 0 cannot be stored as a user's choice here. The loop is bounded by the clamped
    // count, at most 16.
    if (g && g->assist_default_key_bind && g->assist_default_pad_bind) {
        for (int i = 0; i < m->assist_binding_count; ++i) {
            m->default_assist_key_bind[i] = g->assist_default_key_bind[i];
            m->default_assist_pad_bind[i] = g->assist_default_pad_bind[i];
            if (s.assist_key_bind[i] == 0) s.assist_key_bind[i] = m->default_assist_key_bind[i];
            if (s.assist_pad_bind[i] == 0) s.assist_pad_bind[i] = m->default_assist_pad_bind[i];
        }
    } else {
        // Without host defaults, the bindings loaded at this start are remembered as the ones to
        // go back to.
        memcpy(m->default_assist_key_bind, s.assist_key_bind, sizeof m->default_assist_key_bind);
        memcpy(m->default_assist_pad_bind, s.assist_pad_bind, sizeof m->default_assist_pad_bind);
    }
    if (m->has_sharp_filter) {
        s.linear_filter = s.linear_filter ? 1 : 0;
        // The two filters exclude each other and linear wins: when both were saved as on, sharp is
        // turned off. The linear value has to be reduced to 0 or 1 first, as done above.
        s.sharp_filter = s.sharp_filter && !s.linear_filter ? 1 : 0;
    }
    if (m->has_frame_blend) s.frame_blend = s.frame_blend ? 1 : 0;
    if (m->has_run_ahead) s.run_ahead = clampi(s.run_ahead, 0, 4);
    // Recording is forced off when the host lacks it or a session is already running, even if the
    // saved settings ask for it.
    s.record_replay = launcher_model_record_replay_available(m) && s.record_replay > 0 ? 1 : 0;
    // Launch details describe a single start. Clearing them keeps a room from an earlier run out
    // of the settings that launcher_model_commit hands back.
    memset(&s.netplay_launch, 0, sizeof s.netplay_launch);
}

void netplay_defaults(LauncherModel* m)
{
    OstrelLauncherCSettings& s = m->s;
    const OstrelLauncherCNetplayCallbacks* np = m->netplay;
    // A saved name takes precedence; the callback's name is used only when none is stored, and it
    // then becomes part of the settings that are committed.
    if (!s.netplay_player_name[0] && np && np->player_name)
        safe_copy(s.netplay_player_name, sizeof s.netplay_player_name, np->player_name(np->ctx));
    safe_copy(m->netplay_name_edit, sizeof m->netplay_name_edit, s.netplay_player_name);
    if (np && np->default_url) safe_copy(m->netplay_lobby_url, sizeof m->netplay_lobby_url, np->default_url(np->ctx));
    // The room title is built only from a known name, so "Ana" gives "Ana's Lobby". Without a name
    // the title stays empty from the cleared model.
    if (s.netplay_player_name[0])
        snprintf(m->netplay_host_name, sizeof m->netplay_host_name, "%s's Lobby", s.netplay_player_name);
    safe_copy(m->netplay_host_port, sizeof m->netplay_host_port, "7777");
    safe_copy(m->netplay_host_ip, sizeof m->netplay_host_ip, "Detecting...");
    safe_copy(m->netplay_direct_ip, sizeof m->netplay_direct_ip, "127.0.0.1");
    safe_copy(m->netplay_direct_port, sizeof m->netplay_direct_port, "7777");
    m->netplay_selected_lobby = -1;
    m->netplay_lobby_input_delay = 6;
    m->netplay_lobby_input_prediction = 10;
    // Rollback starts as on. launcher_model_init may replace it with the provider's default, and
    // resume_netplay_room with the setting of the room being resumed.
    m->netplay_rollback = 1;
}

// Makes each player's pad mode one that the profile and the host can offer. It reads the profile
// without a null check, so the profile must be chosen before.
void pad_modes(LauncherModel* m)
{
    if (!m->pad_mode_supported) return;
    const ControllerSpec& c = m->profile->controller;
    const bool lists = c.modes && c.mode_count > 0;
    for (int i = 0; i < 8; ++i) {
        int& mode = m->s.pad_mode[i];
        // A mode that cannot be selected is the host's decision, so the saved value is overwritten
        // for all eight players and none of the rules below apply.
        if (!m->pad_mode_selectable) {
            mode = m->locked_pad_mode;
            continue;
        }
        // Modes 3 and 4 depend on host features and may be missing from the profile's own list.
        // When their feature is available they are kept, and the list check below is skipped.
        const bool keep = (mode == 3 && launcher_model_negcon_mode_available(m)) ||
                          (mode == 4 && launcher_model_analog_hold_mode_available(m));
        if (!keep) {
            if (lists) {
                bool listed = false;
                for (int k = 0; k < c.mode_count; ++k) listed |= c.modes[k].mode == mode;
                // A mode the profile does not list falls back to its first entry, so the order of
                // that list decides the default.
                if (!listed) mode = c.modes[0].mode;
            } else if (mode == 0 || mode == 3 || mode == 4) {
                mode = 1;
            }
        }
        // Runs after the fallback and can override it. For a profile without a mode list, a player
        // with source 1 and an unavailable mode 4 goes from 4 to 1 and then to 2. Mode 3 is
        // exempt, and an available mode 4 is not.
        if (m->s.player_src[i] == 1 && mode != 3 && !lists) mode = 2;
    }
}

// Replaces saved display and input values that the pages could not show. Most checks depend on a
// capability flag, so a setting the host does not offer usually passes through unchanged and is
// handed back at commit as it came.
void display_settings(LauncherModel* m)
{
    OstrelLauncherCSettings& s = m->s;
    // Labels take precedence over the mask. With a mask alone, the index moves down to the nearest
    // allowed bit: mask 3 turns index 2 into 1. Index 0 is the end of the walk and is accepted
    // without testing its bit.
    if (m->aspect_labels && m->num_aspect_labels > 0) {
        s.aspect_index = clampi(s.aspect_index, 0, m->num_aspect_labels - 1);
    } else if (m->aspect_mask) {
        s.aspect_index = clampi(s.aspect_index, 0, 2);
        while (s.aspect_index > 0 && !(m->aspect_mask & (1 << s.aspect_index))) --s.aspect_index;
    }
    s.display_layout = m->num_display_layouts > 0 ? clampi(s.display_layout, 0, m->num_display_layouts - 1) : 0;
    if (m->has_window_size && !in_list(s.window_width, kWindowWidths, 4)) s.window_width = 960;
    if (m->has_supersampling) {
        if (s.supersampling == 0) s.supersampling = 1;
        s.supersampling = clampi(s.supersampling, 1, 4);
    }
    launcher_model_apply_internal_resolution_settings(m);
    if (m->has_screen_kind) {
        const SystemProfile* p = m->profile;
        // A profile that names its screen kinds sets the range; otherwise four kinds are assumed.
        const int n = p->screen_kind_names && p->screen_kind_count > 0 ? p->screen_kind_count : 4;
        s.screen_kind = clampi(s.screen_kind, 0, n - 1);
    }
    if (m->has_texture_filter) s.texture_filter = launcher_model_normalize_texture_filter(m, s.texture_filter);
    if (m->has_fmv_filter && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    launcher_model_apply_renderer_settings(m);
    // Only the rates offered under the host's limit count as valid. A saved 240 with a limit of
    // 144 is therefore reset to 0 and not lowered to 144.
    if (m->has_frame_interp && !in_list(s.frame_interp_fps, kInterpFpsTable, m->interp_fps_count))
        s.frame_interp_fps = 0;
    // Value 4 is valid only when the host supports variable refresh. If that support goes away, a
    // saved 4 becomes 1.
    if (m->has_vsync && (s.vsync < 1 || s.vsync > (m->has_vsync_vrr ? 4 : 3))) s.vsync = 1;
    if (m->num_languages > 0) s.language_index = clampi(s.language_index, 0, m->num_languages - 1);
    if (m->has_deadzone_pct) {
        // Integer division rounds down to steps of five before the clamp: 23 becomes 20 and 63
        // becomes 60, then 50. The second value follows the first, so a different saved value
        // there is lost.
        s.deadzone[0] = clampi(s.deadzone[0] / 5 * 5, 0, 50);
        s.deadzone[1] = s.deadzone[0];
    }
    if (m->has_mouse_controls) {
        // A sensitivity of zero or less marks mouse settings that were never stored, so the whole
        // group gets its defaults, including the first player's source. A positive value leaves
        // the other choices alone and is only clamped.
        if (s.mouse_sensitivity <= 0.0f) {
            s.player_src[0] = 1;
            s.mouse_enabled = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_bind[0] = 0;
            s.mouse_bind[1] = 2;
            s.mouse_bind[2] = -1;
        } else {
            s.mouse_sensitivity = clampf(s.mouse_sensitivity, 0.01f, 0.5f);
        }
    }
    // Zero or less means not set and becomes 1.0, while a positive value is clamped, so 0.1
    // becomes 0.25.
    if (m->has_gyro_controls) s.gyro_sensitivity = s.gyro_sensitivity > 0 ? clampf(s.gyro_sensitivity, 0.25f, 4.0f) : 1.0f;
    if (m->profile->video.widescreen_cells) s.widescreen_cells = s.widescreen_cells == 0 ? 8 : clampi(s.widescreen_cells, 1, 16);
}

// Picks the first image in a fixed order: a source marked as primary, then the remembered path,
// then the path passed by the caller. Later choices are consulted only when the earlier ones gave
// nothing, and launcher_model_set_rom is called once with the result, which may be empty.
void seed_rom(LauncherModel* m, const OstrelLauncherCGameInfo* g, const char* initial_rom)
{
    char seed[1024] = {0};
    bool seeded = false;
    const int sources = launcher_model_rom_source_count(m);
    for (int i = 0; i < sources && !seeded; ++i) {
        OstrelLauncherCRomSource row;
        // The row is not initialised, so its fields may be read only after the getter has
        // succeeded; the order of the two conditions matters. The first primary row ends the
        // search.
        if (launcher_model_rom_source_get(m, i, &row) && row.primary) {
            safe_copy(seed, sizeof seed, row.path);
            m->rom_source_selected = i;
            seeded = true;
        }
    }
    // With a locked disc selection the remembered path is skipped, so the caller's image is used
    // and not one left from another run.
    if (!seeded && !(g && g->disc_selection_locked)) seeded = lm_load_cached_rom_path(g, initial_rom, seed, sizeof seed);
    if (!seeded) safe_copy(seed, sizeof seed, initial_rom);
    launcher_model_set_rom(m, seed);
    // The lock is applied only after the seed image has been set.
    // launcher_model_custom_content_poll follows the same rule by lifting the lock around its own
    // call.
    m->disc_selection_locked = flag(g && g->disc_selection_locked);
    if (g) {
        m->artwork_root = g->artwork_root;
        m->dashboard_quick_controls = flag(g->dashboard_quick_controls);
    }
}

// Returns pages, dialogs and setup state to their starting values. It also sets the view, so
// anything that opens another page during init, such as resuming a room, has to come later.
void reset_navigation(LauncherModel* m)
{
    m->view = LNG_VIEW_DASHBOARD;
    m->action = LNG_ACTION_NONE;
    m->cfg_player = 0;
    m->setup_wizard_open = 0;
    m->setup_page = 1;
    m->setup_bios_needs_regen = 0;
    m->bundled_bios_offered = 1;
    m->bios_confirm_open = 0;
    m->bios_pending_path[0] = 0;
    m->setup_wizard_suspended_for_bios = 0;
    m->bios_switch_uncommitted = 0;
    m->bios_revert_path[0] = 0;
    m->bios_play_modal_open = 0;
    m->setup_preparing = 0;
    m->setup_prepare_pulse = 0;
    m->setup_prepare_fraction = -1;
    m->setup_progress_title[0] = m->setup_status[0] = m->setup_error[0] = 0;
    m->setup_prepare_satisfied = 0;
    m->relaunch_exe[0] = 0;
    // Comes last so that its findings are not wiped by the resets above. launcher_model_init reads
    // the BIOS flags right afterwards to decide whether the wizard opens.
    launcher_model_refresh_bios_status(m);
}

// Takes the user back to the netplay page after a session. Nothing happens unless the host asks
// for it and netplay is usable. If the room is gone, the page still opens, but without a local
// room or endpoint.
void resume_netplay_room(LauncherModel* m, const OstrelLauncherCGameInfo* g)
{
    if (!g || !g->resume_netplay_room || !m->netplay_supported || !m->netplay) return;
    const OstrelLauncherCNetplayCallbacks* np = m->netplay;
    // Asked before the view changes, because launcher_model_set_view may call the host's mode
    // callback.
    const bool seated = np->in_lobby && np->in_lobby(np->ctx);
    launcher_model_set_view(m, LNG_VIEW_NETPLAY);
    m->netplay_list_fresh = 1;
    if (seated) {
        // A supplied endpoint is what marks the room as local; a seated player without one is
        // treated as being in a remote room.
        const bool endpoint = !empty(g->resume_netplay_endpoint);
        m->netplay_local_room = endpoint ? 1 : 0;
        safe_copy(m->netplay_host_endpoint, sizeof m->netplay_host_endpoint, endpoint ? g->resume_netplay_endpoint : "");
        if (np->rollback_get) m->netplay_rollback = flag(np->rollback_get(np->ctx));
        if (np->input_delay_get) {
            const int d = np->input_delay_get(np->ctx);
            // Delays below 2 are taken as no usable answer and replaced with 6, the same start
            // value netplay_defaults uses.
            m->netplay_lobby_input_delay = d < 2 ? 6 : d;
        }
    } else {
        m->netplay_local_room = 0;
        m->netplay_host_endpoint[0] = 0;
    }
}

// Fills the tables with starting names for both players. It needs the final number of virtual
// buttons, so init calls it last. A profile with 10 buttons plus 4 virtual ones gives 14 entries:
// the first twelve get key names, the last two "(unbound)".
void binding_tables(LauncherModel* m)
{
    int n = (m->profile ? m->profile->controller.button_count : 12) + m->virtual_button_count;
    // The tables are used for at most 24 entries; launcher_model_init limits virtual buttons to
    // the same number.
    if (n > 24) n = 24;
    for (int b = 0; b < n; ++b) {
        safe_copy(m->binds[0][b], 32, b < 12 ? kP1Defaults[b] : "(unbound)");
        safe_copy(m->binds[1][b], 32, "(unbound)");
        safe_copy(m->pad_binds[0][b], 32, "(unbound)");
        safe_copy(m->pad_binds[1][b], 32, "(unbound)");
    }
    for (auto& h : m->hotkeys) h[0] = 0;
}

}  // namespace

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Copies as much as fits and terminates the result: "abcdef" into 4 bytes gives "abc". A null
// source gives an empty string, and a null or zero-sized target is left alone. The cut is made by
// bytes, so it can fall inside a multi-byte character.
void safe_copy(char* dst, size_t cap, const char* src)
{
    if (!dst || cap == 0) return;
    if (!src) {
        dst[0] = 0;
        return;
    }
    size_t n = strlen(src);
    if (n > cap - 1) n = cap - 1;
    // memmove permits source and target to overlap, so a field may be copied onto itself or
    // shifted within its own buffer.
    memmove(dst, src, n);
    dst[n] = 0;
}

// Appends formatted text to a string that is already in the buffer, so the caller must have
// terminated it once before the first call. Text that does not fit is cut off and the result stays
// terminated.
void lm_appendf(char* out, size_t cap, const char* fmt, ...)
{
    if (!out || cap == 0) return;
    const size_t used = strnlen(out, cap);
    // Stops when only the terminator still fits, and also when no terminator was found within the
    // capacity. Without this, the remaining size passed below could be zero or meaningless.
    if (used >= cap - 1) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(out + used, cap - used, fmt, ap);
    va_end(ap);
}

// Builds a complete model from the host's description and the saved settings, both of which may be
// null. The steps depend on each other: capabilities before settings, the profile before pad and
// display values, the image before the page state.
void launcher_model_init(LauncherModel* m, const OstrelLauncherCSettings* io, const OstrelLauncherCGameInfo* game,
                         const char* initial_rom)
{
    if (!m) return;
    // Later steps rely on zero for whatever they skip. The memory is overwritten without freeing
    // anything, so a model that was already in use has to go through launcher_model_release first.
    memset(m, 0, sizeof *m);
    // Chosen first: the custom-content poll below may already adopt an image.
    m->profile = launcher_system_infer(game);
    if (game) {
        copy_capabilities(m, game);
    } else {
        m->game_name = "Unknown Game";
        m->region = "";
        m->player_count = 2;
        m->rom_noun = "ROM";
        m->rom_cache_path = "rom.cfg";
        m->assist_direct_pad_bind_action = -1;
        m->assist_fast_forward_min = m->assist_fast_forward_max = 2;
        m->assist_fast_forward_divisor = 1;
        // Six entries reach up to 240, the same result copy_capabilities gives when the host names
        // no limit.
        m->interp_fps_count = 6;
        m->content_status.progress = -1;
    }
    if (io) {
        m->s = *io;
        // Saved data may fill the whole field, so the last byte is forced to zero before the name
        // is used as a string.
        m->s.msu1_pack[sizeof m->s.msu1_pack - 1] = 0;
    }
    normalize_settings(m, game);
    netplay_defaults(m);
    if (game && game->default_settings) {
        // Copied as a whole, so the host's structure need not stay alive for a later reset. The
        // values are not normalized here; launcher_model_restore_defaults checks some of them when
        // it applies them.
        m->default_settings = *game->default_settings;
        m->has_default_settings = 1;
    }
    if (!m->adaptive_view_supported) m->s.adaptive_view = 0;
    // A negative value means switched off and zero counts as on, so settings that were simply
    // zeroed start with their cards enabled.
    for (int& e : m->s.memcard_enabled) e = e >= 0 ? 1 : 0;

    const ControllerSpec& c = m->profile->controller;
    // Virtual buttons are offered only for a profile without pad modes. They share 24 binding
    // entries with the real buttons: a profile with 14 leaves room for 10, and further ones are
    // dropped.
    if (game && m->settings_bindings && game->virtual_button_labels && game->virtual_button_count > 0 &&
        c.mode_count == 0) {
        const int room = 24 - c.button_count;
        if (room > 0) {
            m->virtual_button_labels = game->virtual_button_labels;
            m->virtual_button_count = clampi(game->virtual_button_count, 0, room);
        }
    }
    m->has_start_from = flag(m->profile->start_from);
    m->start_count = 0;
    m->start_selected = -1;
    // A native player count replaces the earlier number and is not limited by the profile's
    // maximum. Only without it does the profile cap the host's count.
    if (game && game->native_player_count > 0)
        m->player_count = clampi(game->native_player_count, 1, 8);
    else if (c.max_players > 0)
        m->player_count = clampi(m->player_count, 1, c.max_players);

    // The player count must be final here, because it is the room size used when the provider
    // gives none.
    m->netplay_host_max_players = launcher_model_netplay_room_max_players(m, 0);
    if (m->netplay && m->netplay->create_default_rollback) {
        const int r = m->netplay->create_default_rollback(m->netplay->ctx, m->netplay_host_max_players);
        // A negative answer means the provider has no preference, so the value from
        // netplay_defaults stays.
        if (r >= 0) m->netplay_rollback = flag(r);
    }
    pad_modes(m);
    const int paks = launcher_model_pak_ports(m);
    for (int p = 0; p < paks; ++p) lm_inspect_tpak(m, p);
    display_settings(m);
    seed_rom(m, game, initial_rom);
    for (int slot = 0; slot < 2; ++slot) {
        lm_inspect_memcard(m, slot);
        lm_inspect_host_card(m, slot);
    }
    launcher_model_password_reload(m);
    reset_navigation(m);
    // Has to follow reset_navigation, which would otherwise put the view back on the dashboard.
    resume_netplay_room(m, game);
    // The wizard opens when the host asks for it, when no image is present or its size is unknown,
    // or when a needed BIOS is not accepted. A BIOS that merely needs regeneration does not open
    // it.
    if (m->setup_wizard_supported &&
        ((game && game->needs_setup) || !m->rom_present || strcmp(m->rom_size, "--") == 0 ||
         (m->has_bios && !m->setup_bios_ok && !m->setup_bios_needs_regen)))
        m->setup_wizard_open = 1;
    binding_tables(m);
}

// The settings are copied only when a target is given, but the image path is persisted in both
// cases, so a null target still has an effect.
void launcher_model_commit(const LauncherModel* m, OstrelLauncherCSettings* io)
{
    if (!m) return;
    if (io) *io = m->s;
    lm_persist_cart_rom(m);
}

// Frees what the model allocated, not the model itself. Pointers and counts are cleared
// afterwards, so a second call does nothing and no reader finds a count for a freed list.
void launcher_model_release(LauncherModel* m)
{
    if (!m) return;
    free(m->content_review_fields);
    free(m->content_review_values);
    m->content_review_fields = nullptr;
    m->content_review_values = nullptr;
    m->content_review_count = 0;
    m->content_review_initialized = 0;
    free(m->dlc_report);
    m->dlc_report = nullptr;
}

// Changes the page and everything tied to it. An invalid page, or the custom content page without
// a usable provider, is refused and leaves the current view and netplay state untouched.
void launcher_model_set_view(LauncherModel* m, LngView v)
{
    if (!m || (int)v < 0 || (int)v >= LNG_VIEW__COUNT) return;
    if (v == LNG_VIEW_CUSTOM_CONTENT && !launcher_model_custom_content_available(m)) return;
    const OstrelLauncherCNetplayCallbacks* np = m->netplay;
    // Once the player is no longer in a lobby, the tab and chat counters are cleared on the next
    // page change. Numbers from the old room would otherwise hide or miscount messages in a new
    // one.
    if (m->cartridge_library && m->cartridge_library->tabbed_room && np && np->in_lobby && !np->in_lobby(np->ctx)) {
        m->netplay_room_tab = 0;
        m->netplay_chat_seen_seq = 0;
        m->netplay_chat_latest_seq = 0;
    }
    const bool netplay_view =
        v == LNG_VIEW_NETPLAY || v == LNG_VIEW_LOBBY || v == LNG_VIEW_NETPLAY_MODE || v == LNG_VIEW_NETPLAY_SIGNIN;
    // The host is told once when the first netplay page opens and once on return to the dashboard.
    // Other pages change nothing, so visiting settings from a lobby keeps netplay mode on.
    if (netplay_view && m->netplay_supported && !m->netplay_policy_active) {
        // Set before the callback runs, so a nested page change made by the host does not announce
        // the mode a second time.
        m->netplay_policy_active = 1;
        if (m->netplay_mode_changed) m->netplay_mode_changed(1);
    } else if (v == LNG_VIEW_DASHBOARD && m->netplay_policy_active) {
        m->netplay_policy_active = 0;
        if (m->netplay_mode_changed) m->netplay_mode_changed(0);
    }
    // Leaving the list marks it as stale; moving from the netplay page to itself does not.
    if (m->view == LNG_VIEW_NETPLAY && v != LNG_VIEW_NETPLAY) m->netplay_list_fresh = 0;
    m->view = v;
}

// The page needs both entry callbacks. A provider that only reports imports is still polled, but
// has no page to open.
bool launcher_model_custom_content_available(const LauncherModel* m)
{
    return m && m->custom_content && m->custom_content->entry_count && m->custom_content->entry_get;
}

bool launcher_model_custom_content_busy(const LauncherModel* m)
{
    return m && m->custom_content && m->custom_content->import_status &&
           (m->content_status.state == 1 || m->content_status.state == 4);
}

// Reads the importer's state and reacts to changes. Text and progress are refreshed on each
// successful poll, while reviews and images are handled only when the state differs from the last
// one, so frequent calls do not load the same image repeatedly.
void launcher_model_custom_content_poll(LauncherModel* m)
{
    if (!m || !m->custom_content || !m->custom_content->import_status) return;
    const OstrelLauncherCCustomContentProvider* p = m->custom_content;
    OstrelLauncherCCustomContentStatus st;
    memset(&st, 0, sizeof st);
    st.progress = -1;
    // After a failed read the previous status stays in place and only the error text changes, so a
    // running import does not appear to have ended.
    if (!p->import_status(p->ctx, &st)) {
        const char* why = p->last_error ? p->last_error(p->ctx) : nullptr;
        safe_copy(m->content_error, sizeof m->content_error, empty(why) ? "Could not read import status." : why);
        return;
    }
    // The importer fills these texts itself, so both are terminated here before anyone reads them
    // as strings.
    st.message[sizeof st.message - 1] = 0;
    st.detail[sizeof st.detail - 1] = 0;
    st.progress = clampi(st.progress, -1, 100);
    if (st.state < 0 || st.state > 4) {
        safe_copy(m->content_error, sizeof m->content_error, "The importer returned an unknown status.");
        return;
    }
    // Compared before the stored status is overwritten. The cleared model starts at state 0, so a
    // first report of 0 is not a change, while a first report of 2 adopts its image at once.
    const bool changed = st.state != m->content_status.state;
    m->content_status = st;
    if (!changed) return;
    // The review records belong to the importer; a change of state drops
    // ours, and a review asked for is read (and checked) afresh.
    content_review_reset(m);
    if (st.state == 4) content_review_load(m);
    if (st.state == 2 && p->resolve_image) {
        char path[1024] = {0};
        // The buffer starts as all zeros, so a nonzero last byte means that the path filled it
        // without a terminator. Such a path is ignored, and so is an empty one.
        if (p->resolve_image(p->ctx, path, sizeof path) && path[sizeof path - 1] == 0 && path[0]) {
            // An imported image has to replace the current one even while the user's selection is
            // locked. The lock is lifted for this one call and then put back to its previous
            // value.
            const lm_flag locked = m->disc_selection_locked;
            m->disc_selection_locked = 0;
            launcher_model_set_rom(m, path);
            m->disc_selection_locked = locked;
        }
    }
}

bool launcher_model_record_replay_available(const LauncherModel* m)
{
    return m && m->has_record_replay && !m->in_session;
}

bool launcher_model_negcon_mode_available(const LauncherModel* m)
{
    return m && m->has_native_negcon && profile_is(m, "psx");
}

bool launcher_model_analog_hold_mode_available(const LauncherModel* m)
{
    return m && m->has_analog_hold_mode && profile_is(m, "psx");
}

// A provider's answer is used only when it is above 1; otherwise the player count applies. The
// result stays within 2..8, so a single-player game still gets a room for two.
int launcher_model_netplay_room_max_players(const LauncherModel* m, int lan_only)
{
    if (!m) return 0;
    int n = m->player_count > 0 ? m->player_count : 2;
    if (m->netplay_supported && m->netplay && m->netplay->create_max_slots) {
        const int r = m->netplay->create_max_slots(m->netplay->ctx, lan_only ? 1 : 0);
        if (r > 1) n = r;
    }
    return n <= 1 ? 2 : n > 8 ? 8 : n;
}

int launcher_model_pak_ports(const LauncherModel* m)
{
    if (!m) return 0;
    int n = launcher_model_visible_player_count(m);
    // For a profile with its own pak support, one slot or more opens the ports of all visible
    // players; otherwise the slot count is the limit. Four visible players and one slot give 4 in
    // the first case and 1 in the second.
    if (m->profile && m->profile->controller.has_pak) {
        if (m->tpak_slots <= 0) n = 0;
    } else if (n > m->tpak_slots) {
        n = m->tpak_slots;
    }
    return clampi(n, 0, 4);
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* m)
{
    if (!m || !m->has_supersampling || !m->internal_resolution_labels || !m->internal_resolution_values ||
        m->num_internal_resolutions <= 0)
        return;
    // An unknown value becomes the first one offered, so the host's order decides the default.
    // Without labels and values the setting is left alone.
    if (!in_list(m->s.internal_resolution, m->internal_resolution_values, m->num_internal_resolutions))
        m->s.internal_resolution = m->internal_resolution_values[0];
}

int launcher_model_normalize_texture_filter(const LauncherModel* m, int value)
{
    if (!m) return 0;
    // Without a value list the filter is a simple on or off choice, so a saved 3 becomes 1.
    if (!m->texture_filter_values || m->num_texture_filters < 1) return value ? 1 : 0;
    return in_list(value, m->texture_filter_values, m->num_texture_filters) ? value : m->texture_filter_values[0];
}

void launcher_model_apply_renderer_settings(LauncherModel* m)
{
    if (!m || !m->has_renderer) return;
    OstrelLauncherCSettings& s = m->s;
    // When identifiers exist, the saved identifier decides and the index is only derived from it.
    // The choice therefore survives a host that reorders its list. An unknown identifier selects
    // entry 0, and the stored one is rewritten to match.
    if (m->renderer_ids && m->num_renderers > 0) {
        s.renderer = 0;
        if (s.renderer_id[0])
            for (int i = 0; i < m->num_renderers; ++i)
                if (m->renderer_ids[i] && strcmp(m->renderer_ids[i], s.renderer_id) == 0) {
                    s.renderer = i;
                    break;
                }
        safe_copy(s.renderer_id, sizeof s.renderer_id, m->renderer_ids[s.renderer]);
    } else if (m->renderer_labels && m->num_renderers > 0) {
        // With labels only, an index in range is trusted. One out of range goes to the first label
        // containing "OpenGL", or to entry 0 if there is none.
        if (s.renderer < 0 || s.renderer >= m->num_renderers) {
            s.renderer = 0;
            for (int i = 0; i < m->num_renderers; ++i)
                if (m->renderer_labels[i] && strstr(m->renderer_labels[i], "OpenGL")) {
                    s.renderer = i;
                    break;
                }
        }
    } else {
        s.renderer = s.renderer ? 1 : 0;
    }
}

bool launcher_model_launch_announced(const LauncherModel* m) { return m && m->launch_pending != 0; }

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_full : ""; }

const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* m, int idx)
{
    return m && idx >= 0 && idx < m->start_count ? &m->start_entries[idx] : nullptr;
}

// Returns -1 for an index that no longer fits the list, so a caller need not check it against the
// count.
int launcher_model_start_selected(const LauncherModel* m)
{
    return m && m->start_selected >= 0 && m->start_selected < m->start_count ? m->start_selected : -1;
}

// Returns how far to scroll, positive for down, negative for up, and 0 when nothing is needed. The
// result is cut to whole units, so a gap of less than one does not scroll.
int launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top, float view_bottom, float margin)
{
    const float top = item_top - margin, bottom = item_bottom + margin;
    if (bottom > view_bottom) {
        // Taller than the view and already covering its top: leave it.
        if (top <= view_top) return 0;
        // Takes the smaller distance, so that a tall item does not lose its top. In a view of
        // 0..100 with margin 10, an item at 90..130 scrolls by 40, while one at 50..200 needs 110
        // but moves only 40.
        return (int)(bottom - view_bottom < top - view_top ? bottom - view_bottom : top - view_top);
    }
    return top < view_top ? (int)(top - view_top) : 0;
}

const char* launcher_model_user_dir(const LauncherModel* m) { return m ? m->user_dir : ""; }

const char* launcher_model_record_replay_tooltip(const LauncherModel* m)
{
    // An empty text is reported as null, so callers have a single test for having no tooltip.
    return m && m->record_replay_tooltip && m->record_replay_tooltip[0] ? m->record_replay_tooltip : nullptr;
}

void launcher_model_toggle_record_replay(LauncherModel* m)
{
    if (launcher_model_record_replay_available(m)) m->s.record_replay = !m->s.record_replay;
}

bool launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->has_default_settings; }

void launcher_model_request_restore_defaults(LauncherModel* m)
{
    if (launcher_model_can_restore_defaults(m)) m->defaults_modal_open = 1;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m)
{
    if (m) m->defaults_modal_open = 0;
}

void launcher_model_restore_defaults(LauncherModel* m)
{
    if (!launcher_model_can_restore_defaults(m)) return;
    // Replay recording is a per-session choice, not a setting to reset.
    const int record_replay = m->s.record_replay;
    // Replaces the whole settings structure, including paths and names, so a field that should
    // survive a reset has to be saved before this line and put back after it.
    m->s = m->default_settings;
    m->s.record_replay = record_replay;
    const int depth = m->s.rewind_depth, interval = m->s.rewind_interval;
    if (depth != 50 && depth != 100 && depth != 150 && depth != 200) m->s.rewind_depth = 50;
    if (interval != 1 && interval != 4 && interval != 8 && interval != 12 && interval != 15)
        m->s.rewind_interval = 15;
    m->s.run_ahead = clampi(m->s.run_ahead, 0, 4);
    // The same rule as at init: negative is off and the rest is on. It is applied here only if the
    // host's cards have a switch.
    if (launcher_model_host_card_has_switch(m))
        for (int i = 0; i < 2; ++i) m->s.memcard_enabled[i] = m->s.memcard_enabled[i] >= 0 ? 1 : 0;
    // The reset may have changed the card settings, so both slots are inspected again; the pages
    // would otherwise show the state from before.
    lm_inspect_host_card(m, 0);
    lm_inspect_host_card(m, 1);
    m->defaults_modal_open = 0;
}
