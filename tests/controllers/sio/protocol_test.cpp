// Serial port 0 and the pad protocol, driven through the registers with the
// clock advanced by hand: reply bytes and acknowledges of every pad kind,
// the configuration commands, and the port's pacing and interrupt timing.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "controllers/sio.h"
#include "controllers/sio_diag.h"
#include "controllers/sio_pad.h"
#include "machine/psx_clock.h"
#include "bus/psx_mmio.h"

namespace {

constexpr uint32_t DATA = 0x1F801040u, STAT = 0x1F801044u, CTRL = 0x1F80104Au;
constexpr uint16_t SEL = 0x0003;  // transmit enable + select, port 1

struct Byte {
    uint8_t rx;
    bool ack;
};

class Sio : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_cycles_reset_for_boot();
        i_stat = 0;
        i_mask = 0;
        sio_init();
        for (int s = 0; s < 2; ++s) {
            sio_set_port_device(s, 0);
            sio_reset_dualshock(s);
        }
        sio_set_pads_swapped(0);
        sio_set_legacy_cfg(0);
        sio_set_pad_connected(0, 1);
    }
    // One byte: its reply after 1088 cycles, and whether ACK shows 170 later.
    static Byte xfer(uint8_t b)
    {
        sio_write(DATA, b);
        sio_advance(1088);
        const uint8_t rx = (uint8_t)sio_read(DATA);
        sio_advance(170);
        const bool ack = (sio_read(STAT) & 0x80) != 0;
        sio_write(CTRL, sio_read(CTRL) | 0x10);  // drop the ACK level
        return {rx, ack};
    }
    // A whole exchange on a port: replies of every byte; ack flags in acks.
    static std::vector<uint8_t> exchange(std::vector<uint8_t> bytes, int port = 0, std::vector<bool>* acks = nullptr)
    {
        sio_write(CTRL, SEL | (uint16_t)(port << 13));
        std::vector<uint8_t> out;
        for (uint8_t b : bytes) {
            const Byte r = xfer(b);
            out.push_back(r.rx);
            if (acks)
                acks->push_back(r.ack);
        }
        sio_write(CTRL, 0);
        return out;
    }
    static std::vector<uint8_t> poll(int port = 0) { return exchange({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, port); }
};

using V = std::vector<uint8_t>;

TEST_F(Sio, DigitalPadAnswersPollAndAcknowledgesAllButTheLastByte)
{
    sio_set_pad_state_slot(0, 0xBFF7);  // cross and start pressed
    std::vector<bool> acks;
    EXPECT_EQ(exchange({0x01, 0x42, 0, 0, 0}, 0, &acks), (V{0xFF, 0x41, 0x5A, 0xF7, 0xBF}));
    EXPECT_EQ(acks, (std::vector<bool>{true, true, true, true, false}));
    // Port 2 has no pad: the first byte is answered 0xFF without ACK.
    acks.clear();
    EXPECT_EQ(exchange({0x01, 0x42}, 1, &acks), (V{0xFF, 0xFF}));
    EXPECT_EQ(acks, (std::vector<bool>{false, false}));
}

TEST_F(Sio, DualShockPollCarriesTheSticksRightFirst)
{
    sio_set_pad_type(0, SIO_PAD_DUALSHOCK, 0x10, 0x20, 0x30, 0x40);
    sio_set_pad_state_slot(0, 0x7FFF);
    EXPECT_EQ(poll(), (V{0xFF, 0x73, 0x5A, 0xFF, 0x7F, 0x30, 0x40, 0x10, 0x20}));
}

