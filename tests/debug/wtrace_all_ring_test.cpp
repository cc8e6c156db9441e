// The write-all ring put back record by record (wtrace_all_expand) and as
// spans (wtrace_all_spans) against the records as they were told: plain
// records between runs told in place and runs whose values step (told
// without them, with room asked or none), within frames and across them, and
// so many plain records that their context slots lap their own ring while
// runs keep the records' numbers ahead of theirs. And which stretches of a
// block its writer goes through are asked for ahead of it, and made
// present by the helpers however many blocks are asked for at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "debug/debug_pages.h"
#include "debug/debug_server_wtrace.h"

namespace {

struct Model {
    std::deque<WtraceAllEntry> last;  // the newest records told
    // Every 16th record told, with its number: the oldest held ones too.
    std::vector<std::pair<uint64_t, WtraceAllEntry>> sample;
    uint64_t total = 0;
    uint64_t rng = 0x2545F4914F6CDD1Dull;
    size_t keep = 1u << 17;

    uint32_t next()
    {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        return (uint32_t)rng;
    }
    void told(const WtraceAllEntry& e)
    {
        last.push_back(e);
        if (last.size() > keep)
            last.pop_front();
        if (!(total & 15))
            sample.push_back({total, e});
        ++total;
    }
    // A store of its own: no two in a row share pc and stride, so none
    // continues a run.
    void plain(uint32_t frame)
    {
        const uint32_t w = 1u << (next() % 3);
        const uint32_t addr = (0x100000u + (next() & 0xFFFFu) * 4) & ~(w - 1);
        const uint32_t val = w == 4 ? next() : next() & (w == 2 ? 0xFFFFu : 0xFFu);
        const uint32_t pc = 0x80010000u + 4 * (uint32_t)(total & 0x3FFu), ra = 0x80020000u + (next() & 0xFFCu);
        wtrace_all_one(addr, val, pc, ra, frame, w);
        told({addr, val, pc, ra, frame, w});
    }
    // A loop's stores written in place, n of them, as many commits as the
    // ring's end takes.
    void run(uint32_t n, uint32_t addr, int32_t stride, uint32_t w, uint32_t frame)
    {
        const uint32_t pc = 0x80030000u + (next() & 0xFCu), ra = 0x80040000u;
        while (n) {
            uint32_t got = 0;
            uint32_t* const dst = wtrace_all_reserve(n, &got);
            ASSERT_NE(dst, nullptr);
            for (uint32_t i = 0; i < got; ++i) {
                const uint32_t val = w == 4 ? next() : next() & (w == 2 ? 0xFFFFu : 0xFFu);
                dst[i] = val;
                told({addr + (uint32_t)stride * i, val, pc, ra, frame, w});
            }
            wtrace_all_commit(addr, stride, w, pc, ra, got, frame);
            addr += (uint32_t)stride * got;
            n -= got;
        }
    }
    // The same where the values step from val (each masked to the width):
    // told without them.
    void steps(uint32_t n, uint32_t addr, int32_t stride, uint32_t w, uint32_t frame, uint32_t val, uint32_t step)
    {
        const uint32_t pc = 0x80050000u + (next() & 0xFCu), ra = 0x80060000u;
        const uint32_t mask = w == 4 ? ~0u : w == 2 ? 0xFFFFu : 0xFFu;
        while (n) {
            uint32_t got = 0;
            ASSERT_NE(wtrace_all_reserve(n, &got), nullptr);
            for (uint32_t i = 0; i < got; ++i)
                told({addr + (uint32_t)stride * i, (val + step * i) & mask, pc, ra, frame, w});
            wtrace_all_steps(addr, stride, w, pc, ra, got, frame, val, step);
            addr += (uint32_t)stride * got;
            val += step * got;
            n -= got;
        }
    }
    // A loop whose values step, told in pieces as a pass program tells it
    // between its stops: a step run, then its next stores one by one in a
    // batch (the one at `odd` off the step, the one at `moved` from the
    // next pc), one more alone, then the next step run in frame
    // `then_frame`, with `skew` added to its first value and `turn` to its
    // step. Returns the first record's number.
    uint64_t pieces(uint32_t addr, int32_t stride, uint32_t w, uint32_t frame, uint32_t val, uint32_t step,
                    uint32_t first, uint32_t notes, uint32_t odd, uint32_t moved, uint32_t then, uint32_t skew,
                    uint32_t turn, uint32_t then_frame)
    {
        const uint64_t from = total;
        const uint32_t pc = 0x80070000u + (next() & 0xFCu), ra = 0x80080000u;
        const uint32_t mask = w == 4 ? ~0u : w == 2 ? 0xFFFFu : 0xFFu;
        steps_at(pc, ra, first, addr, stride, w, frame, val, step);
        addr += (uint32_t)stride * first;
        val += step * first;
        std::vector<PsxStoreNote> batch;
        for (uint32_t i = 0; i < notes; ++i, addr += (uint32_t)stride, val += step) {
            const uint32_t v = (val + (i == odd ? 1u : 0u)) & mask, at_pc = pc + (i == moved ? 4u : 0u);
            batch.push_back({psx_store_note_at(addr, w), v, at_pc, ra});
            told({addr, v, at_pc, ra, frame, w});
        }
        wtrace_all_run(batch.data(), (uint32_t)batch.size(), frame);
        wtrace_all_one(addr, val & mask, pc, ra, frame, w);
        told({addr, val & mask, pc, ra, frame, w});
        addr += (uint32_t)stride;
        val += step;
        steps_at(pc, ra, then, addr, stride, w, then_frame, val + skew, step + turn);
        return from;
    }
    // An unrolled loop's stores told in batches of `batch`: `period` store
    // words one after another, each at the next address, n in all from the
    // one `off` into the cycle; the one at `bad_pc` from a pc out of the
    // cycle, the one at `bad_ra` with another ra. Then the next ones alone
    // and written in place by turns, the last three in place at one pc.
    void unrolled(uint32_t n, uint32_t period, uint32_t off, uint32_t addr, int32_t stride, uint32_t w,
                  uint32_t frame, uint32_t batch, uint32_t bad_pc, uint32_t bad_ra)
    {
        const uint32_t pc0 = 0x9FC00200u + (next() & 0xF0u), ra = 0x80090000u;
        const uint32_t mask = w == 4 ? ~0u : w == 2 ? 0xFFFFu : 0xFFu;
        auto pc_of = [&](uint32_t k) { return pc0 + 4 * ((k + off) % period); };
        std::vector<PsxStoreNote> notes;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t a = addr + (uint32_t)stride * k, v = next() & mask;
            // Out of the cycle: the first's pc out of its place, or past the last.
            const uint32_t out = (k + off) % period ? pc0 : pc0 + 4 * period;
            const uint32_t pc = k == bad_pc ? out : pc_of(k), r = k == bad_ra ? ra + 4 : ra;
            notes.push_back({psx_store_note_at(a, w), v, pc, r});
            told({a, v, pc, r, frame, w});
        }
        for (uint32_t k = 0; k < n; k += batch)
            wtrace_all_run(notes.data() + k, n - k < batch ? n - k : batch, frame);
        uint32_t a = addr + (uint32_t)stride * n, k = n;
        for (uint32_t m : {1u, 1u, 3u}) {
            const uint32_t v = next() & mask;
            wtrace_all_one(a, v, pc_of(k), ra, frame, w);
            told({a, v, pc_of(k), ra, frame, w});
            a += (uint32_t)stride;
            ++k;
            uint32_t got = 0;
            uint32_t* const dst = wtrace_all_reserve(m, &got);
            ASSERT_TRUE(dst && got == m);
            for (uint32_t i = 0; i < m; ++i) {
                dst[i] = next() & mask;
                told({a + (uint32_t)stride * i, dst[i], pc_of(k), ra, frame, w});
            }
            wtrace_all_commit(a, stride, w, pc_of(k), ra, m, frame);
            a += (uint32_t)stride * m;
            ++k;
        }
    }
    // A step run told with no room asked before.
    void steps_alone(uint32_t pc, uint32_t ra, uint32_t n, uint32_t addr, int32_t stride, uint32_t w, uint32_t frame,
                     uint32_t val, uint32_t step)
    {
        const uint32_t mask = w == 4 ? ~0u : w == 2 ? 0xFFFFu : 0xFFu;
        for (uint32_t i = 0; i < n; ++i)
            told({addr + (uint32_t)stride * i, (val + step * i) & mask, pc, ra, frame, w});
        ASSERT_EQ(wtrace_all_steps(addr, stride, w, pc, ra, n, frame, val, step), 1);
    }
    enum class Off { NONE, ADDR, VAL, PC, RA, WIDTH };
    // A loop whose values step told with no room asked: `first` stores,
    // then its next ones in a batch (the one at `bad` off in one field),
    // `more` told as the same loop again in two pieces, then `fresh` from
    // the next pc on. Returns the first record's number.
    uint64_t alone(uint32_t addr, int32_t stride, uint32_t w, uint32_t frame, uint32_t val, uint32_t step,
                   uint32_t first, uint32_t notes, uint32_t bad, Off off, uint32_t more, uint32_t fresh)
    {
        const uint64_t from = total;
        const uint32_t pc = 0x800A0000u + (next() & 0xFCu), ra = 0x800B0000u;
        const uint32_t mask = w == 4 ? ~0u : w == 2 ? 0xFFFFu : 0xFFu;
        steps_alone(pc, ra, first, addr, stride, w, frame, val, step);
        addr += (uint32_t)stride * first;
        val += step * first;
        std::vector<PsxStoreNote> batch;
        for (uint32_t i = 0; i < notes; ++i, addr += (uint32_t)stride, val += step) {
            PsxStoreNote e{psx_store_note_at(addr, w), val & mask, pc, ra};
            if (i == bad) {
                if (off == Off::ADDR)
                    e.at = psx_store_note_at(addr + 2 * (uint32_t)stride, w);
                else if (off == Off::VAL)
                    e.val = (val + 1) & mask;
                else if (off == Off::PC)
                    e.pc += 4;
                else if (off == Off::RA)
                    e.ra += 4;
                else if (off == Off::WIDTH)
                    e = {psx_store_note_at(addr, w == 1 ? 2 : w / 2), val & (w == 1 ? 0xFFFFu : mask >> (4 * w)), pc,
                         ra};
            }
            batch.push_back(e);
            told({e.at & 0xFFFFFFu, e.val, e.pc, e.ra, frame, e.at >> 24});
        }
        if (!batch.empty())
            wtrace_all_run(batch.data(), (uint32_t)batch.size(), frame);
        // In two calls, the second going on from the first.
        for (const uint32_t part : {more / 2, more - more / 2}) {
            steps_alone(pc, ra, part, addr, stride, w, frame, val, step);
            addr += (uint32_t)stride * part;
            val += step * part;
        }
        steps_alone(pc + 4, ra, fresh, addr, stride, w, frame, val ^ 0x5Au, step);
        return from;
    }
    void steps_at(uint32_t pc, uint32_t ra, uint32_t n, uint32_t addr, int32_t stride, uint32_t w, uint32_t frame,
                  uint32_t val, uint32_t step)
    {
        const uint32_t mask = w == 4 ? ~0u : w == 2 ? 0xFFFFu : 0xFFu;
        for (uint32_t i = 0; i < n; ++i)
            told({addr + (uint32_t)stride * i, (val + step * i) & mask, pc, ra, frame, w});
        uint32_t got = 0;
        if (n) {
            ASSERT_NE(wtrace_all_reserve(n, &got), nullptr);
        }
        wtrace_all_steps(addr, stride, w, pc, ra, n, frame, val, step);
    }
};

