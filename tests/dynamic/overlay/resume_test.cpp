// Native overlay functions entered inside: a library in the resumable form
// (fixture_resume.c) against the interpreter at its entry and at the return
// site inside it, and the index over the candidates' ranges that finds the
// function to resume (tiers, pages, the full table), with functions the
// tests register themselves.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "overlay_diag.h"
#include "overlay_fixture.h"
#include "overlay_internal.h"
#include "overlay_shadow.h"

namespace {

using overlay_test::OverlayDispatch;

constexpr uint32_t kEntry = 0x80100300u, kReturnSite = 0x80100314u, kLeaf = 0x80100380u;
constexpr uint32_t kKseg0 = 0x80000000u, kKseg1 = 0xA0000000u;

// What a function the test registers saw when it ran.
int g_runs;
uint32_t g_seen_pc;
void seen_fn(CPUState* cpu)
{
    ++g_runs;
    g_seen_pc = cpu->pc;
    cpu->pc = 0;
}

class OverlayResume : public OverlayDispatch {
protected:
    void SetUp() override
    {
        OverlayDispatch::SetUp();
        cps_ = g_psx_cps_mode;
        g_runs = 0;
        g_seen_pc = 0;
    }
    void TearDown() override
    {
        g_psx_cps_mode = cps_;
        overlay_loader_cps_probe_set(0);
        OverlayDispatch::TearDown();
        psx_mod_set_main_ram_8mb(0);
        psx_ram_apply_size_request();
    }
    static std::string hex(uint32_t v)
    {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", v);
        return b;
    }
    static uint32_t ram_crc(uint32_t lo, uint32_t len)
    {
        uint32_t crc = 0;
        EXPECT_EQ(overlay_ranges_crc(&lo, &len, 1, &crc), 1);
        return crc;
    }
    // The resumable library: both routines, each with its own range.
    void publish_resumable()
    {
        publish("resume", "F " + hex(kEntry) + " " + hex(ram_crc(kEntry, 0x34)) + "\nR " + hex(kEntry) + " 34\nF " +
                              hex(kLeaf) + " " + hex(ram_crc(kLeaf, 0xC)) + "\nR " + hex(kLeaf) + " C\n");
    }
    // A function of the test's own over the bytes in RAM (without crc_ok,
    // a CRC they do not have); its candidate index.
    static int add(uint32_t entry, std::vector<std::pair<uint32_t, uint32_t>> ranges, int tier, bool crc_ok = true)
    {
        ManFn m{};
        m.entry = entry;
        m.has_crc = 1;
        for (const auto& r : ranges) {
            m.lo[m.n] = r.first;
            m.len[m.n] = r.second;
            ++m.n;
        }
        overlay_ranges_crc(m.lo, m.len, m.n, &m.crc);
        if (!crc_ok)
            m.crc ^= 1;
        const int ci = ovl::cand_count();
        EXPECT_EQ(ovl::cand_register(entry & 0x1FFFFFFFu, seen_fn, &m, -1, tier), 1) << std::hex << entry;
        return ci;
    }
    // One run from entry with the routine's inputs, the machine as a run
    // starts; the return goes to the stop address.
    Outcome go(uint32_t entry)
    {
        interp_test::reset_run_devices();
        psx_cpu_state_reset(&cpu);
        cpu.gpr[mips::sp] = interp_test::kStackTop;
        cpu.gpr[mips::a0] = 0x1234u;
        cpu.gpr[mips::a1] = 0x0F0Fu;
        cpu.gpr[mips::v0] = 0x55AAu;  // what the first block leaves, for a run from the return site
        cpu.gpr[mips::ra] = interp_test::kStop;
        cpu.gpr[mips::t7] = interp_test::kStop;
        Outcome o{};
        const uint64_t c0 = psx_get_cycle_count();
        EXPECT_GT(run(entry, interp_test::kStop, 64), 0) << std::hex << entry;
        o.cycles = psx_get_cycle_count() - c0;
        o.regs.assign(cpu.gpr, cpu.gpr + 32);
        o.ram_crc = overlay_crc32(0, g_psx_ram, 0x200000);
        return o;
    }
    std::string ring_addrs()
    {
        std::vector<char> buf(1 << 16);
        const size_t n = overlay_loader_dump_native_ring(buf.data(), buf.size());
        psx_test::write_text(tmp_ / "ring.json", std::string(buf.data(), n));
        return overlay_test::py("import json;d=json.load(open('" + (tmp_ / "ring.json") +
                                "'));print(' '.join(x['addr'] for x in reversed(d['recent'])))");
    }
    int cps_ = 0;
};

// The whole routine (its call's return site comes back through the
// dispatcher) and a run that starts at the return site: natively, in the
// calls each one needs, with the interpreter's registers, RAM and cycles.
TEST_F(OverlayResume, RunsFromTheReturnSiteAsTheInterpreterDoes)
{
    struct Case {
        uint32_t entry;
        uint64_t native;   // native calls in the run
        const char* ring;  // the addresses they were noted at, oldest first
    };
    const Case cases[] = {
        {kEntry, 3, "0x80100300 0x80100380 0x80100314"},
        {kReturnSite, 1, "0x80100314"},
    };
    struct Run {
        Outcome o;
        uint64_t native;
        std::string ring;
    };
    auto one = [&](uint32_t entry, bool native) {
        overlay_loader_shutdown_for_tests();
        init_loader();
        go(kEntry);  // the first jump loads the library
        overlay_loader_set_native_exec(native ? 1 : 0);
        ovl::diag_reset();
        Run r;
        const uint64_t n0 = stats().native;
        r.o = go(entry);
        r.native = stats().native - n0;
        r.ring = ring_addrs();
        return r;
    };
    publish_resumable();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        const Run native = one(c.entry, true), interp = one(c.entry, false);
        EXPECT_EQ(stats().libraries, 1) << overlay_loader_last_msg();
        EXPECT_EQ(native.native, c.native);
        EXPECT_EQ(native.ring, c.ring);
        EXPECT_EQ(interp.native, 0u);
        EXPECT_EQ(interp.ring, "");
        EXPECT_EQ(native.o.regs, interp.o.regs);
        EXPECT_EQ(native.o.ram_crc, interp.o.ram_crc);
        EXPECT_EQ(native.o.cycles, interp.o.cycles);
    }
}

