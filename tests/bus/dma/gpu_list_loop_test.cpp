// Looping GPU lists into the real GPU: the passes counted at once against
// every pass walked and gathered node by node (dma_set_plain_list_walk).
// Lists of every loop length around the longest one looked for, behind a
// prefix or not, with empty nodes, no-op payloads and payloads the GPU must
// see each time, started whole and stepped, advanced by uneven amounts and
// ended by a rewritten header: the same walk record, GPU counters, clock,
// channel registers and read counts either way.
#include <cstring>
#include <random>
#include <vector>

#include "dma_fixture.h"
#include "gpu/gpu.h"
#include "machine/psx_bus_wait.h"

using namespace dmatest;

namespace {

struct Outcome {
    std::vector<uint32_t> trail;  // the walk record and the GPU after every service
    DMAGPULinkedList list;
    uint64_t cycles, gp0_words, nop, fill, draw, env, copy, ram_word_reads;
    uint32_t ot_rank, opcodes[256], madr, chcr, dicr, i_stat, command_source;
    bool operator==(const Outcome& o) const
    {
        return trail == o.trail && std::memcmp(&list, &o.list, sizeof list) == 0 && cycles == o.cycles && gp0_words == o.gp0_words &&
               nop == o.nop && fill == o.fill && draw == o.draw && env == o.env && copy == o.copy &&
               ram_word_reads == o.ram_word_reads && ot_rank == o.ot_rank &&
               std::memcmp(opcodes, o.opcodes, sizeof opcodes) == 0 && madr == o.madr && chcr == o.chcr &&
               dicr == o.dicr && i_stat == o.i_stat && command_source == o.command_source;
    }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << "nodes " << o.list.nodes_processed << " words " << o.list.total_words << " at 0x" << std::hex
              << o.list.current_addr << std::dec << " phase " << int(o.list.phase) << " index "
              << o.list.payload_index << " rank " << o.list.empty_rank << " active " << int(o.list.active)
              << " cycles " << o.cycles << " gp0 " << o.gp0_words << " nop " << o.nop << " env " << o.env
              << " ot " << o.ot_rank << " reads " << o.ram_word_reads << " chcr 0x" << std::hex << o.chcr << " madr 0x"
              << o.madr << " dicr 0x" << o.dicr << " i_stat 0x" << o.i_stat << " command from 0x" << o.command_source << " draw mode count " << std::dec
              << o.opcodes[0xE1] << " max nodes " << o.list.max_nodes << " start 0x" << std::hex << o.list.start_addr
              << " next 0x" << o.list.next_addr << std::dec << " count " << o.list.word_count << " left "
              << o.list.cycles_remaining << " emit " << int(o.list.emit_node) << " limit " << int(o.list.hit_limit);
}

struct Shape {
    uint32_t prefix;  // nodes before the loop
    uint32_t loop;    // nodes in the loop
    int payload;      // 0 no-ops and empty nodes, 1 with a drawing-mode command, 2 random
    bool stepped;
    uint32_t seed;
    bool wrap = false;  // one node at the last word of RAM, its payload from address 0 on
};

class GpuListLoop : public Dma {
protected:
    void SetUp() override
    {
        Dma::SetUp();
        dma_set_device_port(nullptr);  // the real GPU
        enable(2);
        arm(2);
    }
    void TearDown() override
    {
        dma_set_plain_list_walk(0);
        Dma::TearDown();
    }
    static void put(uint32_t a, uint32_t v) { psx_host_write_word(a, v); }

    // Writes the list of the shape; returns its head and the header to end it at.
    static uint32_t write(const Shape& sh, std::mt19937& rng, uint32_t* end_at)
    {
        if (sh.wrap) {
            const uint32_t last = memory_get_ram_bytes() - 4;
            put(0, 0);
            put(4, 0x03000000u);
            put(last, 2u << 24 | last);
            *end_at = last;
            return last;
        }
        const uint32_t n = sh.prefix + sh.loop;
        std::vector<uint32_t> addr(n);
        for (uint32_t i = 0; i < n; ++i)
            addr[i] = 0x20000u + 0x100u * (uint32_t)((i * 13) % n);  // not in address order
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t next = i + 1 < n ? addr[i + 1] : addr[sh.prefix];
            const uint32_t pick = rng() % 4;
            uint32_t words = pick == 0 && !(sh.payload == 1 && i == sh.prefix) ? 0 : 1 + rng() % 5;
            for (uint32_t k = 0; k < words; ++k) {
                uint32_t w = 0;  // a no-op
                if (sh.payload == 1 && k == 0 && i == sh.prefix)
                    w = 0xE1000000u | (rng() & 0x1F);
                else if (sh.payload == 2)
                    w = (rng() % 3 == 0) ? 0xE1000000u | (rng() & 0xFF) : (rng() % 2) ? 0x03000000u : 0u;
                else if (rng() % 5 == 0)
                    w = 0xE0000000u | (rng() & 0xFFFF);  // also one that does nothing
                put(addr[i] + 4 + 4 * k, w);
            }
            put(addr[i], words << 24 | next);
        }
        *end_at = addr[sh.prefix + rng() % sh.loop];
        return addr[0];
    }