// Record j of span e's value.
uint32_t span_val(const WtraceAllSpan& e, uint32_t j) { return e.vals ? e.vals[j] : (e.val + e.step * j) & e.mask; }

bool same(const WtraceAllEntry& g, const WtraceAllEntry& w)
{
    return g.addr == w.addr && g.val == w.val && g.pc == w.pc && g.ra == w.ra && g.frame == w.frame &&
           g.width == w.width;
}

void expect_held_as_told(const Model& m)
{
    ASSERT_EQ(wtrace_all_published(), m.total);
    // The sampled records the ring still holds, one at a time.
    const uint64_t oldest = m.total > WTRACE_ALL_CAP ? m.total - WTRACE_ALL_CAP : 0;
    for (const auto& [seq, w] : m.sample) {
        if (seq < oldest)
            continue;
        WtraceAllEntry g{};
        ASSERT_EQ(wtrace_all_expand(seq, 1, &g), 1u) << "record " << seq;
        ASSERT_TRUE(same(g, w)) << "record " << seq << ": addr " << std::hex << g.addr << "/" << w.addr << " pc "
                                << g.pc << "/" << w.pc << " ra " << g.ra << "/" << w.ra;
        WtraceAllSpan sp{};
        ASSERT_EQ(wtrace_all_spans(seq, 1, &sp, 1), 1u) << "record " << seq;
        ASSERT_TRUE(sp.n == 1 && sp.addr == w.addr && span_val(sp, 0) == w.val && sp.pc == w.pc) << "span of record " << seq;
    }
    const uint64_t from = m.total - m.last.size();
    std::vector<WtraceAllEntry> got(m.last.size());
    ASSERT_EQ(wtrace_all_expand(from, (uint32_t)got.size(), got.data()), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const WtraceAllEntry &g = got[i], &w = m.last[i];
        ASSERT_TRUE(same(g, w))
            << "record " << from + i << ": addr " << std::hex << g.addr << "/" << w.addr << " val " << g.val << "/"
            << w.val << " pc " << g.pc << "/" << w.pc << " ra " << g.ra << "/" << w.ra << std::dec << " frame "
            << g.frame << "/" << w.frame << " w " << g.width << "/" << w.width;
    }
    // The spans cover the same records with the same addresses, values
    // and pcs.
    std::vector<WtraceAllSpan> spans(4096);
    size_t i = 0;
    while (i < m.last.size()) {
        const uint32_t n = wtrace_all_spans(from + i, (uint32_t)(m.last.size() - i), spans.data(), 4096);
        ASSERT_GT(n, 0u) << "record " << from + i;
        for (uint32_t s = 0; s < n; ++s) {
            const WtraceAllSpan& e = spans[s];
            for (uint32_t j = 0; j < e.n; ++j, ++i) {
                const WtraceAllEntry& w = m.last[i];
                ASSERT_TRUE(e.addr + e.stride * j == w.addr && span_val(e, j) == w.val && e.pc == w.pc)
                    << "span record " << from + i << ": addr " << std::hex << e.addr + e.stride * j << "/" << w.addr
                    << " val " << span_val(e, j) << "/" << w.val << " pc " << e.pc << "/" << w.pc;
            }
        }
    }
}

class WriteAllRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(wtrace_all_init(), 1);
        wtrace_all_clear();
    }
    void TearDown() override { wtrace_all_clear(); }
};

}  // namespace

TEST_F(WriteAllRing, PlainRecordsBetweenRunsPutBackAsTold)
{
    // Shapes: plain records alone; short runs told one by one; plain
    // records within a frame between runs and across frame changes; runs
    // of each width, strides up and down.
    struct Shape {
        uint32_t plain, run, w;
        int32_t stride;
        bool new_frame;
        uint32_t steps = 0;  // then a run of this many whose values step
    };
    const Shape shapes[] = {
        {40, 0, 4, 4, false},  {3, 300, 4, 4, false}, {1, 2, 2, 2, true},   {7, 500, 1, 1, false},
        {0, 1, 4, -4, false},  {5, 64, 2, -2, true},  {12, 9000, 4, 12, false}, {2, 1, 1, 1, true},
        {0, 40, 4, 4, false, 700}, {3, 0, 2, 4, false, 9}, {0, 0, 1, -4, true, 5000}, {1, 8, 4, 4, false, 1},
    };
    Model m;
    uint32_t frame = 10;
    for (int round = 0; round < 60; ++round)
        for (const Shape& s : shapes) {
            for (uint32_t i = 0; i < s.plain; ++i)
                m.plain(frame);
            if (s.run)
                m.run(s.run, 0x180000u + 4 * (m.next() & 0x3FFu), s.stride, s.w, frame);
            if (s.steps)
                m.steps(s.steps, 0x190000u + 4 * (m.next() & 0x3FFu), s.stride, s.w, frame, m.next(),
                        round % 3 ? m.next() : 0);
            frame += s.new_frame;
        }
    expect_held_as_told(m);
}