// Without the resumable form of translated code nothing is entered inside
// a function: the return site is interpreted, to the same end.
TEST_F(OverlayResume, InterpretedWithoutTheResumableForm)
{
    publish_resumable();
    init_loader();
    go(kEntry);
    const Outcome want = go(kReturnSite);
    const uint64_t native = stats().native;
    g_psx_cps_mode = 0;
    const Outcome got = go(kReturnSite);
    EXPECT_EQ(stats().native, native);
    EXPECT_EQ(got.regs, want.regs);
    EXPECT_EQ(got.cycles, want.cycles);
    cpu.pc = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kReturnSite), 0) << "the dispatch itself does not look";
    EXPECT_EQ(stats().native, native);
    // The form is fixed before the loader starts; the miss remembered
    // under the other one is forgotten by hand.
    g_psx_cps_mode = cps_;
    overlay_loader_forget_lazy_misses();
    go(kReturnSite);
    EXPECT_EQ(stats().native, native + 1);
}

// A store into the function's range sends the return site to the
// interpreter (its bytes differ); the old bytes back make it valid again.
TEST_F(OverlayResume, StoreIntoTheRangeInterpretsTheResume)
{
    publish_resumable();
    init_loader();
    go(kEntry);
    const Outcome want = go(kReturnSite);
    const OverlayLoaderStats s0 = stats();
    const uint32_t at = 0x80100318u, old = peek(at);
    psx_write_word(at, 0x00000000u);
    go(kReturnSite);
    const OverlayLoaderStats s1 = stats();
    EXPECT_EQ(s1.native, s0.native);
    EXPECT_EQ(s1.stale_blocked - s0.stale_blocked, 1u);
    EXPECT_EQ(s1.invalidations - s0.invalidations, 1u);
    EXPECT_EQ(s1.miss[0][2] - s0.miss[0][2], 1u) << "bytes that differ, not a missing library";
    EXPECT_EQ(s1.valid, s0.valid - 1);
    psx_write_word(at, old);
    const Outcome got = go(kReturnSite);
    const OverlayLoaderStats s2 = stats();
    EXPECT_EQ(s2.native, s1.native + 1);
    EXPECT_EQ(s2.revalidations - s1.revalidations, 1u);
    EXPECT_EQ(s2.valid, s0.valid);
    EXPECT_EQ(got.regs, want.regs);
}

