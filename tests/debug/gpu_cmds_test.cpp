// The GPU and geometry debug commands through a real owner mailbox: the
// pgxp switches (geometry alone re-applies texture correction, tolerance
// quoted or not), VRAM blocks clamped and read as 0000 outside VRAM,
// memory words (an I/O register only on request), the override list, and
// gpu_state's depth. Replies are parsed by Python's json.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "debug_request.h"
#include "debug/debug_server_commands.h"
#include "debug/debug_server_hooks.h"
#include "dynamic/func_override.h"
#include "dynamic/ls_shadow.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "gpu/gpu.h"
#include "machine/psx_mmio.h"
#include "machine/psx_shadow_view.h"
#include "psx_memory.h"

namespace {

using debug_test::expect_json;
using debug_test::has;
using debug_test::run;

TEST(GpuCommands, PgxpSwitches)
{
    gte_geometry_correction_set(1);
    gpu_texture_correction_set(1);
    pgxp_set_tolerance(1.0f);
    pgxp_set_culling(1);
    std::string r = run("{\"cmd\":\"pgxp\",\"id\":4,\"geometry\":0}");
    expect_json(r);
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    EXPECT_EQ(gpu_texture_correction_enabled(), 1) << "re-applied as it stood";
    EXPECT_EQ(pgxp_culling(), 1) << "not given, unchanged";
    EXPECT_TRUE(has(r, "\"tolerance\":1.000,")) << r;
    run("{\"cmd\":\"pgxp\",\"tolerance\":\"abc\"}");
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 1.0f);
    r = run("{\"cmd\":\"pgxp\",\"tolerance\":\"1.5\",\"culling\":0}");
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 1.5f);
    EXPECT_EQ(pgxp_culling(), 0);
    EXPECT_TRUE(has(r, "\"tolerance\":1.500,\"position_fallback\":")) << r;
    run("{\"cmd\":\"pgxp\",\"tolerance\": -2}");
    EXPECT_FLOAT_EQ(pgxp_tolerance(), -2.0f) << "passed on as given";
    const std::string g = run("{\"cmd\":\"geom_correction\"}");
    expect_json(g);
    EXPECT_TRUE(has(g, "\"geometry_correction\":0,\"texture_correction\":1,")) << g;
    EXPECT_TRUE(has(g, "\"nclip_corrected\":")) << g;
}

// A tolerance past float's range is passed on as infinite, or one given as
// -nan as not a number: the reply says null there, as JSON has neither; a
// finite one of 39 digits stays a number.
TEST(GpuCommands, NonFiniteToleranceRepliedAsNull)
{
    struct Case {
        const char* given;
        const char* check;
    } cases[] = {
        {"1e999", "assert r['tolerance'] is None, r['tolerance']"},
        {"-1e999", "assert r['tolerance'] is None, r['tolerance']"},
        {"-nan", "assert r['tolerance'] is None, r['tolerance']"},
        {"3e38", "assert abs(r['tolerance'] - 3e38) < 1e32, r['tolerance']"},
    };
    for (const Case& k : cases) {
        const std::string r = run(std::string("{\"cmd\":\"pgxp\",\"id\":5,\"tolerance\":") + k.given + "}");
        debug_test::expect_py(r, std::string("assert r['ok'] is True and list(r)[2] == 'enabled', list(r)\n") +
                                     k.check + "\n");
    }
    pgxp_set_tolerance(1.0f);
}

