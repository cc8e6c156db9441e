// Looping GPU lists into the real GPU: the passes counted at once against
// every pass walked and gathered node by node (dma_set_plain_list_walk).
// Lists of every loop length around the longest one looked for, behind a
// prefix or not, with empty nodes, no-op payloads and payloads the GPU must
// see each time, started whole and stepped, advanced by uneven amounts and
// ended by a rewritten header: the same walk record, GPU counters, clock,
// channel registers and read counts either way. Endless lists brought to
// accesses alone, and to runs of polls at once, as the clock brings them,
// against a service at every access.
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
    // as the clock brings it (alone, or for a run of equal polls at once) and
    // served every few accesses or after a stretch with none; else served at
    // every access. The loop's words are rewritten between accesses, changed
    // back, and at last the loop is ended.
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
            const uint32_t polls = i % 9 == 3 ? 2 + rng() % 40 : 1;
            // Now and then further apart than a service walks, runs of polls too.
            const uint32_t span = i % 11 == 5 || i % 18 == 12 ? 4097 + rng() % 6000
                                  : i % 4 == 0              ? 1 + rng() % 9
                                                            : 20 + rng() % 3000;
            if (!lazily) {
                for (uint32_t k = 0; k < polls; ++k)
                    dma_advance(span);
            } else if (polls > 1) {
                // Refused (a payload the GPU must see each time): poll by poll.
                const int r = dma_endless_list_bring_to(ahead + polls * span, polls);
                if (sh.payload != 2 && i < 70) {  // the loop ends after 70
                    EXPECT_EQ(r, sh.payload == 0 ? 1 : 2) << "a run of polls at " << i;
                }
                if (r == 2) {
                    for (uint32_t k = 0; k < polls; ++k)
                        dma_endless_list_bring_to(ahead += span, 1);
                } else {
                    ahead += polls * span;
                }
            } else {
                ahead += span;
                dma_endless_list_bring_to(ahead, 1);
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

// A ring of two nodes, the walk in the middle of the first, whose header
// the guest then links to itself while it ends the second: the walk goes on
// with the header it read, to the second node and its end. A run of polls is
// refused there (its walk would end between them) and leaves the walk as it
// was; poll by poll, the first ends it, as a service at each does.
TEST_F(GpuListLoop, ARunOfPollsIsRefusedWhereTheWalkCouldEnd)
{
    for (const bool lazily : {false, true}) {
        SCOPED_TRACE(lazily);
        reset();
        interrupts_init();
        dma_set_device_port(nullptr);
        enable(2);
        arm(2);
        gpu_reset_state(0);
        const uint32_t a = 0x24000u, b = 0x24100u;
        put(a, 2u << 24 | b);  // two no-ops, then the second node
        put(a + 4, 0);
        put(a + 8, 0);
        put(b, a);  // empty, back to the first
        start(2, a, 0, FROM_RAM | SYNC_LIST);
        const uint32_t words0 = dma_debug_gpu_linked_list()->total_words;
        uint32_t ahead = 0;
        auto access = [&](uint32_t span) {
            if (lazily)
                EXPECT_EQ(dma_endless_list_bring_to(ahead += span, 1), 1);
            else
                dma_advance(span);
        };
        access(3000);  // whole passes of four words
        access(2);     // the first node's header and first word
        ASSERT_EQ(dma_debug_gpu_linked_list()->phase, DMA_GPU_LL_PHASE_PAYLOAD);
        ASSERT_EQ(dma_debug_gpu_linked_list()->current_addr, a);
        put(a, 2u << 24 | a);
        put(b, 0x00FFFFFFu);
        if (lazily) {
            const DMAGPULinkedList before = *dma_debug_gpu_linked_list();
            EXPECT_EQ(dma_endless_list_bring_to(ahead + 20 * 7, 20), 2);
            EXPECT_EQ(std::memcmp(&before, dma_debug_gpu_linked_list(), sizeof before), 0) << "a refused run walked";
            EXPECT_EQ(dma_endless_list_bring_to(ahead += 7, 1), 0) << "the first poll did not end the list";
            dma_advance(ahead);
        } else {
            dma_advance(7);
        }
        EXPECT_EQ(psx_read_word(CHCR(2)) & START, 0u);
        EXPECT_EQ((psx_read_word(DICR) >> 26) & 1, 1u);
        // The second word of the first node and the ended header of the second.
        EXPECT_EQ(dma_debug_gpu_linked_list()->total_words - words0, 3002u + 2u);
    }
}

TEST_F(GpuListLoop, WalksBroughtToAccessesEqualAServiceAtEveryAccess)
{
    for (const uint32_t loop : {1u, 2u, 3u, 8u})
        for (const int payload : {0, 1, 2})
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
