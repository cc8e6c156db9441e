// The widescreen probe commands through a real owner mailbox: their
// refusals, the values they report after switching, the far-depth
// statistics starting again after each read, the backdrop ring and the
// census CSV read back by Python, the debug gate's rules, and replies
// Python's json accepts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "debug_request.h"
#include "debug/debug_server_commands.h"
#include "debug/debug_server_video.h"
#include "debug/debug_server_ws.h"
#include "geometry/ws_backdrop_ring.h"
#include "gl/gl_wide_debug.h"
#include "geometry/ws_bg2d_refill.h"
#include "geometry/ws_dbg_gate.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "diagnostics/diag_stamps.h"
#include "psx_memory.h"
#include "geometry/gte_projection_ext.h"
#include "geometry/ws_projective.h"

namespace {

using debug_test::expect_json;
using debug_test::expect_py;
using debug_test::temp_path;
using debug_test::has;
using debug_test::run;

// Counts the calls, refused ones included, to show which commands reach the session.
int s_aspects;
int fake_aspect(int num, int den, int)
{
    ++s_aspects;
    // Cross-multiplied to stay in integers: 16:9 gives 48 >= 36 and passes, 3:4 gives 9 >= 16 and
    // is refused.
    return num * 3 >= den * 4 && num <= 99 && den >= 1 && den <= 99;
}

TEST(WsCommands, RefusalsAndReports)
{
    // The want texts are fragments looked for anywhere in the reply. Several rows show a flag
    // brought down to 0 or 1: tag_rects 5 reads back as 1 and adaptive 3 as 1.
    struct Case {
        const char* request;
        const char* want;
    } cases[] = {
        {R"({"cmd":"ws_margin","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}"},
        {R"({"cmd":"ws_margin","value":-1})", "\"override\":-1,"},
        {R"({"cmd":"ws_hud_mode","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}"},
        {R"({"cmd":"ws_hud_mode","tag_rects":5})", "\"tag_rects\":1}"},
        {R"({"cmd":"ws_dome"})", "\"on\":1,\"num\":16,\"den\":9}"},
        {R"({"cmd":"ws_aspect","id":1,"num":0,"den":3})", "\"error\":\"need num>0 den>0 (4 3 = squash off)\""},
        {R"({"cmd":"ws_aspect","num":4,"den":3})", "\"num\":4,\"den\":3}"},
        {R"({"cmd":"ws_aspect_cone_site","id":1})", "\"error\":\"missing address\""},
        {R"({"cmd":"ws_aspect_cone_site","address":"80012345"})", "\"error\":\"aspect-cone site not configured\""},
        {R"({"cmd":"display_aspect","num":3,"den":4})", "\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\""},
        {R"({"cmd":"display_aspect","num":16,"den":9,"adaptive":3})", "\"num\":16,\"den\":9,\"adaptive\":1}"},
    };
    // Just the last slot is filled, the one display_aspect goes through.
    const DebugVideoControls c = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fake_aspect};
    debug_server_set_video_controls(&c);
    for (const Case& k : cases) {
        const std::string r = run(k.request);
        expect_json(r);
        EXPECT_NE(r.find(k.want), std::string::npos) << k.request << " -> " << r;
    }
    // Both display_aspect rows got as far as the fake, so the 3:4 refusal is the session's answer.
    // The ws_aspect rows do not come this way.
    EXPECT_EQ(s_aspects, 2);
    debug_server_set_video_controls(nullptr);
    expect_json(run(R"({"cmd":"ws_tag_stats"})"));
    const std::string groups = run(R"({"cmd":"ws_ui_groups","id":4})");
    expect_json(groups);
    // rfind with position 0 can match at the start alone, so this is a test of the reply's
    // beginning.
    EXPECT_EQ(groups.rfind("{\"id\":4,\"ok\":true,\"active\":", 0), 0u) << groups;
    EXPECT_TRUE(has(groups, "\"items\":[")) << groups;
    expect_json(run(R"({"cmd":"ws_dome_probe","on":1,"thr":100})"));
}