// A function built for kseg0 serves kseg0 only: at its kseg1 alias neither
// the entry nor the return site runs natively, and both count as segment
// aliases left to the interpreter. A function built for kseg1 runs there,
// from its entry and inside, and counts as a segment's native run.
TEST_F(OverlayResume, OtherSegmentsRunOnlyTheirOwnLibraries)
{
    publish_resumable();
    init_loader();
    go(kEntry);
    const OverlayLoaderStats s0 = stats();
    for (const uint32_t a : {kKseg1 | (kEntry & 0x1FFFFFFFu), kKseg1 | (kReturnSite & 0x1FFFFFFFu)}) {
        cpu.pc = a;
        EXPECT_EQ(overlay_loader_dispatch(&cpu, a), 0) << std::hex << a;
    }
    EXPECT_EQ(stats().native, s0.native);
    EXPECT_EQ(stats().miss[0][1] - s0.miss[0][1], 2u);
    EXPECT_EQ(overlay_loader_segment_alias_interp(), 2u);
    EXPECT_EQ(overlay_loader_segment_native(), 0u);

    overlay_loader_shutdown_for_tests();
    ASSERT_EQ(overlay_loader_init((tmp_ / "no-cache").c_str(), "GAME", 0), 1);
    add(kKseg1 | 0x100300u, {{kEntry, 0x34}}, CACHE_TIER_GCC);
    cpu.pc = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kKseg1 | 0x100300u), 1);
    EXPECT_EQ(g_seen_pc, 0u) << "an entry call";
    cpu.pc = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kKseg1 | 0x100314u), 1);
    EXPECT_EQ(g_seen_pc, kKseg1 | 0x100314u) << "a resumed call names its address";
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kReturnSite), 0) << "no kseg0 function";
    EXPECT_EQ(g_runs, 2);
    EXPECT_EQ(overlay_loader_segment_native(), 2u);
    EXPECT_EQ(overlay_loader_segment_alias_interp(), 0u) << "kseg0 is no alias";
    EXPECT_EQ(overlay_loader_native_ready(kKseg1 | 0x100300u), 0) << "other segments take the counted way";
}

