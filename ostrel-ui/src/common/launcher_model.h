/*
 * Declares the record behind the launcher's pages and the functions that read and change it. Host
 * callbacks answer questions about the chosen image, discs, BIOS, cards and accessories, and the
 * record keeps their answers in its own fields so that pages can draw from them. Functions taking
 * a const model derive an answer from those fields; functions taking a mutable one may change
 * them. The gate queries near the end decide whether Play is open, after which a launch goes
 * through request, due and finish. Fixed array sizes set the limits on players, discs, cards and
 * list entries.
 */
#pragma once
// The launcher's whole state between the host's hand-over and its return:
// one flat record of fixed size (texts are fixed buffers, always terminated),
// built by launcher_model_init from the game description and the persisted
// settings, edited by the model operations and the pages, and copied back by
// launcher_model_commit. Host texts, tables and callbacks are borrowed and
// must outlive the model; the record owns only the DLC report text and the
// custom-content review arrays. It is large: keep it in static or heap
// storage, never on a thread stack. Main thread only.
#include <cstddef>
#include <cstdint>

#include "launcher_profiles.h"
#include "ostrel_launcher_c.h"

// The numbers are fixed by hand, so they do not follow any page order. LNG_VIEW__COUNT is a bound
// and not a page: valid views run from 0 to 10, and a new one takes 11 and moves the count to 12.
enum LngView {
    LNG_VIEW_DASHBOARD = 0,
    LNG_VIEW_SETTINGS = 1,
    LNG_VIEW_CONTROLLER = 2,
    LNG_VIEW_NETPLAY = 3,
    LNG_VIEW_MODS = 4,
    LNG_VIEW_ASSIST_TOOLS = 5,
    LNG_VIEW_CREDITS = 6,
    LNG_VIEW_LOBBY = 7,
    LNG_VIEW_NETPLAY_MODE = 8,
    LNG_VIEW_NETPLAY_SIGNIN = 9,
    LNG_VIEW_CUSTOM_CONTENT = 10,
    LNG_VIEW__COUNT = 11
};

// Zero means that nothing has been decided, so a cleared record asks for neither a launch nor a
// quit.
enum LngAction { LNG_ACTION_NONE = 0, LNG_ACTION_LAUNCH = 1, LNG_ACTION_QUIT = 2, LNG_ACTION_RELAUNCH = 3 };

// This scale is not the one in VerifyResult::verdict, although both are small integers. The value
// 2 is roughly alike in both, but 3 means a wrong image here and a refused disc there, and 4 to 6
// exist only here. Never copy one into the other without translating it.
enum LngRomVerdict {
    LNG_ROM_NONE = 0,
    LNG_ROM_VERIFIED = 1,
    LNG_ROM_UNCHECKED = 2,
    LNG_ROM_WRONG = 3,
    LNG_ROM_UNRECOGNIZED = 4,
    LNG_ROM_ARCHIVE = 5,
    LNG_ROM_UNREADABLE = 6
};

// The values continue from 0, which makes LNG_BTN_COUNT 12. The binding tables of the model have
// 24 columns, so loops over buttons should stop at this count and not at the width of the table.
enum LngButton {
    LNG_BTN_UP = 0,
    LNG_BTN_DOWN,
    LNG_BTN_LEFT,
    LNG_BTN_RIGHT,
    LNG_BTN_A,
    LNG_BTN_B,
    LNG_BTN_X,
    LNG_BTN_Y,
    LNG_BTN_L,
    LNG_BTN_R,
    LNG_BTN_START,
    LNG_BTN_SELECT,
    LNG_BTN_COUNT
};

// The count comes to 21 and sizes LauncherModel::hotkeys, so a new entry placed before it widens
// that table by one 32-byte row. Inserting one in the middle renumbers the later hotkeys, which
// matters wherever a host or a stored setting uses the numbers.
enum LngHotkey {
    LNG_HK_FULLSCREEN = 0,
    LNG_HK_RESET,
    LNG_HK_PAUSE,
    LNG_HK_PAUSE_DIMMED,
    LNG_HK_TURBO,
    LNG_HK_WINDOW_BIGGER,
    LNG_HK_WINDOW_SMALLER,
    LNG_HK_VOLUME_UP,
    LNG_HK_VOLUME_DOWN,
    LNG_HK_DISPLAY_PERF,
    LNG_HK_TOGGLE_RENDERER,
    LNG_HK_SOLAR_BRIGHTER,
    LNG_HK_SOLAR_DIMMER,
    LNG_HK_SOLAR_LIVE,
    LNG_HK_REWIND,
    LNG_HK_SAVE_STATE_MENU,
    LNG_HK_OPEN_LAUNCHER,
    LNG_HK_TURBO_TOGGLE,
    LNG_HK_QUICK_SAVE,
    LNG_HK_QUICK_LOAD,
    LNG_HK_SCREENSHOT,
    LNG_HK_COUNT
};

