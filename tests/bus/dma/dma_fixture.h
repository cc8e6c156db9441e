/*
 * Gives DMA tests a machine whose device side is plain data. A test preloads the queues in g_dev,
 * starts a channel through the bus registers, and then reads back what the recorders behind kPort
 * appended there. The port's entries carry no context argument, so recorders and tests share that
 * one global, and reset() has to replace it before each run. Tests that want the real GPU detach
 * the port after reset(), which installs it again.
 */
#pragma once
// A booted machine with the DMA controller reset and its devices replaced
// by small recording stand-ins whose readiness a test controls.
#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

#include "bus/dma.h"
#include "machine_fixture.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "bus/psx_mmio.h"
#include "machine/psx_mod_arena.h"

namespace dmatest {

// Each channel's registers sit 16 bytes apart: for channel 2, MADR is 0x1F8010A0, BCR 0x1F8010A4
// and CHCR 0x1F8010A8.
constexpr uint32_t MADR(int ch) { return 0x1F801080u + 0x10u * ch; }
constexpr uint32_t BCR(int ch) { return MADR(ch) + 4; }
constexpr uint32_t CHCR(int ch) { return MADR(ch) + 8; }
constexpr uint32_t DPCR = 0x1F8010F0u;
constexpr uint32_t DICR = 0x1F8010F4u;

constexpr uint32_t START = 1u << 24;
constexpr uint32_t TRIGGER = 1u << 28;
constexpr uint32_t FROM_RAM = 1u << 0;
constexpr uint32_t STEP_BACK = 1u << 1;
// SYNC_BLOCK and SYNC_LIST are values 1 and 2 of one two-bit field, so a start uses one or
// neither, not both.
constexpr uint32_t SYNC_BLOCK = 1u << 9;
constexpr uint32_t SYNC_LIST = 2u << 9;

struct Devices {
    // GPU
    std::vector<uint32_t> gp0;
    std::vector<uint32_t> gp0_source;
    std::vector<std::pair<uint32_t, uint32_t>> nodes;  // (address, payload words) in list order
    std::deque<uint32_t> gpuread;
    // MDEC
    bool mdec_in_ready = true;
    // Counted down by mdec_in_word(); at 0 the input reports not ready even while mdec_in_ready is
    // true.
    uint32_t mdec_in_capacity = 0xFFFFFFFFu;  // words the input FIFO still takes
    std::vector<uint32_t> mdec_in;
    std::deque<uint32_t> mdec_out;
    // CD-ROM
    std::deque<uint32_t> cd_data;
    uint32_t cd_sector_words = 585;
    int cd_lba = -1;
    // SPU
    std::vector<uint32_t> spu_in;
    std::deque<uint32_t> spu_out;
};

inline Devices g_dev;

inline void rec_gp0_source(uint32_t key) { g_dev.gp0_source.push_back(key); }
inline void rec_gp0(uint32_t w) { g_dev.gp0.push_back(w); }
inline uint32_t rec_gpuread()
{
    if (g_dev.gpuread.empty())
        return 0;
    const uint32_t w = g_dev.gpuread.front();
    g_dev.gpuread.pop_front();
    return w;
}
// The header lies at addr and the payload follows it, so a node at 0x100 with two words logs
// sources 0x104 and 0x108, keeping gp0_source in step with gp0.
inline void rec_submit(uint32_t addr, uint32_t count, const uint32_t* words)
{
    g_dev.nodes.emplace_back(addr, count);
    for (uint32_t i = 0; i < count; ++i) {
        g_dev.gp0_source.push_back(addr + 4 + 4 * i);
        g_dev.gp0.push_back(words[i]);
    }
}
inline void rec_node(uint32_t addr, uint32_t count) { g_dev.nodes.emplace_back(addr, count); }
inline int mdec_in_ready() { return g_dev.mdec_in_ready && g_dev.mdec_in_capacity > 0; }
inline int mdec_out_ready() { return !g_dev.mdec_out.empty(); }
// Needs mdec_in_ready() first: at capacity 0 the decrement would wrap round to 0xFFFFFFFF.
inline void mdec_in_word(uint32_t w)
{
    g_dev.mdec_in.push_back(w);
    --g_dev.mdec_in_capacity;
}
// Returns how many words were taken, which may be fewer than n: with room for 3, a request for 8
// takes 3 and leaves the rest to the caller.
inline uint32_t mdec_in_words(const uint8_t* src, uint32_t n)
{
    if (!mdec_in_ready())
        return 0;
    if (n > g_dev.mdec_in_capacity)
        n = g_dev.mdec_in_capacity;
    // Bytes are little-endian: 78 56 34 12 gives 0x12345678. The top byte is widened before its
    // shift so it cannot land in an int's sign bit.
    for (uint32_t i = 0; i < n; ++i)
        mdec_in_word((uint32_t)src[4 * i] | src[4 * i + 1] << 8 | src[4 * i + 2] << 16 |
                     (uint32_t)src[4 * i + 3] << 24);
    return n;
}
// Call only while mdec_out_ready() holds; unlike rec_gpuread(), there is no fallback for an empty
// queue. The same goes for cd_read() and cd_ready().
inline uint32_t mdec_out_word()
{
    const uint32_t w = g_dev.mdec_out.front();
    g_dev.mdec_out.pop_front();
    return w;
}
inline int cd_ready() { return !g_dev.cd_data.empty(); }
inline uint32_t cd_read()
{
    const uint32_t w = g_dev.cd_data.front();
    g_dev.cd_data.pop_front();
    return w;
}
inline uint32_t cd_sector_words() { return g_dev.cd_sector_words; }
inline int cd_lba() { return g_dev.cd_lba; }
inline void spu_write(uint32_t w) { g_dev.spu_in.push_back(w); }
inline uint32_t spu_read()
{
    if (g_dev.spu_out.empty())
        return 0;
    const uint32_t w = g_dev.spu_out.front();
    g_dev.spu_out.pop_front();
    return w;
}

inline const DmaDevicePort kPort = {
    .gpu_set_gp0_source = rec_gp0_source,
    .gpu_write_gp0 = rec_gp0,
    .gpu_read_gpuread = rec_gpuread,
    .gpu_submit_gp0_node = rec_submit,
    .gpu_set_gp0_linked_list_node = rec_node,
    .mdec_dma_write_ready = mdec_in_ready,
    .mdec_dma_read_ready = mdec_out_ready,
    .mdec_dma_write_word = mdec_in_word,
    .mdec_dma_write_words = mdec_in_words,
    .mdec_dma_read_word = mdec_out_word,
    .cdrom_dma_ready = cd_ready,
    .cdrom_dma_read = cd_read,
    .cdrom_dma_sector_word_count = cd_sector_words,
    .cdrom_get_setloc_lba = cd_lba,
    .spu_dma_write = spu_write,
    .spu_dma_read = spu_read,
    .gpu_gp0_words_repeat_free = nullptr,  // every pass of a looping list reaches the recorder
    .gpu_gp0_count_repeats = nullptr,
    .gpu_backlog_wait = nullptr,
};

class Dma : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        reset();
    }
    // Tests set these globals directly, so they are cleared here lest one leak into the next test.
    void TearDown() override
    {
        dma_set_device_port(nullptr);
        psx_in_device_service = 0;
        g_psx_render_pass_active = 0;
        psx_mod_arena_reset();
        Machine::TearDown();
    }
    void reset()
    {
        g_dev = Devices{};
        dma_init();
        dma_set_device_port(&kPort);
        psx_cycles_reset_for_boot();
        psx_mod_arena_reset();
        i_stat = 0;
        i_mask = 0;
    }

    static uint32_t rd(uint32_t a) { return psx_read_word(a); }
    static void wr(uint32_t a, uint32_t v) { psx_write_word(a, v); }
    // Sets the top bit of the channel's nibble (channel 2: 0x800) and keeps the other channels'
    // settings.
    static void enable(int ch) { wr(DPCR, rd(DPCR) | 8u << (4 * ch)); }
    // DICR master enable and the channel's interrupt enable.
    static void arm(int ch) { wr(DICR, (rd(DICR) & 0x00FFFFFFu) | 1u << 23 | 1u << (16 + ch)); }
    // Channel 2's flag is bit 26. Writing 1 to a flag acknowledges it, which is why arm() masks
    // these bits out of the value it writes back.
    static bool flag(int ch) { return (rd(DICR) >> (24 + ch)) & 1; }
    static bool busy(int ch) { return rd(CHCR(ch)) & START; }
    static uint32_t ram_word(uint32_t off)
    {
        const uint8_t* p = memory_get_ram_ptr() + off;
        return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    }
    static void put_ram_word(uint32_t off, uint32_t v)
    {
        uint8_t* p = memory_get_ram_ptr() + off;
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
        p[2] = (uint8_t)(v >> 16);
        p[3] = (uint8_t)(v >> 24);
    }
    // CHCR goes last because its start bit launches the transfer with the address and count
    // already in place. An immediate transfer may have finished by the time this returns.
    static void start(int ch, uint32_t madr, uint32_t bcr, uint32_t chcr)
    {
        wr(MADR(ch), madr);
        wr(BCR(ch), bcr);
        wr(CHCR(ch), chcr | START);
    }
    // A list at madr started by a render pass: guest time stands still (no
    // whole-list path, no hold), and the pass's forwarded register write
    // lands here.
    static void start_list_in_render_pass(uint32_t madr)
    {
        wr(MADR(2), madr);
        wr(BCR(2), 0);
        g_psx_render_pass_active = 1;
        g_psx_guest_time_frozen = 1;
        dma_write(CHCR(2), START | FROM_RAM | SYNC_LIST);
        g_psx_guest_time_frozen = 0;
        g_psx_render_pass_active = 0;
    }
    // Cycles of dma_advance(1) until the channel's CHCR start bit clears.
    static uint32_t cycles_until_done(int ch, uint32_t limit)
    {
        // Returns 0 if the channel is already idle, and limit if it is still busy then. An SPU
        // transfer of 8 words at 48 cycles each gives 384.
        uint32_t n = 0;
        while (busy(ch) && n < limit) {
            dma_advance(1);
            ++n;
        }
        return n;
    }
};

}  // namespace dmatest