TEST(WsCommands, FarThresholdReportsAndStartsAgain)
{
    // A negative threshold is a real value here, not a sign for absent.
    std::string r = run(R"({"cmd":"ws_far_threshold","t":-5})");
    EXPECT_NE(r.find("\"threshold\":-5,"), std::string::npos) << r;
    // The first command was itself a read, and nothing was drawn since, so the count of this one
    // must be 0.
    r = run(R"({"cmd":"ws_far_threshold"})");
    EXPECT_NE(r.find("\"threshold\":-5,"), std::string::npos) << "no t: only reports: " << r;
    EXPECT_NE(r.find("\"sz_n\":0,"), std::string::npos) << r;
}

TEST(WsCommands, BackdropMarginModes)
{
    // The rows run in order and build on each other: id 3 gives no m and repeats the -2 of id 2,
    // and id 8 still shows the 3 of id 7. Zero is off, -2 is adaptive, the other negatives tried
    // here are whole-row, and a positive value widens by columns. The first row needs a margin
    // nothing has set yet.
    struct Case {
        const char* request;
        const char* want;
    } cases[] = {
        {R"({"cmd":"ws_backdrop_margin","id":1})", R"({"id":1,"ok":true,"margin":0,"mode":"off"})"},
        {R"({"cmd":"ws_backdrop_margin","id":2,"m":-2})", R"({"id":2,"ok":true,"margin":-2,"mode":"adaptive"})"},
        {R"({"cmd":"ws_backdrop_margin","id":3})", R"({"id":3,"ok":true,"margin":-2,"mode":"adaptive"})"},
        {R"({"cmd":"ws_backdrop_margin","id":4,"m":-7})", R"({"id":4,"ok":true,"margin":-7,"mode":"whole-row"})"},
        {R"({"cmd":"ws_backdrop_margin","id":5,"m":-1})", R"({"id":5,"ok":true,"margin":-1,"mode":"whole-row"})"},
        {R"({"cmd":"ws_backdrop_margin","id":6,"m":0})", R"({"id":6,"ok":true,"margin":0,"mode":"off"})"},
        {R"({"cmd":"ws_backdrop_margin","id":7,"m":3})", R"({"id":7,"ok":true,"margin":3,"mode":"widen-cols"})"},
        // The absent marker itself cannot be set.
        {R"({"cmd":"ws_backdrop_margin","id":8,"m":-123456789})", R"({"id":8,"ok":true,"margin":3,"mode":"widen-cols"})"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(run(k.request), std::string(k.want) + "\n") << k.request;
    // The reply could be built from the request alone; this checks that the margin itself was
    // changed.
    EXPECT_EQ(g_ws_bd_margin, 3);
}

TEST(WsCommands, BackdropStretchSwitchesAndReadsBack)
{
    // The knobs live for the process: what this test sets is put back.
    struct Keep {
        // Member initialisers take the copy at the moment keep is declared, which must be before
        // the first command that sets something.
        int on = g_ws_bd_stretch_on, pct = g_ws_bd_stretch_pct, thresh = g_ws_bd_phase_thresh,
            mode = g_ws_bd_phase_mode;
        uint32_t lo = g_ws_backdrop_lo, hi = g_ws_backdrop_hi;
        // Runs however the test is left. The gate test below expects pct 0 and thresh 24 again
        // when it runs in the same process.
        ~Keep()
        {
            g_ws_bd_stretch_on = on, g_ws_bd_stretch_pct = pct, g_ws_bd_phase_thresh = thresh;
            g_ws_bd_phase_mode = mode, g_ws_backdrop_lo = lo, g_ws_backdrop_hi = hi;
        }
    } keep;
    // Gives no keys, so this is a read of the starting values; it holds as long as nothing has
    // switched them earlier in the process.
    std::string r = run(R"({"cmd":"ws_backdrop_stretch","id":1})");
    EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"on\":1,\"pct\":0,\"thresh\":24,\"mode\":1,\"dbg\":{\"applied\":0,\"prims\":0,"
                 "\"wide_cur\":0,\"base\":0,\"wide_w\":0,\"off\":0,\"bd_lo\":\"00000000\",\"bd_hi\":\"00000000\","
                 "\"src_lo\":\"00000000\",\"src_hi\":\"00000000\"}}\n");
    // Each row lists all four values after the command, and the values carry over: the second row
    // does not mention "on" and so keeps the 0 of the first. Zero is a setting like others, as the
    // last row shows with pct going from 125 to 0.
    struct Case {
        const char* args;
        int on, pct, thresh, mode;
    } cases[] = {
        {R"("on":0)", 0, 0, 24, 1},
        {R"("pct":125,"thresh":7)", 0, 125, 7, 1},
        {R"("mode":0,"on":1)", 1, 125, 7, 0},
        {R"("on":-1,"pct":-5,"thresh":-1,"mode":-9)", 1, 125, 7, 0},  // negatives leave each as it is
        {R"("pct":0,"mode":2)", 1, 0, 7, 2},
    };
    // Set directly, since the command just reports the range. It must come back as eight
    // lower-case hex digits with the leading zeros kept.
    g_ws_backdrop_lo = 0x00100000u;
    g_ws_backdrop_hi = 0x001FFFFCu;
    for (const Case& k : cases) {
        r = run(std::string(R"({"cmd":"ws_backdrop_stretch",)") + k.args + "}");
        char want[160];
        std::snprintf(want, sizeof want, "\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{", k.on, k.pct,
                      k.thresh, k.mode);
        EXPECT_TRUE(has(r, want)) << k.args << " -> " << r;
        expect_py(r, "assert r['dbg']['bd_lo'] == '00100000' and r['dbg']['bd_hi'] == '001ffffc', r");
    }
}

TEST(WsCommands, DebugStretchGate)
{
    // The addresses may come with their segment bits: 80100000 and A01FFFFF are stored as 00100000
    // and 001fffff. This range and the CLUT stay in force for the gate table below, whose commands
    // change the mode alone.
    std::string r = run(R"({"cmd":"ws_dbg_stretch","id":1,"lo":"80100000","hi":"A01FFFFF","clut":"7F3C"})");
    EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"mode\":0,\"on\":1,\"pct\":0,\"lo\":\"00100000\",\"hi\":\"001fffff\","
                 "\"clut\":\"7f3c\",\"matched\":0,\"matched_tagged\":0,\"applied\":0}\n");
    // Setting a mode switches the stretch on in phase mode 1.
    run(R"({"cmd":"ws_backdrop_stretch","on":0,"mode":3})");
    r = run(R"({"cmd":"ws_dbg_stretch","mode":1,"pct":150})");
    EXPECT_TRUE(has(r, "\"mode\":1,\"on\":1,\"pct\":150,")) << r;
    EXPECT_TRUE(has(run(R"({"cmd":"ws_backdrop_stretch"})"), "\"on\":1,\"pct\":150,\"thresh\":24,\"mode\":1,"));

    // The gate's rules, one command each: opcode, CLUT word, page word, address, tagged.
    struct Case {
        // As the rows show: 1 goes by source address, both ends of the range included; 2 by CLUT,
        // and just for textured opcodes, so 0x20 fails with the right CLUT word; 3 by the texture
        // page; 4 and 6 want the tag on the polygon and rectangle tried, and 5 wants it missing; 7
        // takes the fill opcode 0x02; 8 takes a rectangle but not the polygon; 9 matches nothing
        // here.
        int mode;
        // The CLUT is the high half of w2 and the page the high half of w4. The two pages of mode
        // 3 differ in one bit of the colour depth field: 013C is 15-bit direct colour, 003C is
        // 4-bit.
        uint32_t op, w2, w4, source;
        int tagged, want;
    } cases[] = {
        {1, 0x20, 0, 0, 0x80100000u, 0, 1},  {1, 0x20, 0, 0, 0x801FFFFFu, 0, 1}, {1, 0x20, 0, 0, 0x80200000u, 0, 0},
        {1, 0x20, 0, 0, 0x000FFFFCu, 0, 0},  {2, 0x24, 0x7F3C0000u, 0, 0, 0, 1}, {2, 0x24, 0x7F3D0000u, 0, 0, 0, 0},
        {2, 0x20, 0x7F3C0000u, 0, 0, 0, 0},  {2, 0x64, 0x7F3C0000u, 0, 0, 0, 1}, {3, 0x24, 0, 0x013C0000u, 0, 0, 1},
        {3, 0x24, 0, 0x003C0000u, 0, 0, 0},  {4, 0x20, 0, 0, 0, 1, 1},           {4, 0x20, 0, 0, 0, 0, 0},
        {5, 0x2C, 0, 0, 0, 0, 1},            {5, 0x2C, 0, 0, 0, 1, 0},           {6, 0x65, 0, 0, 0, 1, 1},
        {6, 0x60, 0, 0, 0, 0, 0},            {7, 0x02, 0, 0, 0, 0, 1},           {8, 0x60, 0, 0, 0, 0, 1},
        {8, 0x3C, 0, 0, 0, 0, 0},            {9, 0x20, 0, 0, 0, 0, 0},
    };
    // The expected totals are added up from the table, so a new row needs no number changed. As it
    // stands they come to 10 matches, 2 of them tagged.
    int matched = 0, matched_tagged = 0;
    for (const Case& k : cases) {
        char req[96];
        std::snprintf(req, sizeof req, R"({"cmd":"ws_dbg_stretch","mode":%d})", k.mode);
        run(req);
        // Laid out as in a textured triangle: opcode in the top byte of word 0, CLUT with the
        // first texture coordinate in word 2, page with the second in word 4.
        const uint32_t words[8] = {k.op << 24, 0, k.w2, 0, k.w4, 0, 0, 0};
        EXPECT_EQ(dbg_gate_match(k.op, words, k.source, k.tagged), k.want)
            << "mode " << k.mode << " op " << std::hex << k.op;
        matched += k.want;
        // Adds 1 just when both hold; a tagged row that must not match, as in mode 5, counts for
        // neither total.
        matched_tagged += k.want && k.tagged;
    }
    // Counted per frame: the reply shows the last frame published.
    EXPECT_TRUE(has(run(R"({"cmd":"ws_dbg_stretch"})"), "\"matched\":0,\"matched_tagged\":0,"));
    // Publishes the counts of the calls above, which until now the reply did not show.
    psx_ws_dbg_gate_frame_snapshot();
    char want[64];
    std::snprintf(want, sizeof want, "\"matched\":%d,\"matched_tagged\":%d,", matched, matched_tagged);
    EXPECT_TRUE(has(run(R"({"cmd":"ws_dbg_stretch"})"), want));
    // A second frame with no gate calls in it must publish zeros, so the snapshot also starts the
    // counting again.
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_TRUE(has(run(R"({"cmd":"ws_dbg_stretch"})"), "\"matched\":0,\"matched_tagged\":0,"));
}