// The numbers do not follow a simple idle, working, run order: RUN is 2 and WORKING is 3. Compare
// with the named state, because a test such as "greater than ANNOUNCE" accepts both.
enum LngLaunchState { LNG_LAUNCH_IDLE = 0, LNG_LAUNCH_ANNOUNCE = 1, LNG_LAUNCH_RUN = 2, LNG_LAUNCH_WORKING = 3 };

enum LngStartKind { LNG_START_POWER_ON = 0, LNG_START_STATE = 1, LNG_START_REPLAY = 2 };

// One row of the start-from list, with its texts stored inline so that a row needs no release.
// With usual 64-bit alignment a row takes 1168 bytes, so the 48 rows in the model cost about 55
// KiB, a good part of the record's size.
struct LauncherStartEntry {
    int32_t kind;
    int32_t slot;
    int32_t disc;
    int32_t build;
    int32_t power_on;
    uint32_t frames;
    // Being 64 bits wide, it must not pass through an int on its way to sorting or formatting. It
    // also sits at offset 24, so no padding is needed before it.
    int64_t when;
    char label[96];
    char path[512];
    char thumb_path[512];
    // Goes with thumb_path: a thumbnail can lie inside a larger file, so the path alone does not
    // locate it. The 32-bit type limits the offset to below 4 GiB.
    uint32_t thumb_offset;
    int32_t thumb_w, thumb_h;
};

// These counts are kept beside the list because something that gets none of its 48 rows would
// otherwise leave no trace for the page to report.
struct LauncherStartNotes {
    int32_t build_known;
    int32_t states_elsewhere;
    int32_t states_unlisted;
    int32_t replays_unlisted;
};

// The result of one disc check. The separate fields answer separate questions, so an acceptable
// verdict does not imply netplay_ok, and serial_status can point to another disc independently of
// both.
struct VerifyResult {
    char serial[16];
    char region[8];
    uint8_t iso_ok;
    int32_t verdict;  // 0 none, 1 the expected disc, 2 usable but not verified, 3 refused
    int32_t track_count;
    int32_t netplay_ok;
    // Room for 64 characters and the terminator. Copying 64 bytes without adding the zero would
    // break the rule that texts are always terminated.
    char disc_fp[65];
    char netplay_detail[160];
    int32_t sbi_status;
    int32_t serial_status;  // 2: the serial belongs to another disc
    char expected_serials[96];
};

// One byte per flag, which keeps runs of flags compact but narrows what is stored. A host int of
// 256 would become 0 and read as false, so assign a comparison such as value != 0 and not the raw
// int.
typedef uint8_t lm_flag;

// Plain assignment copies the pointers and not what they lead to. Two copies would then both hold
// the same DLC report and review arrays, and only one of them may be released.
struct LauncherModel {
    // Identity and main capabilities
    const char* game_name;
    const char* region;
    const char* platform;
    const char* rom_cache_path;
    lm_flag widescreen_supported, msu1_supported;
    const char* msu1_note;
    const OstrelLauncherCMsuPack* msu1_packs;
    int32_t num_msu1_packs;
    lm_flag msu1_managed;
    const OstrelLauncherCMusicProvider* managed_music;
    const char* msu1_patch_path;
    lm_flag msu1_patch_available, msu1_patch_skipped;
    lm_flag saves_supported;
    const char* sram_path;
    // The save path can depend on the chosen image, so an answer obtained for one rom_path must
    // not be reused after the image changes. The ctx belongs to this callback and is not shared
    // with the other services.
    const char* (*native_save_path_cb)(void* ctx, const char* rom_path);
    void* native_save_path_ctx;
    size_t native_save_bytes;
    char sram_status[256];
    lm_flag has_solar_sensor, in_session, has_mouse_button_binds, has_open_launcher_hotkey, has_screenshot_hotkey,
        has_integer_scale, hdpack_supported;

    // Game password
    const char* password_save_path;
    const char* password_save_label;
    const char* password_sram_path;
    const char* password_sram_label;
    int32_t password_sram_size, password_sram_offset;
    char password_text[128];

    // Light gun and memory-card summary
    lm_flag zapper, zapper_mouse, zapper_crosshair;
    uint16_t memcard_blocks_used[2];
    // The inspected flag separates a card that was looked at and found invalid from one that has
    // not been looked at. With valid at 0, only inspected tells the two apart.
    lm_flag memcard_freshly_formatted[2], memcard_valid[2], memcard_inspected[2];
    // Takes no ctx, unlike many of the callbacks below, so the host has to reach its own state by
    // other means. The answer comes through out in the host's type, while the model keeps its own
    // form in verify.
    int (*disc_verify_cb)(const char* path, OstrelLauncherCDiscVerify* out);
    int (*import_sbi_cb)(const char* disc_path, const char* sbi_path, char* out_path, size_t out_cap, char* error,
                         size_t error_cap);
    const OstrelCardManager* card_manager;
    const OstrelLauncherCCardPaths* card_paths;
    char card_path_error[2][256];
    OstrelLauncherCCardInfo host_card_info[2];
    lm_flag host_card_inspected[2];

