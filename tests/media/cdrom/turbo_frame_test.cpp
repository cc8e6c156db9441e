// Turbo loads in a run: the host frame steps the gate from the drive's
// load signals, so a game reading data engages it on the 40th frame of
// reads and lets go once the load and the release frames are over; the
// debugger's "turbo_loads" switch acts at the next frame.
#include "cd_host.h"

#include "../../debug/debug_request.h"
#include "debug/debug_server_hooks.h"
#include "dispatch/psx_fntrace.h"
#include "frame/host_frame.h"
#include "frame/turbo_load_frame.h"
#include "media/turbo_loads_gate.h"

using namespace cdt;

namespace {

constexpr uint64_t kFrameCycles = 564480;  // one NTSC field

class TurboFrame : public CdMachine {
protected:
    void SetUp() override
    {
        CdMachine::SetUp();
        insert(CD_FIXTURE_CUE);
        g_headless = true;
        turbo_load_frame_reset();
    }
    void TearDown() override
    {
        turbo_load_frame_configure(0, -1);
        turbo_load_frame_reset();
        fntrace_set_game_range(0, 0);
        g_headless = false;
        CdMachine::TearDown();
    }
    // One guest frame in which the game takes every sector as it comes,
    // then the host frame as the GPU's VBlank calls it.
    int frame()
    {
        const uint64_t end = now() + kFrameCycles;
        while (now() < end) {
            if (!run_until_irq(end - now(), 64))
                break;
            if (flag() == 1) {
                index(0);
                wr(3, 0x80);
                read_fifo_bytes(2048);
                wr(3, 0x00);
            }
            drain_response();
            ack();
            clear_line();
        }
        sdl_vblank_present();
        return turbo_loads_engaged();
    }
    void start_read()
    {
        command(0x0E, {0x80});
        setloc(24);
        command(0x06);
    }
};

TEST_F(TurboFrame, AGameReadingDataEngagesTurboLoadsOnTheFortiethFrame)
{
    fntrace_mark_game_started(nullptr);
    turbo_load_frame_configure(1, 6);
    start_read();
    for (int i = 1; i < 40; ++i)
        ASSERT_EQ(frame(), 0) << "frame " << i;
    EXPECT_EQ(frame(), 1) << "the 40th frame of reads";
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(frame(), 1) << "still reading";
    // A window shows one engaged frame in 30.
    int presented = 0;
    for (int i = 0; i < 90; ++i)
        presented += turbo_load_frame_skips_present() ? 0 : 1;
    EXPECT_EQ(presented, 3);

    // After the read the drive's load signal holds for 30 frames past its
    // last sector, then the gate waits its 6 release frames.
    command(0x09);
    take(5000000);
    CdBurstRecord b{};
    ASSERT_EQ(cdrom_get_bursts(&b, 1), 1u);
    EXPECT_GE(b.sectors, 100u) << "one burst of the whole read";
    while (s_frame_count < uint64_t(b.end_frame) + 30 + 6)
        ASSERT_EQ(frame(), 1) << "frame " << s_frame_count << ", burst ended at " << b.end_frame;
    EXPECT_EQ(frame(), 0) << "the seventh frame without a load";
    EXPECT_EQ(frame(), 0);
}

// The debugger's switch: the next host frame acts on it, the release
// frames stay as configured, and the reply counts the frames run in turbo.
TEST_F(TurboFrame, TheDebuggerSwitchesTurboLoadsBetweenFrames)
{
    fntrace_mark_game_started(nullptr);
    turbo_load_frame_configure(0, 6);
    const uint64_t before = turbo_load_frame_turbo_frames();
    std::string r = debug_test::run("{\"cmd\":\"turbo_loads\",\"id\":4,\"n\":1}");
    debug_test::expect_json(r);
    EXPECT_TRUE(debug_test::has(r, "{\"id\":4,\"ok\":true,\"enabled\":1,\"load_active\":0,\"game_started\":1,"))
        << r;
    start_read();
    for (int i = 1; i < 40; ++i)
        ASSERT_EQ(frame(), 0) << "frame " << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frame(), 1) << "engaged frame " << i;
    r = debug_test::run("{\"cmd\":\"turbo_loads\",\"n\":7}");
    EXPECT_TRUE(debug_test::has(r, "\"enabled\":1,\"load_active\":1,\"game_started\":1,\"turbo_frames\":" +
                                       std::to_string(before + 5) + "}"))
        << "any other value only reports: " << r;
    r = debug_test::run("{\"cmd\":\"turbo_loads\",\"n\":0}");
    EXPECT_TRUE(debug_test::has(r, "\"enabled\":0,")) << r;
    EXPECT_EQ(frame(), 0) << "off from the next frame, mid-read";
    EXPECT_EQ(turbo_load_frame_turbo_frames(), before + 5);
    command(0x09);
    take(5000000);
}

TEST_F(TurboFrame, NeverEngagedWhenOffOrBeforeTheGameStarts)
{
    struct Case {
        const char* what;
        int enabled, started;
    } cases[] = {{"turbo loads off", 0, 1}, {"the BIOS still booting", 1, 0}};
    for (const Case& c : cases) {
        fntrace_set_game_range(0, 0);
        if (c.started)
            fntrace_mark_game_started(nullptr);
        turbo_load_frame_configure(c.enabled, 6);
        start_read();
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(frame(), 0) << c.what << ", frame " << i;
        command(0x09);
        take(5000000);
    }
}

}  // namespace
