// Looping GPU lists into the real GPU: the passes counted at once against
// every pass walked and gathered node by node (dma_set_plain_list_walk).
// Lists of every loop length around the longest one looked for, behind a
// prefix or not, with empty nodes, no-op payloads and payloads the GPU must
// see each time, started whole and stepped, advanced by uneven amounts and
// ended by a rewritten header: the same walk record, GPU counters, clock,
// channel registers and read counts either way. Endless lists brought to
// accesses alone, and to runs of polls at once, as the clock brings them,
// against a service at every access.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "dma_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_busy.h"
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
    // Power-on with the real GPU and channel 2 armed, each run from the same VBlank phase.
    void fresh()
    {
        reset();
        interrupts_init();
        dma_set_device_port(nullptr);
        enable(2);
        arm(2);
        gpu_reset_state(0);
    }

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
        fresh();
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
        fresh();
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
        fresh();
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

// An endless list walks one word a cycle however often it is serviced: a
// service now and then and services every few cycles leave the same walk
// record and GPU at each cycle both meet, as a load that changes the
// cadence must. Loops counted and walked, started whole and stepped.
TEST_F(GpuListLoop, AnEndlessWalkFollowsTheClockNotTheServices)
{
    struct Seen {
        DMAGPULinkedList list;
        uint64_t gp0_words;
        uint32_t ot_rank;
    };
    for (const uint32_t loop : {1u, 3u})
        for (const int payload : {0, 2})
            for (const bool stepped : {false, true}) {
                const Shape sh{1, loop, payload, stepped, 0x40u * loop + 3u * payload};
                SCOPED_TRACE(testing::Message() << "loop " << loop << " payload " << payload << " stepped " << stepped);
                auto run = [&](bool often) {
                    fresh();
                    std::mt19937 rng(sh.seed);
                    uint32_t end_at = 0;
                    const uint32_t head = write(sh, rng, &end_at);
                    const uint64_t gp0 = gpu_get_gp0_count();
                    if (stepped)
                        psx_in_device_service = 1;  // no whole-list submission, no hold
                    start(2, head, 0, FROM_RAM | SYNC_LIST);
                    psx_in_device_service = 0;
                    std::vector<Seen> seen;
                    std::mt19937 steps(7);
                    for (int k = 0; k < 24; ++k) {
                        const uint32_t span = k < 4 ? 0x30000u : 0x9000u + 0x1000u * (k % 5);
                        for (uint32_t done = 0; done < span;) {
                            uint32_t c = often ? 1 + steps() % 3000 : span;
                            c = std::min(c, span - done);
                            dma_advance(c);
                            done += c;
                        }
                        seen.push_back({*dma_debug_gpu_linked_list(), gpu_get_gp0_count() - gp0, gp0_ot_rank});
                    }
                    return seen;
                };
                const std::vector<Seen> rare = run(false), often = run(true);
                ASSERT_EQ(rare.size(), often.size());
                EXPECT_EQ(rare.back().list.hit_limit, 1u) << "the list was not taken as endless";
                for (size_t k = 0; k < rare.size(); ++k) {
                    SCOPED_TRACE(k);
                    const DMAGPULinkedList &a = rare[k].list, &b = often[k].list;
                    EXPECT_EQ(a.total_words, b.total_words);
                    EXPECT_EQ(a.nodes_processed, b.nodes_processed);
                    EXPECT_EQ(a.payload_index, b.payload_index);
                    EXPECT_EQ(a.empty_rank, b.empty_rank);
                    EXPECT_EQ(a.current_addr, b.current_addr);
                    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
                    EXPECT_EQ(rare[k].gp0_words, often[k].gp0_words);
                    EXPECT_EQ(rare[k].ot_rank, often[k].ot_rank);
                }
            }
}

// ---- drawing that outruns the list ----

// A VRAM copy of the whole of it: far longer to draw than to send.
constexpr uint32_t kCopy[4] = {0x80000000u, 0, 0, 0};

uint64_t copies_drawn()
{
    uint64_t nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    return copy;
}