    // Downloadable content
    int (*import_dlc_cb)(void* dlc_ctx, const char* path, char* err, size_t err_cap);
    void* dlc_ctx;
    const char* const* dlc_patterns;
    int32_t num_dlc_patterns;
    const char* dlc_filter_desc;
    char dlc_path[512];
    const char* dlc_path_source;
    size_t dlc_file_count;
    // A pointer to the host's own counter, next to a copy in dlc_file_count. The two are separate
    // values, and the copy stays behind when the host's counter moves until it is read again.
    const size_t* dlc_file_count_source;
    char dlc_status[256];
    const char* dlc_status_source;

    // System media and media keys
    const char* system_media_title;
    const char* system_media_status;
    const char* system_media_note;
    void (*system_media_imported)(const char* path);
    lm_flag system_media_folders;
    // Unlike the const texts around it, this is a writable buffer that belongs to the host. Writes
    // have to respect system_media_keys_capacity, terminator included, and sizeof is no help
    // because it gives the size of the pointer.
    char* system_media_keys_path;
    size_t system_media_keys_capacity;
    const char* system_media_keys_name;
    const char* system_media_keys_note;
    const char* const* system_media_keys_patterns;
    int32_t num_system_media_keys_patterns;
    const char* system_media_keys_filter_desc;
    lm_flag system_media_keys_required, system_media_keys_ready;
    int (*system_media_keys_set)(const char* path, char* error, size_t error_cap);
    char system_media_keys_error[256];
    char system_media_pending[512];
    char system_media_source[512];
    const char* system_media_source_path;
    // Points to the host's variable, so a write through it takes effect in the host at once and
    // does not wait for the commit.
    int* system_media_advanced;
    int (*system_media_advanced_set)(int value);
    lm_flag system_media_advanced_error;
    // Owned by the record, unlike the const text pointers near it. Whoever replaces the report
    // must release the former one first, or it leaks.
    char* dlc_report;
    lm_flag channel_grid_art;

    // Peripherals and DLC job state
    const char* peripherals_title;
    // The pointer is mutable and the table is the host's: an edit made through it reaches the host
    // immediately, and launcher_model_commit is not what carries it back.
    OstrelLauncherCPeripheral* peripherals;
    int32_t num_peripherals;
    int (*peripheral_apply_cb)(void* ctx, unsigned slot, const OstrelLauncherCPeripheralConfig* config,
                               char* error, size_t error_cap);
    void* peripheral_ctx;
    lm_flag dlc_importing, dlc_failed;

    // Verification and persistence services
    int (*memcard_inspect_cb)(const char* card_path, OstrelLauncherCMemcard* out);
    int (*bios_verify_cb)(const char* path, OstrelLauncherCBiosVerify* out);
    // A missing image is passed as an empty string, as the parameter name says, whereas
    // tpak_inspect_cb and verified_rom_changed_cb use null for an absent path. Keep the two
    // conventions apart when calling.
    int (*bios_verify_for_rom_cb)(void* ctx, const char* bios_path, const char* rom_path_or_empty,
                                  OstrelLauncherCBiosVerify* out);
    void* bios_verify_ctx;
    lm_flag host_persists_paths;
    const OstrelLauncherCSystemFiles* system_files;
    char system_file_error[512];
    void (*persist_setup_cb)(void* ctx, const char* rom_path_or_empty, const char* bios_path_or_empty);
    // The multi-disc form takes an array with its count, and the single-image form above takes one
    // path. Both receive persist_setup_ctx, so a host that supplies both must accept the same
    // object in each.
    void (*persist_setup_discs_cb)(void* ctx, const char* const* disc_paths, int count,
                                   const char* bios_path_or_empty);
    void* persist_setup_ctx;

