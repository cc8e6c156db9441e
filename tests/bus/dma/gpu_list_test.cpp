// GPU linked-list DMA: the walk on its own, the native whole-list path
// against the cycle-by-cycle walk, the CPU hold, cancel and host drawing.
#include <cstring>
#include <deque>
#include <map>
#include <random>

#include "dma_fixture.h"

using namespace dmatest;

namespace {

// ---- the walk with operations of its own ----

struct WalkLog {
    std::map<uint32_t, uint32_t> mem;
    std::vector<uint32_t> emitted;
    std::vector<std::pair<uint32_t, uint32_t>> begun;
    std::vector<int> completed;
    uint32_t refuse_node = 0xFFFFFFFFu;  // begin_node answers 0 for this address
    std::deque<uint32_t> waits;            // what wait_cycles answers, call by call; then 0
    uint32_t wait_calls = 0;
};

uint32_t walk_read(void* o, uint32_t a) { return static_cast<WalkLog*>(o)->mem[a]; }
int walk_begin(void* o, uint32_t a, uint32_t n)
{
    auto* log = static_cast<WalkLog*>(o);
    log->begun.emplace_back(a, n);
    return a != log->refuse_node;
}
void walk_emit(void* o, uint32_t, uint32_t w) { static_cast<WalkLog*>(o)->emitted.push_back(w); }
void walk_complete(void* o, int hit) { static_cast<WalkLog*>(o)->completed.push_back(hit); }
uint32_t walk_wait(void* o)
{
    auto* log = static_cast<WalkLog*>(o);
    ++log->wait_calls;
    if (log->waits.empty())
        return 0;
    const uint32_t w = log->waits.front();
    log->waits.pop_front();
    return w;
}

const DMAGPULinkedListOps kWalkOps = {nullptr, walk_read, nullptr, walk_begin, walk_emit, walk_complete, nullptr};

TEST(GpuListWalk, SingleEmptyNode)
{
    WalkLog log;
    log.mem[0x100] = 0x00FFFFFFu;
    DMAGPULinkedList s;
    dma_gpu_ll_start(&s, 0x100, 0x40000);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 1u);
    dma_gpu_ll_advance(&s, 1, &kWalkOps, &log);
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.empty_rank, 0u);
    EXPECT_EQ(s.total_words, 1u);
    EXPECT_EQ(s.nodes_processed, 1u);
    ASSERT_EQ(log.begun.size(), 1u);
    EXPECT_EQ(log.begun[0], std::make_pair(0x100u, 0u));
    EXPECT_EQ(log.completed, std::vector<int>{0});
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 0xFFFFFFFFu);
}

TEST(GpuListWalk, PayloadNodeCostsOneCyclePerWord)
{
    WalkLog log;
    log.mem[0x200] = 0x03FFFFFFu;
    log.mem[0x204] = 11;
    log.mem[0x208] = 22;
    log.mem[0x20C] = 33;
    DMAGPULinkedList s;
    dma_gpu_ll_start(&s, 0x200, 0x40000);
    dma_gpu_ll_advance(&s, 0, &kWalkOps, &log);
    EXPECT_TRUE(log.begun.empty()) << "0 cycles do nothing";
    dma_gpu_ll_advance(&s, 1, &kWalkOps, &log);
    EXPECT_EQ(log.begun.size(), 1u) << "header read and node opened in one cycle";
    EXPECT_TRUE(log.emitted.empty());
    for (uint32_t i = 1; i <= 3; ++i) {
        dma_gpu_ll_advance(&s, 1, &kWalkOps, &log);
        EXPECT_EQ(log.emitted.size(), i);
    }
    EXPECT_EQ(log.emitted, (std::vector<uint32_t>{11, 22, 33}));
    EXPECT_FALSE(s.active) << "completes with the third word";
    EXPECT_EQ(s.total_words, 4u);
    EXPECT_EQ(log.completed.size(), 1u);
    dma_gpu_ll_advance(&s, 5, &kWalkOps, &log);
    EXPECT_EQ(log.completed.size(), 1u) << "an inactive walk does nothing";
}