    Outcome run(const Shape& sh, bool plain)
    {
        reset();
        interrupts_init();  // each run from the same VBlank phase
        dma_set_device_port(nullptr);
        enable(2);
        arm(2);
        gpu_reset_state(0);
        dma_set_plain_list_walk(plain ? 1 : 0);
        std::mt19937 rng(sh.seed);
        uint32_t end_at = 0;
        const uint32_t head = write(sh, rng, &end_at);
        // The GPU's counters run on across resets: each run counts from its start.
        Outcome base{};
        base.gp0_words = gpu_get_gp0_count();
        gpu_get_gp0_stats(&base.nop, &base.fill, &base.draw, &base.env, &base.copy);
        for (uint32_t op = 0; op < 256; ++op)
            base.opcodes[op] = gpu_get_opcode_count(op);
        const uint64_t reads0 = g_psx_memory_width_stats.helper_access[0][0][2];
        std::vector<uint32_t> trail;
        if (sh.stepped)
            psx_in_device_service = 1;  // no whole-list submission, no hold
        start(2, head, 0, FROM_RAM | SYNC_LIST);
        psx_in_device_service = 0;
        auto note = [&] {
            const DMAGPULinkedList* l = dma_debug_gpu_linked_list();
            trail.insert(trail.end(), {l->active, l->phase, l->emit_node, l->hit_limit, l->current_addr,
                                       l->next_addr, l->word_count, l->payload_index, l->cycles_remaining,
                                       l->nodes_processed, l->total_words, l->empty_rank, gpu_gp0_command_source(),
                                       (uint32_t)(gpu_get_gp0_count() - base.gp0_words), gp0_ot_rank});
        };
        note();
        for (int i = 0; i < 60; ++i) {
            const uint32_t c = i % 7 == 0 ? 1 + rng() % 7 : i % 3 == 0 ? 0x30000u : rng() % 0x2400;
            dma_advance(c);
            note();
            if (i == 45)  // ended by the guest
                put(end_at, (psx_read_word(end_at) & 0xFF000000u) | 0x00FFFFFFu);
        }
        Outcome o{};
        o.trail = trail;
        o.list = *dma_debug_gpu_linked_list();
        o.cycles = psx_get_cycle_count();
        o.gp0_words = gpu_get_gp0_count();
        gpu_get_gp0_stats(&o.nop, &o.fill, &o.draw, &o.env, &o.copy);
        o.gp0_words -= base.gp0_words;
        o.nop -= base.nop;
        o.fill -= base.fill;
        o.draw -= base.draw;
        o.env -= base.env;
        o.copy -= base.copy;
        o.ram_word_reads = g_psx_memory_width_stats.helper_access[0][0][2] - reads0;
        o.ot_rank = gp0_ot_rank;
        for (uint32_t op = 0; op < 256; ++op)
            o.opcodes[op] = gpu_get_opcode_count(op) - base.opcodes[op];
        o.madr = psx_read_word(MADR(2));
        o.chcr = psx_read_word(CHCR(2));
        o.dicr = psx_read_word(DICR);
        o.i_stat = i_stat;
        o.command_source = gpu_gp0_command_source();
        return o;
    }
};

TEST_F(GpuListLoop, CountedPassesEqualEveryPassWalked)
{
    for (const uint32_t loop : {1u, 2u, 3u, 7u, 8u, 9u})
        for (const uint32_t prefix : {0u, 3u})
            for (const int payload : {0, 1, 2})
                for (const bool stepped : {false, true}) {
                    const Shape sh{prefix, loop, payload, stepped, 0x100u * loop + 0x10u * prefix + 2u * payload};
                    SCOPED_TRACE(testing::Message() << "loop " << loop << " prefix " << prefix << " payload "
                                                    << payload << " stepped " << stepped);
                    const Outcome plain = run(sh, true);
                    const uint64_t passes0 = dma_debug_gpu_loop_passes();
                    const Outcome counted = run(sh, false);
                    const uint64_t passes = dma_debug_gpu_loop_passes() - passes0;
                    EXPECT_EQ(counted, plain);
                    if (loop <= 8 && payload == 0) {
                        EXPECT_GT(passes, 0u) << "no pass was counted";
                    } else if (loop > 8 || payload == 1) {
                        EXPECT_EQ(passes, 0u) << "passes counted in a loop too long or not all no-ops";
                    }
                    EXPECT_EQ(plain.chcr & START, 0u) << "the rewritten header did not end the walk";
                    EXPECT_EQ((plain.dicr >> 26) & 1, 1u) << "no completion flag";
                }
}

// A looping node whose payload runs past the end of RAM into its start:
// the GPU is left with the address the last word came from.
TEST_F(GpuListLoop, ANodeAcrossTheEndOfRamCountsAsWalked)
{
    for (const bool stepped : {false, true}) {
        SCOPED_TRACE(stepped);
        Shape sh{0, 1, 0, stepped, 5};
        sh.wrap = true;
        const Outcome plain = run(sh, true);
        const Outcome counted = run(sh, false);
        EXPECT_EQ(counted, plain);
        EXPECT_EQ(counted.command_source, 4u);
    }
}

}  // namespace