TEST(GpuCommands, VramBlocksAndMemoryWords)
{
    gpu_init();
    // Pixels 1016..1023 of row 7 and pixel (0, 0) by CPU-to-VRAM copies.
    const auto upload = [](uint32_t x, uint32_t y, uint32_t w, const uint16_t* px) {
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(y << 16 | x);
        gpu_write_gp0(1u << 16 | w);
        for (uint32_t i = 0; i < w; i += 2)
            gpu_write_gp0((uint32_t)px[i] | (i + 1 < w ? (uint32_t)px[i + 1] << 16 : 0u));
    };
    uint16_t row[8];
    for (int i = 0; i < 8; ++i)
        row[i] = (uint16_t)(0xA000 + 1016 + i);
    upload(1016, 7, 8, row);
    const uint16_t white[2] = {0x7FFF, 0};
    upload(0, 0, 2, white);
    std::string r = run("{\"cmd\":\"vram_peek\",\"x\":1020,\"y\":7,\"w\":8}");
    expect_json(r);
    EXPECT_TRUE(has(r, "\"x\":1020,\"y\":7,\"w\":8,\"h\":1,\"hex\":\"a3fca3fda3fea3ff0000000000000000\"}")) << r;
    // A corner at the int limit reads as outside, without wrapping round.
    r = run("{\"cmd\":\"vram_peek\",\"x\":2147483647,\"y\":2147483647,\"w\":2,\"h\":2}");
    EXPECT_TRUE(has(r, "\"x\":2147483647,\"y\":2147483647,\"w\":2,\"h\":2,\"hex\":\"0000000000000000\"}")) << r;
    r = run("{\"cmd\":\"vram_peek\",\"w\":0,\"h\":500}");
    const size_t at = r.find("\"w\":1,\"h\":128,\"hex\":\"7fff");
    ASSERT_NE(at, std::string::npos) << r.substr(0, 200);
    const size_t from = r.find("\"hex\":\"") + 7;
    EXPECT_EQ(r.find('"', from) - from, 128u * 4) << "one column of 128 pixels";

    psx_write_word_raw(0x80010000u, 0x11223344u);
    psx_write_word_raw(0x80010004u, 0x55667788u);
    r = run("{\"cmd\":\"mem_words\",\"addr\":\"80010000\",\"count\":0}");
    expect_json(r);
    EXPECT_TRUE(has(r, "\"addr\":\"0x80010000\",\"words\":[\"0x11223344\"]}")) << r;
    r = run("{\"cmd\":\"mem_words\",\"addr\":\"0x80010000\",\"count\":2}");
    EXPECT_TRUE(has(r, "\"words\":[\"0x11223344\",\"0x55667788\"]}")) << r;
    // I_MASK reads 0 without the flag, its value with it.
    psx_write_word(0x1F801074u, 0x5u);
    EXPECT_TRUE(has(run("{\"cmd\":\"mem_words\",\"addr\":\"1F801074\",\"count\":1}"), "[\"0x00000000\"]"));
    EXPECT_TRUE(has(run("{\"cmd\":\"mem_words\",\"addr\":\"1F801074\",\"count\":1,\"mmio\":1}"), "[\"0x00000005\"]"));
    // The bus's device window runs to 0x1F803FFF: its top reaches the bus
    // only when asked too.
    const uint64_t accesses = g_mmio_access_count;
    EXPECT_TRUE(has(run("{\"cmd\":\"mem_words\",\"addr\":\"1F803FF8\",\"count\":2}"), "[\"0x00000000\",\"0x00000000\"]"));
    EXPECT_EQ(g_mmio_access_count, accesses);
    EXPECT_EQ(run("{\"cmd\":\"mem_words\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"missing addr\"}\n");
}

// The interpreter polls the server in the middle of a shadow recording:
// the server's reads of guest memory (a word dump, the game options' bytes)
// are not the guest's and leave the trace as it was, while a guest read
// there is recorded.
TEST(GpuCommands, MemoryReadsStayOutOfAShadowRecording)
{
    static const PsxShadowView shadow = {nullptr, nullptr, nullptr, nullptr,
                                         ls_read_hook, ls_write_hook, ls_shadow_record_unreplayable};
    psx_shadow_view_set(&shadow);
    psx_write_word_raw(0x80010000u, 0x11223344u);
    debug_server_set_game_options_report(
        [](char* out, int cap) { return std::snprintf(out, (size_t)cap, "{\"b\":%u}", psx_read_byte(0x80010000u)); });
    const int depth = g_ls_suppress_record;
    const struct {
        const char *cmd, *reply;
    } cases[] = {
        {"{\"cmd\":\"mem_words\",\"addr\":\"80010000\",\"count\":2}", "\"words\":[\"0x11223344\","},
        {"{\"cmd\":\"game_options\"}", "\"go\":{\"b\":68}"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ls_shadow_record_begin(), 1);
        const std::string r = run(c.cmd);
        uint32_t ops = 99;
        int saw = 0;
        EXPECT_EQ(ls_shadow_record_end(&ops, &saw), 1);
        EXPECT_EQ(ops, 0u) << c.cmd;
        EXPECT_TRUE(has(r, c.reply)) << r;
        EXPECT_EQ(g_ls_suppress_record, depth) << c.cmd;
    }
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(psx_read_word(0x80010000u), 0x11223344u);
    uint32_t ops = 0;
    EXPECT_EQ(ls_shadow_record_end(&ops, nullptr), 1);
    EXPECT_EQ(ops, 1u) << "the guest's own read";
    debug_server_set_game_options_report(nullptr);
    psx_shadow_view_set(nullptr);
}

TEST(GpuCommands, OverridesAndState)
{
    EXPECT_TRUE(has(run("{\"cmd\":\"func_override\"}"), "\"count\":0,\"overrides\":[]}"));
    ASSERT_GE(func_override_add("tw.test \"q\"", 0x80030000u, [](CPUState*) { return 1; }, -1), 0);
    const std::string o = run("{\"cmd\":\"func_override\"}");
    expect_json(o);
    EXPECT_TRUE(has(o, "\"count\":1,")) << o;
    EXPECT_TRUE(has(o, "\"addr\":\"0x00030000\",\"calls\":0,\"guard_misses\":0,\"guarded\":0,\"credit\":\"self\"}"))
        << o;

    gpu_write_gp1(0x08000000u);  // 15-bit display
    std::string s = run("{\"cmd\":\"gpu_state\"}");
    expect_json(s);
    EXPECT_TRUE(has(s, "\"depth\":15,\"depth24\":0,")) << s.substr(0, 300);
    EXPECT_TRUE(has(s, "\"ws\":{\"configured\":")) << s.substr(0, 300);
    EXPECT_TRUE(has(s, "\"backdrop\":{\"veto\":")) << s.substr(0, 300);
    gpu_write_gp1(0x08000010u);  // 24-bit display
    s = run("{\"cmd\":\"gpu_state\"}");
    EXPECT_TRUE(has(s, "\"depth\":24,\"depth24\":1,")) << s.substr(0, 300);
}

}  // namespace