TEST(GpuListWalk, RefusedNodeIsSkippedButCostsItsCycles)
{
    WalkLog log;
    log.mem[0x300] = 0x02000400u;
    log.mem[0x304] = 1;
    log.mem[0x308] = 2;
    log.mem[0x400] = 0x01FFFFFFu;
    log.mem[0x404] = 3;
    log.refuse_node = 0x300;
    DMAGPULinkedList s;
    dma_gpu_ll_start(&s, 0x300, 0x40000);
    dma_gpu_ll_advance(&s, 4, &kWalkOps, &log);
    EXPECT_TRUE(s.active);
    EXPECT_TRUE(log.emitted.empty());
    dma_gpu_ll_advance(&s, 1, &kWalkOps, &log);
    EXPECT_EQ(log.emitted, std::vector<uint32_t>{3});
    EXPECT_EQ(s.total_words, 5u);
    EXPECT_FALSE(s.active);
}

// A receiver that is not ready delays the next header by the cycles it asks
// for, asked again when they are over; it is asked before headers only,
// and a record copied mid-wait goes on as the original does.
TEST(GpuListWalk, WaitBeforeAHeaderCostsTheCyclesAsked)
{
    const DMAGPULinkedListOps ops = {nullptr, walk_read, nullptr, walk_begin, walk_emit, walk_complete, walk_wait};
    WalkLog log;
    log.mem[0x100] = 0x02000200u;  // two words, then an empty node, then one word and the end
    log.mem[0x104] = 1;
    log.mem[0x108] = 2;
    log.mem[0x200] = 0x00000300u;
    log.mem[0x300] = 0x01FFFFFFu;
    log.mem[0x304] = 3;
    log.waits = {0, 10, 5, 0};  // the second header waits 10 cycles, then 5 more
    DMAGPULinkedList s;
    dma_gpu_ll_start(&s, 0x100, 0x40000);
    dma_gpu_ll_advance(&s, 3, &ops, &log);  // the first node
    EXPECT_EQ(log.emitted, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(log.wait_calls, 1u) << "asked before the header only";
    dma_gpu_ll_advance(&s, 1, &ops, &log);
    EXPECT_EQ(s.phase, DMA_GPU_LL_PHASE_WAIT);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 10u);
    EXPECT_EQ(s.nodes_processed, 1u) << "the header waits unread";
    dma_gpu_ll_advance(&s, 4, &ops, &log);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 6u);
    DMAGPULinkedList copy = s;
    dma_gpu_ll_advance(&s, 6, &ops, &log);
    EXPECT_EQ(s.phase, DMA_GPU_LL_PHASE_WAIT) << "asked again: five more";
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&s), 5u);
    EXPECT_EQ(s.total_words, 3u);
    dma_gpu_ll_advance(&s, 5, &ops, &log);
    EXPECT_EQ(s.nodes_processed, 2u) << "the header is read in the cycle the wait ends";
    EXPECT_EQ(s.total_words, 4u);
    dma_gpu_ll_advance(&s, 1, &ops, &log);
    EXPECT_TRUE(s.active);
    dma_gpu_ll_advance(&s, 1, &ops, &log);
    EXPECT_FALSE(s.active);
    EXPECT_EQ(log.emitted, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(log.completed, std::vector<int>{0});
    EXPECT_EQ(log.wait_calls, 5u);

    // The copy, from four cycles into the first wait, asked the same, in one advance.
    WalkLog again = log;
    again.emitted = {1, 2};
    again.completed.clear();
    again.waits = {5, 0};
    dma_gpu_ll_advance(&copy, 6 + 5 + 2, &ops, &again);
    EXPECT_FALSE(copy.active);
    EXPECT_EQ(copy.total_words, s.total_words);
    EXPECT_EQ(again.emitted, log.emitted);
    EXPECT_EQ(again.completed, std::vector<int>{0});
}

TEST(GpuListWalk, ImpossiblePhaseEndsWithTheLimitFlag)
{
    WalkLog log;
    DMAGPULinkedList s;
    dma_gpu_ll_start(&s, 0, 0x40000);
    s.phase = 7;
    dma_gpu_ll_advance(&s, 1, &kWalkOps, &log);
    EXPECT_FALSE(s.active);
    EXPECT_EQ(log.completed, std::vector<int>{1});
    dma_gpu_ll_start(&s, 0, 0x40000);
    dma_gpu_ll_cancel(&s);
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.phase, 0);
}

