// The video and resolution commands through a real owner mailbox: the
// video_set bounds as a table, checked before anything is applied, over a
// fake session that records what it was handed; the software renderer's
// answers (no dynamic resolution, no runtime scale steps); and the VRAM
// hash against Python's FNV-1a-64 from the fingerprints' basis over the
// same pixels. Replies are parsed by Python's json.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_request.h"
#include "debug/debug_server_commands.h"
#include "debug/debug_server_video.h"
#include "frame/host_overlay.h"
#include "frame/host_shortcuts.h"
#include "frame/present_cadence.h"
#include "gpu/gpu.h"
#include "texture/gpu_hd_textures.h"

namespace {

using debug_test::expect_json;
using debug_test::expect_py;
using debug_test::has;
using debug_test::run;

// What fake_current hands out as the session's settings. The test never changes it, so a video_set
// that leaves a key out must come back with these values: internal resolution 4 and vsync 1 are
// read back at the end of the bounds test.
PsxHostVideoSettings s_current{0, 0, 0, 4, 0, 0, 0, 1000, 1};
// Runs on for the whole process and is not reset, so the checks compare it with a count taken just
// before each command.
int s_applies;
PsxHostVideoSettings s_applied;

void fake_current(PsxHostVideoSettings* v) { *v = s_current; }
unsigned fake_apply(const PsxHostVideoSettings* v)
{
    // Counting the call is what lets a refusal be told apart from an apply. The returned 2 is an
    // arbitrary mark that must turn up in the reply as "restart":2.
    ++s_applies;
    s_applied = *v;
    return 2;
}
// Answers from s_applied, which fake_apply has just filled, so the order apply first, then report,
// matters to what the reply can show.
void fake_resolution_applied(int* ir, int* ss, int* live, int* pending)
{
    *ir = s_applied.internal_resolution;
    *ss = s_applied.supersample_milli;
    *live = 1;
    *pending = 1;
}

TEST(VideoCommands, VideoSetBoundsBeforeAnythingIsApplied)
{
    // Filled by position: the three fakes go in slots three to five and the rest stay null. The
    // table is a local, so it is taken out again at the end of the test.
    const DebugVideoControls c = {nullptr, nullptr, fake_current, fake_apply, fake_resolution_applied, nullptr, nullptr};
    debug_server_set_video_controls(&c);
    // The args are pasted in right after the id, which is why they begin with a comma and why an
    // empty string stands for a command with no keys. The numbers sit on both sides of each edge:
    // 8640 passes and 8641 does not, 1000 passes and 999 does not. The value -1000000 gets the
    // same answer as a missing key, so it works as the marker for absent rather than as a bad
    // resolution.
    struct Case {
        const char* args;
        const char* error;  // null: applied
    } cases[] = {
        {"", "video_set needs internal_resolution and/or supersample"},
        {",\"internal_resolution\":-1000000", "video_set needs internal_resolution and/or supersample"},
        {",\"internal_resolution\":0", "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
        {",\"internal_resolution\":-3", "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
        {",\"internal_resolution\":8641", "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
        {",\"supersample\":999", "invalid supersample (1000..4000 thousandths)"},
        {",\"supersample\":4001", "invalid supersample (1000..4000 thousandths)"},
        {",\"internal_resolution\":8640", nullptr},
        {",\"internal_resolution\":-2", nullptr},
        {",\"internal_resolution\":1,\"supersample\":1000", nullptr},
        {",\"supersample\":4000", nullptr},
    };
    for (const Case& k : cases) {
        const int before = s_applies;
        // With the first applied row this sends
        // {"cmd":"video_set","id":6,"internal_resolution":8640}.
        const std::string r = run(std::string("{\"cmd\":\"video_set\",\"id\":6") + k.args + "}");
        if (k.error) {
            EXPECT_EQ(r, std::string("{\"id\":6,\"ok\":false,\"error\":\"") + k.error + "\"}\n") << k.args;
            EXPECT_EQ(s_applies, before) << "refused before it touches the settings: " << k.args;
        } else {
            // Exactly one apply per accepted command, also when both keys are given together.
            EXPECT_EQ(s_applies, before + 1) << k.args;
            EXPECT_TRUE(has(r, "{\"id\":6,\"ok\":true,\"restart\":2,")) << r;
            EXPECT_EQ(r.substr(r.size() - 2), "\n\n") << "the reply ends with a line feed of its own";
        }
    }
    // The key not given keeps the current value; everything else is left alone.
    run("{\"cmd\":\"video_set\",\"supersample\":2500}");
    // The 4 comes from s_current, not from the rows before: fake_current keeps answering with the
    // same settings, so an earlier internal_resolution of 1 or 8640 does not carry over.
    EXPECT_EQ(s_applied.internal_resolution, 4);
    EXPECT_EQ(s_applied.supersample_milli, 2500);
    EXPECT_EQ(s_applied.vsync, 1);
    // The controls outlive this test, so they go back to none before the local table goes out of
    // scope.
    debug_server_set_video_controls(nullptr);
}

TEST(VideoCommands, SoftwareRendererAnswers)
{
    gpu_init();
    const std::string info = run("{\"cmd\":\"video_info\"}");
    expect_json(info);
    EXPECT_TRUE(has(info, "\"backend\":\"software\",")) << info;
    EXPECT_TRUE(has(info, "\"gl\":0,")) << info;
    // The next four replies pin the order of the checks. A complete command reaches the refusal
    // about the renderer, while one with its argument missing is told about the argument first,
    // even though the feature is off either way.
    EXPECT_EQ(run("{\"cmd\":\"dynres_force\",\"id\":2,\"scale\":3}"),
              "{\"id\":2,\"ok\":false,\"error\":\"dynamic resolution is not on\"}\n");
    EXPECT_EQ(run("{\"cmd\":\"dynres_force\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"need scale (0 releases)\"}\n");
    EXPECT_EQ(run("{\"cmd\":\"dynres_check\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"need seq\"}\n");
    EXPECT_EQ(run("{\"cmd\":\"dynres_check\",\"id\":2,\"seq\":\"2,4\"}"),
              "{\"id\":2,\"ok\":false,\"error\":\"runtime scale steps are not available\"}\n");
    // The plain report works while dynamic resolution is off; just its being valid JSON is checked
    // here.
    expect_json(run("{\"cmd\":\"dynres\"}"));
}

TEST(VideoCommands, VramHashAgainstPython)
{
    gpu_init();
    // A pattern through CPU-to-VRAM copies, row by row.
    for (uint32_t y = 0; y < 512; y += 37) {
        // Opens a CPU-to-VRAM copy. The two words after it are the destination (x 0, row y) and
        // the size, height 1 in the high half and width 1024 in the low half.
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(y << 16);
        gpu_write_gp0(1u << 16 | 1024u);
        // Two pixels go in each word, the left one in the low half, so 512 words fill the row. The
        // copy takes exactly that many: with fewer, the next row's command word would be swallowed
        // as pixels. For y 37 the first word holds 37 for x 0 and 7 + 111 = 118 for x 1.
        for (uint32_t x = 0; x < 1024; x += 2)
            gpu_write_gp0(((x * 7 + y) & 0xFFFFu) | (((x + 1) * 7 + y * 3) & 0xFFFFu) << 16);
    }
    const uint64_t h = dynres_vram_hash();
    // The whole of VRAM in row order, the rows the pattern skipped included, since the hash covers
    // those too.
    std::vector<uint16_t> px(1024 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            px[(size_t)y * 1024 + x] = gpu_vram_peek(x, y);
    const std::string dump = debug_test::temp_path("tw_vram_");
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before Python opens it. It holds 1024 * 512 * 2 = 1048576 bytes.
    std::ofstream(dump, std::ios::binary).write(reinterpret_cast<const char*>(px.data()), (std::streamsize)(px.size() * 2));
    // FNV-1a takes the xor first and the multiply second. Python's integers do not wrap, so the
    // mask cuts the product back to 64 bits at each byte. The script stands in single quotes for
    // the shell and so uses double quotes inside.
    const std::string py = "python3 -c 'import sys\n"
                           "h=0x14650FB0739D0383\n"
                           "for b in open(sys.argv[1],\"rb\").read():\n"
                           "    h=((h^b)*0x100000001B3)&0xFFFFFFFFFFFFFFFF\n"
                           "print(\"%016x\"%h)' '" + dump + "'";
    FILE* p = popen(py.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64] = "";
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    char want[32];
    // fgets keeps the line feed that print wrote, so the expected text has one as well. The cast
    // makes the argument fit %llx whatever type uint64_t is.
    std::snprintf(want, sizeof want, "%016llx\n", (unsigned long long)h);
    EXPECT_STREQ(line, want);
    std::remove(dump.c_str());
}

TEST(VideoCommands, HdTexturesWithoutAPack)
{
    const std::string q = run("{\"cmd\":\"hd_textures\",\"id\":7}");
    expect_json(q);
    EXPECT_TRUE(has(q, "{\"id\":7,\"ok\":true,\"root\":\"\",\"active\":false,")) << q;
    EXPECT_TRUE(has(q, "\"backend\":\"software\",\"replacement_backend_supported\":false,")) << q;
    // Asking for a dump needs a pack, while the plain query above is answered without one.
    EXPECT_EQ(run("{\"cmd\":\"hd_textures\",\"id\":7,\"dump\":1}"),
              "{\"id\":7,\"ok\":false,\"error\":\"no texture pack is configured; enable the mod and click Play\"}\n");
    // The range is checked ahead of the pack: there is still none configured, yet the answer is
    // about the value 2.
    EXPECT_EQ(run("{\"cmd\":\"hd_textures\",\"id\":7,\"replacements\":2}"),
              "{\"id\":7,\"ok\":false,\"error\":\"replacements and dump must be 0 or 1\"}\n");

    // A session on an empty pack folder: switching replacements off rebuilds
    // it on the same root.
    const std::string root = debug_test::temp_path("tw_hd_pack_");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    char err[512] = "";
    // Starts with replacements on and dumping off, so that the command below has something to
    // switch.
    ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err), 1) << err;
    std::string r = run("{\"cmd\":\"hd_textures\",\"replacements\":0}");
    expect_json(r);
    EXPECT_TRUE(has(r, "\"root\":\"" + root + "\",")) << r;
    EXPECT_TRUE(has(r, "\"replacements\":false,\"dump\":false,")) << r;
    // Leaves replacements out, and the reply must still say false: a key not given keeps what the
    // last command set.
    r = run("{\"cmd\":\"hd_textures\",\"dump\":1}");
    EXPECT_TRUE(has(r, "\"replacements\":false,\"dump\":true,")) << r;
    // The session ends before its folder is taken away.
    gpu_hd_textures_shutdown();
    rmdir(root.c_str());
}

TEST(VideoCommands, DisplayTimingFollowsTheCadence)
{
    struct Case {
        // The pacer's rate is 1000 / period_ms, so 20 ms gives 50 Hz. Zero and negative periods
        // must come out as 0.0 rather than as a division by zero or a negative rate.
        double period_ms, host_hz;
        int vsync, fast_forward;
        bool toggle;
        // The speed "max" is reported as -1.0; a number is reported as it stands.
        const char* speed;  // PSX_FAST_FORWARD_SPEED
        const char* want;   // Python checks over r
    } cases[] = {
        {20.0, 144.0, 1, 1, true, "2.5",
         "assert (r['pacer_hz'], r['host_hz'], r['vsync_requested']) == (50.0, 144.0, 1)\n"
         "assert (r['fast_forward'], r['fast_forward_toggle_mode'], r['fast_forward_target']) == (1, 1, 2.5)"},
        {0.0, 0.0, 0, 0, false, "max",
         "assert (r['pacer_hz'], r['host_hz'], r['vsync_requested']) == (0.0, 0.0, 0)\n"
         "assert (r['fast_forward'], r['fast_forward_toggle_mode'], r['fast_forward_target']) == (0, 0, -1.0)"},
        {-5.0, 59.951, -1, 0, false, "16",
         "assert (r['pacer_hz'], r['host_hz'], r['vsync_requested']) == (0.0, 59.951, -1)\n"
         "assert r['fast_forward_target'] == 16.0"},
    };
    for (const Case& k : cases) {
        // These are process-wide values the command reads when it runs, so they are set before the
        // request goes out.
        g_frame_period_ms = k.period_ms;
        g_host_refresh_hz = k.host_hz;
        g_video_vsync = k.vsync;
        s_presentation_fast_forward = k.fast_forward;
        g_fast_forward_toggle_mode = k.toggle;
        setenv("PSX_FAST_FORWARD_SPEED", k.speed, 1);
        const std::string r = run("{\"cmd\":\"display_timing\",\"id\":9}");
        // The shared checks run first and the row's own are added after them as more lines of the
        // same script. Python's dicts keep the order of the JSON, so list(r) pins the order of the
        // keys too.
        expect_py(r, std::string(
                         "assert list(r) == ['id', 'ok', 'pal', 'guest_hz', 'pacer_hz', 'host_hz', 'vsync_requested',\n"
                         "    'swap_requested', 'vsync_owns_clock', 'fast_forward', 'spu_hq_enabled', 'spu_hq_proven',\n"
                         "    'spu_hq_reverts', 'spu_hq_correlation', 'spu_hq_level_ratio', 'spu_hq_gain',\n"
                         "    'fast_forward_target', 'fast_forward_toggle_mode', 'swaps'], list(r)\n"
                         "assert r['id'] == 9 and r['pal'] == 0 and abs(r['guest_hz'] - 59.94) < 1e-6, r\n"
                         "assert list(r['swaps']) == ['measured', 'gap_ms'] and len(r['swaps']['gap_ms']) == 64\n") +
                         k.want);
    }
    unsetenv("PSX_FAST_FORWARD_SPEED");
}

}  // namespace