// The range lookup's choice among the functions that hold an address:
// valid ones of the address's segment entered at their lowest range start;
// the higher tier, then the one registered later.
TEST_F(OverlayResume, RangeLookupPrefersTheHigherTierThenTheLater)
{
    struct Fn {
        uint32_t entry;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        int tier;
        bool crc_ok;
    };
    struct Case {
        const char* name;
        std::vector<Fn> fns;
        uint32_t seg;
        int want;  // index into fns, -1 for none
    };
    const std::vector<std::pair<uint32_t, uint32_t>> routine = {{kEntry, 0x34}};
    const Case cases[] = {
        {"tier 2 after tier 1", {{kEntry, routine, 1, true}, {kEntry, routine, 2, true}}, kKseg0, 1},
        {"tier 2 before tier 1", {{kEntry, routine, 2, true}, {kEntry, routine, 1, true}}, kKseg0, 0},
        {"equal tiers", {{kEntry, routine, 2, true}, {kEntry, routine, 2, true}}, kKseg0, 1},
        {"the later one stale", {{kEntry, routine, 1, true}, {kEntry, routine, 1, false}}, kKseg0, 0},
        {"the higher tier stale", {{kEntry, routine, 1, true}, {kEntry, routine, 2, false}}, kKseg0, 0},
        {"entry above its lowest range", {{0x80100304u, routine, 2, true}}, kKseg0, -1},
        {"entry at its lowest of two", {{0x80100300u, {{0x80100310u, 0x24}, {kEntry, 0x10}}, 2, true}}, kKseg0, 0},
        {"entry at the higher of two", {{0x80100310u, {{0x80100310u, 0x24}, {kEntry, 0x10}}, 2, true}}, kKseg0, -1},
        {"another segment", {{kKseg1 | 0x100300u, routine, 2, true}}, kKseg0, -1},
        {"its own segment", {{kKseg1 | 0x100300u, routine, 2, true}}, kKseg1, 0},
        {"one that does not hold it", {{kLeaf, {{kLeaf, 0xC}}, 2, true}}, kKseg0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay_loader_shutdown_for_tests();
        init_loader();
        std::vector<int> ci;
        for (const Fn& f : c.fns)
            ci.push_back(add(f.entry, f.ranges, f.tier, f.crc_ok));
        const int want = c.want < 0 ? -1 : ci[(size_t)c.want];
        for (int look = 0; look < 2; ++look)  // the second answer is the remembered one
            EXPECT_EQ(ovl::overlay_find_by_range(c.seg, kReturnSite & 0x1FFFFFFFu), want) << look;
    }
    overlay_loader_shutdown_for_tests();
    EXPECT_EQ(ovl::overlay_find_by_range(kKseg0, kReturnSite & 0x1FFFFFFFu), -1) << "not initialised";
}

// A remembered range answer follows what could change it: a function
// registered later that wins, and bytes that no longer match. An address
// first resumed inside one function that becomes another's entry is an
// entry call from then on, and a resumed address never reaches the ready
// calls (which enter at the top).
TEST_F(OverlayResume, RememberedAnswersFollowTheirCandidates)
{
    init_loader();
    const uint32_t site = kReturnSite & 0x1FFFFFFFu;
    const int low = add(kEntry, {{kEntry, 0x34}}, CACHE_TIER_TCC);
    EXPECT_EQ(ovl::overlay_find_by_range(kKseg0, site), low);
    const int high = add(kEntry, {{kEntry, 0x34}}, CACHE_TIER_GCC);
    EXPECT_EQ(ovl::overlay_find_by_range(kKseg0, site), high);
    const uint32_t old = peek(0x80100318u);
    psx_write_word(0x80100318u, 0);
    EXPECT_EQ(ovl::overlay_find_by_range(kKseg0, site), -1);
    psx_write_word(0x80100318u, old);
    EXPECT_EQ(ovl::overlay_find_by_range(kKseg0, site), high);

    cpu.pc = 0;
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kReturnSite), 1);
    EXPECT_EQ(g_seen_pc, kReturnSite);
    EXPECT_EQ(overlay_loader_native_ready(kReturnSite), 0);
    EXPECT_EQ(overlay_loader_ready_site(kReturnSite), 0);
    add(kReturnSite, {{kReturnSite, 0x20}}, CACHE_TIER_TCC);
    cpu.pc = 0;
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kReturnSite), 1);
    EXPECT_EQ(g_seen_pc, 0u) << "an entry now";
    EXPECT_EQ(overlay_loader_native_ready(kReturnSite), 1);
}