// ---- channel 2 lists ----

struct Node {
    uint32_t addr;
    std::vector<uint32_t> payload;
};

class GpuList : public Dma {
protected:
    void SetUp() override
    {
        Dma::SetUp();
        enable(2);
        arm(2);
    }

    uint32_t guest_word(uint32_t a) { return psx_read_word(a); }
    void put(uint32_t a, uint32_t v) { psx_host_write_word(a, v); }

    // Writes nodes linked in the given order; returns the head address.
    uint32_t write_list(const std::vector<Node>& nodes)
    {
        for (size_t i = 0; i < nodes.size(); ++i) {
            const uint32_t next = i + 1 < nodes.size() ? nodes[i + 1].addr : 0x00FFFFFFu;
            put(nodes[i].addr, (uint32_t)nodes[i].payload.size() << 24 | next);
            for (size_t k = 0; k < nodes[i].payload.size(); ++k)
                put(nodes[i].addr + 4 + 4 * (uint32_t)k, nodes[i].payload[k]);
        }
        return nodes.front().addr;
    }

    void start_list(uint32_t head) { start(2, head, 0, FROM_RAM | SYNC_LIST); }

    // Starts the list the way the guest does, but with native submission
    // and the CPU hold declined, so the walk runs only as dma_advance steps it.
    void start_list_stepped(uint32_t head)
    {
        psx_in_device_service = 1;
        start_list(head);
        psx_in_device_service = 0;
    }

    static std::vector<Node> random_list(std::mt19937& rng, bool use_aperture)
    {
        const uint32_t slot = 0x410;  // room for 255 payload words and the header
        std::vector<uint32_t> slots;
        const uint32_t ram_slots = 200, aperture_slots = use_aperture ? 40 : 0;
        for (uint32_t i = 0; i < ram_slots; ++i)
            slots.push_back(0x10000u + i * slot);
        for (uint32_t i = 0; i < aperture_slots; ++i)
            slots.push_back(0x800000u + i * slot);
        std::shuffle(slots.begin(), slots.end(), rng);
        const uint32_t count = 1 + rng() % (uint32_t)slots.size();
        std::vector<Node> nodes(count);
        for (uint32_t i = 0; i < count; ++i) {
            nodes[i].addr = slots[i];
            const uint32_t pick = rng() % 10;
            const uint32_t n = pick < 2 ? 0 : pick < 9 ? rng() % 13 : rng() % 256;
            for (uint32_t k = 0; k < n; ++k)
                nodes[i].payload.push_back(rng());
        }
        return nodes;
    }
};

TEST_F(GpuList, SingleEmptyNode)
{
    put(0x1000, 0x00FFFFFFu);
    const uint64_t t0 = psx_cycle_count;
    start_list(0x1000);
    EXPECT_EQ(psx_cycle_count - t0, 1u);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(rd(MADR(2)), 0x00FFFFFFu);
    EXPECT_TRUE(flag(2));
    const DMAGPULinkedList* l = dma_debug_gpu_linked_list();
    EXPECT_EQ(l->nodes_processed, 1u);
    EXPECT_EQ(l->total_words, 1u);
    EXPECT_EQ(l->empty_rank, 0u);
    EXPECT_FALSE(l->active);
}

