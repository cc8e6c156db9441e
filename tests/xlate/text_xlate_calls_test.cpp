// The entry hook's turns at the interpreter's own calls: a cross-built
// guest whose calls carry text in their argument registers (some of it in
// the translation table, some not, some no text at all) runs with each
// quiet turn taken in the interpreter (call loops, page chains, the call
// paths) and with every call through the trampoline, where the hook runs;
// both must end with the same registers, RAM, clock and hook counts, the
// callees having seen the translated bytes at their entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dispatch/psx_entry_quick.h"
#include "dispatch/psx_fntrace.h"
#include "dynamic/interp_chain.h"
#include "interp_fixture.h"
#include "machine/dirty_ram.h"
#include "machine/psx_icache.h"
#include "media/timers.h"
#include "psx_bios_dispatch.h"
#include "xlate/text_xlate.h"

namespace fs = std::filesystem;

namespace {

using namespace interp_test;

constexpr uint32_t kLog = 0x80130000u, kLogPos = 0x8012FFF0u, kLabel = 0x80140000u;
// Where the guest finds the address of RAM's last byte.
constexpr uint32_t kRamLastAt = 0x8012FFF4u;
// What the callee logs for a text: its first four bytes, the first lowest.
constexpr uint32_t kTesutoSeen = 0x58836583u;  // "テ" "ス" as the game has them
constexpr uint32_t kTesutoAb = 0x61826082u;    // "ＡＢ", the table's translation
constexpr uint32_t kAiuSeen = 0x43834183u;

struct Outcome {
    uint32_t gpr[32];
    uint64_t cycles, ram;
    uint64_t calls, hits;
    uint64_t trampoline_turns;  // the trampoline's dispatches
    uint64_t trace_passes;
    std::vector<uint32_t> log;
};

class XlateCalls : public InterpMachine {
protected:
    void SetUp() override
    {
        InterpMachine::SetUp();
        activate_interpreted_backend();
        std::ifstream f(PSX_XLATE_CALL_ARGS_BLOB, std::ios::binary);
        blob_.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        ASSERT_GT(blob_.size(), 0x1000u) << "blob missing: " << PSX_XLATE_CALL_ARGS_BLOB;
        ASSERT_LE(blob_.size(), 0x2000u);
        root_ = fs::temp_directory_path() / ("xlate_calls_" + std::to_string(::getpid()));
        fs::create_directories(root_ / "translations");
        // "テスト" and "メニュー" translated; a glyph label whose source the
        // guest writes part way through, so the every-512th patch pass
        // lands at a call the count decides.
        std::ofstream(root_ / "translations" / "menu.toml")
            << "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"AB\"\n"
               "[[entry]]\nsrc_hex = \"8381836a8385815b\"\nen = \"C\"\n"
               "[[glyph_label]]\naddr = 0x80140000\nsrc_hex = \"83898378838b\"\nen = \"Z\"\nwidth = 6\n";
    }
    void TearDown() override
    {
        text_xlate::reset_for_test();
        dirty_ram_interp_set_plain_step(0);
        fs::remove_all(root_);
        InterpMachine::TearDown();
    }

