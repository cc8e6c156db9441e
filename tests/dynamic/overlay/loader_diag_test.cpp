// The overlay loader's figures as its readers take them (the interpreter's
// statistics, the pre-game record, the telemetry cadence line, the block
// list), the last-message text of a refused publication, and what a
// shadow diff puts back after its native half, returned or escaped.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/diag_stamps.h"
#include "diagnostics/interp_report.h"
#include "dirty_ram_interp.h"
#include "dispatch/psx_fntrace.h"
#include "frame/runtime_perf.h"
#include "geometry/gte.h"
#include "host_sdl.h"
#include "machine/psx_irq.h"
#include "overlay_diag.h"
#include "overlay_fixture.h"
#include "overlay_internal.h"
#include "stand_in.h"
#include "overlay_loader.h"
#include "overlay_shadow.h"
#include "psx_bios_registry.h"

namespace {

namespace fs = std::filesystem;
using overlay_test::OverlayDispatch;

// The trampoline's entry hook, reached from the native half of a diff when
// the nesting fixture calls back into guest code: it moves what the native
// half may move, and with escape leaves through the exception escape's
// fix-up and a jump past the diff, as an exception delivery does.
namespace native_half {
jmp_buf landing;
bool escape;
int reached;
void hook(CPUState* cpu, uint32_t)
{
    if (ovl::g_shadow_cand < 0)
        return;
    ++reached;
    g_debug_current_func_addr = 0xDEAD0000u;
    overlay_ci_wrapper(cpu);  // suppressed inside a diff, and counted
    if (escape) {
        overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch());
        longjmp(landing, 1);
    }
}
}  // namespace native_half

TEST_F(OverlayDispatch, ShadowDiffPutsBackWhatItsNativeHalfMoved)
{
    publish("nest", good_manifest());
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "escaped" : "returned");
        // A diverging or escaped candidate is not diffed again: a fresh one.
        overlay_loader_shutdown_for_tests();
        init_loader();
        uint64_t supp0 = 0, supp1 = 0;
        overlay_loader_get_irq_suppress(nullptr, nullptr, &supp0);
        OverlayShadowCounts c0, c1;
        overlay_loader_shadow_counts(&c0);
        g_debug_current_func_addr = 0x80012340u;
        gte_precision_speculative_begin();  // a level the native code leaves open
        const uint32_t depth0 = gte_precision_speculative_depth();
        const int dispatch_depth = g_psx_dispatch_depth, unit_depth = g_call_unit_depth, phase = g_exec_phase;
        native_half::escape = escape;
        native_half::reached = 0;
        g_psx_dispatch_entry_hook = native_half::hook;
        cpu.gpr[mips::a0] = 1;  // one nested call
        cpu.gpr[mips::a1] = 5;
        cpu.gpr[mips::ra] = interp_test::kStop;
        cpu.pc = 0;
        if (setjmp(native_half::landing) == 0)
            overlay_loader_call_native(&cpu, 0x80100100u);
        g_psx_dispatch_entry_hook = nullptr;
        // The escape's landing puts these back.
        g_psx_dispatch_depth = dispatch_depth;
        g_call_unit_depth = unit_depth;
        EXPECT_GE(native_half::reached, 1);
        overlay_loader_shadow_counts(&c1);
        EXPECT_EQ(c1.calls - c0.calls, 1u) << "counted before its native half";
        EXPECT_EQ(c1.escapes_native - c0.escapes_native, escape ? 1u : 0u);
        overlay_loader_get_irq_suppress(nullptr, nullptr, &supp1);
        EXPECT_EQ(supp1, supp0);
        EXPECT_EQ(g_debug_current_func_addr, 0x80012340u);
        EXPECT_EQ(gte_precision_speculative_depth(), escape ? depth0 - 1 : depth0);
        EXPECT_EQ(g_exec_phase, phase);
        EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
        EXPECT_EQ(ls_shadow_busy(), 0);
        while (gte_precision_speculative_depth())
            gte_precision_speculative_end();
    }
    g_debug_current_func_addr = 0;
}