TEST_F(WriteAllRing, StepRunsToldInPiecesPutBackAsTold)
{
    // A step run's later stores told one by one and as the next step run
    // go on with its mark only where their values, addresses, pc and frame
    // do: each width, strides up and down, steps that wrap the width, a
    // store off the step at the batch's start, middle and end, one from
    // another pc at its start and middle, a next run whose first value is
    // off by one, by the width's span or one step back, or whose step
    // differs, and one told in the next frame. Where all go on, they come
    // back as one span.
    struct Case {
        uint32_t w;
        int32_t stride;
        uint32_t step, first, notes, odd, moved, then, skew, turn;
        bool new_frame;
    };
    const uint32_t none = ~0u;
    const Case cases[] = {
        {4, 4, 0x9E3779B1u, 40, 17, none, none, 300, 0, 0, false}, {2, 4, 1, 12, 13, none, none, 12, 0, 0, false},
        {1, 4, 0xFFu, 9, 15, none, none, 30, 0, 0, true},          {4, -4, 3, 20, 18, 0, none, 20, 0, 0, false},
        {2, 2, 7, 10, 12, 6, none, 10, 0, 0, false},               {1, 1, 1, 300, 12, 11, none, 8, 0, 0, false},
        {4, 8, 5, 8, 0, none, none, 8, 1, 0, false},               {2, 4, 9, 16, 9, none, none, 16, 0x10000u, 0, false},
        {1, 4, 2, 30, 3, none, none, 30, 0x100u, 0, true},         {4, 4, 0, 50, 20, none, none, 50, 0, 0, false},
        {4, 4, 6, 12, 10, none, 0, 12, 0, 0, false},               {2, 4, 6, 12, 10, none, 5, 12, 0, 0, false},
        {4, 4, 11, 12, 10, none, none, 12, 0u - 11u, 0, false},     {1, 4, 3, 12, 10, none, none, 12, 0, 2, false},
    };
    Model m;
    uint32_t frame = 3;
    for (int round = 0; round < 40; ++round)
        for (const Case& c : cases) {
            m.plain(frame);
            const uint64_t from =
                m.pieces(0x1D0000u + 4 * (m.next() & 0x3FFu), c.stride, c.w, frame, m.next(), c.step, c.first,
                         c.notes, c.odd, c.moved, c.then, c.skew, c.turn, frame + c.new_frame);
            frame += c.new_frame;
            if (c.odd == none && c.moved == none && !c.skew && !c.turn && !c.new_frame) {
                WtraceAllSpan sp[2];
                ASSERT_EQ(wtrace_all_spans(from, (uint32_t)(m.total - from), sp, 2), 1u) << "case " << &c - cases;
                ASSERT_EQ(sp[0].vals, nullptr);
            }
        }
    expect_held_as_told(m);
}