    // Disc preparation, rebuild and optimisation jobs
    int (*prepare_disc_cb)(const char* source, char* out_path, size_t out_cap, char* err, size_t err_cap);
    int (*prepare_with_progress_cb)(const char* source, char* out_path, size_t out_cap, char* err, size_t err_cap,
                                    OstrelLauncherCPrepareProgressFn progress, void* ctx);
    // Differs from the two forms above in the type of its reporting function, which is the
    // OstrelLauncherCPrepareReportFn kind. A progress function cannot be handed to it through a
    // cast.
    int (*prepare_with_cancel_cb)(const char* source, char* out_path, size_t out_cap, char* err, size_t err_cap,
                                  OstrelLauncherCPrepareReportFn report, void* ctx);
    lm_flag prepare_on_select;
    lm_flag prepare_selection_pending;
    // As large as rom_full, so a chosen path that fits there also fits here uncut. Several other
    // path buffers in the record hold only 512 bytes, where a longer path would not fit whole.
    char prepare_selection_source[1024];
    const char* rom_directory_entry;
    int (*bios_prepare_with_progress_cb)(const char* bios_path, char* err, size_t err_cap,
                                         OstrelLauncherCPrepareProgressFn progress, void* ctx);
    const char* bios_prepare_title;
    const char* bios_prepare_note;
    const char* bios_prepare_button;
    const char* bios_prepare_busy_status;
    const char* bios_prepare_success_status;
    int (*rebuild_with_progress_cb)(const char* source, char* out_path, size_t out_cap, char* err, size_t err_cap,
                                    OstrelLauncherCPrepareProgressFn progress, void* ctx);
    int (*pgo_optimize_with_progress_cb)(const char* source, char* out_path, size_t out_cap, char* err,
                                         size_t err_cap, OstrelLauncherCPrepareProgressFn progress, void* ctx);
    int (*fmv_timing_optimize_with_progress_cb)(const char* source, char* out_path, size_t out_cap, char* err,
                                                size_t err_cap, OstrelLauncherCPrepareProgressFn progress,
                                                void* ctx);
    const char* prepare_disc_label;
    const char* prepare_disc_note;
    const char* prepare_section_title;
    const char* prepare_busy_status;
    const char* prepare_success_status;
    const char* rebuild_busy_status;
    const char* rebuild_success_status;
    const char* pgo_busy_status;
    const char* pgo_success_status;
    const char* fmv_timing_busy_status;
    const char* fmv_timing_success_status;
    lm_flag prepare_use_selected_rom, rebuild_after_prepare, relaunch_after_rebuild,
        prepare_required_before_continue, setup_prepare_satisfied;
    lm_flag disc_refused_by_setup;
    char relaunch_exe[512];
    lm_flag profile_handoff;

    // Artwork, user folder and cartridge accessories
    const char* boxart_path;
    char user_dir[512];
    const char* cover_url_template;
    const OstrelLauncherCCartridgeLibrary* cartridge_library;
    int32_t tpak_slots;
    int (*tpak_inspect_cb)(const char* rom_path, const char* save_path_or_null, OstrelLauncherCTpak* out);
    OstrelLauncherCTpak tpak_info[4];
    lm_flag tpak_inspected[4];
    char tpak_refusal[4][192];
    lm_flag require_tpak_files;
    lm_flag tpak_rom_readable[4], tpak_save_readable[4];

    // Display, audio and controller capabilities
    const char* const* audio_device_labels;
    int32_t num_audio_devices;
    // Labels and ids share the one count num_renderers, so entry i of one belongs to entry i of
    // the other. Reorder or filter them only together.
    const char* const* renderer_labels;
    const char* const* renderer_ids;
    int32_t num_renderers;
    const char* renderer_note;
    const char* const* internal_resolution_labels;
    // Holds the values that go with the labels, index for index. With values 1, 2 and 4, the third
    // choice has index 2 but value 4, so a list position must not be stored where a value is
    // expected.
    const int* internal_resolution_values;
    int32_t num_internal_resolutions;
    const char* internal_resolution_note;
    lm_flag has_render_pipeline, frame_generation_hidden, linear_filter_hidden, hide_rebind, has_mouse_controls,
        has_native_mouse, has_native_guncon, has_native_negcon, has_analog_hold_mode, has_gyro_controls,
        has_sharp_filter, has_affine_filter, has_frame_blend, has_run_ahead, has_start_from, has_record_replay;
    const char* record_replay_tooltip;
    lm_flag has_shader;

    // Netplay, mods and content providers
    lm_flag netplay_supported;
    lm_flag netplay_policy_active;
    void (*netplay_mode_changed)(int active);
    const char* const* netplay_view_labels;
    int32_t num_netplay_view_labels;
    lm_flag setup_wizard_supported;
    const OstrelLauncherCNetplayCallbacks* netplay;
    const OstrelLauncherCModProvider* mods;
    int (*verified_rom_changed_cb)(const char* path_or_null);
    const OstrelLauncherCCustomContentProvider* custom_content;
    char content_pending_type[96];
    char content_pending_source[1024];
    char content_pending_name[128];
    lm_flag content_import_open;
    char content_error[256];
    // Held by value, so it is a snapshot of the host's status and gets older until the next poll.
    OstrelLauncherCCustomContentStatus content_status;
    lm_flag content_review_initialized;
    // One count serves both review arrays below. Replace the count and the two arrays together,
    // since a count left over from a longer list would lead past the end of a shorter one.
    int32_t content_review_count;
    OstrelLauncherCCustomContentField* content_review_fields;
    OstrelLauncherCCustomContentValue* content_review_values;
    int32_t mod_selected, mod_package_selected;
    lm_flag mod_show_packages;
    char mod_search[96];
    char mod_status[256];

    // Game image patch
    lm_flag rom_patch_supported;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_required_sha1;
    char rom_patch_status[256];
    char rom_patch_prepared_path[512];
    char rom_patch_prepared_sha1[41];