TEST_F(GpuList, TwoNodesChargeHeadersAndPayload)
{
    const uint32_t head = write_list({{0x2000, {1, 2, 3}}, {0x3000, {}}});
    const uint64_t t0 = psx_cycle_count;
    i_stat = 0;
    start_list(head);
    EXPECT_EQ(psx_cycle_count - t0, 5u);
    EXPECT_EQ(dma_debug_gpu_linked_list()->total_words, 5u);
    EXPECT_EQ(g_dev.gp0, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(i_stat & 8u, 8u) << "completion raised line 3";
}

TEST_F(GpuList, RandomListsGiveTheSameStreamNativeAndStepped)
{
    std::mt19937 rng(0x5EED1234u);
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(40 * 0x410, 4), 0u);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::vector<Node> nodes = random_list(rng, round % 2 == 1);
        const uint32_t head = write_list(nodes);

        std::vector<uint32_t> words;
        std::vector<std::pair<uint32_t, uint32_t>> order;
        std::vector<uint32_t> emit_cycle;  // cycle after the start at which each word leaves
        uint32_t t = 0;
        for (const Node& n : nodes) {
            order.emplace_back(n.addr, (uint32_t)n.payload.size());
            ++t;  // header
            for (uint32_t w : n.payload) {
                words.push_back(w);
                emit_cycle.push_back(++t);
            }
        }
        const uint32_t total = t;

        g_dev = Devices{};
        const uint64_t t0 = psx_cycle_count;
        start_list(head);
        EXPECT_EQ(psx_cycle_count - t0, total) << "native: one cycle per word";
        EXPECT_FALSE(busy(2));
        ASSERT_EQ(g_dev.gp0, words);
        EXPECT_EQ(g_dev.nodes, order);
        const DMAGPULinkedList native = *dma_debug_gpu_linked_list();
        const uint32_t madr_native = rd(MADR(2));

        g_dev = Devices{};
        start_list_stepped(head);
        ASSERT_TRUE(busy(2));
        uint32_t cycle = 0;
        size_t seen = 0;
        while (busy(2) && cycle < total + 10) {
            dma_advance(1);
            ++cycle;
            ASSERT_LE(g_dev.gp0.size(), seen + 1) << "at most one word per cycle";
            if (g_dev.gp0.size() > seen) {
                ASSERT_EQ(emit_cycle[seen], cycle);
                seen = g_dev.gp0.size();
            }
        }
        EXPECT_EQ(cycle, total);
        ASSERT_EQ(g_dev.gp0, words);
        EXPECT_EQ(g_dev.nodes, order);
        const DMAGPULinkedList* stepped = dma_debug_gpu_linked_list();
        EXPECT_EQ(stepped->nodes_processed, native.nodes_processed);
        EXPECT_EQ(stepped->total_words, native.total_words);
        EXPECT_EQ(stepped->empty_rank, native.empty_rank);
        EXPECT_EQ(stepped->current_addr, native.current_addr);
        EXPECT_EQ(stepped->next_addr, native.next_addr);
        EXPECT_EQ(stepped->word_count, native.word_count);
        EXPECT_EQ(stepped->payload_index, native.payload_index);
        EXPECT_EQ(stepped->hit_limit, native.hit_limit);
        EXPECT_EQ(rd(MADR(2)), madr_native);

        // Stepped again in uneven budgets: the same stream and the same end.
        g_dev = Devices{};
        start_list_stepped(head);
        uint32_t spent = 0;
        while (busy(2) && spent < total + 10) {
            const uint32_t budget = 1 + rng() % 300;
            dma_advance(budget);
            spent += budget;
        }
        EXPECT_FALSE(busy(2));
        ASSERT_EQ(g_dev.gp0, words);
        EXPECT_EQ(g_dev.nodes, order);
        EXPECT_EQ(0, std::memcmp(dma_debug_gpu_linked_list(), &native, sizeof native))
            << "the walk ends as the native path leaves it";
        EXPECT_EQ(rd(MADR(2)), madr_native);
    }
}

TEST_F(GpuList, ListsReadThroughSegmentsAndMirrors)
{
    // The head given through KSEG1 and a link through a RAM mirror.
    put(0x4000, 0x01000000u | 0x204100u);  // mirror of 0x4100 in 2 MiB RAM
    put(0x4004, 0xAAAAu);
    put(0x4100, 0x01FFFFFFu);
    put(0x4104, 0xBBBBu);
    start_list(0xA0004000u);
    EXPECT_EQ(g_dev.gp0, (std::vector<uint32_t>{0xAAAAu, 0xBBBBu}));
    EXPECT_EQ(g_dev.nodes[1].first, 0x4100u);
}