TEST(WsCommands, BackdropRingOldestFirstAndBounded)
{
    // An empty ring is still a full reply, with an empty list. This has to come before the first
    // note.
    EXPECT_EQ(run(R"({"cmd":"ws_backdrop_ring","id":3})"), "{\"id\":3,\"ok\":true,\"seq\":0,\"n\":0,\"ents\":[]}\n");
    // The values are picked to be told apart and to test the signs: 0xFFF0 + i must be read as a
    // signed 16-bit number, from -16 up to -7, and 0x8000 + i starts from -32768.
    for (uint32_t i = 0; i < 10; ++i)
        psx_ws_backdrop_ring_note(0x80010000u + 4 * i, 1 + (int)(i & 1), (int)i, 0xFFF0u + i, 0x8000u + i, -(int)i,
                                  7, 3, 0x00123456u, 0xABCDEF01u);
    std::string r = run(R"({"cmd":"ws_backdrop_ring","id":4})");
    expect_py(r, "e = r['ents']\n"
                 "assert r['id'] == 4 and r['seq'] == 10 and r['n'] == 10 and len(e) == 10, r\n"
                 "for i, x in enumerate(e):\n"
                 "    assert x['pc'] == '%08x' % (0x80010000 + 4 * i) and x['k'] == 1 + (i & 1) and x['wc'] == i\n"
                 "    assert x['o'] == (0xFFF0 + i) - 0x10000 and x['fin'] == (0x8000 + i) - 0x10000\n"
                 "    assert x['ext'] == -i and x['cam'] == 7 and x['cnt'] == 3\n"
                 "    assert x['base'] == '00123456' and x['dl'] == 'abcdef01'");
    // Past the ring's 512: the oldest go; past the buffer the list stops short but stays whole.
    for (uint32_t i = 10; i < 1000; ++i)
        psx_ws_backdrop_ring_note(0x80010000u + 4 * i, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    // The seq counts on to 1000 while 512 entries are held, so the oldest one left is number 488,
    // with pc 0x80010000 + 4 * 488 = 0x800107A0.
    r = run(R"({"cmd":"ws_backdrop_ring","id":5})");
    EXPECT_LE(r.size(), 65536u);
    // n is what the ring holds and len(e) what fitted in the reply. The list starts at the oldest
    // entry and has no gaps, so when it stops short it is the newest ones that are missing.
    expect_py(r, "e = r['ents']\n"
                 "assert r['seq'] == 1000 and r['n'] == 512 and 0 < len(e) <= 512, (r['n'], len(e))\n"
                 "assert [x['pc'] for x in e] == ['%08x' % (0x80010000 + 4 * (488 + i)) for i in range(len(e))]");
}

int s_native_wide;
// Turns any non-zero value into 1, so a negative value passed through by mistake would show up as
// on.
void fake_set_native_wide(int on) { s_native_wide = on ? 1 : 0; }
int fake_get_native_wide() { return s_native_wide; }

TEST(WsCommands, NativeWideAndProjectionCorrection)
{
    // With no controls installed the request to switch on has nowhere to go, and it is answered
    // with ok all the same.
    std::string r = run(R"({"cmd":"ws_nw","id":2,"on":1})");
    EXPECT_TRUE(has(r, "{\"id\":2,\"ok\":true,\"native_wide\":0,")) << "no session: reads 0: " << r;
    const DebugWsControls c = {fake_set_native_wide, fake_get_native_wide};
    debug_server_set_ws_controls(&c);
    struct Case {
        // The rows carry over from one to the next. A negative leaves its setting alone: -1 keeps
        // the correction at 1, and in the last row "on":-4 must not reach the fake, which would
        // make it 1. A correction of 7 is stored as 1.
        const char* args;
        int native_wide, correction;
    } cases[] = {
        {R"("on":1)", 1, 0},
        {R"("projection_correction":1)", 1, 1},
        {R"("on":0,"projection_correction":-1)", 0, 1},
        {R"("projection_correction":7)", 0, 1},
        {R"("projection_correction":0,"on":-4)", 0, 0},
    };
    for (const Case& k : cases) {
        r = run(std::string(R"({"cmd":"ws_nw",)") + k.args + "}");
        expect_json(r);
        char want[96];
        std::snprintf(want, sizeof want, "\"native_wide\":%d,", k.native_wide);
        EXPECT_TRUE(has(r, want)) << k.args << " -> " << r;
        std::snprintf(want, sizeof want, "\"projection_correction\":%d,\"projection_vertices\":0,", k.correction);
        EXPECT_TRUE(has(r, want)) << k.args << " -> " << r;
        // Asks the GPU side as well, so that a reply which merely echoes the request does not
        // pass.
        EXPECT_EQ(gpu_native_wide_projection_correction(), k.correction);
    }
    // Looks at the last row's reply and skips the first two keys, which stand ahead of the report
    // proper.
    expect_py(r, "assert list(r)[2:] == ['native_wide', 'mode', 'nw_extra', 'projection_correction', "
                 "'projection_vertices', 'nclip_rescues', 'oversize_triangles'], list(r)");
    // Back to no session, since the table is a local of this test.
    debug_server_set_ws_controls(nullptr);
}

// The refill switch and its validation: one layer of one meta tile whose
// tiles are all 7, two native columns of 18 rows, three cells left wrong.
TEST(WsCommands, Qvx6FreshfixSwitchesAndValidates)
{
    // The highest byte written below is at 0x501FF, well inside the 1 MB asked for here.
    if (memory_get_ram_bytes() < 0x100000u)
        GTEST_SKIP() << "no guest RAM";
    uint8_t* ram = memory_get_ram_ptr();
    uint8_t* sp = memory_get_scratchpad_ptr();
    // The layer's record, 84 bytes long, the same size that is given to the configure call below.
    std::memset(ram + 0x10000, 0, 84);
    // The tile buffer: 32 rows of 64 two-byte cells, 128 bytes a row. Starting from zero makes
    // each cell wrong against the expected 7.
    std::memset(ram + 0x20000, 0, 64 * 64);
    ram[0x10000 + 14] = 16;    // scroll y 16: rows from world y 0
    ram[0x10000 + 82] = 0x80;  // no parent
    ram[0x30000] = 1;          // map one meta tile wide
    ram[0x30010] = 1;
    ram[0x30011] = 0;
    ram[0x40000] = 0;  // meta tile 0
    // Fills 256 two-byte entries with 7, low byte first, so whichever tile of the meta tile is
    // looked up gives 7.
    for (int i = 0; i < 256; ++i) {
        ram[0x50000 + 2 * i] = 7;
        ram[0x50000 + 2 * i + 1] = 0;
    }
    // Guest addresses of the map and the meta tiles at ram + 0x40000 and ram + 0x50000. They are
    // handed over as pointers in the scratchpad, at offsets 4 and 8.
    const uint32_t map = 0x80040000u, meta = 0x80050000u;
    std::memcpy(sp + 4, &map, 4);
    std::memcpy(sp + 8, &meta, 4);
    // The same places as the offsets into ram above, seen as guest addresses: 0x80010000 is ram +
    // 0x10000, and so on. The 1 is the single layer.
    gpu_ws_bg2d_configure(0x80010000u, 0x80020000u, 0x80030000u, 0x80030010u, 64, 1, 84, 1000);
    // Kept so that it can be put back after the last command; the setting belongs to the process.
    const int saved_cols = g_bg2d_native_cols;
    g_bg2d_native_cols = 2;
    // A mark with no other meaning, to be found again as last_refill_cols.
    g_qvx6_refill_cols = 11;

    // With no keys nothing is validated, and validate_bad says so with -1, which cannot be
    // mistaken for a count of zero wrong cells.
    expect_py(run(R"({"cmd":"qvx6_freshfix","id":3})"),
              "assert r == {'id': 3, 'ok': True, 'freshfix': 1, 'last_refill_cols': 11, 'validate_total': 0, "
              "'validate_bad': -1}, r");
    expect_py(run(R"({"cmd":"qvx6_freshfix","on":0})"), "assert r['freshfix'] == 0 and r['validate_bad'] == -1, r");
    expect_py(run(R"({"cmd":"qvx6_freshfix"})"), "assert r['freshfix'] == 0, r");
    // Two columns of 18 rows make 36 cells, and the buffer is still zero, so all 36 are wrong.
    expect_py(run(R"({"cmd":"qvx6_freshfix","on":1,"validate":1})"),
              "assert r['freshfix'] == 1 and r['validate_total'] == 36 and r['validate_bad'] == 36, r");
    // Writes the right tile into 33 cells and leaves out rows 4, 9 and 17 of the second column,
    // the last row among them. Just the low byte is set, as the high one is already 0. The cell at
    // column 1, row 4 lies at 0x20000 + 2 + 512 = 0x20202.
    for (int col = 0; col < 2; ++col)
        for (int row = 0; row < 18; ++row)
            if (!(col == 1 && (row == 4 || row == 9 || row == 17)))
                ram[0x20000 + col * 2 + row * 128] = 7;
    // A 2 asks for validation just as 1 does.
    expect_py(run(R"({"cmd":"qvx6_freshfix","validate":2})"),
              "assert (r['validate_total'], r['validate_bad']) == (36, 3), r");
    // The count of 3 from the command before is not kept: without a validation the answer is -1
    // again.
    expect_py(run(R"({"cmd":"qvx6_freshfix","validate":0})"), "assert r['validate_bad'] == -1, r");

    // The column count and the layer addresses go back, here with three layers, so that later
    // tests do not read the small scene built above.
    g_bg2d_native_cols = saved_cols;
    gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
}

TEST(WsCommands, CensusRecordsAndDumpsCsv)
{
    // The files land in the diagnostics folder, in a folder of this
    // process's; the working directory is one the default must not reach.
    const std::string rel = "tw_census_" + std::to_string(getpid());
    const std::string diag = debug_test::diag_folder(), dir = diag + "/" + rel;
    const std::string cwd = temp_path("tw_census_cwd_");
    // Makes both folders in one go, with the missing parents. The census folder has to exist
    // beforehand, since a dump into a missing one is refused further down.
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' '" + cwd + "'").c_str()), 0);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(run(R"({"cmd":"ws_census","id":1})"),
              "{\"id\":1,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}\n");
    // An unknown action is not named as such; it falls through to the check for start and end. One
    // of the two alone is not enough either.
    EXPECT_TRUE(has(run(R"({"cmd":"ws_census","action":"sideways"})"), "missing start/end"));
    EXPECT_TRUE(has(run(R"({"cmd":"ws_census","start":3})"), "missing start/end"));
    // Nothing recorded yet: no rows, no file.
    EXPECT_EQ(run(R"({"cmd":"ws_census","id":2,"start":0,"end":10})"),
              "{\"id\":2,\"ok\":true,\"rows\":0,\"path\":\"psx_census.csv\",\"seq\":0}\n");

    // The backend is chosen first and the GPU started after it.
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    psx_write_half(0x1F800176u, 0xFF85);  // camera words: -123 and 77
    psx_write_half(0x1F800186u, 77);
    // Packs a vertex as GP0 wants it, 11 bits a coordinate. An x of -30 goes in as 0x7E2, and the
    // CSV must show it with its sign again.
    auto vtx = [](int x, int y) { return (uint32_t)(y & 0x7FF) << 16 | (uint32_t)(x & 0x7FF); };
    // A flat triangle is one word of command and colour and three vertices. The y values are
    // fixed, so the first vertex gives the row's y of 5.
    auto flat_tri = [&](int x0, int x1, int x2) {
        for (uint32_t w : {0x20FFFFFFu, vtx(x0, 5), vtx(x1, 6), vtx(x2, 40)})
            gpu_write_gp0(w);
    };
    // The left edge of the drawing area must come back in the base_x column; 37 is an odd enough
    // value to be recognised.
    gpu_write_gp0(0xE3000000u | 37u);  // drawing area from x 37
    gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);
    flat_tri(1, 2, 3);  // before the census: not recorded
    // The seq is still 0, so the triangle drawn before was not counted.
    EXPECT_EQ(run(R"({"cmd":"ws_census","id":3,"action":"on"})"), "{\"id\":3,\"ok\":true,\"on\":1,\"seq\":0}\n");
    // The smallest and largest x, -30 and 50, are the first two vertices, and the third lies
    // between them.
    flat_tri(-30, 50, 10);
    s_frame_count = 5;  // the rest in a later frame
    for (uint32_t w : {0x02000000u, 0u, vtx(16, 16)})  // a fill is not a drawing command
        gpu_write_gp0(w);
    // A rectangle takes colour, position and size. Its row has xmin and xmax both at 200: the
    // width of 8 is not added in.
    for (uint32_t w : {0x60FF0000u, vtx(200, 100), vtx(8, 8)})
        gpu_write_gp0(w);
    // Two were recorded, the triangle and the rectangle. The fill between them did not count.
    EXPECT_EQ(run(R"({"cmd":"ws_census","id":4,"action":"off"})"), "{\"id\":4,\"ok\":true,\"on\":0,\"seq\":2}\n");
    // Drawn after the census is off, so the dumps below must stay at two rows.
    flat_tri(4, 5, 6);

    // The command is given the name relative to the diagnostics folder, and the reply repeats it
    // as given; the second name is the full path for reading the file back.
    const std::string good = rel + "/c.csv", good_file = dir + "/c.csv";
    // An end of 4294967295 is the largest 32-bit value, so it also checks that the number is not
    // taken as signed.
    std::string r = run(R"({"cmd":"ws_census","id":5,"start":0,"end":4294967295,"out":")" + good + "\"}");
    EXPECT_EQ(r, "{\"id\":5,\"ok\":true,\"rows\":2,\"path\":\"" + good + "\",\"seq\":2}\n");
    const std::string py = cwd + "/check.py";
    // Written out and closed at the end of the statement. The script is used on the named file and
    // later on the default one. The header line is compared apart from the rows, since DictReader
    // takes it away.
    std::ofstream(py) << "import csv, sys\n"
                         "rows = list(csv.DictReader(open(sys.argv[1])))\n"
                         "assert open(sys.argv[1]).readline() == "
                         "'frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\\n'\n"
                         "assert len(rows) == 2, rows\n"
                         "a, b = rows\n"
                         "assert (a['opcode'], a['x'], a['y'], a['xmin'], a['xmax']) == ('0x20', '-30', '5', '-30', '50'), a\n"
                         "assert (b['opcode'], b['x'], b['y'], b['xmin'], b['xmax']) == ('0x60', '200', '100', '200', '200'), b\n"
                         "for x in rows:\n"
                         "    assert (x['cam_x'], x['cam_y'], x['base_x'], x['tagged']) == ('-123', '77', '37', '0'), x\n"
                         "    assert x['src_addr'].startswith('0x') and len(x['src_addr']) == 10, x\n";
    // A failed assert makes Python exit with a non-zero status, which is what system hands back.
    EXPECT_EQ(std::system(("python3 '" + py + "' '" + good_file + "'").c_str()), 0);
    // Frame ranges: none, only the first frame, only the later one.
    EXPECT_TRUE(has(run(R"({"cmd":"ws_census","start":100,"end":200,"out":")" + good + "\"}"), "\"rows\":0,"));
    // Both ends of the range count: frame 5 is found with start and end both 5, and is left out
    // with an end of 4.
    EXPECT_TRUE(has(run(R"({"cmd":"ws_census","start":0,"end":4,"out":")" + good + "\"}"), "\"rows\":1,"));
    EXPECT_TRUE(has(run(R"({"cmd":"ws_census","start":5,"end":5,"out":")" + good + "\"}"), "\"rows\":1,"));
    // The full dump is made once more, because the file read further down must hold both rows
    // again after the narrower ranges.
    EXPECT_TRUE(has(run(R"({"cmd":"ws_census","start":0,"end":4294967295,"out":")" + good + "\"}"), "\"rows\":2,"));
    // The default name, in the diagnostics folder, not the working one.
    const std::string def = diag + "/psx_census.csv";
    EXPECT_TRUE(has(run(R"({"cmd":"ws_census","start":0,"end":10})"), "\"rows\":2,\"path\":\"psx_census.csv\","));
    // Drops the header and takes the first column, the frame numbers: 0 for the triangle and 5 for
    // the rectangle.
    EXPECT_EQ(std::system(("python3 -c 'import sys; r = open(sys.argv[1]).read().split(); "
                           "assert [x.split(\",\")[0] for x in r[1:]] == [\"0\", \"5\"], r' '" + good_file + "'").c_str()), 0);
    EXPECT_EQ(std::system(("python3 '" + py + "' '" + def + "'").c_str()), 0);
    // access gives 0 when the file exists, so anything else means the working directory was left
    // alone.
    EXPECT_NE(access((cwd + "/psx_census.csv").c_str(), F_OK), 0);

    // Names refused or unwritable leave the file that is there whole.
    // Past 255 characters, though the file system would take it.
    const std::string sub = rel + "/" + std::string(120, 'd');
    ASSERT_EQ(mkdir((diag + "/" + sub).c_str(), 0700), 0);
    // The two long parts have 120 and 134 characters, each within what a single file name may have
    // on common file systems. It is the whole path that goes past 255.
    const std::string long_name = sub + "/" + std::string(130, 'a') + ".csv";
    ASSERT_GT(long_name.size(), 255u);
    const std::string outside = cwd + "/outside.csv";
    // A way up out of the folder, a folder that is not there, a name too long and an absolute path
    // elsewhere. They get the same answer, so the reply does not tell which rule was broken.
    for (const std::string& bad : {std::string("../escape.csv"), rel + "/no/such/dir.csv", long_name, outside}) {
        r = run(R"({"cmd":"ws_census","id":6,"start":0,"end":10,"out":")" + bad + "\"}");
        EXPECT_EQ(r, "{\"id\":6,\"ok\":false,\"error\":\"census dump: cannot open file\"}\n") << bad;
    }
    // The default file from before must still pass the full check, so the refused dumps neither
    // emptied nor replaced it.
    EXPECT_EQ(std::system(("python3 '" + py + "' '" + def + "'").c_str()), 0);
    // No half-written temporary file is left beside it either.
    EXPECT_NE(access((def + ".tmp").c_str(), F_OK), 0);
    EXPECT_NE(access((diag + "/" + long_name).c_str(), F_OK), 0) << "not cut short either";
    EXPECT_NE(access(outside.c_str(), F_OK), 0) << "nothing outside the diagnostics folder";
    // Lies directly in the diagnostics folder, outside the folder of this process, so it has to be
    // removed by itself.
    std::remove(def.c_str());
    std::system(("rm -rf '" + dir + "' '" + cwd + "'").c_str());
}

}  // namespace
