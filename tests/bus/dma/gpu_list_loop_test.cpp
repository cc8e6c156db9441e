// Looping GPU lists into the real GPU: the passes counted at once against
// every pass walked and gathered node by node (dma_set_plain_list_walk).
// Lists of every loop length around the longest one looked for, behind a
// prefix or not, with empty nodes, no-op payloads and payloads the GPU must
// see each time, started whole and stepped, advanced by uneven amounts and
// ended by a rewritten header: the same walk record, GPU counters, clock,
// channel registers and read counts either way. Endless lists brought to
// accesses walked, owed and served as the clock brings them, against a
// service at every access.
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

    // The endless list of the shape (started whole, so taken as endless at
    // once) met by accesses `span` cycles apart: with lazily, brought to each
    // as the clock brings it (owed, walked for one that needs the list, or
    // owed for a run of equal polls at once) and served every few accesses or
    // after a stretch with none; else served at every access. The loop's
    // words are rewritten between accesses, changed back, and at last the
    // loop is ended.
    static bool payload_repeats_free(const Shape& sh) { return sh.payload == 0; }

    Outcome run_accesses(const Shape& sh, bool plain, bool lazily)
    {
        reset();
        interrupts_init();
        dma_set_device_port(nullptr);
        enable(2);
        arm(2);
        gpu_reset_state(0);
        dma_set_plain_list_walk(plain ? 1 : 0);
        std::mt19937 rng(sh.seed);
        uint32_t end_at = 0;
        const uint32_t head = write(sh, rng, &end_at);
        Outcome base{};
        base.gp0_words = gpu_get_gp0_count();
        gpu_get_gp0_stats(&base.nop, &base.fill, &base.draw, &base.env, &base.copy);
        const uint64_t reads0 = g_psx_memory_width_stats.helper_access[0][0][2];
        start(2, head, 0, FROM_RAM | SYNC_LIST);
        std::vector<uint32_t> trail;
        uint32_t ahead = 0;  // cycles the accesses stand past the controller's clock
        auto serve = [&](uint32_t extra) {
            if (lazily) {
                dma_advance(ahead + extra);
                ahead = 0;
            } else if (extra) {
                dma_advance(extra);
            }
            const DMAGPULinkedList* l = dma_debug_gpu_linked_list();
            trail.insert(trail.end(), {l->active, l->phase, l->current_addr, l->payload_index, l->nodes_processed,
                                       l->total_words, l->empty_rank, (uint32_t)(gpu_get_gp0_count() - base.gp0_words)});
        };
        const uint32_t word = head + 4;  // a payload word of the first node, or the next header
        const uint32_t kept = psx_read_word(word);
        for (int i = 0; i < 90; ++i) {
            const uint32_t span = i % 11 == 5 ? 4097 + rng() % 6000 : i % 4 == 0 ? 1 + rng() % 9 : 20 + rng() % 3000;
            const uint32_t polls = i % 9 == 3 ? 2 + rng() % 40 : 1;
            const bool needs_list = i % 7 == 6;
            if (!lazily) {
                for (uint32_t k = 0; k < polls; ++k)
                    dma_advance(span);
            } else if (polls > 1) {
                // Refused (a payload the GPU must see each time): poll by poll.
                if (dma_endless_list_bring_to(ahead + polls * span, polls) == 3) {
                    EXPECT_NE(payload_repeats_free(sh), true) << "a run of polls refused at " << i;
                    for (uint32_t k = 0; k < polls; ++k)
                        dma_endless_list_bring_to(ahead += span, 1);
                } else {
                    ahead += polls * span;
                }
            } else {
                ahead += span;
                dma_endless_list_bring_to(ahead, needs_list ? 0 : 1);
            }
            if (i % 10 == 9)
                serve(i % 20 == 19 ? 5000 + rng() % 9000 : 0);
            if (i == 30 && sh.loop > 0)
                put(word, (kept & 0xFF000000u) == 0 ? 0x03000000u : kept);  // the guest rewrites a word
            if (i == 33)
                put(word, kept);  // and puts it back
            if (i == 70)
                put(end_at, (psx_read_word(end_at) & 0xFF000000u) | 0x00FFFFFFu);
        }
        serve(0);
        Outcome o{};
        o.trail = trail;
        o.list = *dma_debug_gpu_linked_list();
        o.cycles = psx_get_cycle_count();
        o.gp0_words = gpu_get_gp0_count() - base.gp0_words;
        gpu_get_gp0_stats(&o.nop, &o.fill, &o.draw, &o.env, &o.copy);
        o.nop -= base.nop;
        o.fill -= base.fill;
        o.draw -= base.draw;
        o.env -= base.env;
        o.copy -= base.copy;
        o.ram_word_reads = g_psx_memory_width_stats.helper_access[0][0][2] - reads0;
        o.ot_rank = gp0_ot_rank;
        o.madr = psx_read_word(MADR(2));
        o.chcr = psx_read_word(CHCR(2));
        o.dicr = psx_read_word(DICR);
        o.i_stat = i_stat;
        o.command_source = gpu_gp0_command_source();
        return o;
    }
};