// A loop of whole-VRAM copies, started whole or walked by the clock: a
// node is taken only while the GPU is at most its backlog behind, so the
// host draws at the GPU's pace (not the node limit's worth at once, hours
// of the GPU's time), the CPU runs meanwhile, and the list ends in time
// once the guest ends it.
TEST_F(GpuListLoop, DrawingFarBehindHoldsTheWalkToTheGpusPace)
{
    const uint32_t cost = gpu_busy_command_cycles(kCopy, 4, 1024, 512);
    const uint32_t limit = GPU_BUSY_BACKLOG_CYCLES;
    ASSERT_GT(cost, 100000u);
    for (const bool stepped : {false, true}) {
        SCOPED_TRACE(stepped);
        fresh();
        const uint32_t a = 0x24000u;
        put(a, 4u << 24 | a);
        for (uint32_t k = 0; k < 4; ++k)
            put(a + 4 + 4 * k, kCopy[k]);
        const uint64_t copies0 = copies_drawn(), t0 = psx_get_cycle_count();
        if (stepped)
            psx_in_device_service = 1;  // no whole-list submission, no hold
        start(2, a, 0, FROM_RAM | SYNC_LIST);
        psx_in_device_service = 0;
        const DMAGPULinkedList& l = *dma_debug_gpu_linked_list();
        if (!stepped) {
            // Node k is taken while the k-1 before it leave the GPU at most the backlog behind.
            EXPECT_EQ(l.nodes_processed, limit / cost + 1);
            EXPECT_EQ(psx_get_cycle_count() - t0, 5u * l.nodes_processed) << "the CPU held for more than the words";
        }
        const uint64_t span = 30ull * cost;
        uint64_t worst = 0;
        while (psx_get_cycle_count() - t0 < span) {
            psx_advance_cycles(4096);
            const uint64_t ready = gpu_busy_ready_cycle(), now = psx_get_cycle_count();
            worst = std::max<uint64_t>(worst, ready > now ? ready - now : 0);
        }
        EXPECT_LE(worst, (uint64_t)limit + cost) << "the GPU fell further behind than the backlog and a node";
        const uint64_t t = psx_get_cycle_count() - t0;
        const uint64_t paced = (t + limit) / cost + 1;
        EXPECT_GE(l.nodes_processed + 1, paced);
        EXPECT_LE(l.nodes_processed, paced + 1);
        EXPECT_EQ(copies_drawn() - copies0, l.nodes_processed) << "a copy for each node taken";
        EXPECT_TRUE(busy(2));

        put(a, 4u << 24 | 0x00FFFFFFu);  // the guest ends the loop
        const uint64_t t1 = psx_get_cycle_count();
        while (busy(2) && psx_get_cycle_count() - t1 < (uint64_t)limit + 3ull * cost)
            psx_advance_cycles(4096);
        EXPECT_FALSE(busy(2)) << "the ended list did not complete";
        EXPECT_TRUE(flag(2));
        EXPECT_EQ(copies_drawn() - copies0, l.nodes_processed);
    }
}

// Where the GPU falls too far behind, the whole-list path stops at the node
// the word-by-word walk waits before, counted round the loop or gathered
// pass by pass, and leaves the same walk record, GPU counters and clock.
TEST_F(GpuListLoop, TheWholeListStopsWhereTheWalkWaits)
{
    struct Seen {
        DMAGPULinkedList list;
        uint64_t gp0_words, copies, cycles;
        uint32_t ot_rank;
    };
    auto run = [&](int way) {  // 0 counted, 1 plain, 2 stepped
        fresh();
        dma_set_plain_list_walk(way == 1);
        // Two nodes ahead of a loop of three: a copy of 64 rows, an empty
        // node and a no-op. The GPU falls behind in the middle of a pass.
        const uint32_t p0 = 0x30000u, p1 = 0x30100u, l0 = 0x30200u, l1 = 0x30300u, l2 = 0x30400u;
        put(p0, 2u << 24 | p1);
        put(p0 + 4, 0xE1000005u);
        put(p0 + 8, 0);
        put(p1, l0);
        put(l0, 4u << 24 | l1);
        const uint32_t copy[4] = {0x80000000u, 0, 64u << 16, 64u << 16 | 1024u};
        for (uint32_t k = 0; k < 4; ++k)
            put(l0 + 4 + 4 * k, copy[k]);
        put(l1, l2);
        put(l2, 1u << 24 | l0);
        put(l2 + 4, 0);
        const uint64_t gp0 = gpu_get_gp0_count(), copies0 = copies_drawn(), t0 = psx_get_cycle_count();
        if (way == 2)
            psx_in_device_service = 1;
        start(2, p0, 0, FROM_RAM | SYNC_LIST);
        psx_in_device_service = 0;
        if (way == 2) {
            // The walk alone, the clock standing: it goes until it waits.
            for (int i = 0; i < 64 && dma_debug_gpu_linked_list()->phase != DMA_GPU_LL_PHASE_WAIT; ++i)
                dma_advance(1000);
            EXPECT_EQ(dma_debug_gpu_linked_list()->phase, DMA_GPU_LL_PHASE_WAIT);
            psx_advance_cycles(dma_debug_gpu_linked_list()->total_words);  // the hold the whole list makes
        }
        Seen s{*dma_debug_gpu_linked_list(), gpu_get_gp0_count() - gp0, copies_drawn() - copies0,
               psx_get_cycle_count() - t0, gp0_ot_rank};
        dma_set_plain_list_walk(0);
        return s;
    };
    const Seen counted = run(0), plain = run(1), stepped = run(2);
    EXPECT_GT(counted.list.nodes_processed, 30u);
    EXPECT_LT(counted.list.nodes_processed, 0x40000u) << "not stopped by the GPU";
    EXPECT_EQ(counted.list.nodes_processed % 3, 0u) << "not stopped mid-pass";
    for (const Seen* o : {&plain, &stepped}) {
        SCOPED_TRACE(o == &plain ? "plain" : "stepped");
        EXPECT_EQ(o->list.nodes_processed, counted.list.nodes_processed);
        EXPECT_EQ(o->list.total_words, counted.list.total_words);
        EXPECT_EQ(o->list.empty_rank, counted.list.empty_rank);
        EXPECT_EQ(o->list.current_addr, counted.list.current_addr);
        EXPECT_EQ(o->list.next_addr, counted.list.next_addr);
        EXPECT_EQ(o->list.word_count, counted.list.word_count);
        EXPECT_EQ(o->list.payload_index, counted.list.payload_index);
        EXPECT_EQ(o->list.emit_node, counted.list.emit_node);
        EXPECT_EQ(o->list.hit_limit, counted.list.hit_limit);
        EXPECT_EQ(o->gp0_words, counted.gp0_words);
        EXPECT_EQ(o->copies, counted.copies);
        EXPECT_EQ(o->ot_rank, counted.ot_rank);
        EXPECT_EQ(o->cycles, counted.cycles);
    }
    EXPECT_EQ(std::memcmp(&plain.list, &counted.list, sizeof plain.list), 0);
}