TEST_F(GpuList, NodesAcrossTheEndOfRamWrapNativeAndStepped)
{
    // A payload running past the end of 2 MiB RAM into its mirror, and a
    // node whose payload ends on the last word.
    std::vector<uint32_t> expect;
    for (uint32_t k = 0; k < 6; ++k)
        put(0x1FFFF4u + 4 * k, 0x100 + k), expect.push_back(0x100 + k);
    put(0x1FFFF0u, 0x06000000u | 0x1FFFE0u);
    for (uint32_t k = 0; k < 3; ++k)
        put(0x1FFFE4u + 4 * k, 0x200 + k), expect.push_back(0x200 + k);
    put(0x1FFFE0u, 0x03FFFFFFu);
    ASSERT_EQ(guest_word(0x1FFFF4u), 0x100u);
    ASSERT_EQ(guest_word(0x0u), 0x103u) << "the payload wrapped";
    ASSERT_EQ(guest_word(0x1FFFE0u), 0x03FFFFFFu);
    g_dev = Devices{};
    start_list(0x1FFFF0u);
    EXPECT_EQ(g_dev.gp0, expect);
    g_dev = Devices{};
    start_list_stepped(0x1FFFF0u);
    for (uint32_t budget = 1; busy(2) && budget < 20; ++budget)
        dma_advance(budget);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(g_dev.gp0, expect);
    EXPECT_EQ(g_dev.nodes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1FFFF0u, 6}, {0x1FFFE0u, 3}}));
}

TEST_F(GpuList, EndlessListStopsNativeGatheringAtTheNodeLimit)
{
    put(0x5000, 0x00005100u);  // two empty nodes linked in a ring
    put(0x5100, 0x00005000u);
    i_stat = 0;
    start_list(0x5000);
    const DMAGPULinkedList* l = dma_debug_gpu_linked_list();
    EXPECT_EQ(l->nodes_processed, 0x40000u);
    EXPECT_EQ(l->hit_limit, 1u);
    EXPECT_EQ(l->current_addr, 0x5000u);
    EXPECT_EQ(rd(MADR(2)), 0x5000u) << "the first node not gathered, not the last gathered";
    // The console never ends such a list: busy, no flag, no interrupt.
    EXPECT_TRUE(busy(2));
    EXPECT_FALSE(flag(2));
    EXPECT_EQ(i_stat & 8u, 0u);
}

// A node linked to itself, with and without a payload, started through the
// whole-list path and through the stepped walk: the walk goes on in guest
// time at one word a cycle, schedules no event of its own, never completes,
// and ends only when the guest stops the channel or ends the list.
TEST_F(GpuList, SelfLinkedNodeNeverCompletes)
{
    for (const bool stepped : {false, true}) {
        for (const uint32_t words : {0u, 2u}) {
            SCOPED_TRACE(testing::Message() << "stepped " << stepped << " payload " << words);
            g_dev = Devices{};
            put(0x5800, words << 24 | 0x5800u);
            put(0x5804, 0xE1000000u);
            put(0x5808, 0xE2000000u);
            i_stat = 0;
            if (stepped)
                start_list_stepped(0x5800);
            else
                start_list(0x5800);
            for (int i = 0; i < 40; ++i)
                dma_advance(stepped && i < 3 ? 0x30000u : 0x10000u);
            EXPECT_TRUE(busy(2));
            EXPECT_TRUE(dma_gpu_linked_list_active());
            EXPECT_FALSE(flag(2));
            EXPECT_EQ(i_stat & 8u, 0u);
            const DMAGPULinkedList* l = dma_debug_gpu_linked_list();
            EXPECT_EQ(l->hit_limit, 1u);
            EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu) << "no service asked for the loop";
            // One more service of a whole frame moves a word for each of its cycles.
            const uint32_t before = l->total_words;
            dma_advance(564480);
            EXPECT_EQ(l->total_words - before, 564480u);
            bool repeats = !words || !g_dev.gp0.empty();  // the payload, again and again
            for (size_t i = 0; i < g_dev.gp0.size(); ++i)
                repeats &= g_dev.gp0[i] == (i % 2 ? 0xE2000000u : 0xE1000000u);
            EXPECT_TRUE(repeats);

            if (words) {
                // Ended by the guest: the walk reaches the end marker and completes.
                put(0x5800, words << 24 | 0x00FFFFFFu);
                dma_advance(0x100);
                EXPECT_FALSE(busy(2));
                EXPECT_TRUE(flag(2));
                EXPECT_EQ(rd(MADR(2)), 0x00FFFFFFu);
                EXPECT_EQ(dma_debug_gpu_linked_list()->hit_limit, 0u);
            } else {
                // Stopped by the guest: cancelled, still no flag.
                wr(CHCR(2), FROM_RAM | SYNC_LIST);
                EXPECT_FALSE(dma_gpu_linked_list_active());
                EXPECT_FALSE(flag(2));
            }
            wr(DICR, rd(DICR));  // acknowledge for the next round
        }
    }
}

