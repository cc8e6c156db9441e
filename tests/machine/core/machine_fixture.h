#pragma once
// A freshly booted guest machine for tests: RAM, scratchpad and the I/O
// registers reset from a BIOS image whose every word is its own address.
#include <gtest/gtest.h>

#include <vector>

#include "cpu_state.h"
#include "psx_memory.h"
#include "bus/psx_mmio.h"

inline std::vector<uint8_t> patterned_bios()
{
    std::vector<uint8_t> img(PSX_BIOS_SIZE);
    for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4) {
        const uint32_t v = 0xBFC00000u + i;
        img[i] = (uint8_t)v;
        img[i + 1] = (uint8_t)(v >> 8);
        img[i + 2] = (uint8_t)(v >> 16);
        img[i + 3] = (uint8_t)(v >> 24);
    }
    return img;
}

class Machine : public ::testing::Test {
protected:
    void boot(bool ram_8mb = false)
    {
        psx_mod_set_main_ram_8mb(ram_8mb);
        const auto img = patterned_bios();
        char err[256] = {};
        ASSERT_EQ(memory_init_image(img.data(), img.size(), err, sizeof err), 1) << err;
        psx_cpu_state_reset(&cpu);
        memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
        memory_set_cache_ctrl(0);
    }
    void SetUp() override { boot(); }
    void TearDown() override
    {
        memory_set_sr_ptr(nullptr);
        psx_ram_reset_size_request();
    }

    CPUState cpu;
};
