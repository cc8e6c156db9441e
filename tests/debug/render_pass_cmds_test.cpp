// The render-pass and stereo commands through a real owner mailbox, after
// real passes of a cross-built guest draw routine (one kept, one cut by
// the watchdog, one aborted by a device read): the counters read back as
// the transaction keeps them, in the documented key order (parsed by
// Python's json); the refusal switch turns a real pass away; and the
// stereo dump takes only folders inside the diagnostics folder, at most
// 100 pairs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bus/dma.h"
#include "bus/psx_mmio.h"
#include "debug_request.h"
#include "gl/gl_render_pass_diag.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "media/timers.h"
#include "playtest_diagnostic_paths.h"
#include "presentation/render_pass.h"
#include "presentation/render_pass_mods.h"
#include "presentation/render_stereo.h"
#include "geometry/gte_projection_ext.h"
#include "vblank_machine.h"

namespace {

namespace fs = std::filesystem;
using debug_test::expect_json;
using debug_test::expect_py;
using debug_test::has;
using debug_test::run;

// A namespace-scope initialiser, so both variables are set before main runs the first test and
// before a pass can read them. The last argument of 1 replaces values inherited from the shell.
const int g_env_set = [] {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
    return 1;
}();

// Entry points into the guest executable that SetUp boots. They lie 8 bytes apart, room for two
// MIPS instructions each, and must match the layout of that program.
constexpr uint32_t kDraw = 0x80010000u;
constexpr uint32_t kEndless = kDraw + 8;
constexpr uint32_t kReadSpu = kDraw + 16;

// Runs the guest routine whose entry address user points at, a uint32_t that must stay alive for
// the call. Returns 1 once the routine returns to kStop, and 0 if the dispatcher gives up, the pc
// becomes 0 or the step limit runs out.
int draw_fn(CPUState* cpu, void* user, uint32_t)
{
    cpu->pc = *(const uint32_t*)user;
    // Register 31 is the MIPS return address, so the routine's final jump lands on kStop, which
    // the loop takes as the end.
    cpu->gpr[31] = vblank_machine::kStop;
    // The limit ends the loop even if nothing else stops a routine that never returns.
    for (int n = 0; n < 2000000; ++n) {
        if (cpu->pc == vblank_machine::kStop)
            return 1;
        if (dirty_ram_dispatch(cpu, cpu->pc, vblank_machine::kStop) == 0 || cpu->pc == 0)
            return 0;
    }
    return 0;
}

// A stereo eye: the eye offset, then the draw routine.
int eye_fn(CPUState* cpu, void*, uint32_t eye)
{
    // draw_fn reads its entry through a pointer, so the address needs a local. The user argument
    // is ignored, which lets the stereo test pass null.
    uint32_t entry = kDraw;
    // Eye 0 is shifted by -32 and eye 1 by 32. If the offset is refused, the draw is skipped and
    // the eye returns 0.
    return psx_mod_render_view_offset(eye ? 32 : -32, 0, 0) && draw_fn(cpu, &entry, 0);
}

// The key lists are Python list literals pasted into the assertions. Python keeps the order of a
// JSON object's keys, so a key added to the reply must be added here at the same place.
const char* const kPassKeys =
    "['id','ok','plans','planned','wanted','refused','passes','aborted','discarded','watchdog','vram_leaks',"
    "'nesting_repairs','device_reads','last_device_read','last_device_read_width','verify_checks',"
    "'verify_mismatch','dropped','last_pass_ms','avg_pass_ms','avg_begin_ms','avg_guest_ms','avg_end_ms',"
    "'avg_restore_ms','guest_cycles_last','disabled','promotions','pass_presents','blended_presents','expired',"
    "'late_presents','unmatched_flips','early_presents','cost_us','cost_rewarms','frame_images','journaled',"
    "'image_textures','image_bytes','status','backups_reused','pass_attempts','argument_refused',"
    "'status_refused','begin_refused','checkpoint_refused','spans','span_failures','local_views',"
    "'local_attempts','local_status','admission','last_failure','last_abort_detail','span_fail']";

// Keys of the last_failure object, which is null until a pass has failed. Its gl member is an
// object in turn, described by the next list.
const char* const kFailureKeys =
    "['reason','attempt','plan','guest_cycle','status','alpha_q16','struct_size','rect','gl']";
const char* const kGlKeys =
    "['reason','resource','status','active','open_gen','generation','valid','promoted','hr_scale','out_scale',"
    "'source_path','wide','requested_w','requested_h','capture_w','capture_h','generation_rect','fbo_status',"
    "'gl_error_before','gl_error']";
// The values under these keys must all be zero before the first pass, so the first query can check
// them with a single loop.
const char* const kAdmissionKeys =
    "['plans','frame','zero_credit_refusals','idle_ms','present_ms','prior_pass_ms','present_reserve_ms',"
    "'spare_ms','frame_ms','cost_ms','budget_ms','wanted','planned']";

// The published and captures entries are nested: published is an object with its own key list in
// the test, captures a list with one entry per dumped pair.
const char* const kStereoKeys =
    "['id','ok','attempts','pairs','refused','failed','shed','status','last_pair_id','last_guest_cycle',"
    "'eye_cycles','eye_hashes','eye_view','last_eye','last_failure','last_failed_attempt','last_failed_eye',"
    "'last_failed_reason','retained_pair_id','shedding','shed_streak','shed_streak_ms','shed_streak_max',"
    "'stale_frames','budget_resets','budget_ms','budget_source','checkpoint_saves','checkpoint_reuses',"
    "'checkpoint_ram_bytes','last_pair_age_ms','last_pair_ms','avg_pair_ms','published','captures']";

std::string u64(uint64_t v) { return std::to_string((unsigned long long)v); }

// Boots the guest afresh for each test and clears the pass and stereo sessions, so a test can
// expect exact counts. The googletest framework builds a new fixture object each time, so cpu is
// not shared between tests either.
class RenderPassCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        timers_init();
        dma_init();
        std::string why;
        // A failed boot ends the test here, before its body runs, and prints the reason left in
        // why.
        ASSERT_TRUE(vblank_machine::boot(cpu, PSX_PASS_GUEST_EXE, 1, 564480u, &why)) << why;
        // Only the third hook is filled, with the render pass's own check on device reads.
        const MmioHooks hooks = {nullptr, nullptr, render_pass_mmio_read_allowed, nullptr};
        mmio_set_hooks(&hooks);
        render_pass_set_renderer(nullptr);
        // Both sessions are reset because the tests expect the first real pass or pair to be
        // counted as number 1.
        render_pass_reset_session();
        render_stereo_reset_session();
        // The refusal switch is global. It is cleared here and again in TearDown, so a test that
        // stops early cannot leave it on for the next.
        gl_renderer_pass_force_refuse(0);
        // A recognisable start value that is not a multiple of 4, so it cannot be the address of a
        // guest instruction.
        cpu.pc = 0x80012345u;
    }
    void TearDown() override
    {
        gl_renderer_pass_force_refuse(0);
        mmio_set_hooks(nullptr);
        vblank_machine::teardown();
    }
    // Runs one transaction over a 320 by 240 rectangle at the origin and returns 1 if the pass is
    // kept, 0 otherwise. The same rectangle is expected back in last_failure. The address of the
    // parameter entry stays valid because the draw runs inside the call.
    int pass(uint32_t entry)
    {
        const TarnModRenderPass p = {16, 0, 0, 0, 320, 240};
        return render_transaction(&cpu, &p, draw_fn, &entry, 0);
    }
    CPUState cpu;
};