TEST_F(Sio, ConfigurationCommands)
{
    struct Case {
        const char* what;
        int type;
        std::vector<V> setup;  // exchanges before the one checked
        V bytes, want;
    } cases[] = {
        {"0x45 analog", SIO_PAD_DUALSHOCK, {{0x01, 0x43, 0, 1, 0}}, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x01, 0x02, 0x01, 0x00}},
        {"0x45 digital", SIO_PAD_DIGITAL, {{0x01, 0x43, 0, 1, 0}}, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00}},
        {"0x4C param 1", SIO_PAD_DUALSHOCK, {{0x01, 0x43, 0, 1, 0}}, {0x01, 0x4C, 0, 1, 0, 0, 0, 0, 0},
         {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00}},
        {"0x44 outside config", SIO_PAD_DUALSHOCK, {}, {0x01, 0x44, 0}, {0xFF, 0x73, 0xFF}},
        {"0x4D map", SIO_PAD_DUALSHOCK, {{0x01, 0x43, 0, 1, 0}, {0x01, 0x4D, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
         {0x01, 0x4D, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SetUp();
        sio_set_pad_type(0, c.type, 0x80, 0x80, 0x80, 0x80);
        for (const V& s : c.setup)
            exchange(s);
        EXPECT_EQ(exchange(c.bytes), c.want) << c.what;
    }
}

TEST_F(Sio, GuestLockBlocksHostToggle)
{
    exchange({0x01, 0x43, 0, 0x01, 0});
    exchange({0x01, 0x44, 0, 0x01, 0x03, 0, 0, 0, 0});
    exchange({0x01, 0x43, 0, 0x00, 0});
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DUALSHOCK);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
    EXPECT_EQ(sio_get_pad_config_mode(0), 0);
    EXPECT_EQ(sio_toggle_pad_mode(0), 0);
    EXPECT_EQ(poll()[1], 0x73);
}

TEST_F(Sio, RumbleMapRoutesPollBytesToTheMotors)
{
    exchange({0x01, 0x43, 0, 0x01, 0});
    exchange({0x01, 0x4D, 0, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    exchange({0x01, 0x43, 0, 0x00, 0});
    exchange({0x01, 0x42, 0, 0x40, 0xFF});
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x40);
    EXPECT_EQ(large, 0xFF);
    sio_set_pad_connected(0, 0);
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small + large, 0);
}

TEST_F(Sio, JogConMotorNibblesAndSteeringDirection)
{
    sio_set_pad_type(0, SIO_PAD_JOGCON, 0x90, 0x80, 0x80, 0x80);
    exchange({0x01, 0x43, 0, 0x01, 0});
    exchange({0x01, 0x4D, 0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    exchange({0x01, 0x43, 0, 0x00, 0});
    const V r = exchange({0x01, 0x42, 0, 0x35, 0, 0, 0, 0, 0});
    uint8_t cmd = 0, strength = 0;
    sio_get_pad_jogcon_motor(0, &cmd, &strength);
    EXPECT_EQ(cmd, 3);
    EXPECT_EQ(strength, 5);
    EXPECT_EQ(r[1], 0xE3);
    EXPECT_EQ(r[5], 0x10);         // steering +16
    EXPECT_EQ(r[7] & 0x0F, 0x00) << "0x43 outside configuration mode already reported this steering";
    sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80);
    const V left = poll();
    EXPECT_EQ(left[5], 0xF0);  // steering -16
    EXPECT_EQ(left[6], 0xFF);
    EXPECT_EQ(left[7], 0x32) << "command 3 in the high nibble, turned left";
    sio_set_pad_sticks(0, 0x90, 0x80, 0x80, 0x80);
    EXPECT_EQ(poll()[7], 0x01) << "turned right; the last poll sent motor byte 0";
}

TEST_F(Sio, HostRequestsWaitForTheNextExchange)
{
    ASSERT_EQ(sio_toggle_pad_mode(0), 1);
    ASSERT_EQ(sio_toggle_pad_mode(0), 1);
    EXPECT_EQ(poll()[1], 0x41) << "two toggles cancel";
    exchange({0x01, 0x43, 0, 0x01, 0});
    sio_request_pad_type(0, SIO_PAD_DUALSHOCK);
    EXPECT_EQ(poll()[1], 0xF3);
    exchange({0x01, 0x43, 0, 0x00, 0});
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);  // applied at the start of the next exchange
    EXPECT_EQ(poll()[1], 0x73);
}

TEST_F(Sio, MouseMotionAndLatchedClick)
{
    sio_set_port_device(0, SIO_DEVICE_MOUSE);
    sio_mouse_add_motion(0, 300, 0);
    sio_mouse_latch_press(0, 1, 0);
    V r = exchange({0x01, 0x42, 0, 0, 0, 0, 0});
    EXPECT_EQ(r, (V{0xFF, 0x12, 0x5A, 0xFF, 0xF4, 127, 0}));
    EXPECT_EQ(exchange({0x01, 0x42, 0, 0, 0, 0, 0})[5], 127);
    r = exchange({0x01, 0x42, 0, 0, 0, 0, 0});
    EXPECT_EQ(r[5], 46);
    EXPECT_EQ(r[4], 0xFC) << "the latch is cleared by the poll";
}

TEST_F(Sio, GunConKeepsOnlyItsButtons)
{
    sio_set_port_device(0, SIO_DEVICE_GUNCON);
    sio_set_guncon_state(0, 0x0000, 0x0123, 0x0045);
    EXPECT_EQ(exchange({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}), (V{0xFF, 0x63, 0x5A, 0xF7, 0x9F, 0x23, 0x01, 0x45, 0x00}));
}

TEST_F(Sio, LegacyConfigurationNeverEntersConfigMode)
{
    sio_set_legacy_cfg(1);
    EXPECT_EQ(exchange({0x01, 0x43, 0, 1, 0, 0, 0, 0, 0}), (V{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sio_get_pad_config_mode(0), 0);
    std::vector<bool> acks;
    EXPECT_EQ(exchange({0x01, 0x44}, 0, &acks), (V{0xFF, 0xFF}));
    EXPECT_FALSE(acks[1]);
}

TEST_F(Sio, SwappedPadsAnswerFromTheOtherLogicalPad)
{
    sio_set_pad_connected(1, 1);
    sio_set_pad_state_slot(1, 0xFFFE);
    sio_set_pads_swapped(1);
    EXPECT_EQ(exchange({0x01, 0x42, 0, 0, 0}, 0), (V{0xFF, 0x41, 0x5A, 0xFE, 0xFF}));
}

TEST_F(Sio, AckInterruptFollowsEachAcknowledgedByteBy1258Cycles)
{
    i_mask = 0x80;
    sio_write(CTRL, SEL | 0x1000);
    const uint8_t bytes[] = {0x01, 0x42, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        sio_write(DATA, bytes[i]);
        EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
        EXPECT_EQ(sio_cycles_to_irq(0), 0xFFFFFFFFu);
        sio_advance(1088 + 169);
        EXPECT_EQ(i_stat & 0x80, 0u) << i;
        sio_advance(1);
        if (i < 4) {
            EXPECT_EQ(i_stat & 0x80, 0x80u) << i;
            EXPECT_EQ(sio_read(STAT) & 0x280, 0x280u);
        } else {
            EXPECT_EQ(i_stat & 0x80, 0u) << "the last byte is not acknowledged";
        }
        i_stat = 0;
        sio_write(CTRL, SEL | 0x1000 | 0x10);
    }
}

TEST_F(Sio, PacingBuffersOneByteAndDropsAThird)
{
    sio_write(CTRL, SEL);
    const int drops = (int)[] { uint64_t p[16]; sio_get_pace_state(p); return p[10]; }();
    sio_write(DATA, 0x01);
    sio_write(DATA, 0x42);
    sio_write(DATA, 0x00);
    uint64_t p[16];
    sio_get_pace_state(p);
    EXPECT_EQ(p[4], 1u);
    EXPECT_EQ((int)p[10], drops + 1);
    sio_advance(1088);
    EXPECT_EQ(sio_read(DATA), 0xFFu);
    sio_advance(1088);
    EXPECT_EQ(sio_read(DATA), 0x41u) << "the buffered byte shifts as soon as the first completes";
    // ACK level: two status reads, then clear.
    sio_advance(170);
    EXPECT_TRUE(sio_read(STAT) & 0x80);
    EXPECT_TRUE(sio_read(STAT) & 0x80);
    EXPECT_FALSE(sio_read(STAT) & 0x80);
}

TEST_F(Sio, ControlAcknowledgeClearsAckAndInterruptAtOnce)
{
    i_mask = 0x80;
    sio_write(CTRL, SEL | 0x1000);
    sio_write(DATA, 0x01);
    sio_advance(1258);
    ASSERT_EQ(sio_peek_stat() & 0x280, 0x280);
    sio_write(CTRL, SEL | 0x1000 | 0x10);
    EXPECT_EQ(sio_peek_stat() & 0x280, 0);
    EXPECT_EQ(sio_peek_ack_visible_reads(), 0);
}

TEST_F(Sio, TraceRecordsEveryByte)
{
    const SioTraceEntry* t = nullptr;
    int idx = 0;
    const uint32_t seq0 = sio_get_trace(&t, &idx);
    exchange({0x01, 0x42, 0, 0, 0});
    int idx1 = 0;
    EXPECT_EQ(sio_get_trace(&t, &idx1), seq0 + 5);
    EXPECT_EQ(idx1, (idx + 5) % SIO_TRACE_CAP);
    const SioTraceEntry& e = t[(idx + 1) % SIO_TRACE_CAP];
    EXPECT_EQ(e.tx, 0x42);
    EXPECT_EQ(e.rx, 0x41);
    EXPECT_EQ(e.dev_post, 1);
}

// What the port tells the layers above it goes through the hooks the
// session registers: each acknowledge it queues and each queued interrupt
// that fires as the queue's events of the serial port's source, and the
// debug server's poll once every 1024 register accesses. Without hooks
// neither is called.
std::vector<std::array<uint32_t, 3>> g_hook_events;
int g_hook_polls;

TEST_F(Sio, HooksHearEachInterruptAndPollEvery1024Accesses)
{
    g_hook_events.clear();
    g_hook_polls = 0;
    const SioHooks hooks{[] { ++g_hook_polls; },
                         [](uint32_t kind, uint32_t detail, uint32_t aux) { g_hook_events.push_back({kind, detail, aux}); }};
    sio_set_hooks(&hooks);
    i_mask = 0x80;
    sio_write(CTRL, SEL | 0x1000);
    sio_write(DATA, 0x01);
    sio_advance(1258);
    ASSERT_EQ(i_stat & 0x80, 0x80u);
    // The byte's acknowledge queued 170 cycles after its shift (enqueue, the
    // serial port), then the queued interrupt firing (dequeue, 1).
    const std::vector<std::array<uint32_t, 3>> heard = {{9u, 28u, 170u}, {10u, 28u, 1u}};
    ASSERT_EQ(g_hook_events, heard);
    const int polls = g_hook_polls;
    for (int i = 0; i < 2048; ++i)
        sio_read(STAT);
    EXPECT_EQ(g_hook_polls - polls, 2);

    sio_set_hooks(nullptr);
    i_stat = 0;
    sio_write(CTRL, SEL | 0x1000 | 0x10);
    sio_write(DATA, 0x42);
    sio_advance(1258);
    EXPECT_EQ(i_stat & 0x80, 0x80u);
    for (int i = 0; i < 2048; ++i)
        sio_read(STAT);
    EXPECT_EQ(g_hook_events, heard);
    EXPECT_EQ(g_hook_polls - polls, 2);
}

TEST_F(Sio, MultitapStaysOff)
{
    sio_set_multitap(1);
    EXPECT_EQ(sio_get_multitap(), 0);
    EXPECT_EQ(sio_pad_on_multitap(1), 0);
}

}  // namespace
