// The blocks of game.toml after [game]: netplay, [durureiler] with its
// patches and site lists, [load_accel], [widescreen] with its sub-tables,
// draw-distance clamps and mod immediates. Instruction words are MIPS
// R3000A encodings, checked against the cross assembler (FixtureWords).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toml_cases.h"

namespace {

using dr_test::kGame;
using dr_test::load_error;
using dr_test::load_error_as_is;
using dr_test::load_ok;

const std::string kDur = "[durureiler]\nseeds = \"seeds.txt\"\n";

std::string with(const std::string& tables) { return std::string(kGame) + tables; }
std::string dur(const std::string& keys) { return std::string(kGame) + kDur + keys; }

// A valid triangle fold at 0x80010000: and $6,$2,$5 / and $6,$3,$6 /
// and $6,$6,$4 / bne $6,$0.
std::string sxy(const std::string& base = "8001", const std::string& kind = "tri",
                const std::string& regs = "[2, 3, 4]", const std::string& consumer = "14C00003",
                const std::string& consumer_addr = "0010")
{
    return "[[widescreen.cull.sxy]]\nkind = \"" + kind + "\"\nvertex_regs = " + regs + "\nfold_addresses = [\"" +
           base + "0000\", \"" + base + "0004\", \"" + base + "0008\"]\n" +
           "fold_expected = [\"00453024\", \"00663024\", \"00C43024\"]\nconsumer_address = \"" + base +
           consumer_addr + "\"\nconsumer_expected = \"" + consumer + "\"\n";
}

// A complete aspect cone with one SLTI site; extra replaces nothing, it is
// appended to the table before the site.
std::string cone(const std::string& table_extra = "", const std::string& site = "expected = \"28620300\"\n")
{
    return "[widescreen.cull.aspect_cone]\nforward_addr = \"800F0000\"\nobject_type_offset = 4\nobject_reg = 16\n"
           "x_reg = 8\nz_reg = 9\ny_reg = 10\nqueue_count_addrs = [\"800F1000\", \"800F1002\", \"800F1004\"]\n"
           "queue_capacities = [8, 8, 8]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n" +
           table_extra + "[[widescreen.cull.aspect_cone.sites]]\naddress = \"80020000\"\n" + site;
}

struct Refusal {
    const char* name;
    std::string text;
    std::string message;  // exact; {file} is the file's absolute path
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

std::vector<Refusal> refusals()
{
    const std::string np = "[netplay]\n";
    const std::string vs = "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n";
    std::string seventeen = "local_viewport_width_sites = [";
    for (int i = 0; i < 17; ++i) seventeen += (i ? ", \"" : "\"") + std::to_string(80010000 + i * 4) + "\"";
    seventeen += "]\n";
    const std::string ws = "[widescreen]\n";
    const std::string cull = "[widescreen.cull]\n";
    return {
        // [netplay]
        {"np_viewport", with(np + "local_viewport = \"Horizontal\"\n"),
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {"np_aspect", with(np + "local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"16:10\"\n"),
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '16:10'"},
        {"np_aspect_alone", with(np + "local_viewport_aspect = \"fixed\"\n"),
         "[netplay] local_viewport_aspect requires local_viewport"},
        {"np_renderer_empty", with(np + "local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"\"\n"),
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {"np_renderer_alone", with(np + "local_viewport_renderer = \"projection\"\n"),
         "[netplay] local_viewport_renderer requires local_viewport"},
        {"np_width_no_renderer",
         with(np + "local_viewport = \"vertical_split\"\nlocal_viewport_width_sites = [\"80010000\"]\n"),
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {"np_width_17", with(vs + seventeen), "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {"np_width_unaligned", with(vs + "local_viewport_width_sites = [\"80010002\"]\n"),
         "{file}: netplay.local_viewport_width_sites 0x80010002: [netplay] local_viewport_width_sites requires "
         "aligned main RAM addresses"},
        {"np_width_past_ram", with(vs + "local_viewport_width_sites = [\"80800000\"]\n"),
         "{file}: netplay.local_viewport_width_sites 0x80800000: [netplay] local_viewport_width_sites requires "
         "aligned main RAM addresses"},
        {"np_width_kseg2", with(vs + "local_viewport_width_sites = [\"E0010000\"]\n"),
         "{file}: netplay.local_viewport_width_sites 0xE0010000: [netplay] local_viewport_width_sites requires "
         "aligned main RAM addresses"},
        {"np_width_alias", with(vs + "local_viewport_width_sites = [\"80010000\", \"00010000\"]\n"),
         "[netplay] duplicate local_viewport_width_sites address"},
        {"np_state_half", with(np + "local_viewport_state_values = [\"1\"]\n"),
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"np_state_no_viewport",
         with(np + "local_viewport_state_addr = \"800A0000\"\nlocal_viewport_state_values = [\"1\"]\n"),
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {"np_state_empty",
         with(vs + "local_viewport_state_addr = \"800A0000\"\nlocal_viewport_state_values = []\n"),
         "[netplay] local_viewport_state_values must not be empty"},
        {"np_leadout_negative", with(np + "required_leadout_lba = -1\n"),
         "[netplay] required_leadout_lba must be in [0, 4294967295], got -1"},
        {"np_leadout_33_bits", with(np + "required_leadout_lba = 4294967296\n"),
         "[netplay] required_leadout_lba must be in [0, 4294967295], got 4294967296"},
        {"np_tracks_wide", with(np + "required_tracks = 4294967297\n"),
         "[netplay] required_tracks out of range (-2147483648..2147483647): 4294967297"},
        // [durureiler]
        {"dur_missing", std::string(kGame), "{file}: missing [durureiler] block"},
        {"dur_no_seeds", with("[durureiler]\nstrict = false\n"), "{file}: [durureiler] missing 'seeds' field"},
        {"dur_seeds_nul", with("[durureiler]\nseeds = \"s\\u0000\"\n"),
         "{file}: [durureiler].seeds must not contain a NUL byte"},
        {"dur_out_dir_nul", dur("out_dir = \"gen\\u0000\"\n"), "{file}: [durureiler].out_dir must not contain a NUL byte"},
        {"dur_discovery_case", dur("discovery = \"Reachable\"\n"),
         "{file}: [durureiler].discovery must be 'whole-image' or 'reachable'"},
        {"patch_empty_id",
         dur("[[durureiler.patch]]\nid = \"\"\naddress = \"80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
         "durureiler.patch.id must not be empty"},
        {"patch_unaligned",
         dur("[[durureiler.patch]]\nid = \"a\"\naddress = \"80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
             "[[durureiler.patch]]\nid = \"a\"\naddress = \"80010006\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
         "{file}: durureiler patch 'a' address 0x80010006 is not instruction-aligned"},
        {"patch_dup_id",
         dur("[[durureiler.patch]]\nid = \"a\"\naddress = \"80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
             "[[durureiler.patch]]\nid = \"a\"\naddress = \"80010004\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
         "{file}: duplicate [[durureiler.patch]] id 'a'"},
        {"patch_alias",
         dur("[[durureiler.patch]]\nid = \"a\"\naddress = \"80010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"
             "[[durureiler.patch]]\nid = \"b\"\naddress = \"A0010000\"\nexpected = \"0\"\nreplacement = \"0\"\n"),
         "{file}: duplicate [[durureiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
        {"patch_word_hex",
         dur("[[durureiler.patch]]\nid = \"a\"\naddress = \"80010000\"\nexpected = \"nop\"\nreplacement = \"0\"\n"),
         "config field 'durureiler.patch.expected': expected hex string, got 'nop' (no hexadecimal digits)"},
        // site lists and [load_accel]
        {"mod_site_past_ram", dur("mod_instruction_sites = [\"80010000\", \"80800000\"]\n"),
         "{file}: durureiler.mod_instruction_sites 0x80800000: mod instruction site must be aligned main RAM"},
        {"mod_site_kseg2", dur("mod_instruction_sites = [\"C0000000\"]\n"),
         "{file}: durureiler.mod_instruction_sites 0xC0000000: mod instruction site must be aligned main RAM"},
        {"mod_site_unaligned", dur("mod_instruction_sites = [\"80010001\"]\n"),
         "{file}: durureiler.mod_instruction_sites 0x80010001: mod instruction site must be aligned main RAM"},
        {"shard_hex", with("[data_shards]\nfuncs = [\"8001zz\"]\n"),
         "config field 'data_shards.funcs': expected hex string, got '8001zz' (trailing characters after the "
         "number)"},
        {"vsync_partial", with("[load_accel.vsync_query]\nfunc = \"80010000\"\n"),
         "{file}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
         "timer1_cache_addr must be set together"},
        {"frames_leading_digit", dur("geometry_control_frames = { \"80010000\" = \"9lives\" }\n"),
         "geometry_control_frames requires aligned entries and C guard identifiers"},
        {"frames_dash", dur("geometry_control_frames = { \"80010000\" = \"my-guard\" }\n"),
         "geometry_control_frames requires aligned entries and C guard identifiers"},
        {"frames_empty", dur("geometry_control_frames = { \"80010000\" = \"\" }\n"),
         "geometry_control_frames requires aligned entries and C guard identifiers"},
        {"frames_unaligned", dur("geometry_control_frames = { \"80010002\" = \"g\" }\n"),
         "geometry_control_frames requires aligned entries and C guard identifiers"},
        {"scratch_alias",
         dur("geometry_control_frames = { \"80010000\" = \"g\" }\ngeometry_scratch_frames = [\"A0010000\"]\n"),
         "geometry_scratch_frames requires an exact geometry_control_frames guard"},
        // [widescreen]
        {"ws_anchor_zero", with(ws + "sprite_tag_funcs = [\"80010000\"]\nsprite_anchor_addr = \"0\"\n"),
         "{file}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"ws_anchor_case", with(ws + "auto_ui_anchor = \"In_place\"\n"),
         "{file}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"In_place\""},
        {"ws_size", with(ws + "auto_ui_size = \"big\"\n"),
         "{file}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {"ws_gameplay_half", with(ws + "gameplay_state_addr = \"800A0000\"\n"),
         "{file}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"ws_gameplay_empty", with(ws + "gameplay_state_addr = \"800A0000\"\ngameplay_state_values = []\n"),
         "{file}: [widescreen] gameplay_state_values must not be empty"},
        {"ws_hud_half", with(ws + "nw_left_hud_packet_hi = \"800B0000\"\n"),
         "{file}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"ws_hud_equal", with(ws + "nw_left_hud_packet_lo = \"800B0000\"\nnw_left_hud_packet_hi = \"800B0000\"\n"),
         "{file}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"ws_edge_99", with(ws + "nw_textured_edge_scale = 99\n"),
         "{file}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"ws_edge_neg", with(ws + "nw_textured_edge_scale = -1\n"),
         "{file}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"sxb_sltiu", with("[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"2C620300\"\n"),
         "{file}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {"sxb_rs", with("[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"34220140\"\n"),
         "{file}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {"sxb_rt", with("[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"24000140\"\n"),
         "{file}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {"sxb_imm", with("[[widescreen.signed_x_bound]]\naddress = \"80010000\"\nexpected = \"24020000\"\n"),
         "{file}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {"sxb_alias", with("[[widescreen.signed_x_bound]]\naddress = \"80010001\"\nexpected = \"3C020000\"\n"
                           "[[widescreen.signed_x_bound]]\naddress = \"00010001\"\nexpected = \"24020140\"\n"),
         "{file}: duplicate [[widescreen.signed_x_bound]] address 0x00010001"},
        // [widescreen.cull]
        {"clip_edge_0", with(cull + "clip_edge_width = 0\n"), "{file}: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"clip_edge_1025", with(cull + "clip_edge_width = 1025\n"),
         "{file}: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"masked_rt", with(cull + "masked_reject = [{ address = \"80010000\", expected = \"14430004\", reject_mask = \"1\" }]\n"),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked_bgez", with(cull + "masked_reject = [{ address = \"80010000\", expected = \"04410004\", reject_mask = \"1\" }]\n"),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked_mask0", with(cull + "masked_reject = [{ address = \"80010000\", expected = \"14400004\", reject_mask = \"0\" }]\n"),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked_unaligned", with(cull + "masked_reject = [{ address = \"80010002\", expected = \"14400004\", reject_mask = \"1\" }]\n"),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked_dup", with(cull + "masked_reject = [{ address = \"80010000\", expected = \"14400004\", reject_mask = \"1\" },"
                                   " { address = \"00010000\", expected = \"14400004\", reject_mask = \"1\" }]\n"),
         "duplicate masked_reject address"},
        {"packed_slt", with(cull + "packed_x = [{ address = \"80010000\", expected = \"0044182A\" }]\n"),
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"packed_shamt", with(cull + "packed_x = [{ address = \"80010000\", expected = \"0044186B\" }]\n"),
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"packed_rd0", with(cull + "packed_x = [{ address = \"80010000\", expected = \"0044002B\" }]\n"),
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"keep_addiu", with(cull + "keep = [{ address = \"80010000\", expected = \"24020140\", result = 2 }]\n"),
         "{file}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"keep_result2", with(cull + "keep = [{ address = \"80010000\", expected = \"0044186A\", result = 2 }]\n"),
         "{file}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep_result_neg", with(cull + "keep = [{ address = \"80010000\", expected = \"2C620300\", result = -1 }]\n"),
         "{file}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep_dup", with(cull + "keep = [{ address = \"80010000\", expected = \"0044182A\", result = 1 },"
                                 " { address = \"A0010000\", expected = \"0044182A\", result = 0 }]\n"),
         "{file}: duplicate [[widescreen.cull.keep]] address 0xA0010000"},
        {"scale_operand_first",
         with(cull + "scale = [{ address = \"80010000\", expected = \"24020140\", operand = \"RS\", half_extent = 0 }]\n"),
         "{file}: [[widescreen.cull.scale]] operand must be rs or rt"},
        {"scale_half_before_word",
         with(cull + "scale = [{ address = \"80010000\", expected = \"24020140\", operand = \"rs\", half_extent = 1025 }]\n"),
         "{file}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"scale_word",
         with(cull + "scale = [{ address = \"80010000\", expected = \"2C620300\", operand = \"rt\", half_extent = 160 }]\n"),
         "{file}: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {"scale_dup",
         with(cull + "scale = [{ address = \"80010000\", expected = \"0044182A\", operand = \"rt\", half_extent = 160 },"
                     " { address = \"00010000\", expected = \"0044182B\", operand = \"rs\", half_extent = 120 }]\n"),
         "{file}: duplicate [[widescreen.cull.scale]] address 0x00010000"},
        {"angle_1024", with(cull + "angle = [{ address = \"80010000\", expected = \"24020400\" }]\n"),
         "{file}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle_negative", with(cull + "angle = [{ address = \"80010000\", expected = \"2402FFFF\" }]\n"),
         "{file}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle_rs", with(cull + "angle = [{ address = \"80010000\", expected = \"20A20064\" }]\n"),
         "{file}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle_unaligned", with(cull + "angle = [{ address = \"80010002\", expected = \"240203FF\" }]\n"),
         "{file}: cull-angle address 0x80010002 is not instruction-aligned"},
        {"angle_dup", with(cull + "angle = [{ address = \"80010000\", expected = \"240203FF\" },"
                                  " { address = \"80010000\", expected = \"24020001\" }]\n"),
         "{file}: duplicate cull-angle address 0x80010000"},
        {"guard_257", with(cull + "guard_pixels = 257\n"), "{file}: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"activation_guard_neg", with(cull + "activation_guard_pixels = -1\n"),
         "{file}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        // [[widescreen.cull.sxy]]
        {"sxy_kind_case", with(sxy("8001", "Tri")), "{file}: [[widescreen.cull.sxy]] kind must be \"tri\" or \"quad\""},
        {"sxy_quad_three", with(sxy("8001", "quad")),
         "{file}: [[widescreen.cull.sxy]] quad needs exactly 4 vertex_regs, fold_addresses and fold_expected"},
        {"sxy_gpr_32", with(sxy("8001", "tri", "[2, 32, 4]")),
         "{file}: [[widescreen.cull.sxy]] vertex_regs: 32 is not a GPR 1..31"},
        {"sxy_gpr_0", with(sxy("8001", "tri", "[0, 3, 4]")),
         "{file}: [[widescreen.cull.sxy]] vertex_regs: 0 is not a GPR 1..31"},
        {"sxy_distinct", with(sxy("8001", "tri", "[2, 3, 2]")), "{file}: [[widescreen.cull.sxy]] vertex_regs must be distinct"},
        {"sxy_consumer_order", with(sxy("8001", "tri", "[2, 3, 4]", "14C00003", "0004")),
         "{file}: [[widescreen.cull.sxy]] 0x80010004 must follow 0x80010008"},
        {"sxy_consumer_far", with(sxy("8001", "tri", "[2, 3, 4]", "14C00003", "001C")),
         "{file}: [[widescreen.cull.sxy]] consumer_address must be within 4 instructions of the last AND"},
        {"sxy_consumer_kind", with(sxy("8001", "tri", "[2, 3, 4]", "14C70003")),
         "{file}: [[widescreen.cull.sxy]] consumer_expected 0x14C70003 must be beq/bne of the fold register 6 "
         "against $zero"},
        {"sxy_reused", with(sxy("8001") + sxy("A001")),
         "{file}: [[widescreen.cull.sxy]] address 0xA0010000 is already used by another sxy site"},
        {"sxy_vertex_is_fold", with(sxy("8001", "tri", "[6, 3, 4]")),
         "{file}: [[widescreen.cull.sxy]] vertex register 6 is the fold register"},
        {"sxy_wrong_vertex", with(sxy("8001", "tri", "[2, 3, 7]")),
         "{file}: [[widescreen.cull.sxy]] fold_expected 0x00C43024 does not read vertex register 7"},
        // [widescreen.cull.aspect_cone]
        {"cone_perm", with(cone("forward_offsets = [0, 2, 2]\n")),
         "{file}: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y "
         "is world vertical)"},
        {"cone_two", with(cone("forward_offsets = [0, 2]\n")),
         "{file}: [widescreen.cull.aspect_cone] forward_offsets must contain exactly three values"},
        {"cone_negative", with(cone("forward_offsets = [0, -2, 4]\n")),
         "{file}: [widescreen.cull.aspect_cone] forward_offsets values must be non-negative"},
        {"cone_reserve", with(cone("queue_reserve = 8\n")),
         "{file}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
        {"cone_hysteresis", with(cone("hysteresis_pixels = 257\n")),
         "{file}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {"cone_no_cosine_slt", with(cone("", "expected = \"0044182A\"\n")),
         "{file}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for "
         "SLT)"},
        {"cone_cosine_0x400", with(cone("", "expected = \"28620400\"\n")),
         "{file}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for "
         "SLT)"},
        {"cone_sltiu", with(cone("", "expected = \"2C620300\"\n")),
         "{file}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {"cone_site_reg", with(cone("", "expected = \"28620300\"\nx_reg = 40\n")),
         "{file}: [[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
        {"cone_capacity_wide", with(cone("").replace(cone("").find("[8, 8, 8]"), 9, "[8, 4294967304, 8]")),
         "{file}: [widescreen.cull.aspect_cone] queue_capacities values must fit 32 bits"},
        // [widescreen.bg2d]
        {"bg2d_ring_48", with("[widescreen.bg2d]\nring_cols = 48\n"), "widescreen.bg2d.ring_cols must be a power of two"},
        {"bg2d_ring_0", with("[widescreen.bg2d]\nring_cols = 0\n"),
         "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"bg2d_ring_33_bits", with("[widescreen.bg2d]\nring_cols = 4294967296\n"),
         "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"bg2d_packet_first", with("[widescreen.bg2d]\nring_cols = 48\npacket_cap = 0\n"),
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        // [[draw_distance.clamp]]
        {"clamp_unaligned", with("[[draw_distance.clamp]]\naddress = \"80010002\"\nexpected = \"24620005\"\nreg = 3\nmax = 1\n"),
         "{file}: draw-distance clamp address 0x80010002 is not instruction-aligned"},
        {"clamp_alias", with("[[draw_distance.clamp]]\naddress = \"80010000\"\nexpected = \"24620005\"\nreg = 3\nmax = 1\n"
                             "[[draw_distance.clamp]]\naddress = \"A0010000\"\nexpected = \"24620005\"\nreg = 3\nmax = 1\n"),
         "{file}: duplicate draw-distance clamp address 0xA0010000"},
        {"clamp_reg", with("[[draw_distance.clamp]]\naddress = \"80010000\"\nexpected = \"24620005\"\nreg = 32\nmax = 1\n"),
         "{file}: draw-distance clamp at 0x80010000: reg must be 1..31"},
        {"clamp_max", with("[[draw_distance.clamp]]\naddress = \"80010000\"\nexpected = \"24620005\"\nreg = 3\nmax = 2147483648\n"),
         "{file}: draw-distance clamp at 0x80010000: max is not a signed 32-bit value"},
        {"clamp_lw", with("[[draw_distance.clamp]]\naddress = \"80010000\"\nexpected = \"8C620000\"\nreg = 3\nmax = 1\n"),
         "{file}: draw-distance clamp at 0x80010000: expected 0x8C620000 must be an ALU instruction that reads reg 3"},
        {"clamp_sll_rs", with("[[draw_distance.clamp]]\naddress = \"80010000\"\nexpected = \"00641100\"\nreg = 3\nmax = 1\n"),
         "{file}: draw-distance clamp at 0x80010000: expected 0x00641100 must be an ALU instruction that reads reg 3"},
        {"clamp_mult", with("[[draw_distance.clamp]]\naddress = \"80010000\"\nexpected = \"00640018\"\nreg = 3\nmax = 1\n"),
         "{file}: draw-distance clamp at 0x80010000: expected 0x00640018 must be an ALU instruction that reads reg 3"},
        // [[mod_immediate.sites]]
        {"imm_65536", with("[[mod_immediate.sites]]\naddress = \"80010002\"\nexpected = \"0\"\ngroup = 99\nvalues = [65536]\n"),
         "{file}: mod_immediate site 0x80010002: value 65536 does not fit 16 bits"},
        {"imm_empty", with("[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"24020140\"\ngroup = 1\nvalues = []\n"),
         "{file}: mod_immediate site 0x80010000: values must list at least one immediate"},
        {"imm_16", with("[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"24020140\"\ngroup = 1\n"
                        "values = [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]\n"),
         "{file}: mod_immediate site 0x80010000: at most 15 values"},
        {"imm_kseg2", with("[[mod_immediate.sites]]\naddress = \"C0000000\"\nexpected = \"24020140\"\ngroup = 1\nvalues = [1]\n"),
         "{file}: mod_immediate site 0xC0000000: address is not main RAM"},
        {"imm_past_ram", with("[[mod_immediate.sites]]\naddress = \"80800000\"\nexpected = \"24020140\"\ngroup = 1\nvalues = [1]\n"),
         "{file}: mod_immediate site 0x80800000: address is not main RAM"},
        {"imm_beq", with("[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"10220000\"\ngroup = 1\nvalues = [1]\n"),
         "{file}: mod_immediate site 0x80010000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or "
         "LB..SW)"},
        {"imm_lwc2", with("[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"C8220000\"\ngroup = 1\nvalues = [1]\n"),
         "{file}: mod_immediate site 0x80010000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or "
         "LB..SW)"},
        {"imm_group_64", with("[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"24020140\"\ngroup = 64\nvalues = [1]\n"),
         "{file}: mod_immediate site 0x80010000: group must be 0..63"},
        {"imm_group_wraps", with("[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"24020140\"\n"
                                 "group = 4294967296\nvalues = [1]\n"),
         "{file}: mod_immediate site 0x80010000: group must be 0..63"},
        {"imm_dup", with("[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"24020140\"\ngroup = 1\nvalues = [1]\n"
                         "[[mod_immediate.sites]]\naddress = \"00010000\"\nexpected = \"24020140\"\ngroup = 2\nvalues = [2]\n"),
         "{file}: duplicate mod_immediate site 0x00010000"},
    };
}

class BlockRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(BlockRefusal, GivesTheExactText)
{
    const Refusal& c = GetParam();
    // The missing-block case must not get the block load_error adds.
    const bool as_is = std::string(c.name) == "dur_missing";
    EXPECT_EQ(as_is ? load_error_as_is(c.text) : load_error(c.text), c.message);
}

INSTANTIATE_TEST_SUITE_P(GameToml, BlockRefusal, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST(NetplayBlock, StoresLowerCaseAndTheLeadOut)
{
    const auto gc = load_ok(with("[netplay]\nlocal_viewport = \"Vertical_Split\"\nlocal_viewport_aspect = \"ADAPTIVE\"\n"
                                 "local_viewport_renderer = \"projection\"\nrequired_leadout_lba = 4294967295\n"
                                 "required_disc_fp = \"ABC\"\n"
                                 "local_viewport_width_sites = [\"807FFFFC\", \"00010000\"]\n"));
    EXPECT_EQ(gc.netplay_local_viewport, "vertical_split");
    EXPECT_EQ(gc.netplay_local_viewport_aspect, "adaptive");
    EXPECT_EQ(gc.netplay_required_disc_fp, "abc");
    EXPECT_TRUE(gc.has_netplay_required_leadout);
    EXPECT_EQ(gc.netplay_required_leadout_lba, 0xFFFFFFFFu);
    EXPECT_EQ(gc.netplay_local_viewport_width_sites, (std::vector<uint32_t>{0x807FFFFC, 0x00010000}));

    const auto zero = load_ok(with("[netplay]\nrequired_leadout_lba = 0\nlocal_viewport = \"\"\n"));
    EXPECT_TRUE(zero.has_netplay_required_leadout);
    EXPECT_EQ(zero.netplay_required_leadout_lba, 0u);
    EXPECT_FALSE(load_ok(kGame).has_netplay_required_leadout);
}

TEST(DurureilerBlock, DefaultsStemAndPatches)
{
    const auto board = load_ok("[game]\nname = \"B\"\n[board]\nid = \"b\"\nmanifest = \"m.toml\"\n");
    EXPECT_EQ(board.out_dir, board.project_root / "generated");
    EXPECT_TRUE(board.strict);
    EXPECT_EQ(board.discovery, "whole-image");
    EXPECT_TRUE(board.seeds_path.empty());
    EXPECT_EQ(board.out_stem, "");

    for (const auto& [exe, stem] : std::vector<std::pair<std::string, std::string>>{
             {"SLUS_091.73", "SLUS_091.73"}, {"game/BOOT.BIN", "BOOT"}, {"main.Exe", "main"}}) {
        const auto gc = load_ok("[game]\nname = \"T\"\nexe = \"" + exe + "\"\nload_address = \"80010000\"\n"
                                "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n");
        EXPECT_EQ(gc.out_stem, stem) << exe;
    }
    const auto gc = load_ok(dur("discovery = \"reachable\"\nstrict = false\n"
                                "[[durureiler.patch]]\nid = \"Fix\"\naddress = \"80010000\"\nexpected = \"1\"\n"
                                "replacement = \"1\"\nnote = \"same word\"\n"
                                "[[durureiler.patch]]\nid = \"fix\"\naddress = \"80010004\"\nexpected = \"2\"\n"
                                "replacement = \"3\"\n"));
    EXPECT_EQ(gc.seeds_path, gc.project_root / "seeds.txt");
    EXPECT_FALSE(gc.strict);
    ASSERT_EQ(gc.durureiler_patches.size(), 2u);
    EXPECT_EQ(gc.durureiler_patches[0].note, "same word");
    EXPECT_EQ(gc.durureiler_patches[1].replacement, 3u);
}

TEST(SiteLists, KeepFileOrderAndTheBatchDefault)
{
    const auto gc = load_ok(dur("mod_instruction_sites = [\"80010000\", \"A0010000\", \"00010000\", \"807FFFFC\"]\n"
                                "hot_funcs = [\"80030000\", \"80020000\", \"80030000\"]\nload_charge_batch = true\n"
                                "[video]\noffer_vulkan = true\n[load_accel]\n"));
    EXPECT_EQ(gc.mod_instruction_sites, (std::vector<uint32_t>{0x80010000, 0xA0010000, 0x00010000, 0x807FFFFC}));
    EXPECT_EQ(gc.load_charge_batch_funcs, gc.hot_funcs);
    EXPECT_EQ(gc.hot_funcs.size(), 3u);
    EXPECT_TRUE(gc.vulkan_offered);
    EXPECT_TRUE(load_ok(dur("hot_funcs = [\"80030000\"]\n")).load_charge_batch_funcs.empty());

    const auto vq = load_ok(with("[load_accel.vsync_query]\nevent_horizon_sites = [\"80010000\"]\n"));
    EXPECT_TRUE(vq.vsync_event_horizon_sites.empty());  // without the five addresses the lists are not read
    const auto all = load_ok(with("[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\n"
                                  "gpustat_ptr_addr = \"3\"\ntimer1_ptr_addr = \"4\"\ntimer1_cache_addr = \"5\"\n"
                                  "event_horizon_sites = [\"80010000\"]\nevent_horizon_any = true\n"));
    EXPECT_EQ(all.vsync_timer1_cache_addr, 5u);
    EXPECT_EQ(all.vsync_event_horizon_sites, (std::vector<uint32_t>{0x80010000}));
    EXPECT_TRUE(all.vsync_event_horizon_any);
}

// Two keys naming one address: the smaller key text wins, whichever order
// the file (or the TOML reader) gives them.
TEST(SiteLists, GeometryFrameSpellingsResolveByKeyText)
{
    for (const char* order : {"\"0x80010000\" = \"first\", \"80010000\" = \"second\"",
                              "\"80010000\" = \"second\", \"0x80010000\" = \"first\""}) {
        const auto gc = load_ok(dur(std::string("geometry_control_frames = { ") + order +
                                    ", \"80020000\" = \"_guard9\" }\ngeometry_scratch_frames = [\"80020000\", "
                                    "\"0x80020000\"]\n"));
        EXPECT_EQ(gc.geometry_control_frames, (std::map<uint32_t, std::string>{{0x80010000, "first"},
                                                                                 {0x80020000, "_guard9"}}));
        EXPECT_EQ(gc.geometry_scratch_frames, (std::set<uint32_t>{0x80020000}));
    }
}

TEST(WidescreenBlock, DefaultsWithoutTheTable)
{
    const auto gc = load_ok(kGame);
    EXPECT_TRUE(gc.ws_native_wide);
    EXPECT_TRUE(gc.ws_offered);
    EXPECT_EQ(gc.ws_cull_w_imms, (std::vector<uint32_t>{320, 321}));
    EXPECT_EQ(gc.ws_cull_h_imms, (std::vector<uint32_t>{224, 241}));
    EXPECT_EQ(gc.ws_bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(gc.ws_bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(gc.ws_bg2d_map_size_addr, 0x800CD338u);
    EXPECT_EQ(gc.ws_bg2d_layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(gc.ws_bg2d_ring_cols, 64u);
    EXPECT_EQ(gc.ws_bg2d_packet_cap, 1000u);
    EXPECT_EQ(gc.ws_aspect_cone.forward_offsets, (std::array<uint32_t, 3>{0, 2, 4}));
    EXPECT_EQ(TarnwheelV4::ws_cull_clip_edge_width(gc), 320u);
    const auto empty = load_ok(with("[widescreen.bg2d]\n"));
    EXPECT_EQ(empty.ws_bg2d_layer_count, 3u);
    EXPECT_EQ(empty.ws_bg2d_layer_struct_stride, 84u);
}

TEST(WidescreenBlock, ReadsKeysAndSites)
{
    const auto gc = load_ok(with("[widescreen]\nauto_ui_anchor = \"in_place\"\nauto_ui_size = \"proportional\"\n"
                                 "native_wide = false\noffer = false\nnw_textured_edge_scale = 400\n"
                                 "nw_phase_backdrop = true\nnw_flat_backdrop = true\nnw_textured_edges = true\n"
                                 "nw_left_hud_packet_lo = \"800AFFFF\"\nnw_left_hud_packet_hi = \"800B0000\"\n"
                                 "[[widescreen.signed_x_bound]]\naddress = \"80010002\"\nexpected = \"3C000000\"\n"
                                 "[widescreen.cull]\nscreen_w_imms = [\"200\"]\nscreen_h_imms = []\n"
                                 "masked_reject = [{ address = \"80010000\", expected = \"14400004\", reject_mask = \"1\" }]\n"
                                 "keep = [{ address = \"80010000\", expected = \"0044186A\", result = 1 }]\n"
                                 "scale = [{ address = \"80010000\", expected = \"0044182B\", operand = \"rs\", half_extent = 1024 }]\n"
                                 "angle = [{ address = \"80010000\", expected = \"240203FF\" }]\n" +
                                 sxy() + cone("forward_offsets = [4, 0, 2]\n", "expected = \"28620300\"\n") +
                                 "[widescreen.backdrop]\nx_sites = [\"1\", \"1\"]\n"));
    EXPECT_TRUE(gc.ws_auto_ui_in_place);
    EXPECT_TRUE(gc.ws_auto_ui_proportional);
    EXPECT_FALSE(gc.ws_native_wide);
    EXPECT_FALSE(gc.ws_offered);
    EXPECT_EQ(gc.ws_nw_textured_edge_scale, 400);
    EXPECT_TRUE(gc.ws_nw_phase_backdrop);
    EXPECT_TRUE(gc.ws_nw_flat_backdrop);
    EXPECT_TRUE(gc.ws_nw_textured_edges);
    ASSERT_EQ(gc.ws_signed_x_bound_sites.size(), 1u);
    EXPECT_EQ(TarnwheelV4::ws_cull_clip_edge_width(gc), 0x200u);
    EXPECT_TRUE(gc.ws_cull_h_imms.empty());
    EXPECT_EQ(gc.ws_cull_scale_sites.at(0).operand, 0u);
    ASSERT_EQ(gc.ws_cull_sxy_sites.size(), 1u);
    EXPECT_EQ(gc.ws_cull_sxy_sites[0].vertex_regs, (std::vector<uint32_t>{2, 3, 4}));
    const auto& c = gc.ws_aspect_cone;
    EXPECT_EQ(c.forward_offsets, (std::array<uint32_t, 3>{4, 0, 2}));
    ASSERT_EQ(c.sites.size(), 1u);
    EXPECT_EQ(c.sites[0].cosine_threshold, 768u);
    EXPECT_EQ(c.sites[0].x_reg, 8u);  // the table's register
    EXPECT_TRUE(c.sites[0].queue_guard);
    EXPECT_EQ(gc.ws_backdrop_x_sites.size(), 2u);
}

TEST(ModSites, ClampsAndImmediates)
{
    const auto gc = load_ok(with("[[draw_distance.clamp]]\naddress = \"80010000\"\nexpected = \"00031100\"\n"
                                 "reg = 3\nmax = -2147483648\n"
                                 "[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"24020140\"\n"
                                 "group = 63\nvalues = [-32768, 65535, -1]\n"
                                 "[[mod_immediate.sites]]\naddress = \"80010000\"\nexpected = \"24020141\"\n"
                                 "group = 0\nvalues = [1]\n"));
    ASSERT_EQ(gc.draw_distance_clamp_sites.size(), 1u);
    EXPECT_EQ(gc.draw_distance_clamp_sites[0].max, INT32_MIN);
    ASSERT_EQ(gc.mod_immediate_sites.size(), 2u);
    EXPECT_EQ(gc.mod_immediate_sites[0].values, (std::vector<uint16_t>{0x8000, 0xFFFF, 0xFFFF}));
    EXPECT_TRUE(load_ok(with("[draw_distance]\n[mod_immediate]\n")).mod_immediate_sites.empty());
    EXPECT_TRUE(TarnwheelV4::draw_distance_clamp_reads(0x24620005, 3));  // addiu v0, v1, 5
    EXPECT_FALSE(TarnwheelV4::draw_distance_clamp_reads(0x24620005, 0));
}

// The count limits: the last accepted count passes, one more fails.
TEST(SiteLists, CountLimits)
{
    std::string sixteen = "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
                          "local_viewport_width_sites = [";
    for (int i = 0; i < 16; ++i) sixteen += fmt::format("{}\"{:08X}\"", i ? ", " : "", 0x80010000 + 4 * i);
    EXPECT_EQ(load_ok(with(sixteen + "]\n")).netplay_local_viewport_width_sites.size(), 16u);

    std::string masked = "[widescreen.cull]\nmasked_reject = [";
    for (int i = 0; i < 257; ++i)
        masked += fmt::format("{}{{ address = \"{:08X}\", expected = \"14400004\", reject_mask = \"1\" }}",
                              i ? ", " : "", 0x80010000 + 4 * i);
    EXPECT_EQ(load_error(with(masked + "]\n")), "masked_reject supports at most 256 sites");

    std::string folds;
    for (int i = 0; i < 65; ++i) folds += sxy(fmt::format("{:04X}", 0x8001 + i));
    EXPECT_EQ(load_error(with(folds)), "{file}: [[widescreen.cull.sxy]] supports at most 64 sites");
    folds.clear();
    for (int i = 0; i < 64; ++i) folds += sxy(fmt::format("{:04X}", 0x8001 + i));
    EXPECT_EQ(load_ok(with(folds)).ws_cull_sxy_sites.size(), 64u);
}

}  // namespace

namespace {

// The instruction words of the fixtures above, assembled by the cross
// toolchain: a wrong hand encoding would make a refusal test pass for the
// wrong reason.
TEST(FixtureWords, MatchTheCrossAssembler)
{
    struct Word {
        const char* source;
        uint32_t word;
    };
    const std::vector<Word> words = {
        {"and $6,$2,$5", 0x00453024},      {"and $6,$3,$6", 0x00663024},    {"and $6,$6,$4", 0x00C43024},
        {"bne $6,$0,.+16", 0x14C00003},    {"bne $6,$7,.+16", 0x14C70003},  {"bne $2,$0,.+20", 0x14400004},
        {"bne $2,$3,.+20", 0x14430004},    {"bgez $2,.+20", 0x04410004},    {"sltu $3,$2,$4", 0x0044182B},
        {"slt $3,$2,$4", 0x0044182A},      {"slti $2,$3,0x300", 0x28620300}, {"slti $2,$3,0x400", 0x28620400},
        {"sltiu $2,$3,0x300", 0x2C620300}, {"addiu $2,$0,320", 0x24020140},  {"addiu $2,$0,1023", 0x240203FF},
        {"addiu $2,$0,1024", 0x24020400},  {"addiu $2,$0,-1", 0x2402FFFF},   {"addi $2,$5,100", 0x20A20064},
        {"ori $2,$1,320", 0x34220140},     {"addiu $0,$0,320", 0x24000140},  {"addiu $2,$3,5", 0x24620005},
        {"lw $2,0($3)", 0x8C620000},       {"sll $2,$3,4", 0x00031100},      {"mult $3,$4", 0x00640018},
        {"beq $1,$2,.+4", 0x10220000},     {"lwc2 $2,0($1)", 0xC8220000},    {"lui $2,0", 0x3C020000},
    };
    psx_test::TempDir dir;
    std::string src = ".set noreorder\n.set noat\n.text\n";
    for (const Word& w : words) src += std::string(w.source) + "\n";
    psx_test::write_text(dir.path() / "w.s", src);
    const std::string obj = (dir.path() / "w.o").string(), bin = (dir.path() / "w.bin").string();
    auto r = psx_test::run({PSX_MIPS_GCC, "-march=r3000", "-msoft-float", "-mfp32", "-mno-abicalls", "-c", "-o", obj, (dir.path() / "w.s").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    r = psx_test::run({PSX_MIPS_OBJCOPY, "-O", "binary", "--only-section=.text", obj, bin});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> bytes = psx_test::read_file(bin);
    ASSERT_GE(bytes.size(), words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) {
        uint32_t w = 0;
        for (int b = 3; b >= 0; --b) w = (w << 8) | bytes[i * 4 + size_t(b)];
        EXPECT_EQ(w, words[i].word) << words[i].source;
    }
}

}  // namespace