// Queries the statistics before and after three real passes, taking the expected numbers from the
// transaction's own counters so that nothing depends on exact cycle counts.
TEST_F(RenderPassCommands, StatsReportRealPasses)
{
    // Before any pass: no failure yet.
    std::string r = run(R"({"cmd":"render_pass_stats","id":1})");
    expect_py(r, std::string("assert list(r) == ") + kPassKeys + ", list(r)\n"
                 "assert r['last_failure'] is None and r['passes'] == 0 and r['status'] == 0, r\n"
                 "assert list(r['admission']) == " + kAdmissionKeys + "\n"
                 "assert all(v == 0 for v in r['admission'].values())\n"
                 "assert list(r['span_fail']) == ['reason','pc','start','stop','ra','after','insns']\n"
                 "assert list(r['dropped']) == ['spu','cd','timer','dma','gpu','other']");

    // Whatever the passes print to stderr is captured and dropped, which keeps it out of the
    // test's output.
    testing::internal::CaptureStderr();
    // The order matters: the kept pass comes first and the device read last, so last_failure and
    // last_device_read describe the third pass.
    EXPECT_EQ(pass(kDraw), 1);
    EXPECT_EQ(pass(kEndless), 0);
    EXPECT_EQ(pass(kReadSpu), 0);
    testing::internal::GetCapturedStderr();
    RenderPassStats s{};
    render_pass_get_stats(&s);
    // These checks come before the comparison because two sets of zeros would also agree.
    ASSERT_EQ(s.passes, 1u);
    ASSERT_EQ(s.watchdog, 1u);
    ASSERT_EQ(s.device_reads, 1u);
    // The dropped array follows the order spu, cd, timer, dma, gpu, other, so index 2 is the timer
    // count.
    ASSERT_GT(s.dropped[2], 0u);

    r = run(R"({"cmd":"render_pass_stats","id":2})");
    expect_json(r);
    char read_at[16];
    std::snprintf(read_at, sizeof read_at, "0x%08X", s.last_device_read);
    // Builds a Python script with the C++ values written in as literals. Counters must match
    // exactly, while last_pass_ms may differ by less than 0.001 because both sides print a rounded
    // decimal. The presentation and image counters must stay at 0, as SetUp installs no renderer.
    const std::string want =
        "assert r['id'] == 2 and r['ok'] is True\n"
        "want = dict(passes=" + u64(s.passes) + ", aborted=" + u64(s.aborted) + ", watchdog=" + u64(s.watchdog) +
        ", device_reads=" + u64(s.device_reads) + ", verify_checks=" + u64(s.verify_checks) +
        ", verify_mismatch=" + u64(s.verify_mismatch) + ", pass_attempts=" + u64(s.pass_attempts) +
        ", guest_cycles_last=" + u64(s.guest_cycles_last) + ", last_device_read_width=" +
        std::to_string(s.last_device_read_width) + ", disabled=" + std::to_string(s.disabled) +
        ", vram_leaks=" + u64(s.vram_leaks) + ", status=0, local_status=" +
        std::to_string(psx_mod_render_local_view_status()) + ")\n"
        "for k, v in want.items():\n    assert r[k] == v, (k, r[k], v)\n"
        "assert r['last_device_read'] == '" + read_at + "'\n"
        "assert [r['dropped'][k] for k in ('spu','cd','timer','dma','gpu','other')] == [" +
        u64(s.dropped[0]) + "," + u64(s.dropped[1]) + "," + u64(s.dropped[2]) + "," + u64(s.dropped[3]) + "," +
        u64(s.dropped[4]) + "," + u64(s.dropped[5]) + "]\n"
        "assert abs(r['last_pass_ms'] - " + std::to_string(s.last_pass_ms) + ") < 0.001\n"
        "f = r['last_failure']\n"
        "assert list(f) == " + kFailureKeys + " and list(f['gl']) == " + kGlKeys + "\n"
        "assert f['reason'] == '" + s.last_failure.reason + "' and f['attempt'] == " +
        u64(s.last_failure.attempt) + "\n"
        "assert f['rect'] == {'x': 0, 'y': 0, 'w': 320, 'h': 240}, f['rect']\n"
        "assert r['last_abort_detail'] == " + "'''" + s.last_abort_detail + "'''\n"
        "assert all(r[k] == 0 for k in ('promotions','pass_presents','blended_presents','expired','late_presents',"
        "'unmatched_flips','early_presents','cost_us','cost_rewarms','frame_images','image_textures',"
        "'image_bytes','journaled','backups_reused'))";
    expect_py(r, want);
}