    // One run of the guest from a fresh machine: inline, the interpreter
    // takes quiet turns itself; else every call's turn is the trampoline's,
    // whose hook takes its own quick answer unless `reference` (then it
    // runs its full scan at every call).
    Outcome run_guest(bool inline_turns, bool plain_step, bool reference = true)
    {
        text_xlate::reset_for_test();
        text_xlate_init(root_.c_str(), "en");
        EXPECT_NE(g_psx_dispatch_entry_hook, nullptr);
        EXPECT_NE(g_psx_dispatch_entry_pass, nullptr);
        if (!inline_turns)
            g_psx_dispatch_entry_pass = nullptr;
        text_xlate::set_quick_for_test(inline_turns || !reference);
        std::memset(g_psx_ram, 0, g_psx_ram_size);
        for (size_t i = 0; i < blob_.size(); i += 4) {
            uint32_t w = 0;
            std::memcpy(&w, &blob_[i], blob_.size() - i < 4 ? blob_.size() - i : 4);
            poke(kCode + (uint32_t)i, w);
        }
        poke(kRamLastAt, 0x80000000u | (0x7FFFFFu & g_psx_ram_mask));
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[mips::sp] = kStackTop;
        cpu.gpr[mips::ra] = kStop;
        cpu.cop0[PSX_COP0_SR] = 0;
        interp_test::reset_run_devices();
        interp_test::reset_run_absorb(cpu);
        cpu.hi = cpu.lo = 0;
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        dirty_ram_interp_set_plain_step(plain_step ? 1 : 0);
        cpu.muldiv_ts_done = psx_get_cycle_count();
        const uint64_t c0 = psx_get_cycle_count(), seq = g_disp_tail_seq, passes = interp::g_trace_passes;
        cpu.pc = kCode;
        psx_dispatch_impl(&cpu, kCode, kStop);
        dirty_ram_interp_set_plain_step(0);
        Outcome o{};
        o.cycles = psx_get_cycle_count() - c0;
        o.trampoline_turns = g_disp_tail_seq - seq;
        o.trace_passes = interp::g_trace_passes - passes;
        std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
        uint64_t h = 1469598103934665603ull;
        for (uint32_t i = 0; i < g_psx_ram_size; i += 8) {
            uint64_t v;
            std::memcpy(&v, g_psx_ram + i, 8);
            h = (h ^ v) * 1099511628211ull;
        }
        o.ram = h;
        o.calls = text_xlate::calls();
        o.hits = text_xlate::hits();
        const uint32_t n = peek(kLogPos);
        for (uint32_t i = 0; i < n && i < 4096; ++i)
            o.log.push_back(peek(kLog + 4 * i));
        return o;
    }

    static void expect_same(const Outcome& a, const Outcome& b, const char* what)
    {
        SCOPED_TRACE(what);
        for (int r = 0; r < 32; ++r)
            EXPECT_EQ(a.gpr[r], b.gpr[r]) << "r" << r;
        EXPECT_EQ(a.cycles, b.cycles);
        EXPECT_EQ(a.ram, b.ram);
        EXPECT_EQ(a.calls, b.calls);
        EXPECT_EQ(a.hits, b.hits);
        EXPECT_EQ(a.log, b.log);
    }