TEST_F(WriteAllRing, UnrolledLoopsStoresPutBackAsTold)
{
    // Stores whose pc cycles through an unrolled loop's store words: a clear
    // 32 words a turn told 256 at a time, cycles split across batches,
    // the longest cycle taken and ones past it (a long stretch of stores at
    // one word after another among them), cycles too short for a mark
    // of their own, a loop told from the middle of its cycle, halfwords and
    // bytes, strides past the width and downwards, a store from a pc out of
    // the cycle or with another ra at a cycle's start, middle and end, each
    // followed by stores told alone and in place.
    struct Case {
        uint32_t n, period, off, w;
        int32_t stride;
        uint32_t batch, bad_pc, bad_ra;
    };
    const uint32_t none = ~0u;
    const Case cases[] = {
        {1024, 32, 0, 4, 4, 256, none, none}, {300, 5, 0, 2, 2, 7, none, none},   {200, 64, 0, 4, 4, 50, none, none},
        {200, 65, 0, 4, 4, 256, none, none},  {40, 3, 0, 1, 1, 256, none, none},  {40, 4, 0, 4, -4, 256, none, none},
        {130, 16, 5, 4, 8, 256, none, none},  {128, 16, 0, 4, 4, 256, 0, none},   {128, 16, 0, 4, 4, 256, 40, none},
        {128, 16, 0, 4, 4, 256, 127, none},   {128, 16, 0, 4, 4, 256, 16, none},   {128, 16, 0, 2, 4, 256, none, 16},  {128, 16, 0, 4, 4, 256, none, 77},
        {9, 8, 0, 4, 4, 256, none, none},     {96, 8, 0, 1, 1, 3, none, none},    {400, 300, 0, 4, 4, 256, none, none},
        {300, 70, 0, 4, 4, 256, none, none},
    };
    Model m;
    uint32_t frame = 7;
    for (int round = 0; round < 12; ++round)
        for (const Case& c : cases) {
            m.plain(frame);
            m.unrolled(c.n, c.period, c.off, 0x1E0000u + 4 * (m.next() & 0x3FFu), c.stride, c.w, frame, c.batch,
                       c.bad_pc, c.bad_ra);
            frame += round & 1;
        }
    expect_held_as_told(m);
}