TEST_F(RenderPassCommands, TheRefusalSwitchTurnsARealPassAway)
{
    // Leaving out on means 1, and a nonzero value, including -1, reads back as 1. The status is 2
    // while the switch is on and 0 while it is off.
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"render_pass_refuse","id":1})", "{\"id\":1,\"ok\":true,\"on\":1,\"status\":2}\n"},
        {R"({"cmd":"render_pass_refuse","id":2,"on":0})", "{\"id\":2,\"ok\":true,\"on\":0,\"status\":0}\n"},
        {R"({"cmd":"render_pass_refuse","id":3,"on":7})", "{\"id\":3,\"ok\":true,\"on\":1,\"status\":2}\n"},
        {R"({"cmd":"render_pass_refuse","id":4,"on":-1})", "{\"id\":4,\"ok\":true,\"on\":1,\"status\":2}\n"},
    };
    // The last row leaves the switch on, and the pass after the loop needs it that way.
    for (const Case& k : cases)
        EXPECT_EQ(run(k.request), k.reply) << k.request;

    // Switched on: a real pass is refused before it touches the guest.
    const uint32_t pc = cpu.pc;
    EXPECT_EQ(pass(kDraw), 0);
    // The pc still holds the value SetUp gave it, not the entry address that draw_fn would have
    // written.
    EXPECT_EQ(cpu.pc, pc);
    std::string r = run(R"({"cmd":"render_pass_stats","id":5})");
    // The refused pass is counted under status_refused and leaves passes at 0, and last_failure
    // records the status that turned it away.
    expect_py(r, "assert r['passes'] == 0 and r['status_refused'] == 1 and r['status'] == 2, r\n"
                 "assert r['local_status'] == " + std::to_string(psx_mod_render_local_view_status()) + "\n"
                 "assert r['last_failure']['reason'] == 'status' and r['last_failure']['status'] == 2");
    // The stereo command reports the same status, so the one switch shows in both.
    r = run(R"({"cmd":"stereo_stats","id":6})");
    expect_py(r, "assert r['status'] == 2, r['status']");

    EXPECT_EQ(run(R"({"cmd":"render_pass_refuse","id":7,"on":0})"), "{\"id\":7,\"ok\":true,\"on\":0,\"status\":0}\n");
    // The same pass succeeds once the switch is off, so a refusal leaves nothing behind that
    // blocks later passes.
    EXPECT_EQ(pass(kDraw), 1);
    expect_py(run(R"({"cmd":"render_pass_stats"})"), "assert r['passes'] == 1 and r['status'] == 0, r");
}