// Each range links the pages it covers once per function: a range across
// a page boundary is found on both pages, two ranges of one function on a
// page make one link, and the last page of 8 MiB is the last one linked.
TEST_F(OverlayResume, RangeLinksPerPage)
{
    psx_mod_set_main_ram_8mb(1);
    psx_ram_apply_size_request();
    struct Case {
        const char* name;
        uint32_t entry;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        int links;
        std::vector<uint32_t> found, not_found;
    };
    const Case cases[] = {
        {"within a page", kEntry, {{kEntry, 0x34}}, 1, {0x100300u, 0x100330u}, {0x100334u, 0x1002FCu}},
        {"across a page boundary",
         0x80100FF0u,
         {{0x80100FF0u, 0x20}},
         2,
         {0x100FF0u, 0x100FFCu, 0x101000u, 0x10100Cu},
         {0x101010u}},
        {"two ranges on one page",
         0x80102000u,
         {{0x80102000u, 8}, {0x80102100u, 8}},
         1,
         {0x102004u, 0x102104u},
         {0x102008u}},
        {"the last page", 0x807FF000u, {{0x807FF000u, 0x1000}}, 1, {0x7FF000u, 0x7FFFFCu}, {0x7FEFFCu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay_loader_shutdown_for_tests();
        init_loader();
        const int ci = add(c.entry, c.ranges, CACHE_TIER_GCC);
        EXPECT_EQ(overlay_loader_range_link_count(), c.links);
        for (const uint32_t p : c.found) {
            EXPECT_EQ(ovl::overlay_find_by_range(kKseg0, p), ci) << std::hex << p;
            EXPECT_TRUE(overlay_loader_may_resume(p)) << std::hex << p;
        }
        for (const uint32_t p : c.not_found) {
            EXPECT_EQ(ovl::overlay_find_by_range(kKseg0, p), -1) << std::hex << p;
            EXPECT_FALSE(overlay_loader_may_resume(p)) << std::hex << p;
        }
    }
    EXPECT_EQ(overlay_loader_range_index_overflow(), 0);
    overlay_loader_shutdown_for_tests();
    EXPECT_EQ(overlay_loader_range_link_count(), 0) << "the reset empties the index";
    EXPECT_FALSE(overlay_loader_may_resume(0x7FF000u));
}

// A full link table stops linking and leaves every lookup to a scan of all
// functions: one registered after it, linked nowhere, is still found, and
// its return site still runs natively.
TEST_F(OverlayResume, FullRangeIndexScansEveryCandidate)
{
    init_loader();
    // 128 functions over all 2048 pages fill the table (their 8 MiB are not
    // in RAM, so they never validate and cost no CRC).
    for (int i = 0; i <= 128; ++i)
        add(0x80010000u, {{0x80000000u, 0x800000u}}, CACHE_TIER_TCC);
    EXPECT_EQ(overlay_loader_range_link_count(), 262144);
    EXPECT_EQ(overlay_loader_range_index_overflow(), 1);
    const int ci = add(kEntry, {{kEntry, 0x34}}, CACHE_TIER_TCC);
    EXPECT_EQ(overlay_loader_range_link_count(), 262144);
    EXPECT_EQ(ovl::overlay_find_by_range(kKseg0, kReturnSite & 0x1FFFFFFFu), ci);
    cpu.pc = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kReturnSite), 1);
    EXPECT_EQ(g_seen_pc, kReturnSite);
    overlay_loader_shutdown_for_tests();
    EXPECT_EQ(overlay_loader_range_index_overflow(), 0);
}