// The dispatch's miss counters, read as two rows, reach the interpreter's
// record of what ran before the game: a loop run with native execution
// off counts its calls as native-off misses above the kernel.
TEST_F(OverlayDispatch, MissReasonsReachThePreGameRecord)
{
    PsxInterpPreload pre{};
    dirty_ram_pc_table_preload(&pre);
    ASSERT_EQ(pre.game_started, 0) << "the record closes once per process";
    publish("faithful", good_manifest());
    init_loader();
    overlay_loader_set_native_exec(0);
    run_loop();
    overlay_loader_set_native_exec(1);
    uint64_t above[10], kernel[10];
    std::memset(above, 0xAA, sizeof above);
    std::memset(kernel, 0xAA, sizeof kernel);
    overlay_loader_get_miss_reasons(above, kernel);
    const OverlayLoaderStats s = stats();
    EXPECT_EQ(std::memcmp(above, s.miss[0], sizeof above), 0);
    EXPECT_EQ(std::memcmp(kernel, s.miss[1], sizeof kernel), 0);
    EXPECT_GT(above[PSX_MISS_NATIVE_OFF], 0u);
    dirty_ram_pc_table_game_load();
    dirty_ram_pc_table_preload(&pre);
    EXPECT_EQ(pre.game_started, 1);
    EXPECT_EQ(std::memcmp(pre.miss, s.miss, sizeof pre.miss), 0);
    overlay_loader_get_miss_reasons(nullptr, nullptr);  // either row may be left out
}

// No CRC is kept per address: the interpreter's entry statistics hold the
// last live CRC the dispatch computed, marked not valid.
TEST_F(OverlayDispatch, EntryStatisticsHoldTheLastLiveCrc)
{
    publish("faithful", good_manifest());
    init_loader();
    run_loop();  // the library registers: the routine's CRC is computed
    run_loop();  // a new entry at the loop
    const DirtyRamPcEntry* e = dirty_ram_pc_table_lookup(0x00100000u);
    ASSERT_NE(e, nullptr);
    const uint32_t crc = (uint32_t)std::stoul(crc_, nullptr, 16);
    EXPECT_EQ(e->occ_crc, crc);
    EXPECT_EQ(e->occ_ok, 0);
    int valid = 7;
    EXPECT_EQ(psx_overlay_resident_crc_at(0x00100000u, &valid), crc);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(psx_overlay_resident_crc_at(0x00012340u, nullptr), crc) << "the same for any address";

    const std::pair<uint32_t, int> pcs[] = {{0x80010000u, 1}, {0x9FFFFFFCu, 1}, {0x00010000u, 0},
                                            {0xA0010000u, 0}, {0xC0000000u, 0}, {0x7FFFFFFCu, 0}};
    for (const auto& p : pcs)
        EXPECT_EQ(psx_overlay_code_segment_pc(p.first), p.second) << std::hex << p.first;
}

// The block list's hits, asked alone, are those the list reports.
TEST_F(OverlayDispatch, BlockHitsAreTheListsOwn)
{
    publish("faithful", good_manifest());
    init_loader();
    EXPECT_EQ(overlay_loader_native_block_hits(), 0u);
    ASSERT_EQ(overlay_loader_native_block_add(0x80100100u), 1u);
    run_loop();
    uint32_t listed[4] = {};
    uint64_t hits = 0;
    EXPECT_EQ(overlay_loader_native_block_list(listed, 4, &hits), 1);
    EXPECT_EQ(listed[0], 0x00100100u);
    EXPECT_GT(hits, 0u);
    EXPECT_EQ(overlay_loader_native_block_hits(), hits);
    EXPECT_EQ(stats().native, 0u);
    overlay_loader_native_block_clear();
    EXPECT_EQ(overlay_loader_native_block_hits(), 0u);
}

// A preparation refused for a cache root that no longer canonicalises says
// so in the last message at once, made off the main thread as a publisher
// makes it; a newer message of the loader replaces it as any other.
TEST_F(OverlayDispatch, RefusedCacheRootIsTheLastMessageAtOnce)
{
    const std::string lib = publish("faithful", good_manifest());
    init_loader();
    const fs::path root = fs::path(tmp_.path()) / "cache", away = fs::path(tmp_.path()) / "moved";
    auto prepare_elsewhere = [&] {
        OverlayPreparedImage* image = nullptr;
        std::thread([&] { image = overlay_loader_prepare_published(lib.c_str()); }).join();
        return image;
    };
    const std::string refused = "publication rejected: cache root " + root.string() + " does not canonicalize";
    fs::rename(root, away);
    EXPECT_EQ(prepare_elsewhere(), nullptr);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), refused);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), refused) << "read twice";
    EXPECT_EQ(prepare_elsewhere(), nullptr);
    fs::rename(away, root);
    ASSERT_GT(load_one_dll(lib.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("loaded " + lib, 0), 0u) << overlay_loader_last_msg();
}