TEST_F(RenderPassCommands, StereoStatsBeforeAnyPair)
{
    const std::string r = run(R"({"cmd":"stereo_stats","id":9})");
    // Before any pair last_eye is -1, since 0 already names an eye, and the hashes are strings of
    // 16 hex digits. Those keys and the nested ones are checked singly and listed in skip. The
    // rest must be 0, so a new key with another starting value has to be added to skip.
    expect_py(r, std::string("assert list(r) == ") + kStereoKeys + ", list(r)\n"
                 "assert r['id'] == 9 and r['status'] == 0 and r['last_eye'] == -1 and r['captures'] == []\n"
                 "assert r['eye_hashes'] == ['0000000000000000'] * 2 and r['eye_view'] == [[0,0,0],[0,0,0]]\n"
                 "assert r['eye_cycles'] == [0, 0]\n"
                 "assert r['last_failure'] == '' and r['last_failed_reason'] == ''\n"
                 "assert list(r['published']) == "
                 "['valid','pair_id','guest_cycle','width','height','staged_mask','mode','presents']\n"
                 "assert all(v == 0 for v in r['published'].values())\n"
                 "skip = ('id','ok','status','last_eye','captures','eye_cycles','eye_hashes','eye_view','published',"
                 "'last_failure','last_failed_reason')\n"
                 "assert all(r[k] == 0 for k in r if k not in skip), r");
}