TEST_F(GpuList, RenderPassStopsAtAnEndlessList)
{
    put(0x5C00, 0x00005C00u);
    start_list_in_render_pass(0x5C00);
    EXPECT_TRUE(busy(2));
    EXPECT_EQ(dma_debug_gpu_linked_list()->hit_limit, 1u);
    EXPECT_FALSE(flag(2));
}

TEST_F(GpuList, CpuHoldRunsARunningListToItsEnd)
{
    const uint32_t head = write_list({{0x6000, {1, 2, 3, 4}}, {0x6100, {5, 6}}, {0x6200, {}}});
    start_list_stepped(head);
    dma_advance(3);  // header and two words
    ASSERT_EQ(g_dev.gp0.size(), 2u);
    DMAGpuOtStats ot0;
    dma_debug_get_gpu_ot_stats(&ot0);
    DMAGpuHoldStats h0;
    dma_debug_get_gpu_hold(&h0, nullptr);

    // A second start while the list runs is dropped; the CPU is held until
    // the list ends, on the guest clock.
    const uint64_t t0 = psx_cycle_count;
    wr(CHCR(2), rd(CHCR(2)));
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(psx_cycle_count - t0, 9u - 3u);
    EXPECT_EQ(g_dev.gp0, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    DMAGpuOtStats ot;
    dma_debug_get_gpu_ot_stats(&ot);
    EXPECT_EQ(ot.starts_dropped, ot0.starts_dropped + 1);
    EXPECT_EQ(ot.starts, ot0.starts) << "the walk was not restarted";
    EXPECT_EQ(ot.completes, ot0.completes + 1);
    DMAGpuHoldStats h;
    const DMAGpuHoldEntry* ring = nullptr;
    dma_debug_get_gpu_hold(&h, &ring);
    ASSERT_EQ(h.count, h0.count + 1);
    const DMAGpuHoldEntry& e = ring[h0.count & (DMA_GPU_HOLD_RING - 1)];
    EXPECT_EQ(e.held_cycles, 6u);
    EXPECT_EQ(e.words, 6u);
    EXPECT_EQ(e.still_active, 0u);
    EXPECT_EQ(psx_hr_gpu_hold_depth, 0u);
}

TEST_F(GpuList, CancelMidWalkLeavesDicrAlone)
{
    const uint32_t head = write_list({{0x7000, {1, 2, 3, 4, 5}}});
    DMAGpuOtStats ot0;
    dma_debug_get_gpu_ot_stats(&ot0);
    start_list_stepped(head);
    dma_advance(3);
    (void)rd(CHCR(2));
    (void)rd(CHCR(2));
    const uint32_t dicr = rd(DICR);
    i_stat = 0;
    wr(CHCR(2), FROM_RAM | SYNC_LIST);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(rd(DICR), dicr);
    EXPECT_EQ(i_stat & 8u, 0u);
    dma_advance(10);
    EXPECT_EQ(g_dev.gp0.size(), 2u);
    DMAGpuOtStats ot;
    dma_debug_get_gpu_ot_stats(&ot);
    EXPECT_EQ(ot.cancels, ot0.cancels + 1);
    ASSERT_EQ(ot.cancel_ring_count, ot0.cancel_ring_count + 1);
    const DMAGpuOtCancel& c = ot.cancel_ring[ot0.cancel_ring_count & 7];
    EXPECT_EQ(c.nodes, 1u);
    EXPECT_EQ(c.words, 3u);
    EXPECT_EQ(c.polls, 2u);
    EXPECT_EQ(c.chcr, FROM_RAM | SYNC_LIST);
    EXPECT_EQ(ot.chcr_reads_in_walk, ot0.chcr_reads_in_walk + 2);
}

TEST_F(GpuList, RenderPassRunsTheWholeListAtOnce)
{
    const uint32_t head = write_list({{0x7400, {9, 8, 7}}, {0x7500, {6}}});
    start_list_in_render_pass(head);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(g_dev.gp0, (std::vector<uint32_t>{9, 8, 7, 6}));
}

TEST_F(GpuList, HostDrawRanges)
{
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(2, 0, 0), 0);
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, 0, 0), 1) << "0 bytes turns the slot off";
    const uint32_t base = psx_mod_gpu_dma_memory_alloc(0x1000, 16);
    ASSERT_EQ(base, 0x80800000u);
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, base + 2, 0x100), 0) << "misaligned";
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, base, 0x2000), 0) << "past the used aperture";
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, 0x80001000u, 0x100), 0) << "not in the aperture";
    ASSERT_EQ(psx_mod_set_host_gpu_draw_range(1, base, 0x1000), 1);

    // A host node: one 0x28 quad (5 words) and one 0xE1 command.
    const uint32_t host = 0x800100u;
    std::vector<uint32_t> cmds = {0x28000000u, 1, 2, 3, 4, 0xE1000000u};
    const uint32_t head = write_list({{0x8000, {0xAA}}, {host, cmds}, {0x8100, {}}});
    uint64_t hn0 = 0, hw0 = 0;
    dma_debug_host_draw(&hn0, &hw0);
    const uint64_t t0 = psx_cycle_count;
    start_list(head);
    EXPECT_EQ(psx_cycle_count - t0, 2u + 1u) << "only the guest nodes cost cycles";
    ASSERT_EQ(g_dev.gp0.size(), 7u);
    EXPECT_EQ(g_dev.gp0[1], 0x28000000u);
    uint64_t hn = 0, hw = 0;
    dma_debug_host_draw(&hn, &hw);
    EXPECT_EQ(hn - hn0, 1u);
    EXPECT_EQ(hw - hw0, 7u);

    // A fill command makes the node an ordinary one.
    cmds.push_back(0x02000000u);
    cmds.push_back(0);
    cmds.push_back(0);
    write_list({{0x8000, {0xAA}}, {host, cmds}, {0x8100, {}}});
    g_dev = Devices{};
    const uint64_t t1 = psx_cycle_count;
    start_list(head);
    EXPECT_EQ(psx_cycle_count - t1, 2u + 10u + 1u);

    // The held walk drains host nodes without charging either.
    cmds.resize(6);
    write_list({{0x8000, {0xAA}}, {host, cmds}, {0x8100, {}}});
    g_dev = Devices{};
    start_list_stepped(head);
    dma_advance(1);  // the first header
    const uint64_t t2 = psx_cycle_count;
    wr(CHCR(2), rd(CHCR(2)));  // dropped start: holds the CPU for the rest
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(psx_cycle_count - t2, 1u + 1u) << "the guest word and the last header";
    EXPECT_EQ(g_dev.gp0.size(), 7u);
    dma_debug_host_draw(&hn, &hw);
    EXPECT_EQ(hn - hn0, 2u);
    EXPECT_EQ(hw - hw0, 14u);
    psx_mod_set_host_gpu_draw_range(1, 0, 0);
}

TEST_F(GpuList, ChcrPollsAreCounted)
{
    DMAGpuOtStats a;
    dma_debug_get_gpu_ot_stats(&a);
    (void)rd(CHCR(2));
    (void)psx_read_half(CHCR(2));
    DMAGpuOtStats b;
    dma_debug_get_gpu_ot_stats(&b);
    EXPECT_EQ(b.chcr_reads_total, a.chcr_reads_total + 2);
    EXPECT_EQ(b.chcr_reads_in_walk, a.chcr_reads_in_walk) << "no walk active";
}

}  // namespace