    // Display options and assist tools
    const char* const* aspect_labels;
    int32_t num_aspect_labels;
    lm_flag aspect_experimental;
    const char* aspect_setting_label;
    const char* aspect_setting_help;
    lm_flag adaptive_view_supported;
    const char* const* display_layout_labels;
    int32_t num_display_layouts;
    lm_flag has_assist_tools;
    const char* assist_tools_note;
    lm_flag has_virtual_stylus, settings_bindings;
    const char* const* virtual_button_labels;
    int32_t virtual_button_count;
    const char* const* assist_binding_labels;
    // Supplied from outside and not bounded by its type. The default bind arrays below have 16
    // places, so a loop that reaches into them must stop at 16 even when this count is larger.
    int32_t assist_binding_count;
    lm_flag assist_pad_only;
    uint32_t assist_key_disabled_mask;
    int32_t assist_direct_pad_bind_action;
    const char* credits_text;
    int32_t assist_fast_forward_min, assist_fast_forward_max, assist_fast_forward_divisor;
    int32_t default_assist_key_bind[16], default_assist_pad_bind[16];

    // Players, ports and providers
    int32_t player_count;
    uint32_t controller_port_mask;
    const OstrelLauncherCFixedController* fixed_controller;
    int32_t memcard_slots;
    const OstrelLauncherCRomSourceProvider* rom_sources;
    int32_t rom_source_selected;
    const OstrelLauncherCSaveImportProvider* save_imports;
    int32_t save_import_file[8];
    int32_t save_import_request, save_import_source, save_import_confirm_file;
    lm_flag save_import_confirm_open, save_import_reveal;
    char save_import_path[1024];
    char save_import_error[1024];

    // Game image fingerprint and reader
    uint32_t expected_crc;
    // Needed because 0 is a legitimate CRC-32: expected_crc alone cannot say whether a checksum
    // was given.
    int32_t has_expected_crc;
    // Points to raw digests of 32 bytes each, so element i starts 32 * i bytes in. The SHA-1 list
    // below holds hex text instead, and the two need different comparisons.
    const uint8_t (*known_sha256)[32];
    size_t num_known_sha256;
    const char* const* known_sha1_hex;
    size_t num_known_sha1;
    const OstrelLauncherCRomRevision* rom_revisions;
    int32_t num_rom_revisions;
    const char* rom_help;
    int (*rom_describe)(void* ctx, const uint8_t* body, size_t body_length, char* text, size_t text_cap);
    void* rom_describe_ctx;
    // The callback hands over a buffer through bytes, and that buffer goes back through
    // rom_read_free with the same rom_read_ctx. Calling free on it directly would assume that the
    // host uses the same allocator.
    int (*rom_read)(void* ctx, const char* path, uint8_t** bytes, size_t* length, char* reason, size_t reason_cap);
    void (*rom_read_free)(void* ctx, uint8_t* bytes);
    void* rom_read_ctx;

    // Pad modes and video capabilities
    lm_flag pad_mode_supported, pad_mode_selectable;
    int32_t locked_pad_mode;
    lm_flag lock_device;
    int32_t aspect_mask;
    lm_flag has_window_size, has_renderer, has_supersampling, has_automatic_quality, has_antialiasing,
        has_texture_filter;
    const char* const* texture_filter_labels;
    const int* texture_filter_values;
    int32_t num_texture_filters;
    lm_flag has_fmv_filter, has_screen_kind, has_scanlines;
    const char* const* rom_patterns;
    int32_t num_rom_patterns;
    const char* rom_filter_desc;
    // The picker's filter as offered: without "*.sbi" when nothing imports it.
    const char* rom_filter_patterns[16];
    char rom_filter_text[128];
    lm_flag has_frame_interp;
    int32_t interp_fps_count;
    lm_flag has_spu_hq, has_rewind_depth, has_vsync, has_vsync_vrr, has_skip_fmv, has_turbo_loads, has_bios;
    const char* bios_name;
    const char* const* bios_patterns;
    int32_t num_bios_patterns;
    const char* bios_filter_desc;
    lm_flag has_deadzone_pct, has_player_name;
    const char* identity_detail;
    const char* rom_noun;
    const char* const* language_labels;
    int32_t num_languages;

    // The chosen game image and its verdict
    const SystemProfile* profile;
    lm_flag rom_present;
    char rom_full[1024];
    // The sizes of the checksum texts follow from the digests: 20 bytes give 40 hex digits plus
    // the terminator here, 32 bytes give 65 for SHA-256, and 4 bytes give 9 for CRC-32.
    char rom_sha1_hex[41];
    char rom_file[128];
    char rom_size[48];
    lm_flag crc_match, sha_match, sha1_match;
    LngRomVerdict rom_verdict;
    char rom_sha256_hex[65];
    char rom_crc32_hex[9];
    char rom_identified[128];
    char rom_detail[1024];