// Names a folder of this process's own under the diagnostics folder and deletes it on scope exit,
// also when an ASSERT returns early. Only that folder is removed, because base may hold other
// files.
struct DiagFolder {
    fs::path base = psx_playtest_diagnostic_application_directory() / "saves" / "diagnostics";
    std::string name = "rp_cmds_" + std::to_string(getpid());
    ~DiagFolder()
    {
        // With an error code remove_all reports failure without throwing a filesystem error, and a
        // folder that was never created is no error. An exception leaving a destructor would end
        // the process.
        std::error_code ec;
        fs::remove_all(base / name, ec);
    }
};

TEST_F(RenderPassCommands, StereoDumpStaysInTheDiagnosticsFolder)
{
    DiagFolder d;
    const std::string inside_abs = (d.base / d.name / "abs").string();
    const std::string outside = testing::TempDir() + "rp_cmds_outside_" + std::to_string(getpid());
    const std::string long_path(400, 'a');
    // A row with a reply text expects that error and nothing armed. A row with an empty reply
    // expects acceptance, with count pairs pending and folder as the resolved target. A request
    // without a count arms one pair.
    struct Case {
        std::string request;
        std::string reply;  // empty: accepted with this count
        int count;
        std::string folder;
    } cases[] = {
        {R"({"cmd":"stereo_dump","id":1})", "missing path", 0, ""},
        {R"({"cmd":"stereo_dump","id":1,"path":""})", "missing path", 0, ""},
        {R"({"cmd":"stereo_dump","id":1,"path":"x","count":0})", "count must be 1..100", 0, ""},
        {R"({"cmd":"stereo_dump","id":1,"path":"x","count":101})", "count must be 1..100", 0, ""},
        {R"({"cmd":"stereo_dump","id":1,"path":"x","count":-3})", "count must be 1..100", 0, ""},
        {R"({"cmd":"stereo_dump","id":1,"path":"../x"})", "path outside the diagnostics folder", 0, ""},
        {R"({"cmd":"stereo_dump","id":1,"path":")" + d.name + R"(/../../x"})",
         "path outside the diagnostics folder", 0, ""},
        {R"({"cmd":"stereo_dump","id":1,"path":")" + outside + "\"}", "path outside the diagnostics folder", 0, ""},
        {R"({"cmd":"stereo_dump","id":1,"path":"/"})", "path outside the diagnostics folder", 0, ""},
        {R"({"cmd":"stereo_dump","id":1,"path":"."})", "", 1, d.base.string()},
        {R"({"cmd":"stereo_dump","id":1,"path":")" + long_path + "\"}", "path too long", 0, ""},
        {R"({"cmd":"stereo_dump","id":1,"path":")" + d.name + R"(/rel"})", "", 1, (d.base / d.name / "rel").string()},
        {R"({"cmd":"stereo_dump","id":1,"path":")" + inside_abs + R"(/","count":100})", "", 100, inside_abs},
    };
    for (const Case& k : cases) {
        // Disarms first, so a count left by the previous row cannot be mistaken for this row's
        // result.
        gl_renderer_stereo_dump_arm(nullptr, 0);
        const std::string r = run(k.request);
        char dir[512];
        const int left = gl_renderer_stereo_dump_pending(dir, sizeof dir);
        if (!k.reply.empty()) {
            EXPECT_EQ(r, "{\"id\":1,\"ok\":false,\"error\":\"" + k.reply + "\"}\n") << k.request;
            EXPECT_EQ(left, 0) << k.request;
            continue;
        }
        EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"count\":" + std::to_string(k.count) + "}\n") << k.request;
        EXPECT_EQ(left, k.count) << k.request;
        // A relative path resolves against the diagnostics folder, and the trailing slash of the
        // absolute one is dropped.
        EXPECT_EQ(std::string(dir), k.folder) << k.request;
        // An accepted request has already created its folder, before any pair is dumped.
        EXPECT_TRUE(fs::is_directory(k.folder)) << k.folder;
    }
    // A refused path must not be created on disk.
    EXPECT_FALSE(fs::exists(outside));

    // A link inside that leads out is refused.
    fs::create_directories(outside);
    // The parent folder exists only because the accepted rows above created it, so this step
    // cannot move ahead of the loop.
    fs::create_symlink(outside, d.base / d.name / "out");
    gl_renderer_stereo_dump_arm(nullptr, 0);
    EXPECT_EQ(run(R"({"cmd":"stereo_dump","id":1,"path":")" + d.name + R"(/out/x"})"),
              "{\"id\":1,\"ok\":false,\"error\":\"path outside the diagnostics folder\"}\n");
    EXPECT_EQ(gl_renderer_stereo_dump_pending(nullptr, 0), 0);
    EXPECT_FALSE(fs::exists(outside + "/x"));
    // The outside folder is not covered by DiagFolder, so it needs its own removal. The link to it
    // goes with the test's folder.
    fs::remove_all(outside);
}

