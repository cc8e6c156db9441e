// The latency ring: who may stamp which frame, and the two reports.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "diagnostics/latency_ring.h"

namespace {

class LatencyRing : public testing::Test {
protected:
    // The ring is shared by the whole process. Without the reset, frame numbers would carry on
    // from the test before.
    void SetUp() override { latency_ring_reset(); }
    char buf[1 << 16];
};

TEST_F(LatencyRing, StampRules)
{
    EXPECT_EQ(latency_ring_mark_frame(0, LAT_PACED), 0) << "no frame begun";
    // Frames 0 to 4096 have now begun and the next number is 4097. A frame may be stamped while it
    // is at most 4096 behind that number, so frame 0 has just become too old.
    for (int i = 0; i < 4097; ++i)
        latency_ring_frame_begin();
    EXPECT_EQ(latency_ring_current_frame(), 4096u);
    EXPECT_EQ(latency_ring_mark_frame(4096, LAT_INPUT), 0) << "only begin and the restamp write the input";
    EXPECT_EQ(latency_ring_mark_frame(4096, LAT_STAGE_COUNT), 0);
    EXPECT_EQ(latency_ring_mark_frame(4097, LAT_PACED), 0) << "not begun yet";
    EXPECT_EQ(latency_ring_mark_frame(0, LAT_PACED), 0) << "4097 behind";
    latency_ring_frame_begin();  // head 4098: frame 2 is exactly 4096 behind
    EXPECT_EQ(latency_ring_mark_frame(2, LAT_SWAP_END), 1);
    EXPECT_EQ(latency_ring_mark_frame(1, LAT_SWAP_END), 0);
}

TEST_F(LatencyRing, ReplayFrameOfAThreadAndTheCurrentFrame)
{
    latency_ring_frame_begin();
    latency_ring_frame_begin();
    // The replay frame belongs to the thread that sets it. The first mark therefore goes to frame
    // 0, and once ~0 clears the setting, the second goes to the current frame, which is 1.
    std::thread render([] {
        latency_ring_replay_frame(0);
        latency_ring_mark(LAT_SWAP_BEGIN);
        latency_ring_replay_frame(~0ull);
        latency_ring_mark(LAT_SWAP_END);  // no replay frame: the current one
    });
    // Both marks must be in the ring before it is dumped.
    render.join();
    ASSERT_GT(latency_ring_dump_json(buf, sizeof buf, 0), 0);
    const std::string s = buf;
    // The positions cut the dump into one piece per frame. A stage without a stamp prints -1.0, so
    // finding that text in a piece means the mark did not go to that frame.
    const size_t f0 = s.find("{\"f\":0,"), f1 = s.find("{\"f\":1,");
    ASSERT_NE(f0, std::string::npos) << s;
    ASSERT_NE(f1, std::string::npos) << s;
    EXPECT_EQ(s.substr(f0, f1 - f0).find("\"swap_begin\":-1.0"), std::string::npos) << s;
    EXPECT_NE(s.substr(f0, f1 - f0).find("\"swap_end\":-1.0"), std::string::npos) << s;
    EXPECT_EQ(s.substr(f1).find("\"swap_end\":-1.0"), std::string::npos) << s;
}

TEST_F(LatencyRing, EmptyReports)
{
    // The ring keeps 15 characters of the name, which leaves "software-render".
    latency_ring_set_backend("software-renderer-long");
    latency_ring_set_present_mode(0);
    latency_ring_summary_json(buf, sizeof buf, 0);
    const std::string s = buf;
    EXPECT_EQ(s.rfind("{\"backend\":\"software-render\",\"present_mode\":0,\"frames\":0,", 0), 0u) << s;
    for (const char* name : {"frame_period", "input_to_swap", "swap_block", "input_to_paced"})
        EXPECT_NE(s.find(std::string("\"") + name +
                         "\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}"),
                  std::string::npos)
            << name << " in " << s;
    // The return value is the length of the text, here the 2 characters of an empty array.
    EXPECT_EQ(latency_ring_dump_json(buf, sizeof buf, 0), 2);
    EXPECT_STREQ(buf, "[]");
}

TEST_F(LatencyRing, PeriodsSkipTheFirstFrameAndOverwrittenPredecessors)
{
    // A period runs from one frame's paced stamp to the next one's. The first of the three frames
    // has no predecessor, which leaves two.
    for (int i = 0; i < 3; ++i) {
        latency_ring_frame_begin();
        latency_ring_mark(LAT_PACED);
    }
    latency_ring_summary_json(buf, sizeof buf, 0);
    std::string s = buf;
    EXPECT_NE(s.find("\"frame_period\":{"), std::string::npos);
    EXPECT_NE(s.find("\"n\":2}"), std::string::npos) << "three frames, two periods: " << s;
    EXPECT_NE(s.find("\"input_to_paced\":{"), std::string::npos);
    // A dump asked for far more than the ring holds stays a whole array.
    for (int i = 0; i < 5000; ++i)
        latency_ring_frame_begin();
    // Here the buffer is the limit: 4096 bytes can't hold thousands of frames. The output must
    // still close its bracket and stay below the size given.
    const int n = latency_ring_dump_json(buf, 4096, 100000);
    ASSERT_GT(n, 2);
    EXPECT_EQ(buf[0], '[');
    EXPECT_EQ(buf[n - 1], ']');
    EXPECT_LT(n, 4096);
}

}  // namespace
