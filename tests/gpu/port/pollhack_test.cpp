// With PSX_POLLHACK_VBLANK=1 a guest that waits for VBlank by polling
// GPUSTAT gets one after 1000 reads.
#include <cstdlib>
#include <regex>
#include <string>

#include "dynamic/event_ring.h"
#include "machine/psx_irq.h"
#include "recording_table.h"

namespace {

class PollHack : public GpuTest {};

TEST_F(PollHack, TheThousandthReadAfterAVBlankRaisesOne)
{
    setenv("PSX_POLLHACK_VBLANK", "1", 1);
    const uint64_t raised = g_pollhack_vblank_count;
    gpu_vblank_tick();
    i_stat = 0;
    const uint32_t parity = gpu_read_gpustat() >> 31;
    for (int i = 1; i < 999; ++i)
        gpu_read_gpustat();
    EXPECT_EQ(i_stat & 1u, 0u);
    const uint32_t at_1000 = gpu_read_gpustat();
    EXPECT_EQ(i_stat & 1u, 1u);
    EXPECT_EQ(g_pollhack_vblank_count - raised, 1u);
    EXPECT_EQ(at_1000 >> 31, parity ^ 1u) << "the parity flips with the synthetic VBlank";
    // A real VBlank restarts the count.
    for (int i = 0; i < 500; ++i)
        gpu_read_gpustat();
    gpu_vblank_tick();
    for (int i = 0; i < 999; ++i)
        gpu_read_gpustat();
    EXPECT_EQ(g_pollhack_vblank_count - raised, 1u);
    gpu_read_gpustat();
    EXPECT_EQ(g_pollhack_vblank_count - raised, 2u);
}

// The synthetic VBlank is a dequeue of the VBlank source with no cycle
// (aux all ones) in the event ring, reached through the hook the VBlank
// edge records with; the reads before it record nothing.
TEST_F(PollHack, TheSyntheticVBlankIsInTheEventRing)
{
    setenv("PSX_POLLHACK_VBLANK", "1", 1);
    const PsxIrqHooks hooks = {event_ring_record_aux};
    psx_irq_set_hooks(&hooks);
    gpu_vblank_tick();
    event_ring_clear();
    for (int i = 1; i < 1000; ++i)
        gpu_read_gpustat();
    EXPECT_EQ(event_ring_total(), 0u);
    gpu_read_gpustat();
    psx_irq_set_hooks(nullptr);
    ASSERT_EQ(event_ring_total(), 1u);
    std::string json(4096, '\0');
    json.resize((size_t)event_ring_dump_json(json.data(), json.size(), 1));
    EXPECT_TRUE(std::regex_search(json, std::regex("\"kind\":\"DEQ\",.*\"detail\":16,\"aux\":\"0xFFFFFFFF\"")))
        << json;
}

}  // namespace