TEST_F(WriteAllRing, StepRunsToldWithoutRoomPutBackAsTold)
{
    // Step runs told with no room asked: the stores told after one that go
    // on with it (in a batch, or as the next such run, however short) only
    // move the count, where a note off in its address, value, pc, ra or
    // width, at the batch's start, middle or end, ends it there; a short
    // one of another pc keeps its values (as plain records under three,
    // a run's mark from three), none too, each width, strides up and down,
    // steps that wrap the width. Where all go on, they come back as one
    // span. Then short ones told across the ring's end.
    using Off = Model::Off;
    struct Case {
        uint32_t w;
        int32_t stride;
        uint32_t step, first, notes, bad;
        Off off;
        uint32_t more, fresh;
    };
    const uint32_t none = ~0u;
    const Case cases[] = {
        {4, 4, 0x9E3779B1u, 40, 17, none, Off::NONE, 300, 0},  {2, 4, 0xFFF1u, 12, 13, none, Off::NONE, 3, 0},
        {1, -4, 0xFFu, 9, 15, none, Off::NONE, 1, 0},           {4, 4, 5, 20, 18, 0, Off::ADDR, 20, 5},
        {2, 2, 7, 10, 12, 6, Off::VAL, 2, 2},                  {1, 1, 1, 30, 12, 11, Off::PC, 8, 1},
        {4, -8, 3, 8, 9, 4, Off::RA, 1, 3},                    {4, 4, 0x10001u, 16, 9, 8, Off::WIDTH, 5, 7},
        {2, 4, 0x8001u, 16, 9, 3, Off::WIDTH, 4, 9},           {1, 4, 2, 30, 3, 1, Off::WIDTH, 30, 2},
        {4, 4, 0, 50, 20, 19, Off::VAL, 7, 0},                 {2, -2, 9, 3, 0, none, Off::NONE, 0, 6},
        {4, 4, 6, 0, 10, 0, Off::PC, 4, 8},                    {1, 4, 3, 12, 10, 9, Off::RA, 12, 4},
    };
    Model m;
    uint32_t frame = 9;
    for (int round = 0; round < 40; ++round)
        for (const Case& c : cases) {
            m.plain(frame);
            const uint64_t from = m.alone(0x1F0000u + 4 * (m.next() & 0x3FFu), c.stride, c.w, frame, m.next(), c.step,
                                          c.first, c.notes, c.bad, c.off, c.more, c.fresh);
            if (c.off == Off::NONE && !c.fresh) {
                WtraceAllSpan sp[2];
                ASSERT_EQ(wtrace_all_spans(from, (uint32_t)(m.total - from), sp, 2), 1u) << "case " << &c - cases;
                ASSERT_EQ(sp[0].vals, nullptr);
            }
            frame += round & 1;
        }
    expect_held_as_told(m);
    // Up to a few records before the ring's end, then short ones of their
    // own across it.
    const uint32_t to_end = (uint32_t)(WTRACE_ALL_CAP - m.total % WTRACE_ALL_CAP);
    m.steps_alone(0x800C0000u, 0x800D0000u, to_end - 3, 0x100000u, 0, 4, frame, 1, 0);
    for (uint32_t n : {5u, 2u, 7u, 1u, 6u})
        m.steps_alone(0x800C0100u + 4 * n, 0x800D0000u, n, 0x104000u + 64 * n, 4, 2, frame, m.next(), 3);
    expect_held_as_told(m);
}

TEST_F(WriteAllRing, PlainSlotsLapTheirRingBehindTheRecords)
{
    // More plain records than the ring holds, with runs between them: the
    // plain records' slots lap theirs later than the records do, and the
    // records held keep their own.
    Model m;
    uint32_t frame = 1;
    while (m.total < (uint64_t)WTRACE_ALL_CAP + WTRACE_ALL_CAP / 2) {
        for (int i = 0; i < 2000; ++i)
            m.plain(frame);
        m.run(700, 0x1A0000u, 4, 4, frame);
        m.steps(3000, 0x1C0000u, 4, 2, frame, m.next(), 3);
        frame += (m.total & 0x10000u) != 0;
    }
    expect_held_as_told(m);
    // The ring emptied starts its plain slots again.
    wtrace_all_clear();
    Model again;
    for (int i = 0; i < 300; ++i)
        again.plain(5);
    again.run(40, 0x1B0000u, 4, 2, 5);
    again.plain(6);
    expect_held_as_told(again);
}