    // Discs of a multi-disc set
    const OstrelLauncherCDisc* discs;
    int32_t num_discs;
    int32_t disc_selected;
    // Eight rows, while num_discs is a plain number beside a host table. An index has to be
    // checked against both limits before it is used here.
    char disc_path_override[8][1024];
    // One row per disc, so writing the label of one disc leaves the labels of the others intact. A
    // row holds 31 characters at most.
    char disc_label_scratch[8][32];
    VerifyResult verify;
    lm_flag disc_selection_locked;
    const char* artwork_root;
    lm_flag dashboard_quick_controls;
    // Keeps the text itself and not a pointer, since telling a new note from a repeated one needs
    // the old wording after the caller's buffer has been reused.
    char disc_note_revealed[256];
    int32_t disc_note_reveal_frames;

    // Settings
    OstrelLauncherCSettings s;
    OstrelLauncherCSettings default_settings;
    // Tells whether default_settings came from the host. A zeroed settings record looks like valid
    // settings, so its contents cannot show that they are missing.
    lm_flag has_default_settings;
    lm_flag settings_saved_on_exit;

    // Navigation and outcome
    LngView view;
    LngAction action;
    int32_t cfg_player, player_tab, card_tab;

    // Start-from list
    LauncherStartEntry start_entries[48];
    int32_t start_count;
    int32_t start_selected;
    LauncherStartNotes start_notes;

    // Modals, setup wizard and BIOS state
    lm_flag skip_modal_open, pgo_confirm_open, fmv_timing_confirm_open, setup_wizard_open;
    int32_t setup_page;
    lm_flag setup_bios_ok, setup_bios_warn, setup_bios_needs_regen, bundled_bios_offered;
    char setup_bios_detail[256];
    lm_flag bios_not_needed, bios_pick_rejected, bios_confirm_open;
    char bios_pending_path[512];
    lm_flag setup_wizard_suspended_for_bios, bios_switch_uncommitted;
    char bios_revert_path[512];
    lm_flag bios_play_modal_open;
    lm_flag setup_preparing;
    int32_t launch_pending;
    float setup_prepare_pulse, setup_prepare_fraction;
    char setup_progress_title[128];
    char setup_status[256];
    char setup_error[640];
    char setup_error_revealed[640];
    int32_t setup_error_reveal_frames;

    // Netplay page state
    lm_flag netplay_name_modal_open, netplay_name_prompted;
    char netplay_name_error[128];
    char netplay_host_name_error[128];
    lm_flag netplay_host_modal_open, netplay_network_modal_open, netplay_password_modal_open,
        netplay_moderation_modal_open, netplay_report_modal_open;
    char netplay_report_mid[40];
    char netplay_report_who[64];
    int32_t netplay_report_reason;
    char netplay_report_note[512];
    char netplay_report_status[160];
    lm_flag netplay_local_room;
    int32_t netplay_mode;
    int32_t netplay_selected_lobby;
    char netplay_name_edit[64];
    char netplay_lobby_url[256];
    char netplay_host_name[96];
    char netplay_host_password[64];
    // The port is kept as text because it is being edited, so it can be empty or out of range at
    // any moment. Parse it and check it against 1 to 65535 before use.
    char netplay_host_port[16];
    char netplay_host_ip[64];
    char netplay_host_local_ip[64];
    int32_t netplay_local_address_count;
    // Only the first netplay_local_address_count entries are meaningful, and that count must stay
    // at 8 or below.
    OstrelLauncherCNetplayLocalAddress netplay_local_addresses[8];
    char netplay_host_endpoint[96];
    lm_flag netplay_lan_only, netplay_list_fresh, netplay_direct_modal_open, netplay_automatch_gate_open,
        netplay_automatch_picker_open;
    char netplay_direct_ip[64];
    char netplay_direct_port[16];
    char netplay_password[64];
    char netplay_status[160];
    lm_flag netplay_lobby_settings_open, netplay_lobby_mods_open;
    int32_t netplay_lobby_input_delay;
    lm_flag netplay_manual_input_delay;
    int32_t netplay_lobby_input_prediction;
    lm_flag netplay_manual_input_prediction;
    char netplay_public_ip[64];
    lm_flag netplay_public_ip_resolved, netplay_force_input_relay, netplay_force_turn;
    char netplay_relay_status[200];
    lm_flag netplay_rollback;
    int32_t netplay_host_max_players, netplay_lobby_max_slots;
    char netplay_chat_edit[256];
    // Unsigned, so latest minus seen stays right across a wrap: 3 minus 4294967294 gives 5.
    // Comparing the two with less-than would fail at that point.
    uint32_t netplay_chat_seen_seq, netplay_chat_latest_seq;
    int32_t netplay_room_tab;
    lm_flag netplay_chat_focus;
    char netplay_schat_edit[256];
    uint32_t netplay_schat_seen_seq;
    lm_flag netplay_schat_focus;
    lm_flag defaults_modal_open;