TEST_F(RenderPassCommands, AtMostAHundredPairsAreDumpedAndListed)
{
    DiagFolder d;
    ASSERT_TRUE(has(run(R"({"cmd":"stereo_dump","id":2,"count":100,"path":")" + d.name + "\"}"), "\"ok\":true"));
    // Each capture uses up one of the 100 armed pairs. Captures 0 to 99 are listed, and the last
    // 30 find nothing armed and must leave the list as it is.
    for (int i = 0; i < 130; ++i) {
        GLRenderStereoCapture c{};
        c.pair_id = 1000 + i;
        // From i = 32 on, the product exceeds 2 to the power 53, so a cycle count passed through a
        // double could lose its low digits. Python reads JSON integers exactly and would show the
        // difference.
        c.guest_cycle = 0xFFFFFFFFFFFFull * (i + 1);
        c.width = 640;
        c.height = 480;
        c.view_offset[0][0] = -i;
        c.view_offset[1][0] = i;
        // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
        // negating it would not give an int constant.
        c.view_offset[1][2] = -2147483647 - 1;
        gl_renderer_stereo_note_capture(&c);
    }
    EXPECT_EQ(gl_renderer_stereo_dump_pending(nullptr, 0), 0);
    const std::string r = run(R"({"cmd":"stereo_stats","id":3})");
    // The pair ids from 1000 to 1099 show that the first hundred captures are kept, in the order
    // they arrived. The eyes are reported as 0 and 1 although the loop sets neither.
    expect_py(r, "c = r['captures']\n"
                 "assert len(c) == 100, len(c)\n"
                 "for i, e in enumerate(c):\n"
                 "    assert list(e) == ['pair_id','guest_cycle','width','height','left_eye','right_eye',"
                 "'view_offset']\n"
                 "    assert e['pair_id'] == 1000 + i and e['guest_cycle'] == 0xFFFFFFFFFFFF * (i + 1)\n"
                 "    assert (e['width'], e['height'], e['left_eye'], e['right_eye']) == (640, 480, 0, 1)\n"
                 "    assert e['view_offset'] == [[-i, 0, 0], [i, 0, -2**31]], e");
    // Arming again starts a new list.
    ASSERT_TRUE(has(run(R"({"cmd":"stereo_dump","path":")" + d.name + "\"}"), "\"count\":1}"));
    expect_py(run(R"({"cmd":"stereo_stats"})"), "assert r['captures'] == []");
}

