#pragma once
// A booted machine with a freshly reset SPU and audio trace, the guest clock
// at 0 and scale 1. Helpers write registers and render frames.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu_state.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_irq.h"
#include "bus/psx_mmio.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "psx_memory.h"

namespace spu_test {

constexpr uint32_t kSpuCnt = 0x1F801DAAu, kSpuStat = 0x1F801DAEu;
constexpr uint32_t kTsa = 0x1F801DA6u, kFifo = 0x1F801DA8u, kIrqAddr = 0x1F801DA4u;
constexpr uint32_t kMainL = 0x1F801D80u, kMainR = 0x1F801D82u;
constexpr uint32_t kKonLo = 0x1F801D88u, kKoffLo = 0x1F801D8Cu, kEndxLo = 0x1F801D9Cu, kEndxHi = 0x1F801D9Eu;
constexpr uint32_t voice_reg(int v, int r) { return 0x1F801C00u + 16u * (uint32_t)v + 2u * (uint32_t)r; }

inline std::vector<uint8_t> patterned_bios()
{
    std::vector<uint8_t> img(PSX_BIOS_SIZE);
    for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4) {
        const uint32_t v = 0xBFC00000u + i;
        std::memcpy(&img[i], &v, 4);
    }
    return img;
}

class SpuMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto img = patterned_bios();
        char err[256] = {};
        ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1) << err;
        psx_guest_cycle_scale_set(1);
        psx_cycles_reset_for_boot();
        psx_cpu_state_reset(&cpu);
        memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
        memory_set_cache_ctrl(0);
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        interrupts_init();
        i_stat = 0;
        audio_trace_init();
        spu_init();
    }
    void TearDown() override
    {
        spu_set_output_gate(nullptr);
        spu_set_pcm_overlay(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
        psx_ram_reset_size_request();
    }
    // Renders n frames by moving the guest clock on, then catching up.
    static void run_frames(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            psx_advance_cycles(768);
        spu_catch_up();
    }
    static void w(uint32_t addr, uint32_t v) { spu_write(addr, v); }
    static uint32_t r(uint32_t addr) { return spu_read(addr); }
    // Writes bytes into sound RAM through the data FIFO.
    static void upload(uint32_t addr, const std::vector<uint8_t>& bytes)
    {
        w(kTsa, addr / 8);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            w(kFifo, (uint32_t)(bytes[i] | bytes[i + 1] << 8));
    }

    CPUState cpu;
};

// One 16-byte ADPCM block of constant nibbles.
inline std::vector<uint8_t> block(uint8_t header, uint8_t flags, uint8_t nibble_byte)
{
    std::vector<uint8_t> b(16, nibble_byte);
    b[0] = header;
    b[1] = flags;
    return b;
}

}  // namespace spu_test