    // Controllers, capture and binding tables
    uint32_t player_pad_id[8];
    char player_pad_name[8][64];
    int32_t port_pointer_type[8];
    lm_flag capturing;
    int32_t capture_btn, capture_slot;
    lm_flag capture_pad, map_all_active, map_all_wait_release;
    int32_t map_all_step;
    lm_flag capture_mouse_armed, camera_capturing;
    int32_t capture_camera;
    lm_flag capture_assist, hk_capturing;
    LngHotkey capture_hk;
    // Indexed by player, then button, then character. Each of the four tables takes 8 * 24 * 32 =
    // 6144 bytes, and a binding's text may have at most 31 characters.
    char binds[8][24][32];
    char binds_alt[8][24][32];
    char pad_binds[8][24][32];
    char pad_binds_alt[8][24][32];
    char camera_binds[12][32];
    char hotkeys[LNG_HK_COUNT][32];
};

// Shared helpers of the model units.
int clampi(int v, int lo, int hi);
float clampf(float v, float lo, float hi);
// The cap is the size of the whole destination, terminator included: for rom_file it is 128, which
// leaves 127 characters. Inside a function that receives dst as a pointer, sizeof would give the
// wrong number.
void safe_copy(char* dst, size_t cap, const char* src);
// Appending starts from the text already in out, so the buffer must be terminated before the first
// call, for example by setting out[0] to 0. The attribute lets GCC and Clang check the arguments
// against fmt, which is parameter 3, with the values from parameter 4 on.
void lm_appendf(char* out, size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Lifecycle and views
void launcher_model_init(LauncherModel* m, const OstrelLauncherCSettings* io, const OstrelLauncherCGameInfo* game,
                         const char* initial_rom);
void launcher_model_commit(const LauncherModel* m, OstrelLauncherCSettings* io);
void launcher_model_release(LauncherModel* m);
void launcher_model_set_view(LauncherModel* m, LngView v);
void launcher_model_custom_content_poll(LauncherModel* m);

// Derived queries and normalisers
bool launcher_model_record_replay_available(const LauncherModel* m);
bool launcher_model_negcon_mode_available(const LauncherModel* m);
bool launcher_model_analog_hold_mode_available(const LauncherModel* m);
int launcher_model_netplay_room_max_players(const LauncherModel* m, int lan_only);
int launcher_model_pak_ports(const LauncherModel* m);
void launcher_model_apply_internal_resolution_settings(LauncherModel* m);
// Takes a const model and returns the value to use, so the call has no effect unless the caller
// stores the result.
int launcher_model_normalize_texture_filter(const LauncherModel* m, int value);
void launcher_model_apply_renderer_settings(LauncherModel* m);
bool launcher_model_launch_announced(const LauncherModel* m);
// The pointer may lead into the record itself. Copy the text before changing the image if the old
// path is still needed afterwards.
const char* launcher_model_rom_path(const LauncherModel* m);
const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* m, int idx);
int launcher_model_start_selected(const LauncherModel* m);
// Works on plain numbers without a model, so the item and view edges and the margin must be in the
// same coordinates.
int launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top, float view_bottom,
                                    float margin);
const char* launcher_model_user_dir(const LauncherModel* m);
// The host's tooltip for replay recording; null when it gives none.
const char* launcher_model_record_replay_tooltip(const LauncherModel* m);
void launcher_model_toggle_record_replay(LauncherModel* m);

// Restore defaults: the host's default settings, after a confirmation.
bool launcher_model_can_restore_defaults(const LauncherModel* m);
// Opens a two-step exchange that ends in either the cancel or the restore below, so that a single
// press cannot discard the user's settings.
void launcher_model_request_restore_defaults(LauncherModel* m);
void launcher_model_cancel_restore_defaults(LauncherModel* m);
void launcher_model_restore_defaults(LauncherModel* m);

// Custom content state
bool launcher_model_custom_content_available(const LauncherModel* m);
bool launcher_model_custom_content_busy(const LauncherModel* m);

// Game image fingerprint and verdict
bool launcher_model_rom_verified(const LauncherModel* m);
void lm_adopt_rom(LauncherModel* m, const char* path);
// Runs the host's disc verification of the chosen image again.
void lm_run_verify(LauncherModel* m);
// The game-image picker's filter: the host's patterns when it gave any,
// else the profile's; "*.sbi" only when the host can import SBI files.
RomFilterSpec launcher_model_rom_filter(LauncherModel* m);
void launcher_model_rom_headline(const LauncherModel* m, char* out, size_t cap);
// The verdict, file, checksums and requirement as lines; its length.
size_t launcher_model_rom_report(const LauncherModel* m, char* out, size_t cap);
// The text may be composed in buf, so buf must live as long as the returned pointer is used. The
// result can also be a reason other than a wrong disc, which is why wrong_disc is reported
// separately.
const char* launcher_model_disc_note(const LauncherModel* m, char* buf, size_t cap, bool* wrong_disc);
// True on exactly two calls after a new wrong-disc note appears.
bool launcher_model_disc_note_reveal(LauncherModel* m);
bool launcher_model_rom_has_fingerprint(const LauncherModel* m);
// Bytes before the image body: an iNES header (16) or a copier header
// (512, when the size is 512 past a whole KiB); none on the 3DS.
size_t launcher_rom_header_bytes(const char* system_id, const uint8_t* bytes, size_t count);