    std::vector<uint8_t> blob_;
    fs::path root_;
};

TEST_F(XlateCalls, QuietTurnsInTheInterpreterEqualTheTrampolines)
{
    const Outcome full = run_guest(false, false);
    const Outcome quick = run_guest(true, false);
    const Outcome again = run_guest(false, false);
    const Outcome exact = run_guest(false, true);
    const Outcome hook_quick = run_guest(false, false, false);
    const Outcome exact_quick = run_guest(false, true, false);
    expect_same(full, quick, "quiet turns taken inline");
    expect_same(full, again, "the trampoline's run repeated");
    expect_same(full, exact, "word by word, every turn the trampoline's");
    expect_same(full, hook_quick, "the trampoline's hook taking its quick answer");
    expect_same(full, exact_quick, "word by word, the trampoline's hook taking its quick answer");
    ASSERT_EQ(full.gpr[mips::v0], quick.gpr[mips::v0]);

    // 14,000 calls, each an entry the hook counts, and the run's own.
    EXPECT_EQ(full.calls, 14001u);
    // Translated: in the second loop "テスト" in a0 at 600 passes,
    // "メニュー" in a0 at 600 and in a1 at the 1500 odd ones; in the third,
    // "テスト" in a3 at 667 calls and "メニュー" at 666; in the fourth,
    // "テスト" across RAM's end in a2 at 500 (the texts that only start
    // as translated ones do are left alone); in the fifth, "テスト" in a0
    // at 334 calls and "メニュー" in a1 at 250, each written over the
    // untranslated text at its address.
    EXPECT_EQ(full.hits, 600u + 600u + 1500u + 667u + 666u + 500u + 334u + 250u);
    // The trampoline ran the hook at every call in one, at few in the
    // other: the two runs took different ways.
    EXPECT_GE(full.trampoline_turns, 11000u);
    EXPECT_LT(quick.trampoline_turns, full.trampoline_turns / 2);
    EXPECT_GT(quick.trace_passes, 1000u) << "the call loop ran as a trace";

    // What the callees saw at entry: the table's text for "テスト", the
    // game's own for "アイウ".
    ASSERT_EQ(quick.log.size(), 4096u);  // the log wrapped: its last 4096 calls
    size_t ab = 0, aiu = 0, raw = 0;
    for (uint32_t v : quick.log) {
        ab += v == kTesutoAb;
        aiu += v == kAiuSeen;
        raw += v == kTesutoSeen;
    }
    EXPECT_GT(ab, 300u);
    EXPECT_GT(aiu, 300u);
    EXPECT_EQ(raw, 0u) << "a callee saw the untranslated text";
    // The glyph label was patched by a pass at a 512th call.
    EXPECT_EQ(peek(kLabel) & 0xFFFFu, 0x8279u) << std::hex << peek(kLabel);
}

// A table loaded after a run: what the interpreter's turns kept about the
// texts they found nothing to do for no longer holds, so "テスス", now an
// entry, is translated in both ways.
TEST_F(XlateCalls, QuietTurnsFollowANewTable)
{
    const Outcome before = run_guest(true, false);
    std::ofstream(root_ / "translations" / "menu.toml", std::ios::app)
        << "[[entry]]\nsrc_hex = \"836583588358\"\nen = \"D\"\n";
    const Outcome full = run_guest(false, false);
    const Outcome quick = run_guest(true, false);
    const Outcome hook_quick = run_guest(false, false, false);
    expect_same(full, quick, "quiet turns after the new table");
    expect_same(full, hook_quick, "the trampoline's quick answers after the new table");
    // The fourth loop's 1,000 a0 and 1,000 a1 calls with it, the fifth's 666.
    EXPECT_EQ(full.hits, before.hits + 1000u + 1000u + 666u);
}

// The quiet answer for one register asked twice (the second time from what
// the first kept), then after a reload that makes its text an entry: the
// answer changes with the table, as the hook's does.
TEST_F(XlateCalls, QuietAnswerFollowsATableReload)
{
    text_xlate::reset_for_test();
    text_xlate_init(root_.c_str(), "en");
    const uint32_t at = 0x80150101u;  // "テスス", after a terminator
    const uint8_t bytes[] = {0, 0x83, 0x65, 0x83, 0x58, 0x83, 0x58, 0};
    std::memcpy(g_psx_ram + ((at - 1) & 0x7FFFFFu & g_psx_ram_mask), bytes, sizeof bytes);
    uint32_t gpr[32] = {};
    gpr[4] = at;
    gpr[mips::sp] = kStackTop;
    // Clear of the every-512th turn, which the pending glyph label takes.
    const auto ahead = [] { return text_xlate::calls() % 512 == 0 ? 1u : 0u; };
    const PsxEntryQuick* q = &g_psx_entry_quick;
    ASSERT_NE(q, nullptr);
    // A turn taken: the pending label's pass is 511 turns away.
    text_xlate_entry_take(1);
    ASSERT_EQ(ahead(), 0u);
    EXPECT_FALSE(psx_entry_quick_quiet(q, gpr, 0)) << "marked first bytes and no memo yet";
    EXPECT_EQ(text_xlate_entry_quiet(gpr, kCode, ahead()), 1);
    EXPECT_EQ(text_xlate_entry_quiet(gpr, kCode, ahead()), 1);
    // What the scan kept answers inline now, but not once the bytes change.
    EXPECT_TRUE(psx_entry_quick_quiet(q, gpr, 0));
    g_psx_ram[(at + 5) & 0x7FFFFFu & g_psx_ram_mask] = 0x67;
    EXPECT_FALSE(psx_entry_quick_quiet(q, gpr, 0));
    g_psx_ram[(at + 5) & 0x7FFFFFu & g_psx_ram_mask] = 0x58;
    EXPECT_TRUE(psx_entry_quick_quiet(q, gpr, 0));
    // Nor once the text goes on past its old end ("テススト").
    const auto at_ram = [&](uint32_t i) -> uint8_t& { return g_psx_ram[(at + i) & 0x7FFFFFu & g_psx_ram_mask]; };
    at_ram(6) = 0x83, at_ram(7) = 0x67, at_ram(8) = 0;
    EXPECT_FALSE(psx_entry_quick_quiet(q, gpr, 0)) << "the memo left out the terminator";
    at_ram(6) = 0;
    EXPECT_TRUE(psx_entry_quick_quiet(q, gpr, 0));
    // Not a turn ahead where the label's pass is due, nor at it.
    EXPECT_TRUE(psx_entry_quick_quiet(q, gpr, 510));
    EXPECT_FALSE(psx_entry_quick_quiet(q, gpr, 511));
    // A RAM mask that folds the address elsewhere: the memo was kept for
    // the other fold, where the translated "テスト" stands now.
    if (g_psx_ram_mask == 0x1FFFFFu) {
        gpr[4] = at + 0x200000u;
        EXPECT_EQ(text_xlate_entry_quiet(gpr, kCode, ahead()), 1);
        EXPECT_TRUE(psx_entry_quick_quiet(q, gpr, 0));
        const uint8_t tesuto[] = {0, 0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0};
        std::memcpy(g_psx_ram + ((gpr[4] - 1) & 0x7FFFFFu), tesuto, sizeof tesuto);
        g_psx_ram_mask = 0x7FFFFFu;
        const bool quick_8m = psx_entry_quick_quiet(q, gpr, 0);
        const int quiet_8m = text_xlate_entry_quiet(gpr, kCode, ahead());
        g_psx_ram_mask = 0x1FFFFFu;
        std::memset(g_psx_ram + ((gpr[4] - 1) & 0x7FFFFFu), 0, sizeof tesuto);
        EXPECT_FALSE(quick_8m) << "the memo answered for another fold";
        EXPECT_EQ(quiet_8m, 0);
        gpr[4] = at;
        EXPECT_EQ(text_xlate_entry_quiet(gpr, kCode, ahead()), 1);
    }
    ASSERT_TRUE(psx_entry_quick_quiet(q, gpr, 0));
    std::ofstream(root_ / "translations" / "menu.toml", std::ios::app)
        << "[[entry]]\nsrc_hex = \"836583588358\"\nen = \"D\"\n";
    char reply[256];
    ASSERT_GT(text_xlate_debug_json("reload", reply, sizeof reply), 0);
    EXPECT_FALSE(psx_entry_quick_quiet(q, gpr, 0)) << "the memo outlived the reload";
    EXPECT_EQ(text_xlate_entry_quiet(gpr, kCode, ahead()), 0);
    CPUState c{};
    std::memcpy(c.gpr, gpr, sizeof gpr);
    text_xlate_on_dispatch(&c, kCode);
    EXPECT_NE(c.gpr[4], at) << "the hook redirects the text the quiet answer sends to it";
}

// The inline quick answer against its rule stated register by register:
// registers past RAM (whose fold is marked, too), at RAM's last byte
// under either mask, on marked and unmarked bytes, on memos whose bytes
// are kept or changed, and memos kept under the other mask.
TEST_F(XlateCalls, QuickAnswerEqualsItsRuleRegisterByRegister)
{
    static uint8_t firsts[65536];
    std::memset(firsts, 0, sizeof firsts);
    const uint16_t marked[] = {0x6583, 0x4183, 0x0000 + 0x83, 0x7F00};
    for (uint16_t w : marked) firsts[w] = 1;
    const uint32_t saved_mask = g_psx_ram_mask;
    std::vector<uint8_t> saved_ram(g_psx_ram, g_psx_ram + PSX_RAM_STORAGE);
    const auto rule = [&](const PsxEntryQuick& q, const uint32_t* gpr) {
        const uint32_t rmask = 0x7FFFFFu & g_psx_ram_mask;
        for (int k = 0; k < 4; ++k) {
            const uint32_t va = gpr[4 + k];
            if ((va & 0x1FFFFFFFu) >= 0x800000u) continue;  // not RAM nor one of its mirrors
            const uint32_t pa = va & rmask;
            if (pa != rmask && !firsts[g_psx_ram[pa] | g_psx_ram[pa + 1] << 8]) continue;
            const PsxEntryMemo& m = q.memo[k];
            if (m.va != va || m.rmask != rmask) return false;
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v |= (uint64_t)g_psx_ram[m.pa + i] << 8 * i;
            if ((v & m.mask) != m.word) return false;
        }
        return true;
    };
    uint32_t seed = 12345;
    const auto rnd = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    uint64_t agreed = 0, quiet = 0;
    for (uint32_t mask : {0x1FFFFFu, 0x7FFFFFu}) {
        g_psx_ram_mask = mask;
        std::memset(g_psx_ram, 0, PSX_RAM_STORAGE);
        // Marked pairs here and there, RAM's last byte under each mask.
        const uint32_t spots[] = {0x100u, 0x1234u, 0x1FFFFEu, 0x1FFFFFu, 0x7FFFFEu, 0x7FFFFFu, 0x150101u, 0x3FFu};
        const uint32_t vas[] = {0u, 5u, 0x100u, 0x80001234u, 0xA0001234u, 0x801FFFFFu, 0x807FFFFFu, 0x001FFFFFu,
                                0x1F801070u, 0x1F800100u, 0xBFC00100u, 0xFFFFFFFFu, 0x00800100u, 0x80950101u,
                                0x80150101u, 0x803FFu, 0x7FFFFFu, 0x9F801234u};
        PsxEntryQuick q;
        q.left = ~0ull;
        q.firsts = firsts;
        for (int round = 0; round < 4000; ++round) {
            if (round % 50 == 0) {
                for (uint32_t a : spots) {
                    const uint16_t w = rnd() % 3 ? marked[rnd() % 4] : (uint16_t)rnd();
                    g_psx_ram[a & mask] = (uint8_t)w;
                    if ((a & mask) + 1 < PSX_RAM_STORAGE) g_psx_ram[(a & mask) + 1] = (uint8_t)(w >> 8);
                }
                for (int k = 0; k < 4; ++k) {
                    PsxEntryMemo& m = q.memo[k];
                    m = PsxEntryMemo{};
                    if (rnd() % 4 == 0) continue;
                    m.va = vas[rnd() % (sizeof vas / sizeof vas[0])];
                    m.rmask = rnd() % 5 ? mask : (mask ^ 0x600000u);
                    m.pa = std::min(m.va & m.rmask, PSX_RAM_STORAGE - 8);
                    const uint32_t n = 1 + rnd() % 8;
                    m.mask = n == 8 ? ~0ull : ~0ull >> (64 - 8 * n);
                    uint64_t v;
                    std::memcpy(&v, g_psx_ram + m.pa, 8);
                    m.word = (v & m.mask) ^ (rnd() % 3 ? 0 : 1);
                }
            }
            uint32_t gpr[32] = {};
            for (int k = 0; k < 4; ++k)
                gpr[4 + k] = rnd() % 4 ? vas[rnd() % (sizeof vas / sizeof vas[0])] : (rnd() % 2 ? q.memo[k].va : rnd());
            const bool want = rule(q, gpr);
            ASSERT_EQ(psx_entry_quick_quiet(&q, gpr, 0), want)
                << std::hex << "mask " << mask << " a0-a3 " << gpr[4] << " " << gpr[5] << " " << gpr[6] << " " << gpr[7];
            agreed++;
            quiet += want;
        }
    }
    std::memcpy(g_psx_ram, saved_ram.data(), PSX_RAM_STORAGE);
    g_psx_ram_mask = saved_mask;
    EXPECT_EQ(agreed, 8000u);
    EXPECT_GT(quiet, 800u) << "too few quiet cases to say much";
    EXPECT_LT(quiet, 7200u) << "too few loud cases to say much";
}

// The debugger's function-entry ring listening: every call is the
// trampoline's again, so the ring misses none, and the run ends the same.
uint64_t s_observed;
void count_entry(const CPUState*, uint32_t) { ++s_observed; }

TEST_F(XlateCalls, WatchedEntriesAllReachTheTrampoline)
{
    const Outcome full = run_guest(false, false);
    s_observed = 0;
    g_fntrace_entry_observer = count_entry;
    const Outcome watched = run_guest(true, false);
    g_fntrace_entry_observer = nullptr;
    expect_same(full, watched, "with the entry ring listening");
    EXPECT_GE(s_observed, 11001u);
    EXPECT_GE(watched.trampoline_turns, 11000u);
}

}  // namespace