// A render pass stands the clock still and draws the list whole, however
// far behind the GPU falls: it never waits.
TEST_F(GpuListLoop, ARenderPassDrawsAHeavyListWhole)
{
    const uint32_t cost = gpu_busy_command_cycles(kCopy, 4, 1024, 512);
    const uint32_t nodes = GPU_BUSY_BACKLOG_CYCLES / cost + 10;
    gpu_reset_state(0);
    for (uint32_t i = 0; i < nodes; ++i) {
        const uint32_t a = 0x40000u + 0x20u * i;
        put(a, 4u << 24 | (i + 1 < nodes ? a + 0x20u : 0x00FFFFFFu));
        for (uint32_t k = 0; k < 4; ++k)
            put(a + 4 + 4 * k, kCopy[k]);
    }
    const uint64_t copies0 = copies_drawn();
    start_list_in_render_pass(0x40000u);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(copies_drawn() - copies0, nodes);
}

// A transfer to GP0 waits for the GPU's request before each block (in burst
// mode, each 16 words): a run of whole-VRAM copies goes at the GPU's pace,
// the CPU running meanwhile; every copy is drawn once, and the channel ends
// with MADR past the last word and BCR as written. A state saved in a wait
// loads back.
TEST_F(GpuListLoop, TransfersToTheGpuWaitForItFarBehind)
{
    const uint32_t cost = gpu_busy_command_cycles(kCopy, 4, 1024, 512);
    const uint32_t limit = GPU_BUSY_BACKLOG_CYCLES;
    constexpr uint32_t kWords = 40 * 16, kBase = 0x50000u;  // four copies every 16 words
    for (const bool burst : {false, true}) {
        SCOPED_TRACE(burst ? "burst" : "blocks");
        fresh();
        for (uint32_t i = 0; i < kWords; ++i)
            put(kBase + 4 * i, kCopy[i % 4]);
        const uint64_t copies0 = copies_drawn(), t0 = psx_get_cycle_count();
        const uint32_t bcr = burst ? kWords : (kWords / 16) << 16 | 16u;
        start(2, kBase, bcr, FROM_RAM | (burst ? 0 : SYNC_BLOCK));
        // Each 16 words go while those before leave the GPU at most the backlog behind.
        const uint64_t first = 4ull * (limit / (4ull * cost) + 1);
        EXPECT_EQ(copies_drawn() - copies0, first);
        EXPECT_EQ(psx_get_cycle_count(), t0) << "the CPU was held";
        EXPECT_TRUE(busy(2));
        EXPECT_EQ(rd(MADR(2)), kBase + 4u * 4u * (uint32_t)first);
        EXPECT_EQ(rd(BCR(2)), bcr);

        std::vector<uint8_t> snap(dma_snapshot_bytes());
        dma_snapshot_write(snap.data());
        EXPECT_EQ(dma_snapshot_read(snap.data(), (uint32_t)snap.size()), 1) << "a state in the wait refused";

        uint64_t worst = 0;
        while (busy(2) && psx_get_cycle_count() - t0 < kWords / 4ull * cost + limit) {
            psx_advance_cycles(4096);
            const uint64_t ready = gpu_busy_ready_cycle(), now = psx_get_cycle_count();
            worst = std::max<uint64_t>(worst, ready > now ? ready - now : 0);
        }
        EXPECT_FALSE(busy(2));
        EXPECT_TRUE(flag(2));
        EXPECT_LE(worst, (uint64_t)limit + 4ull * cost) << "further behind than the backlog and 16 words";
        EXPECT_EQ(copies_drawn() - copies0, kWords / 4);
        EXPECT_EQ(rd(MADR(2)), kBase + 4u * kWords);
        EXPECT_EQ(rd(BCR(2)), bcr);
        // The last 16 words went once the GPU was within the backlog of them.
        EXPECT_GE(psx_get_cycle_count() - t0, (kWords / 4ull - 4) * cost - limit);
    }
}

}  // namespace