// Image and disc choice
void launcher_model_set_rom(LauncherModel* m, const char* path);
int launcher_model_disc_count(const LauncherModel* m);
int launcher_model_disc_selected(const LauncherModel* m);
// The index is a position in the disc table and need not match the number the user knows the disc
// by, so convert through this function before showing it.
int launcher_model_disc_number(const LauncherModel* m, int idx);
const char* launcher_model_disc_label(LauncherModel* m, int idx);
const char* launcher_model_disc_path(const LauncherModel* m, int idx);
// The file name of the host's path for the disc, offered to the picker.
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int idx);
bool launcher_model_disc_ready(const LauncherModel* m, int idx);
int launcher_model_discs_ready_count(const LauncherModel* m);
void launcher_model_select_disc(LauncherModel* m, int idx);
void launcher_model_set_disc_path(LauncherModel* m, int idx, const char* path);
int launcher_model_autofill_sibling_discs(LauncherModel* m);
// Replaces word[ blank]from_num by the same word and to_num everywhere;
// 0 when nothing matched or the output would not fit.
int lm_swap_disc_token(const char* in, const char* word, bool sep, int from_num, int to_num, char* out, size_t cap);
int launcher_model_rom_source_count(const LauncherModel* m);
// Use out only after a true result; on false there is no entry to describe.
bool launcher_model_rom_source_get(const LauncherModel* m, int index, OstrelLauncherCRomSource* out);
void launcher_model_set_rom_source(LauncherModel* m, int index, const char* path);

// BIOS choice and setup gating
int lm_bios_verify(const LauncherModel* m, const char* path, OstrelLauncherCBiosVerify* out);
void launcher_model_refresh_bios_status(LauncherModel* m);
bool launcher_model_bios_applies(const LauncherModel* m);
bool launcher_model_bios_missing(const LauncherModel* m);
void lm_normalize_bios_path(const char* path, char* out, size_t out_cap);
// The result reads as a truth value, which is the reverse of strcmp, where 0 means equal.
int lm_bios_paths_equal(const char* a, const char* b);
void launcher_model_set_bios_path(LauncherModel* m, const char* path);
void launcher_model_request_bios_path(LauncherModel* m, const char* path);
void launcher_model_bios_confirm_cancel(LauncherModel* m);
bool launcher_model_bios_blocks_play(const LauncherModel* m);
void launcher_model_bios_play_prompt(LauncherModel* m);
void launcher_model_bios_play_use_openbios(LauncherModel* m);
void launcher_model_bios_play_cancel(LauncherModel* m);
bool launcher_model_setup_needs_bios_regen(const LauncherModel* m);
bool launcher_model_can_finish_setup(const LauncherModel* m);
void launcher_model_finish_setup(LauncherModel* m);

// Sources that must be complete before Play
bool launcher_model_rom_sources_ready(const LauncherModel* m);
int launcher_model_system_file_count(const LauncherModel* m);
bool launcher_model_system_file_get(const LauncherModel* m, int index, OstrelLauncherCSystemFile* out);
bool launcher_model_system_files_ready(const LauncherModel* m);
// Hands one system file to the host (an empty path clears it); false when
// refused, with the reason in system_file_error.
bool launcher_model_set_system_file(LauncherModel* m, const char* id, const char* path);

// Accessories
int launcher_model_host_card_slot_count(const LauncherModel* m);
int launcher_model_host_card_enabled(const LauncherModel* m, int slot);
bool launcher_model_tpak_enabled(const LauncherModel* m, int slot);

// Accessory inspections (host answers normalised into the model)
void lm_inspect_memcard(LauncherModel* m, int slot);
void lm_inspect_host_card(LauncherModel* m, int slot);
void lm_inspect_tpak(LauncherModel* m, int slot);

// Launch gate and handshake
bool launcher_model_can_launch(const LauncherModel* m);
// The first test that keeps Play closed, in words; null when Play is open.
const char* lm_launch_blocker(const LauncherModel* m);
int launcher_model_tpak_blocking_port(const LauncherModel* m);
int launcher_model_host_card_blocking_slot(const LauncherModel* m);
bool launcher_model_can_open_mods(const LauncherModel* m);
bool launcher_model_netplay_disc_ok(const LauncherModel* m);
void launcher_model_launch_request(LauncherModel* m);
// Takes a mutable model, so treat the question as a step of the handshake and not as a free query.
// Asking twice in one pass may not give the same answer twice; use launcher_model_launch_announced
// for drawing.
bool launcher_model_launch_due(LauncherModel* m);
// Closes the handshake with the outcome of the attempt. Call it after a failure too, with launched
// false, since the model has no other way here to learn that the attempt has ended.
void launcher_model_launch_finish(LauncherModel* m, bool launched);