TEST_F(RenderPassCommands, StereoStatsReportARealPair)
{
    DiagFolder d;
    // Two pairs are armed but only one is rendered, so the countdown can be seen to stop at 1 at
    // the end.
    ASSERT_TRUE(has(run(R"({"cmd":"stereo_dump","count":2,"path":")" + d.name + "\"}"), "\"ok\":true"));
    // A generous time budget, so that a slow test machine does not decide the result.
    psx_mod_stereo_set_budget_ms(999);
    const TarnModStereoFrame f = {16, 1, 0, 0, 320, 240};
    // Calls eye_fn for both eyes in one transaction, so a result of 1 needs both draws to succeed.
    ASSERT_EQ(psx_mod_render_stereo(&cpu, &f, eye_fn, nullptr), 1);
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    char hashes[64];
    std::snprintf(hashes, sizeof hashes, "['%016llx','%016llx']", (unsigned long long)s.eye_hash[0],
                  (unsigned long long)s.eye_hash[1]);
    const std::string r = run(R"({"cmd":"stereo_stats","id":4})");
    // The two eye hashes must be equal although the offsets are -32 and 32. The published pair and
    // the single capture must carry the same pair id, size and guest cycle, which ties the dump
    // list to the pair just rendered.
    expect_py(r, "assert r['attempts'] == 1 and r['pairs'] == 1 and r['last_pair_id'] == 1 and r['failed'] == 0\n"
                 "assert r['eye_view'] == [[-32,0,0],[32,0,0]] and r['last_eye'] == 1\n"
                 "assert r['eye_cycles'] == [" + u64(s.eye_cycle[0]) + "," + u64(s.eye_cycle[1]) + "]\n"
                 "assert r['eye_hashes'] == " + hashes + " and r['eye_hashes'][0] == r['eye_hashes'][1]\n"
                 "assert r['last_guest_cycle'] == " + u64(s.last_guest_cycle) + "\n"
                 "p = r['published']\n"
                 "assert (p['valid'], p['pair_id'], p['width'], p['height']) == (1, 1, 320, 240), p\n"
                 "assert p['guest_cycle'] == r['last_guest_cycle']\n"
                 "c = r['captures']\n"
                 "assert len(c) == 1 and c[0]['pair_id'] == 1 and c[0]['view_offset'] == [[-32,0,0],[32,0,0]], c\n"
                 "assert (c[0]['width'], c[0]['height'], c[0]['guest_cycle']) == (320, 240, p['guest_cycle'])");
    char dir[512];
    EXPECT_EQ(gl_renderer_stereo_dump_pending(dir, sizeof dir), 1);
}

TEST_F(RenderPassCommands, RenderPassDumpTakesAPath)
{
    // Replies are compared whole, including the final newline. The path a/../../b climbs one level
    // above its start and is refused like the root, while a plain folder name is accepted, with a
    // count of 1 unless the request gives one.
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"render_pass_dump","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing path\"}\n"},
        {R"({"cmd":"render_pass_dump","id":1,"path":"a/../../b"})", "{\"id\":1,\"ok\":false,\"error\":\"bad path\"}\n"},
        {R"({"cmd":"render_pass_dump","id":1,"path":"/"})", "{\"id\":1,\"ok\":false,\"error\":\"bad path\"}\n"},
        {R"({"cmd":"render_pass_dump","id":1,"path":"dumps"})", "{\"id\":1,\"ok\":true,\"count\":1}\n"},
        {R"({"cmd":"render_pass_dump","id":1,"path":"dumps","count":4})", "{\"id\":1,\"ok\":true,\"count\":4}\n"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(run(k.request), k.reply) << k.request;
}

}  // namespace