// The resume-path probe sees what the return site's lookups found and how
// each ended; an exact entry never moves it.
TEST_F(OverlayResume, ProbeWatchesTheResumePath)
{
    publish_resumable();
    init_loader();
    go(kEntry);
    struct Probe {
        uint32_t pc, found;
        uint64_t count;
        int ci, nrange, matched, outcome, ncand;
    };
    auto probe = [] {
        Probe p{};
        overlay_loader_cps_probe_get(&p.pc, &p.count, &p.found, &p.ci, &p.nrange, &p.matched, &p.outcome, &p.ncand);
        return p;
    };
    overlay_loader_cps_probe_set(kEntry);
    go(kEntry);
    EXPECT_EQ(probe().count, 0u) << "an entry";
    EXPECT_EQ(probe().ci, -2);

    overlay_loader_cps_probe_set(kReturnSite);
    EXPECT_EQ(probe().pc, kReturnSite & 0x1FFFFFFFu);
    go(kReturnSite);
    Probe p = probe();
    EXPECT_EQ(p.count, 1u);
    EXPECT_GE(p.ci, 0);
    EXPECT_EQ(p.found, kEntry);
    EXPECT_EQ(p.nrange, 1);
    EXPECT_EQ(p.ncand, 1);
    EXPECT_EQ(p.matched, 1);
    EXPECT_EQ(p.outcome, ovl::CPS_RAN);
    overlay_loader_set_native_exec(0);
    go(kReturnSite);
    EXPECT_EQ(probe().outcome, ovl::CPS_NATIVE_OFF);
    EXPECT_EQ(probe().count, 2u);
    overlay_loader_set_native_exec(1);

    psx_write_word(0x80100318u, 0);
    go(kReturnSite);
    p = probe();
    EXPECT_EQ(p.count, 3u);
    EXPECT_EQ(p.ci, -1);
    EXPECT_EQ(p.found, 0u);
    EXPECT_EQ(p.nrange, -1);
    EXPECT_EQ(p.ncand, 1) << "it still holds the address";
    EXPECT_EQ(p.outcome, ovl::CPS_NONE);
}

// What keeps a valid function from going on natively at its return site
// keeps it interpreted there, with the reason counted; undone, it runs.
TEST_F(OverlayResume, RefusalsAtTheReturnSite)
{
    struct Case {
        const char* name;
        void (*change)(int ci);
        void (*undo)(int ci);
        int reason;
        uint64_t would_run, diff_gated;
    };
    const Case cases[] = {
        {"native off", [](int) { overlay_loader_set_native_exec(0); }, [](int) { overlay_loader_set_native_exec(1); },
         5, 1, 0},
        {"entry blocked", [](int) { overlay_loader_native_block_add(kEntry); },
         [](int) { overlay_loader_native_block_clear(); }, 5, 1, 0},
        {"address blocked", [](int) { overlay_loader_native_block_add(kReturnSite); },
         [](int) { overlay_loader_native_block_clear(); }, 5, 1, 0},
        {"diff wanted", [](int) { overlay_loader_set_diff_mode(1); }, [](int) { overlay_loader_set_diff_mode(0); }, 6,
         0, 1},
        {"diverged in a diff", [](int ci) { ovl::cand_at(ci).device_touch = 1; },
         [](int ci) { ovl::cand_at(ci).device_touch = 0; }, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay_loader_shutdown_for_tests();
        init_loader();
        const int ci = add(kEntry, {{kEntry, 0x34}}, CACHE_TIER_GCC);
        c.change(ci);
        const OverlayLoaderStats s0 = stats();
        const uint64_t gated = ovl::diffgate_interp_count();
        cpu.pc = 0;
        EXPECT_EQ(overlay_loader_dispatch(&cpu, kReturnSite), 0);
        EXPECT_EQ(g_runs, 0);
        EXPECT_EQ(stats().miss[0][c.reason] - s0.miss[0][c.reason], 1u);
        EXPECT_EQ(stats().would_run_native - s0.would_run_native, c.would_run);
        EXPECT_EQ(ovl::diffgate_interp_count() - gated, c.diff_gated);
        c.undo(ci);
        overlay_loader_forget_lazy_misses();
        EXPECT_EQ(overlay_loader_dispatch(&cpu, kReturnSite), 1);
        EXPECT_EQ(g_runs, 1);
        EXPECT_EQ(g_seen_pc, kReturnSite);
        g_runs = 0;
    }
}

// A jump to the return site of a library not loaded yet loads it (no
// function of its holds the address before) and goes on there.
TEST_F(OverlayResume, ReturnSiteOfALibraryNotLoadedYet)
{
    publish_resumable();
    init_loader();
    ASSERT_EQ(stats().libraries, 0);
    interp_test::reset_run_devices();
    cpu.gpr[mips::t7] = interp_test::kStop;
    cpu.pc = kReturnSite;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kReturnSite), 1) << overlay_loader_last_msg();
    EXPECT_EQ(stats().libraries, 1);
    EXPECT_EQ(stats().native, 1u);
    EXPECT_EQ(cpu.pc, interp_test::kStop);
}