TEST(DebugPagesAhead, AsksTheStretchesAheadOfItsWriter)
{
    // A block of 10 stretches and a bit: the writer's path (offsets in
    // order, a jump, the end and round again) and the stretches asked for
    // after each offset, none before start().
    constexpr size_t kS = DebugPagesAhead::kStretch;
    const size_t bytes = 10 * kS + 100;
    DebugPagesAhead a;
    a.base = static_cast<char*>(debug_pages_alloc_small(bytes));
    ASSERT_NE(a.base, nullptr);
    a.bytes = bytes;
    auto asked = [&] {
        std::vector<size_t> v;
        for (size_t i = 0; i < 1024; ++i)
            if ((a.asked[i >> 6] >> (i & 63)) & 1)
                v.push_back(i);
        return v;
    };
    a.wrote(0);
    a.wrote(kS + 8);  // before start(): noted, nothing asked
    EXPECT_EQ(asked(), std::vector<size_t>{});
    EXPECT_EQ(a.at, 1u);
    const struct {
        size_t off;
        std::vector<size_t> want;
    } steps[] = {
        {kS + 9, {1, 2, 3}},                       // start() from the writer's stretch
        {2 * kS, {1, 2, 3, 4}},                    // one stretch on: one more
        {2 * kS + 4, {1, 2, 3, 4}},                // within it: none
        {6 * kS + 12, {1, 2, 3, 4, 6, 7, 8}},      // a jump: from where it lands
        {10 * kS + 96, {0, 1, 2, 3, 4, 6, 7, 8, 10}},  // the short last stretch, then round to the front
        {0, {0, 1, 2, 3, 4, 6, 7, 8, 10}},
        {5 * kS, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}},
    };
    bool started = false;
    for (const auto& st : steps) {
        a.wrote(st.off);
        if (!started) {
            a.start();
            started = true;
        }
        EXPECT_EQ(asked(), st.want) << "after offset " << st.off;
    }
    // A longer lead asks as many more ahead, and no stretch past the block.
    DebugPagesAhead b;
    b.base = a.base;
    b.bytes = bytes;
    b.lead = 4;
    b.wrote(kS);
    b.start();
    EXPECT_EQ((b.asked[0] & 0x7FFu), 0x3Eu) << "from stretch 1";
    b.wrote(8 * kS);
    EXPECT_EQ((b.asked[0] & 0x7FFu), 0x73Eu | 1u) << "from stretch 8, round to the front";
}

TEST(DebugPages, EveryPageOfManyBlocksAskedAtOnceMadePresent)
{
    // More parts than the helpers kept (blocks of a page, of an odd size
    // and of several 2 MiB stretches, split among 1 to 4 helpers each):
    // every page of each becomes present, its bytes as they were.
    const struct {
        size_t bytes;
        unsigned helpers;
    } blocks[] = {{4096, 1}, {(5u << 20) + 12288, 4}, {(3u << 20) + 100, 3}, {9u << 20, 2}, {(2u << 20) - 4096, 4},
                  {7u << 20, 4}, {1u << 20, 1}, {(4u << 20) + 4096, 3}};
    std::vector<char*> at;
    for (const auto& b : blocks) {
        char* const p = static_cast<char*>(debug_pages_alloc_small(b.bytes));
        ASSERT_NE(p, nullptr);
        p[b.bytes - 1] = 0x5A;  // one page present already, its byte kept
        at.push_back(p);
    }
    for (size_t i = 0; i < at.size(); ++i)
        debug_pages_populate_async_n(at[i], blocks[i].bytes, blocks[i].helpers);
    const long page = sysconf(_SC_PAGESIZE);
    auto absent = [&] {
        size_t n = 0;
        for (size_t i = 0; i < at.size(); ++i) {
            std::vector<unsigned char> in((blocks[i].bytes + page - 1) / page);
            EXPECT_EQ(mincore(at[i], blocks[i].bytes, in.data()), 0);
            for (unsigned char c : in)
                n += !(c & 1);
        }
        return n;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t left = absent();
    while (left && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        left = absent();
    }
    EXPECT_EQ(left, 0u) << "pages never made present";
    for (size_t i = 0; i < at.size(); ++i) {
        EXPECT_EQ(at[i][0], 0);
        EXPECT_EQ(at[i][blocks[i].bytes - 1], 0x5A);
    }
}
