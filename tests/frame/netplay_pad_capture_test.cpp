// The netplay captures of the local pad: the override word's d-pad on an
// analog pad's left stick, the local human's fallbacks to the other seat
// and to a neutral DualShock, and seats without a pad device.
#include <gtest/gtest.h>

#include "controllers/sio_pad.h"
#include "frame/netplay_pad_capture.h"
#include "input/player_devices.h"

namespace {

class NetplayPadCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (PlayerInput& p : g_players)
            p = PlayerInput{};
    }
    void TearDown() override { SetUp(); }
};

TEST_F(NetplayPadCapture, AnAnalogOverrideSteersTheLeftStickDownAndRightWinning)
{
    g_players[0].kind = PLAYER_KEYBOARD;
    g_players[0].mode = PAD_MODE_ANALOG;
    const struct {
        uint16_t word;
        uint8_t lx, ly;
    } cases[] = {
        {0xFFFF, 128, 128},
        {0xFFEF, 128, 0},    // up
        {0xFFAF, 128, 255},  // up and down: down
        {0xFF5F, 255, 128},  // left and right: right
        {0xFF7F, 0, 128},    // left
    };
    for (const auto& c : cases) {
        PsxNetPad pad;
        capture_override_pad(c.word, &pad);
        EXPECT_EQ(pad.buttons, c.word);
        EXPECT_EQ(pad.lx, c.lx) << std::hex << c.word;
        EXPECT_EQ(pad.ly, c.ly) << std::hex << c.word;
        EXPECT_EQ(pad.rx, 128);
        EXPECT_EQ(pad.analog, SIO_PAD_DUALSHOCK);
        EXPECT_EQ(pad.connected, 1);
    }
    g_players[0].mode = PAD_MODE_DIGITAL;
    PsxNetPad pad;
    capture_override_pad(0xFFAF, &pad);
    EXPECT_EQ(pad.lx, 128);
    EXPECT_EQ(pad.ly, 128);
    EXPECT_EQ(pad.analog, SIO_PAD_DIGITAL);
}

TEST_F(NetplayPadCapture, TheLocalPadFallsBackToTheOtherSeatThenToANeutralDualShock)
{
    PsxNetPad pad;
    g_players[0].kind = PLAYER_MOUSE;
    EXPECT_EQ(capture_pad_slot_exclusive(0, &pad, -1), 0);
    EXPECT_EQ(capture_local_human_pad(&pad), 0);
    EXPECT_EQ(pad.connected, 1);
    EXPECT_EQ(pad.analog, SIO_PAD_DUALSHOCK);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.lx, 128);

    g_players[1].kind = PLAYER_KEYBOARD;
    g_players[1].mode = PAD_MODE_DIGITAL;
    EXPECT_EQ(capture_local_human_pad(&pad), 1);
    EXPECT_EQ(pad.connected, 1);
    EXPECT_EQ(pad.analog, SIO_PAD_DIGITAL);
}

}  // namespace