// A run the interpreter starts inside a function of a library not loaded
// yet (its return site, where a call's return or an interrupt check hands
// over): the interpreter asks the dispatch, which loads the library and
// goes on there natively, to the end a run with native code off reaches.
// The library lists the routine alone, so no entry of its is exact here.
TEST_F(OverlayResume, InterpretedRunInsideALibraryNotLoadedYetLoadsIt)
{
    publish("resume", "F " + hex(kEntry) + " " + hex(ram_crc(kEntry, 0x34)) + "\nR " + hex(kEntry) + " 34\n");
    auto one = [&](bool native) {
        overlay_loader_shutdown_for_tests();
        if (!native)
            setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
        init_loader();
        unsetenv("PSX_OVERLAY_NATIVE_OFF");
        EXPECT_EQ(stats().libraries, 0);
        EXPECT_FALSE(overlay_loader_wants(kReturnSite & 0x1FFFFFFFu));
        const uint64_t loads = stats().lazy_loads;
        const Outcome o = go(kReturnSite);
        EXPECT_EQ(stats().libraries, 1) << overlay_loader_last_msg();
        EXPECT_EQ(stats().lazy_loads - loads, 1u);
        return std::make_pair(o, stats().native);
    };
    const auto native = one(true);
    EXPECT_EQ(native.second, 1u);
    EXPECT_EQ(ring_addrs(), "0x80100314");
    const auto interp = one(false);
    EXPECT_EQ(interp.second, 0u);
    EXPECT_EQ(native.first.regs, interp.first.regs);
    EXPECT_EQ(native.first.ram_crc, interp.first.ram_crc);
    EXPECT_EQ(native.first.cycles, interp.first.cycles);
}

// The register log holds a native run only once it ran, at the address
// dispatched: a call the library refuses (the routine's form refusing odd
// a0, every other call of the loop) is logged once, as the interpreter's;
// a resumed run is logged where it went on.
TEST_F(OverlayResume, RegisterLogHoldsNativeRunsThatRanAtTheirAddress)
{
    struct Case {
        const char* name;
        std::function<void()> setup, run;
        const char* logged;  // address:native:a0's parity=count, sorted
    };
    const Case cases[] = {
        {"refused and accepted entries", [&] { publish("refuse", good_manifest()); }, [&] { run_loop(); },
         "0x00100100:0:odd=100 0x00100100:1:even=100"},
        {"a resumed run",
         [&] {
             publish_resumable();
             init_loader();
             go(kEntry);  // loads the library
         },
         [&] { go(kReturnSite); }, "0x00100314:1:even=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay_loader_shutdown_for_tests();
        std::filesystem::remove_all(tmp_ / "cache");
        c.setup();
        init_loader();
        overlay_fp_set_enabled_for_tests(1);
        ovl::diag_reset();  // empties the log
        c.run();
        const std::string log = tmp_ / "fp.json";
        EXPECT_GT(overlay_loader_write_fp_file(log.c_str()), 0);
        overlay_fp_set_enabled_for_tests(0);
        EXPECT_EQ(overlay_test::py("import json,collections;d=json.load(open('" + log +
                                   "'));n=collections.Counter('%s:%d:%s'%(e['addr'],e['native'],"
                                   "'odd' if int(e['in_regs'][4],16)&1 else 'even') for e in d);"
                                   "print(' '.join('%s=%d'%k for k in sorted(n.items())))"),
                  c.logged);
    }
}

}  // namespace
