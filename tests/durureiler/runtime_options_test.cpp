// The runtime option tables of game.toml: one refused value per key family
// with the exact message, the accepted edges, and the defaults.
#include <gtest/gtest.h>

#include <cmath>

#include "toml_cases.h"

namespace {

using dr_test::kGame;
using dr_test::load_error;
using dr_test::load_ok;

// One row per refused option. The fields are plain pointers to string literals, so GoogleTest can
// copy a row freely and the text outlives every test.
struct Refusal {
    // Becomes the last part of the test name, so it has to be unique within the array and use only
    // ASCII letters, digits and underscores.
    const char* name;
    const char* tables;   // after the [game] block; a leading '^' puts it before (top-level keys)
    const char* message;  // exact
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Refusal. Without it a failing row would be printed as raw bytes, which are pointer values that
// say nothing about the case.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// Rows sit just outside an accepted edge or use a word the key does not take. The "wraps" rows
// need the range check to run on the full 64-bit integer: 4294967301 is 2^32 + 5, which would turn
// into an acceptable 5 if it were cut to 32 bits first, and 4294967386 would turn into 90. Each
// message is tied to one check, so a row that breaks two rules also fixes which check comes first:
// gate_nine has nine predicates and a bad size in the ninth, and the count is what gets reported.
const Refusal kRefusals[] = {
    // [runtime]
    {"debug_port_high", "[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
    {"debug_port_negative", "[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
    {"controller_kind", "[runtime]\ncontroller = \"Analog\"\n",
     "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
    {"instant_max_zero", "[runtime]\ninstant_max_per_frame = 0\n",
     "[runtime] instant_max_per_frame out of range (1..4096): 0"},
    {"instant_max_wraps", "[runtime]\ninstant_max_per_frame = 4294967301\n",
     "[runtime] instant_max_per_frame out of range (1..4096): 4294967301"},
    {"routes_empty", "[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
    {"routes_not_tables", "[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
    {"route_missing_lbas", "[[runtime.warm_cd_routes]]\narm_lba = 16\n",
     "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
    {"route_arm_range", "[[runtime.warm_cd_routes]]\narm_lba = 2147483648\nlbas = [1]\n",
     "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: 2147483648"},
    {"route_lbas_empty", "[[runtime.warm_cd_routes]]\narm_lba = 16\nlbas = []\n",
     "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
    {"route_lba_negative", "[[runtime.warm_cd_routes]]\narm_lba = 16\nlbas = [20, -3]\n",
     "[[runtime.warm_cd_routes]] entry 0 LBA out of range: -3"},
    {"route_instant", "[[runtime.warm_cd_routes]]\narm_lba = 16\nlbas = [20]\ninstant_max_per_frame = 4097\n",
     "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
    {"route_duplicate",
     "[runtime.warm_cd_route]\narm_lba = 16\nlbas = [20, 21]\n"
     "[[runtime.warm_cd_routes]]\narm_lba = 17\nlbas = [20]\n"
     "[[runtime.warm_cd_routes]]\narm_lba = 16\nlbas = [20]\n",
     "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 16 / first LBA 20"},
    {"persist_dir_drive", "[runtime]\noverlay_capture_persist_dir = \"C:/x\"\n",
     "runtime.overlay_capture_persist_dir must be project-relative"},
    {"persist_dir_root", "[runtime]\noverlay_capture_persist_dir = \"/x\"\n",
     "runtime.overlay_capture_persist_dir must be project-relative"},
    {"persist_dir_backslash", "[runtime]\noverlay_capture_persist_dir = '\\x'\n",
     "runtime.overlay_capture_persist_dir must be project-relative"},
    {"persist_dir_escape", "[runtime]\noverlay_capture_persist_dir = \"a/../b\"\n",
     "runtime.overlay_capture_persist_dir must stay inside the project"},
    {"persist_dir_dotdot", "[runtime]\noverlay_capture_persist_dir = \"..\"\n",
     "runtime.overlay_capture_persist_dir must stay inside the project"},
    {"persist_dir_nul", "[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n",
     "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
    {"memcard_dir_nul", "[runtime]\nmemcard_dir = \"cards\\u0000\"\n", "runtime.memcard_dir must not contain a NUL byte"},
    {"post_shader_nul", "[video]\npost_shader = \"crt\\u0000.glsl\"\n", "video.post_shader must not contain a NUL byte"},
    {"counter_sites_hex", "[runtime]\nidle_skip_store_counter_sites = [\"80012000\", \"zz\"]\n",
     "config field 'runtime.idle_skip_store_counter_sites': expected hex string, got 'zz' (no hexadecimal digits)"},
    {"native_block_trailing", "[runtime]\noverlay_native_block = [\"0x8001O000\"]\n",
     "config field 'runtime.overlay_native_block': expected hex string, got '0x8001O000' (trailing characters after "
     "the number)"},
    {"floor_text_low", "[runtime]\noverlay_region_floor = \"FFFF\"\n",
     "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
     "0x0000FFFF"},
    {"floor_high", "[runtime]\noverlay_region_floor = 0x800000\n",
     "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
     "0x00800000"},
    {"floor_negative", "[runtime]\noverlay_region_floor = -1\n",
     "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): -1"},
    {"autocompile_string", "[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"cc -shared x.c\"\n",
     "[runtime] overlay_autocompile_cmd must be an array of strings (program and arguments, run without a shell)"},
    {"autocompile_empty_program", "[runtime]\noverlay_autocompile_cmd_tcc = [\"\", \"-shared\"]\n",
     "[runtime] overlay_autocompile_cmd_tcc program name must not be empty"},
    // [rozoded_timing]
    {"rozoded_early", "[rozoded_timing]\nextra_early = 61\n", "[rozoded_timing] extra_early out of range (0..60): 61"},
    {"rozoded_late", "[rozoded_timing]\nextra_late = -1\n", "[rozoded_timing] extra_late out of range (0..60): -1"},
    // [timing]
    {"cycle_scale_zero", "[timing]\nguest_cycle_scale = 0\n", "[timing] guest_cycle_scale must be 1..64"},
    {"cycle_scale_high", "[timing]\nguest_cycle_scale = 65\n", "[timing] guest_cycle_scale must be 1..64"},
    {"cycle_scale_wraps", "[timing]\nguest_cycle_scale = 4294967297\n", "[timing] guest_cycle_scale must be 1..64"},
    {"gate_nine",
     "[timing]\nguest_cycle_scale_gate = [{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},"
     "{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},{addr=3,size=3,value=0}]\n",
     "[timing] guest_cycle_scale_gate: at most 8 predicates"},
    {"gate_mask_negative", "[timing]\nguest_cycle_scale_gate = {addr = 0x80010000, mask = -1, value = 1}\n",
     "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
    {"gate_addr_wide", "[timing]\nguest_cycle_scale_gate = {addr = 0x100000000, value = 1}\n",
     "[timing] guest_cycle_scale_gate: addr must be 0..0xFFFFFFFF"},
    {"gate_unaligned", "[timing]\nguest_cycle_scale_gate = {addr = 0x80010001, value = 1}\n",
     "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
    {"gate_outside_ram", "[timing]\nguest_cycle_scale_gate = {addr = 0x800000, size = 1, value = 1}\n",
     "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
    {"gate_size_three", "[timing]\nguest_cycle_scale_gate = {addr = 0x1000, size = 3, value = 1}\n",
     "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
    // [video]
    {"supersampling", "[video]\nsupersampling = 33\n", "[video] supersampling out of range (1..32): 33"},
    {"depth24_margin", "[video]\ndepth24_trailing_margin = 65\n",
     "[video] depth24_trailing_margin out of range (0..64): 65"},
    {"ir_one_text", "[video]\ninternal_resolution = \"1\"\n",
     "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a "
     "number of lines"},
    {"ir_one_int", "[video]\ninternal_resolution = 1\n",
     "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a "
     "number of lines"},
    {"ir_too_many_lines", "[video]\ninternal_resolution = 8641\n",
     "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a "
     "number of lines"},
    {"ir_float", "[video]\ninternal_resolution = 2.0\n",
     "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or a "
     "number of lines"},
    {"dynres_min_auto", "[video]\ndynamic_resolution_min = \"auto\"\n",
     "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number "
     "of lines"},
    {"reference_lines", "[video]\nresolution_reference_lines = 119\n",
     "[video] resolution_reference_lines out of range (120..1024): 119"},
    {"match_display", "[video]\nmatch_display_max_lines = 239\n",
     "[video] match_display_max_lines must be 0 (no cap) or 240..8640: 239"},
    {"supersample_disable", "[video]\nsupersample_disable_at_lines = 8641\n",
     "[video] supersample_disable_at_lines must be 0 or 240..8640: 8641"},
    {"window_width", "[video]\nwindow_width = 639\n", "[video] window_width out of range (640..7680): 639"},
    {"antialiasing_mode", "[video]\nantialiasing_mode = \"FXAA\"\n",
     "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
    {"bloom_high", "[video]\nbloom = 2.0001\n", "[video] bloom out of range (0.0..2.0): 2.0001"},
    {"bloom_negative", "[video]\nbloom = -0.1\n", "[video] bloom out of range (0.0..2.0): -0.1"},
    {"bloom_nan", "[video]\nbloom = nan\n", "[video] bloom out of range (0.0..2.0): nan"},
    {"supersample_low", "[video]\nsupersample = 0.99\n", "[video] supersample out of range (1.0..4.0): 0.99"},
    {"supersample_nan", "[video]\nsupersample = nan\n", "[video] supersample out of range (1.0..4.0): nan"},
    {"texture_filtering_case", "[video]\ntexture_filtering = \"Bilinear\"\n",
     "[video] texture_filtering must be \"nearest\", \"bilinear\", \"stable\" or \"xbr\": Bilinear"},
    {"fmv_filter", "[video]\nfmv_filter = \"lanczos\"\n",
     "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": lanczos"},
    {"renderer", "[video]\nrenderer = \"d3d11\"\n",
     "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": d3d11"},
    {"texture_lod", "[video]\ntexture_lod = \"trilinear\"\n",
     "[video] texture_lod must be \"off\" or \"mipmap\": trilinear"},
    {"anisotropic", "[video]\nanisotropic_filtering = 17\n", "[video] anisotropic_filtering must be 1..16: 17"},
    {"dithering", "[video]\ndithering = \"native\"\n", "[video] dithering must be \"on\", \"fine\" or \"off\": native"},
    {"pgxp_seam", "[video]\npgxp_seam = \"narrow\"\n", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
    {"crt_filter", "[video]\ncrt_filter = \"pvm\"\n",
     "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
    {"scanline_nan", "[video]\nscanline_strength = nan\n", "[video] scanline_strength must be a number: nan"},
    {"fmv_table_negative", "[video]\nfmv_skip_total_table = -1\n",
     "[video] fmv_skip_total_table out of range (0..0xFFFFFFFF): -1"},
    {"fmv_movie_id_wraps", "[video]\nfmv_skip_movie_id = 4294967301\n",
     "[video] fmv_skip_movie_id out of range (0..0xFFFFFFFF): 4294967301"},
    {"fmv_end_total_wraps", "[video]\nfmv_skip_end_total = 4294967301\n",
     "[video] fmv_skip_end_total out of range (-2147483648..2147483647): 4294967301"},
    {"fmv_hold_low", "[video]\nfmv_skip_no_xa_hold = 3\n",
     "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
    {"fmv_hold_high", "[video]\nfmv_skip_no_xa_hold = 3601\n",
     "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
    {"frame_gen_method", "[video]\nframe_generation_method = \"ai\"\n",
     "[video] frame_generation_method must be \"redraw\"|\"reprojection\": ai"},
    {"vsync", "[video]\nvsync = \"fast\"\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": fast"},
    {"interp_fps_low", "[video]\nframe_interpolation_fps = 89\n",
     "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
    {"interp_fps_negative", "[video]\nframe_interpolation_fps = -1\n",
     "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
    {"interp_fps_wraps", "[video]\nframe_interpolation_fps = 4294967386\n",
     "[video] frame_interpolation_fps out of range (-2147483648..2147483647): 4294967386"},
    {"aspect_too_wide", "[video]\naspect_ratio = \"33:9\"\n",
     "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 33:9"},
    {"aspect_narrow", "[video]\naspect_ratio = \"5:4\"\n",
     "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 5:4"},
    {"aspect_over_99", "[video]\naspect_ratio = \"100:75\"\n",
     "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): "
     "100:75"},
    {"aspect_trailing", "[video]\naspect_ratio = \"16:9x\"\n",
     "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): "
     "16:9x"},
    {"aspect_no_width", "[video]\naspect_ratio = \":9\"\n",
     "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): :9"},
    {"aspect_no_height", "[video]\naspect_ratio = \"16:\"\n",
     "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 16:"},
    {"aspect_bare", "[video]\naspect_ratio = \"16\"\n",
     "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 16"},
    // [audio]
    {"buffer_low", "[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
    {"buffer_high", "[audio]\nbuffer_ms = 501\n", "[audio] buffer_ms out of range (30..500): 501"},
    // [controller]
    {"hybrid", "[controller]\ndefault_mode = \"HYBRID\"\n",
     "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
     "Use \"analog\" or \"digital\" here."},
    {"negcon_unknown", "[controller]\np1_mode = \"negcon\"\n",
     "[controller] p1_mode must be \"analog\" or \"digital\", got 'negcon'"},
    {"typo_unknown", "[controller]\ndefault_mode = \"Anolog\"\n",
     "[controller] default_mode must be \"analog\" or \"digital\", got 'Anolog'"},
    {"deadzone_high", "[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
    {"deadzone_negative", "[controller]\ndeadzone = -1\n", "[controller] deadzone out of range (0..32767): -1"},
    {"multitap_port", "[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
    {"direct_shortcut_case", "[controller]\ndirect_shortcut = \"Rewind\"\ndirect_shortcut_button = \"back\"\n",
     "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
     "'Rewind'"},
    {"direct_shortcut_button", "[controller]\ndirect_shortcut = \"rewind\"\n",
     "[controller] direct_shortcut needs direct_shortcut_button"},
    {"anti_deadzone", "[controller]\nanti_deadzone = 32768\n",
     "[controller] anti_deadzone out of range (0..32767): 32768"},
    // [quality], refused after every runtime table
    {"quality_integer", "^quality = 1\n",
     "{file}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's [video] "
     "keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering mods, "
     "docs/config_schema.md)"},
    {"quality_table", "[quality.high]\nbloom = 1\n",
     "{file}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's [video] "
     "keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering mods, "
     "docs/config_schema.md)"},
    {"quality_after_runtime", "[quality.high]\nbloom = 1\n[audio]\nbuffer_ms = 10\n",
     "[audio] buffer_ms out of range (30..500): 10"},
};

// Builds the complete TOML text for a row around the minimal valid game block, so that the row's
// own tables are the only possible cause of an error.
std::string compose(const char* tables)
{
    // A bare key belongs to the table opened last, so a top-level key has to come before the first
    // header. The marker itself is skipped, and the row has to end in a newline because kGame
    // follows directly: "^quality = 1\n" gives "quality = 1" on a line of its own.
    if (*tables == '^') return std::string(tables + 1) + kGame;
    // Rows without the marker open with their own table header, so they do not depend on which
    // table kGame leaves open.
    return std::string(kGame) + tables;
}

// An empty fixture that only carries the parameter type. Each row runs as a separate test, so one
// wrong message does not hide the rows after it.
class RuntimeRefusal : public testing::TestWithParam<Refusal> {};

// The quoted value is part of the contract, including its case. The controller key reports
// "Analog" as 'analog', after lower-casing, while default_mode reports "Anolog" just as it was
// written.
TEST_P(RuntimeRefusal, NamesTheKeyAndTheValue)
{
    const Refusal& c = GetParam();
    // The whole message has to match, not a part of it. The [quality] rows therefore expect the
    // literal text {file} at the start of what load_error returns.
    EXPECT_EQ(load_error(compose(c.tables)), c.message);
}

// The generator replaces GoogleTest's numeric suffix with the row name, giving for example
// Tables/RuntimeRefusal.NamesTheKeyAndTheValue/debug_port_high. Rows can then be reordered or
// inserted without renaming other tests.
INSTANTIATE_TEST_SUITE_P(Tables, RuntimeRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Errors the TOML reader raises pass through in its own words.
struct ReaderError {
    const char* name;
    // Goes through compose as well, so a leading '^' has the same meaning as in Refusal.
    const char* tables;
    // Searched for inside the message rather than compared with all of it, because the rest of the
    // wording belongs to the TOML library.
    const char* fragment;
};

// A separate overload is needed because ReaderError is a type of its own. It keeps the printed
// parameter down to the row name.
void PrintTo(const ReaderError& c, std::ostream* os) { *os << c.name; }

// These rows have a value of the wrong TOML type or lack a required key, so reading fails before
// any range check applies. A region floor may be an integer or hex text, and the float 1.5 ends up
// reported as a failed cast to string. In the hex list the first element is good and the second is
// an integer, which shows that one bad element refuses the whole list.
const ReaderError kReaderErrors[] = {
    {"bool_as_string", "[runtime]\nfast_boot = \"yes\"\n", "bad_cast to boolean"},
    {"bloom_as_string", "[video]\nbloom = \"1.0\"\n", "bad_cast to"},
    {"table_as_value", "^video = 3\n", "bad_cast to table"},
    {"hex_list_element_integer", "[runtime]\noverlay_native_block = [\"80010000\", 5]\n", "bad_cast to string"},
    {"gate_without_value", "[timing]\nguest_cycle_scale_gate = {addr = 0x1000}\n", "key \"value\" not found"},
    {"language_entry_not_table", "[localization]\nlanguages = [\"en\"]\n", "bad_cast to table"},
    {"floor_float", "[runtime]\noverlay_region_floor = 1.5\n", "bad_cast to string"},
    {"launcher_flag_integer", "[launcher]\nquick_controls = 1\n", "bad_cast to boolean"},
};

// Kept apart from RuntimeRefusal because the parameter type differs and the match is by fragment.
class RuntimeReaderError : public testing::TestWithParam<ReaderError> {};

TEST_P(RuntimeReaderError, PassesThrough)
{
    const ReaderError& c = GetParam();
    const std::string msg = load_error(compose(c.tables));
    // The full message is streamed out on failure, since a bare comparison with npos would not
    // show what the reader actually said.
    EXPECT_NE(msg.find(c.fragment), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(Tables, RuntimeReaderError, testing::ValuesIn(kReaderErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Loads nothing but the required game block, so every value checked here comes from the defaults
// and not from a key.
TEST(RuntimeOptions, AbsentTablesGiveTheDefaults)
{
    // Taking the member by value moves it out of the temporary that load_ok returns. A pointer or
    // reference obtained through a named accessor could dangle once this statement ends.
    const auto rc = load_ok(kGame).runtime;
    EXPECT_EQ(rc.language, "en");
    EXPECT_TRUE(rc.openbios && rc.bios_hle && rc.hle_scheduler);
    // The renderer is held as a number. VideoValues shows "vulkan" read as 2, so the default of 1
    // is a different renderer.
    EXPECT_EQ(rc.video_renderer, 1);
    EXPECT_EQ(rc.video_aspect_num, 4);
    EXPECT_EQ(rc.video_aspect_den, 3);
    EXPECT_EQ(rc.audio_buffer_ms, 180);
    EXPECT_EQ(rc.video_depth24_trailing_margin, 8);
    EXPECT_EQ(rc.video_dynamic_resolution_min, 720);
    EXPECT_EQ(rc.video_resolution_reference_lines, 240);
    // The default equals the lowest accepted hold: 4 is allowed and 3 is refused.
    EXPECT_EQ(rc.video_fmv_skip_no_xa_hold, 4);
    // The port has a usable value even though has_multitap_port is false below. The value alone
    // cannot tell whether the key was written.
    EXPECT_EQ(rc.multitap_port, 1);
    EXPECT_EQ(rc.rozoded_timing_mode, "stock");
    // The has_ flags record that a key was present, which separates a default from the same value
    // written on purpose. They are joined into one expression, so a failure means at least one of
    // them is set without naming it.
    EXPECT_FALSE(rc.has_debug_port || rc.has_window_title || rc.has_controller || rc.has_memcard_dir ||
                 rc.has_disc_speed || rc.has_instant_max_per_frame || rc.has_turbo_loads ||
                 rc.has_offer_turbo_loads || rc.has_overlay_autocompile_cmd || rc.has_overlay_autocompile_cmd_tcc ||
                 rc.has_overlay_region_floor || rc.has_rozoded_timing || rc.has_default_mode ||
                 rc.has_default_p1_device || rc.has_default_p2_device || rc.has_deadzone || rc.has_multitap_port ||
                 rc.has_multitap_analog || rc.has_multitap_default || rc.has_anti_deadzone);
}

// Covers which of several language keys wins, and which entries of the offered list are kept.
TEST(RuntimeOptions, LanguageKeysAndOffers)
{
    // The four entries cover the combinations of code and label: code only, label only, empty code
    // with a label, and both.
    auto rc = load_ok(std::string(kGame) +
                      "[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n"
                      "languages = [{code = \"en\"}, {label = \"None\"}, {code = \"\", label = \"Empty\"},"
                      " {code = \"pt\", label = \"Portugues\"}]\n")
                  .runtime;
    // Within [localization], "default" wins over "language", so "de" is kept and "fr" is dropped.
    EXPECT_EQ(rc.language, "de");
    // The entry without a code and the one with an empty code are skipped without an error, which
    // leaves two of four. This is an ASSERT because the lines below index the vector.
    ASSERT_EQ(rc.languages.size(), 2u);
    EXPECT_EQ(rc.languages[0].code, "en");
    // An entry without a label shows its code instead.
    EXPECT_EQ(rc.languages[0].label, "en");
    EXPECT_EQ(rc.languages[1].code, "pt");
    EXPECT_EQ(rc.languages[1].label, "Portugues");

    // Here "languages" is a string instead of an array. That is ignored, whereas an array holding
    // something other than tables is an error, as the language_entry_not_table row shows.
    rc = load_ok(std::string(kGame) +
                 "[localization]\nlanguage = \"fr\"\nlanguages = \"en\"\n[runtime]\nlanguage = \"es\"\n")
             .runtime;
    // The [runtime] key wins over the one in [localization], so "es" replaces "fr".
    EXPECT_EQ(rc.language, "es");
    EXPECT_TRUE(rc.languages.empty());
}

// The accepted side of the [runtime] edges: 65535 and 4096 pass here, while 65536 and 4097 are
// refused in kRefusals.
TEST(RuntimeOptions, RuntimeTableValues)
{
    // The whole result is kept rather than just its runtime part, because the memcard path is
    // checked against project_root.
    const auto gc = load_ok(std::string(kGame) +
                            "[runtime]\ndebug_port = 65535\nwindow_title = \"\"\ncontroller = \"DualShock\"\n"
                            "memcard_dir = \"cards\"\ninstant_max_per_frame = 4096\nturbo_loads = false\n"
                            "overlay_capture_persist_dir = \"a/..b\"\noverlay_region_floor = \"80010000\"\n"
                            "idle_skip_store_counter_sites = [\"0x80012000\", \" 8001A000\"]\n"
                            "overlay_autocompile_cmd = []\n");
    const auto& rc = gc.runtime;
    EXPECT_TRUE(rc.has_debug_port);
    EXPECT_EQ(rc.debug_port, 65535);
    // An empty title still counts as set, so the flag is the only thing that tells it from an
    // absent key.
    EXPECT_TRUE(rc.has_window_title);
    EXPECT_EQ(rc.window_title, "");
    // The controller name is matched without regard to case and stored in lower case.
    EXPECT_EQ(rc.controller, "dualshock");
    // A relative directory is joined to the project root while loading.
    EXPECT_EQ(rc.memcard_dir, gc.project_root / "cards");
    EXPECT_EQ(rc.instant_max_per_frame, 4096);
    EXPECT_TRUE(rc.has_turbo_loads);
    // Only a path component that is exactly ".." is refused. "..b" is an ordinary name, so "a/..b"
    // passes while "a/../b" does not. Unlike memcard_dir, this path is stored as written and not
    // joined to the root.
    EXPECT_EQ(rc.overlay_capture_persist_dir, "a/..b");
    // Hex text needs no 0x prefix. 0x80010000 is physical 0x10000 with the KSEG0 prefix, the
    // lowest floor allowed, and the prefix is kept in the stored value.
    EXPECT_EQ(rc.overlay_region_floor, 0x80010000u);
    // List elements may mix forms: one has the 0x prefix, the other has a leading space and no
    // prefix.
    EXPECT_EQ(rc.idle_skip_store_counter_sites, (std::vector<uint32_t>{0x80012000u, 0x8001A000u}));
    EXPECT_FALSE(rc.has_overlay_autocompile_cmd);

    // The same floor written as a TOML integer has to give the same value as the text form.
    EXPECT_EQ(load_ok(std::string(kGame) + "[runtime]\noverlay_region_floor = 0x80010000\n")
                  .runtime.overlay_region_floor,
              0x80010000u);
    // The top of the range without a segment prefix; one more, 0x800000, is refused.
    EXPECT_EQ(load_ok(std::string(kGame) + "[runtime]\noverlay_region_floor = 0x7FFFFF\n").runtime.overlay_region_floor,
              0x7FFFFFu);
}

TEST(RuntimeOptions, BuildCommandsAreArgumentVectorsUsedOnlyWithTheCache)
{
    // The space in "out dir/x.so" and the shell syntax in the last element are there to show that
    // an argument is neither split nor expanded. The strings are only loaded and compared here; no
    // command is run.
    const char* cmds = "overlay_autocompile_cmd = [\"cc\", \"-shared\", \"-o\", \"out dir/x.so\", \"$(rm -rf ~)\"]\n"
                       "overlay_autocompile_cmd_tcc = [\"tcc\", \"-shared\"]\n";
    // The command keys come straight after overlay_cache, with no new header, so they belong to
    // [runtime] too.
    auto rc = load_ok(std::string(kGame) + "[runtime]\noverlay_cache = true\n" + cmds).runtime;
    EXPECT_TRUE(rc.has_overlay_autocompile_cmd);
    // Five strings in, five out, in the same order and unchanged.
    EXPECT_EQ(rc.overlay_autocompile_cmd,
              (std::vector<std::string>{"cc", "-shared", "-o", "out dir/x.so", "$(rm -rf ~)"}));
    EXPECT_TRUE(rc.has_overlay_autocompile_cmd_tcc);
    EXPECT_EQ(rc.overlay_autocompile_cmd_tcc, (std::vector<std::string>{"tcc", "-shared"}));

    // Without overlay_cache the same commands load without error but are dropped: both flags stay
    // clear and the vector is empty. The content is still checked in that case, as the
    // autocompile_empty_program row is refused with no cache key present.
    rc = load_ok(std::string(kGame) + "[runtime]\n" + cmds).runtime;
    EXPECT_FALSE(rc.has_overlay_autocompile_cmd);
    EXPECT_FALSE(rc.has_overlay_autocompile_cmd_tcc);
    EXPECT_TRUE(rc.overlay_autocompile_cmd.empty());
}

// The single [runtime.warm_cd_route] table and the [[runtime.warm_cd_routes]] array end up in one
// list. They also share the duplicate check, which goes by arm LBA and first LBA together:
// route_duplicate repeats the pair 16 / 20 from the single table and is refused, while arm 17 with
// the same first LBA is not.
TEST(RuntimeOptions, WarmRoutesKeepFileOrderAndTheRetiredRouteFirst)
{
    std::string text = std::string(kGame) + "[runtime.warm_cd_route]\narm_lba = 16\nlbas = [20, 21]\n";
    // Sixteen entries is the most the array may hold. All use arm 16, so their first LBAs have to
    // differ, here 100 to 115, to get past the duplicate check.
    for (int i = 0; i < 16; ++i)
        text += "[[runtime.warm_cd_routes]]\narm_lba = 16\nlbas = [" + std::to_string(100 + i) + "]\n";
    const auto rc = load_ok(text).runtime;
    // The single route does not count towards the limit of the array: 1 + 16 gives 17. ASSERT
    // guards the indexing below.
    ASSERT_EQ(rc.warm_cd_routes.size(), 17u);
    EXPECT_EQ(rc.warm_cd_routes[0].lbas, (std::vector<int>{20, 21}));
    // The route gives no instant_max_per_frame, so it gets the default of 32.
    EXPECT_EQ(rc.warm_cd_routes[0].instant_max_per_frame, 32);
    // Index 16 is the last array entry, i = 15, whose LBA is 100 + 15 = 115.
    EXPECT_EQ(rc.warm_cd_routes[16].lbas, (std::vector<int>{115}));

    std::string seventeen = kGame;
    // The first LBAs 0 to 16 are all different, so the count is the only rule broken.
    for (int i = 0; i < 17; ++i)
        seventeen += "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [" + std::to_string(i) + "]\n";
    EXPECT_EQ(load_error(seventeen), "[[runtime.warm_cd_routes]] must contain 1..16 routes");
}

TEST(RuntimeOptions, TimingAndGate)
{
    // The gate is written as one inline table instead of an array, which is read as a list of one
    // predicate. Its odd address is accepted only because size is 1; the gate_unaligned row has
    // the same address with no size and is refused.
    auto rc = load_ok(std::string(kGame) +
                      "[rozoded_timing]\nmode = \"Fast\"\n[timing]\nguest_cycle_scale = 64\n"
                      "guest_cycle_scale_gate = {addr = 0x80010001, size = 1, value = 7}\n")
                  .runtime;
    EXPECT_TRUE(rc.has_rozoded_timing);
    EXPECT_EQ(rc.rozoded_timing_mode, "fast");
    EXPECT_EQ(rc.guest_cycle_scale, 64);
    ASSERT_EQ(rc.guest_cycle_scale_gate.size(), 1u);
    // The address keeps its segment prefix instead of being reduced to a physical one.
    EXPECT_EQ(rc.guest_cycle_scale_gate[0].addr, 0x80010001u);
    EXPECT_EQ(rc.guest_cycle_scale_gate[0].size, 1u);
    // Without a mask key all 32 bits take part in the comparison.
    EXPECT_EQ(rc.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
    EXPECT_EQ(rc.guest_cycle_scale_gate[0].value, 7u);

    // The bare [rozoded_timing] header is enough to set its flag, while the mode stays at its
    // default. An empty gate array means no predicates and is not an error.
    rc = load_ok(std::string(kGame) + "[rozoded_timing]\n[timing]\nguest_cycle_scale_gate = []\n").runtime;
    EXPECT_TRUE(rc.has_rozoded_timing);
    EXPECT_EQ(rc.rozoded_timing_mode, "stock");
    EXPECT_TRUE(rc.guest_cycle_scale_gate.empty());
}

TEST(RuntimeOptions, VideoValues)
{
    struct Ir {
        const char* value;
        // One int holds several kinds of setting. Positive numbers above 1 are line counts, 1 is
        // native, -1 is display and -2 is auto. A multiplier goes below -100: "32x" becomes -(100
        // + 32) = -132.
        int code;
    };
    // The values carry their own TOML quotes, so a case chooses between string and integer: "1080"
    // is text here and 8640 is a number. Native is reachable by name only, since a plain 1 is
    // refused in both forms.
    for (const Ir& c : {Ir{"\"4K\"", 2160}, Ir{"\"4k\"", 2160}, Ir{"\"1080\"", 1080}, Ir{"8640", 8640},
                        Ir{"\"NATIVE\"", 1}, Ir{"\"32x\"", -132}, Ir{"\"auto\"", -2}, Ir{"\"display\"", -1}})
        EXPECT_EQ(load_ok(std::string(kGame) + "[video]\ninternal_resolution = " + c.value + "\n")
                      .runtime.video_internal_resolution,
                  c.code)
            << c.value;
    // The lower limit uses the same codes but refuses "auto".
    EXPECT_EQ(load_ok(std::string(kGame) + "[video]\ndynamic_resolution_min = \"display\"\n")
                  .runtime.video_dynamic_resolution_min,
              -1);

    struct Ss {
        const char* value;
        // The factor in thousandths, rounded to nearest: 2.0004 gives 2000.4 and so 2000, while
        // 2.0005 gives 2001, where cutting off the fraction would give 2000.
        int milli;
    };
    for (const Ss& c : {Ss{"1.5", 1500}, Ss{"2.0004", 2000}, Ss{"2.0005", 2001}, Ss{"4", 4000}})
        EXPECT_EQ(load_ok(std::string(kGame) + "[video]\nsupersample = " + c.value + "\n")
                      .runtime.video_supersample_milli,
                  c.milli)
            << c.value;

    // This key is clamped to 0..1, whereas bloom and supersample refuse values outside their
    // range; only nan is refused here. The three pairs have to deduce to the same type to form one
    // list, so the numbers are all written as doubles. 0.25 is exact in binary, which makes the
    // equality check sound.
    for (auto [value, clamped] : {std::pair{"-3", 0.0}, std::pair{"7", 1.0}, std::pair{"0.25", 0.25}})
        EXPECT_EQ(load_ok(std::string(kGame) + "[video]\nscanline_strength = " + value + "\n")
                      .runtime.video_scanline_strength,
                  clamped)
            << value;

    // One load with many accepted edges. Since the keys do not affect each other, a failing line
    // below points to its own key.
    const auto gc = load_ok(std::string(kGame) +
                            "[video]\nwindow_width = 7680\nbloom = 2\nmatch_display_max_lines = 240\n"
                            "dithering = \"scaled\"\nvsync = \"immediate\"\nframe_interpolation_fps = 90\n"
                            "fmv_skip_no_xa_hold = 3600\naspect_ratio = \" 32:18\"\npost_shader = \"shaders/crt.glsl\"\n"
                            "fmv_skip_total_table = 0xFFFFFFFF\nfmv_skip_end_total = -5\nrenderer = \"vulkan\"\n");
    const auto& rc = gc.runtime;
    EXPECT_EQ(rc.video_window_width, 7680);
    // An integer is accepted for a floating-point key, and 2 is the upper edge of its range.
    EXPECT_EQ(rc.video_bloom, 2.0f);
    EXPECT_EQ(rc.video_match_display_max_lines, 240);
    // "scaled" is read as 1 although the refusal message lists only "on", "fine" and "off".
    EXPECT_EQ(rc.video_dithering, 1);
    EXPECT_EQ(rc.video_vsync, 0);
    EXPECT_EQ(rc.video_frame_interpolation_fps, 90);
    EXPECT_EQ(rc.video_fmv_skip_no_xa_hold, 3600);
    // The leading space is ignored and the ratio is stored unreduced, as 32 and 18 rather than 16
    // and 9.
    EXPECT_EQ(rc.video_aspect_num, 32);
    EXPECT_EQ(rc.video_aspect_den, 18);
    EXPECT_EQ(rc.video_post_shader, gc.project_root / "shaders/crt.glsl");
    // All 32 bits have to survive, so this field is unsigned, while the end total below it is
    // signed and takes -5.
    EXPECT_EQ(rc.video_fmv_skip_total_table, 0xFFFFFFFFu);
    EXPECT_EQ(rc.video_fmv_skip_end_total, -5);
    EXPECT_EQ(rc.video_renderer, 2);

    // An empty path stays empty. Joining it to the project root would make it look like a
    // configured shader.
    EXPECT_TRUE(load_ok(std::string(kGame) + "[video]\npost_shader = \"\"\n").runtime.video_post_shader.empty());
    // An absolute path is kept as it is and not placed under the project root.
    EXPECT_EQ(load_ok(std::string(kGame) + "[video]\npost_shader = \"/abs/crt.glsl\"\n").runtime.video_post_shader,
              "/abs/crt.glsl");
    EXPECT_EQ(load_ok(std::string(kGame) + "[video]\nvsync = \"vsync\"\n").runtime.video_vsync, 1);
}

TEST(RuntimeOptions, ControllerModesOverwriteInReadingOrder)
{
    // default_analog = false sets both ports to digital, then p1_mode changes port 1 alone.
    // Reading them the other way round would wipe out the port's own setting.
    auto rc = load_ok(std::string(kGame) + "[controller]\ndefault_analog = false\np1_mode = \"analog\"\n").runtime;
    EXPECT_EQ(rc.default_p1_mode, TarnwheelV4::PAD_MODE_ANALOG);
    EXPECT_EQ(rc.default_p2_mode, TarnwheelV4::PAD_MODE_DIGITAL);
    EXPECT_TRUE(rc.has_default_mode);

    // Both deadzones are at their upper edge, and direct_shortcut comes with the button it
    // requires.
    rc = load_ok(std::string(kGame) + "[controller]\ndefault_mode = \"Digital\"\np1_device = \"\"\n"
                                      "p2_device = \"mouse\"\ndeadzone = 32767\nanti_deadzone = 32767\n"
                                      "direct_shortcut = \"rewind\"\ndirect_shortcut_button = \"back\"\n"
                                      "select_shortcuts = false\nmultitap = false\n")
             .runtime;
    EXPECT_EQ(rc.default_p1_mode, TarnwheelV4::PAD_MODE_DIGITAL);
    EXPECT_EQ(rc.default_p2_mode, TarnwheelV4::PAD_MODE_DIGITAL);
    // An empty device name counts as not given, unlike the empty window title in
    // RuntimeTableValues.
    EXPECT_FALSE(rc.has_default_p1_device);
    EXPECT_TRUE(rc.has_default_p2_device);
    EXPECT_EQ(rc.default_p2_device, "mouse");
    EXPECT_EQ(rc.deadzone, 32767);
    EXPECT_EQ(rc.anti_deadzone, 32767);
    EXPECT_EQ(rc.direct_shortcut, "rewind");
    EXPECT_EQ(rc.direct_shortcut_button, "back");
    EXPECT_FALSE(rc.select_shortcuts);
    // The key is present with the value false, so the flag is set while the setting is off.
    EXPECT_TRUE(rc.has_multitap_default);
    EXPECT_FALSE(rc.multitap_default);
}

// Names from the settings go through a more lenient reader than game.toml: what is refused there
// gives a mode here. The second argument is a fallback, and 9 is used so that it stands out from a
// mode read from the text.
TEST(PadModeNames, SettingsReadingNeverThrows)
{
    using namespace TarnwheelV4;
    EXPECT_EQ(pad_mode_from_settings_string("Analog_Hold", 9), PAD_MODE_ANALOG_HOLD);
    // Accepted here, while p1_mode in game.toml refuses the same word.
    EXPECT_EQ(pad_mode_from_settings_string("negcon", 9), PAD_MODE_NEGCON);
    // A known name that maps to analog rather than to the fallback.
    EXPECT_EQ(pad_mode_from_settings_string("hybrid", 9), PAD_MODE_ANALOG);
    // Empty text carries no mode, so the caller's fallback comes back unchanged.
    EXPECT_EQ(pad_mode_from_settings_string("", 9), 9);
    // Both 0 and 1 are written as "analog", so the text does not always lead back to the same
    // number.
    EXPECT_STREQ(pad_mode_to_string(0), "analog");
    EXPECT_STREQ(pad_mode_to_string(1), "analog");
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(4), "analog_hold");
}

}  // namespace