// The capture tells the loader of every window it writes; the loader keeps
// nothing of it, so a call changes none of its figures.
TEST_F(OverlayDispatch, CheckCacheChangesNothing)
{
    publish("faithful", good_manifest());
    init_loader();
    run_loop();
    const OverlayLoaderStats before = stats();
    const std::string msg = overlay_loader_last_msg();
    std::vector<uint8_t> bytes(bin_.begin(), bin_.end());
    overlay_loader_check_cache(0x80100000u, (uint32_t)bytes.size(), bytes.data());
    overlay_loader_check_cache(0x80100000u, 0, nullptr);
    const OverlayLoaderStats after = stats();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(overlay_loader_last_msg(), msg);
    run_loop();
    EXPECT_EQ(stats().native, before.native + 200u);
}

// The cadence line's overlay figures are the loader's: a loop of native
// calls, then the same loop diffed until its routine is trusted.
TEST_F(OverlayDispatch, CadenceLineCountsTheLoadersWork)
{
    publish("faithful", good_manifest());
    init_loader();
    runtime_perf_reset();
    g_runtime_perf.initialized = g_runtime_perf.enabled = true;
    g_runtime_perf.frequency = host_sdl_performance_frequency();
    g_runtime_perf.interval_ms = 0;
    testing::internal::CaptureStdout();
    runtime_perf_diag_tick();  // the baselines
    run_loop();
    runtime_perf_diag_tick();
    overlay_loader_set_diff_mode(1);
    run_loop();
    runtime_perf_diag_tick();
    overlay_loader_set_diff_mode(0);
    const std::string out = testing::internal::GetCapturedStdout();
    runtime_perf_reset();
    const std::regex line("overlay native=\\+(\\d+) interp=\\+\\d+ hot_native_owner=0x[0-9A-F]{8}/activations>=\\+\\d+ "
                          "shadow=\\+(\\d+) div=\\+(\\d+) first_div=0x00000000 loads=\\+(\\d+) revalidations=\\+0 ");
    std::vector<std::string> got;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        got.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[4].str());
    ASSERT_EQ(got.size(), 2u) << out;
    EXPECT_EQ(got[0], "200 0 0 1") << out;
    EXPECT_EQ(got[1], "168 32 0 0") << out;
}

// The candidate dumps cut at every capacity from "[]" up to the whole text:
// each parses, as the whole dump's first entries. Wide fields make objects
// of every length up to past the dumps' margins, so every capacity cuts one
// at a different byte.
TEST_F(OverlayDispatch, CandidateDumpsCutAnywhereAreTheirFirstEntries)
{
    publish("faithful", good_manifest());
    init_loader();
    const uint32_t at = 0x400000u;
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(overlay_test::register_stand_in(at), 1);
        ovl::Candidate& c = ovl::cand_at(ovl::cand_count() - 1);
        c.val_gen = i % 2 ? 0xFFFFFFFFu : (uint32_t)i;
        c.diff_passes = (uint32_t)i * 186413511u;
        c.dll = i % 3 ? INT32_MIN + i : i;
        c.device_touch = i % 4 ? -(i * 89478485) : i;
    }
    using Dump = std::function<size_t(char*, size_t)>;
    const struct {
        const char* what;
        Dump dump;
    } dumps[] = {
        {"all", overlay_loader_dump_candidates},
        {"at", [&](char* out, size_t cap) { return overlay_loader_dump_candidates_at(at, out, cap); }},
    };
    for (const auto& d : dumps) {
        SCOPED_TRACE(d.what);
        std::vector<char> big(1 << 16);
        const std::string whole(big.data(), d.dump(big.data(), big.size()));
        ASSERT_GT(whole.size(), 3000u);
        ASSERT_EQ(whole.back(), ']');
        // The whole text first, then each different cut; a guard past cap
        // shows a write beyond it.
        std::set<std::string> cuts;
        for (size_t cap = 3; cap <= whole.size() + 1; ++cap) {
            std::vector<char> buf(cap + 8, '#');
            const size_t n = d.dump(buf.data(), cap);
            ASSERT_LT(n, cap);
            ASSERT_EQ(std::strlen(buf.data()), n) << cap;
            ASSERT_EQ(std::string(buf.data() + cap, 8), "########") << cap;
            cuts.insert(std::string(buf.data(), n));
        }
        std::string lines = whole + "\n";
        for (const std::string& c : cuts)
            lines += c + "\n";
        psx_test::write_text(tmp_ / "cuts.txt", lines);
        const std::string check = R"(
import json
lines = open(path).read().split('\n')[:-1]
whole = json.loads(lines[0])
def first_entries(text):
    try:
        d = json.loads(text)
    except ValueError:
        return False
    return isinstance(d, list) and d == whole[:len(d)]
bad = [t for t in lines[1:] if not first_entries(t)]
print(len(lines) - 1, bad[:1])
)";
        EXPECT_EQ(overlay_test::py("path = '" + (tmp_ / "cuts.txt") + "'" + check), std::to_string(cuts.size()) + " []");
    }
}

}  // namespace