// The walk in the middle of a node whose header the guest rewrote after the
// walk read it (it goes on with the header it read), then the rest of that
// node's payload rewritten: owed or served at each access, the GPU takes the
// words as they stood at each access.
TEST_F(GpuListLoop, AHeaderRewrittenMidNodeIsWalkedAsItWasRead)
{
    for (const bool lazily : {false, true}) {
        SCOPED_TRACE(lazily);
        reset();
        interrupts_init();
        dma_set_device_port(nullptr);
        enable(2);
        arm(2);
        gpu_reset_state(0);
        const uint32_t head = 0x24000u;
        put(head, 2u << 24 | head);  // two no-ops, linked to itself
        put(head + 4, 0);
        put(head + 8, 0);
        const uint64_t op03 = gpu_get_opcode_count(0x03);  // the GPU's counts run on across resets
        start(2, head, 0, FROM_RAM | SYNC_LIST);
        uint32_t ahead = 0;
        // Each access at its span, owed (or walked where it needs the list) or served.
        auto access = [&](uint32_t span, uint32_t owe) {
            if (!lazily)
                dma_advance(span);
            else
                dma_endless_list_bring_to(ahead += span, owe);
        };
        access(3000, 1);
        access(2, 1);  // the walk now stands after the first payload word
        ASSERT_EQ(dma_debug_gpu_linked_list()->phase, DMA_GPU_LL_PHASE_PAYLOAD);
        put(head, head);     // an empty node linked to itself from now on
        access(1, 1);        // reads the second word of the node it is in
        put(head + 8, 0x03000000u);  // no longer in the list: not read again
        access(500, 1);
        access(7, 0);
        if (lazily)
            dma_advance(ahead);
        EXPECT_EQ(gpu_get_opcode_count(0x03), op03) << "the rewritten word reached the GPU";
        const DMAGPULinkedList* l = dma_debug_gpu_linked_list();
        EXPECT_EQ(l->word_count, 0u);
        EXPECT_EQ(l->empty_rank, 500u + 7u - 1u);  // every word after the node's last one an empty node
    }
}

TEST_F(GpuListLoop, OwedWalksEqualAServiceAtEveryAccess)
{
    for (const uint32_t loop : {1u, 2u, 3u, 8u})
        for (const int payload : {0, 2})
            for (const bool plain : {false, true}) {
                const Shape sh{0, loop, payload, false, 0x300u * loop + 7u * payload};
                SCOPED_TRACE(testing::Message() << "loop " << loop << " payload " << payload << " plain " << plain);
                const Outcome served = run_accesses(sh, plain, false);
                const Outcome lazy = run_accesses(sh, plain, true);
                EXPECT_EQ(lazy, served);
                EXPECT_EQ(served.chcr & START, 0u) << "the rewritten header did not end the walk";
                EXPECT_GT(served.list.nodes_processed, 0x40000u) << "the list was not taken as endless";
            }
}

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
