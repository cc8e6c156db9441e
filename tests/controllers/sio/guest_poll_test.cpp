// A pad-poll routine built by the MIPS cross compiler, booted as a ROM and
// run by the interpreter: it receives the protocol's bytes, and every
// acknowledged byte raises the SIO interrupt exactly 1088 + 170 cycles
// after the guest wrote it.
#include <gtest/gtest.h>

#include <vector>

#include "controllers/sio.h"
#include "controllers/sio_pad.h"
#include "cpu_state.h"
#include "dynamic/func_override.h"
#include "guest/pad_poll_rom.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_irq.h"
#include "bus/psx_mmio.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

namespace {

std::vector<uint64_t> g_data_writes;  // guest cycle of every data-register write
std::vector<uint64_t> g_sio_irqs;     // guest cycle of every SIO interrupt
int g_exits;

int exit_override(CPUState*)
{
    ++g_exits;
    return 1;
}

}  // namespace

extern "C" void __real_sio_write(uint32_t addr, uint32_t value);
extern "C" void __wrap_sio_write(uint32_t addr, uint32_t value)
{
    if (addr == 0x1F801040u)
        g_data_writes.push_back(psx_get_cycle_count());
    __real_sio_write(addr, value);
}
extern "C" void __real_psx_irq_raise(int line, int detail);
extern "C" void __wrap_psx_irq_raise(int line, int detail)
{
    if (line == 7)
        g_sio_irqs.push_back(psx_get_cycle_count());
    __real_psx_irq_raise(line, detail);
}

namespace {

struct Exchange {
    std::vector<uint8_t> rx;
    std::vector<bool> irq;
};

Exchange recorded(int n)
{
    const uint32_t base = PAD_POLL_RESULTS + (uint32_t)n * PAD_POLL_STRIDE;
    Exchange e;
    const uint32_t len = psx_read_word_raw(base);
    for (uint32_t i = 0; i < len && i < 16; ++i) {
        const uint32_t w = psx_read_word_raw(base + 4 + (i & ~1u) * 2);
        const uint16_t h = (uint16_t)(i & 1 ? w >> 16 : w);
        e.rx.push_back((uint8_t)h);
        e.irq.push_back((h >> 8) != 0);
    }
    return e;
}

TEST(GuestPadPoll, ReceivesTheProtocolBytesWithAcknowledgesOnTheirCycle)
{
    char err[256] = {};
    ASSERT_EQ(memory_init(PSX_PAD_POLL_ROM, err, sizeof err), 1) << err;
    psx_guest_cycle_scale_set(1);
    psx_cycles_reset_for_boot();
    static CPUState cpu;
    psx_cpu_state_reset(&cpu);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    interrupts_init();
    sio_init();
    for (int s = 0; s < 2; ++s) {
        sio_reset_dualshock(s);
        sio_set_pad_connected(s, 1);
    }
    sio_set_pad_state_slot(0, 0xBFF7);                    // cross and start
    sio_set_pad_type(1, SIO_PAD_DUALSHOCK, 0x11, 0x22, 0x33, 0x44);
    sio_set_pad_state_slot(1, 0xEFFF);                    // triangle

    const PsxBiosBackend* backend =
        psx_bios_interp_backend_for_image(memory_get_bios_ptr(), PSX_BIOS_SIZE, 0, "PAD-POLL-ROM");
    ASSERT_NE(backend, nullptr);
    ASSERT_EQ(psx_bios_activate(backend), 1);
    ASSERT_EQ(func_override_add_package("pad-poll-exit", PAD_POLL_EXIT, exit_override, nullptr, 0, 0),
              FUNC_OVERRIDE_ADDED);
    func_override_install();
    g_data_writes.clear();
    g_sio_irqs.clear();
    psx_scheduler_run(&cpu);
    func_override_reset_package_armed();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    ASSERT_EQ(g_exits, 1);

    using V = std::vector<uint8_t>;
    using B = std::vector<bool>;
    const Exchange digital = recorded(0), analog = recorded(1), after = recorded(5);
    EXPECT_EQ(digital.rx, (V{0xFF, 0x41, 0x5A, 0xF7, 0xBF}));
    EXPECT_EQ(digital.irq, (B{true, true, true, true, false}));
    EXPECT_EQ(analog.rx, (V{0xFF, 0x73, 0x5A, 0xFF, 0xEF, 0x33, 0x44, 0x11, 0x22}));
    EXPECT_EQ(analog.irq, (B{true, true, true, true, true, true, true, true, false}));
    EXPECT_EQ(recorded(2).rx, (V{0xFF, 0x41, 0x5A, 0xF7, 0xBF}));  // 0x43 outside config answers as a poll
    EXPECT_EQ(recorded(3).rx, (V{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(after.rx, (V{0xFF, 0x73, 0x5A, 0xF7, 0xBF, 0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);

    // Leaving configuration mode answers with an 8-byte reply, so all five
    // bytes of that short exchange are acknowledged.
    EXPECT_EQ(recorded(4).irq, (B{true, true, true, true, true}));

    // Each byte the guest saw an interrupt for raised it 1258 cycles after
    // its write; no other SIO interrupt was raised.
    ASSERT_EQ(g_data_writes.size(), 42u);
    size_t w = 0, q = 0;
    for (int n = 0; n < 6; ++n) {
        const Exchange e = recorded(n);
        for (size_t i = 0; i < e.irq.size(); ++i, ++w) {
            if (!e.irq[i])
                continue;
            ASSERT_LT(q, g_sio_irqs.size());
            EXPECT_EQ(g_sio_irqs[q++] - g_data_writes[w], 1258u) << "exchange " << n << " byte " << i;
        }
    }
    EXPECT_EQ(q, g_sio_irqs.size());
    EXPECT_EQ(q, 37u);
}

}  // namespace
