// The forms of translated code outside the plain block form: alias entries
// and their shared body, BIOS call stubs and inline BIOS calls, system-call
// wrappers, the context save and restore, and the entry-hook gate with
// function replacement. Each is held to its contract, and the routines run
// against the interpreter from one state (agreement.h).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "agreement.h"
#include "dispatch/psx_fntrace.h"
#include "forms_decls.h"
#include "machine/psx_mod_state.h"
#include "psx_memory.h"
#include "psx_translated.h"

using namespace xlat;

// The mod runtime's gate and replacement, registered through the core's
// hooks: a test may stand in for a plug-in; otherwise the idle answer (no
// mod takes the call).
namespace {
struct ModStandIn {
    std::function<int(CPUState*, uint32_t)> entry, replacement;
    std::vector<std::pair<char, uint32_t>> calls;  // 'e' entry hook, 'r' replacement
};
ModStandIn g_mod;

int stand_in_entry(CPUState* cpu, uint32_t address)
{
    g_mod.calls.push_back({'e', address});
    return g_mod.entry ? g_mod.entry(cpu, address) : 0;
}

int stand_in_replacement(CPUState* cpu, uint32_t address)
{
    g_mod.calls.push_back({'r', address});
    return g_mod.replacement ? g_mod.replacement(cpu, address) : 0;
}
}  // namespace

namespace {

constexpr uint32_t kOp3 = 0x80010000u, kCase0 = 0x80010024u, kCase1 = 0x80010030u, kCase2 = 0x8001003Cu;
constexpr uint32_t kTail = 0x80010050u;
constexpr uint32_t kStub = 0x80010100u, kBiosCall = 0x80010180u, kEnter = 0x80010200u, kLeave = 0x80010280u;
constexpr uint32_t kSave = 0x80010300u, kRestore = 0x80010380u, kTimes = 0x80010400u;
constexpr uint32_t kTcb = kStack - 0x100u;  // inside the compared stack area

class XlatForms : public XlatAgreement {
protected:
    void SetUp() override
    {
        XlatAgreement::SetUp();
        g_psx_precise_slice = 1;  // the recorder sees every block
        g_mod = {};
        const PsxModHooks hooks = {stand_in_entry, stand_in_replacement, nullptr, nullptr, nullptr, nullptr};
        psx_mod_set_hooks(&hooks);
        // One thread: the current-TCB pointer through 0x108, the TCB table.
        put_word(0x108u, 0x80000200u);
        put_word(0x80000200u, kTcb);
        put_word(0x110u, kTcb);
        put_word(0x114u, 192u);
    }
    void TearDown() override
    {
        psx_mod_set_hooks(nullptr);
        g_mod = {};
        XlatAgreement::TearDown();
    }
};

// ---- against the interpreter ----

std::vector<uint8_t> context(uint32_t ra, uint32_t sp)
{
    std::vector<uint8_t> m(64);
    const uint32_t words[12] = {ra, sp, 0xF0F0F0F0u, 0x80020000u, 0x1600u, 0x1700u, 0x1800u, 0x1900u,
                                0x2000u, 0x2100u, 0x2200u, 0x2300u};
    for (int i = 0; i < 12; ++i)
        for (int b = 0; b < 4; ++b)
            m[4 * i + b] = (uint8_t)(words[i] >> (8 * b));
    return m;
}

// Stand-in kernel functions at the call vectors: return 41 in v0.
void kernel_vectors(XlatMachine&)
{
    for (uint32_t v : {0xA0u, 0xB0u}) {
        psx_write_word_raw(v, 0x03E00008u);      // jr    ra
        psx_write_word_raw(v + 4, 0x24020029u);  // addiu v0,zero,41
    }
}

TEST_F(XlatForms, AgreeWithTheInterpreter)
{
    g_psx_precise_slice = 0;
    kernel_vectors(*this);
    agree({
        {"op3 add", kOp3, {0, 5, 7, 0}, {}, false},
        {"op3 sub", kOp3, {1, 5, 7, 0}, {}, false},
        {"op3 mul", kOp3, {2, 0xFFFFFFFDu, 7, 0}, {}, false},
        {"op3 out of range", kOp3, {3, 5, 7, 0}, {}},
        {"op3 negative op", kOp3, {0xFFFFFFFFu, 5, 7, 0}, {}},
        {"BIOS call stub", kStub, {1, 2, 3, 4}, {}},
        {"inline BIOS call", kBiosCall, {1, 2, 3, 4}, {}, false},
        {"enter critical section", kEnter, {0, 0, 0, 0}, {}},
        {"leave critical section", kLeave, {0, 0, 0, 0}, {}},
        {"save_ctx", kSave, {kBuf, 0, 0, 0}, {}},
        {"restore_ctx", kRestore, {kBuf, 9, 0, 0}, context(kReturnSite, kStack), false},
        {"times", kTimes, {7, 6, 0, 0}, {}},
        {"times once", kTimes, {7, 0, 0, 0}, {}},
    });
}

// ---- alias entries ----

TEST_F(XlatForms, AliasEntryLogsItselfAndRunsTheSharedBody)
{
    g_psx_cyc_bb_defer = 0;
    cpu.gpr[5] = 5;
    cpu.gpr[6] = 7;
    call(kCase1);
    EXPECT_EQ(cpu.gpr[2], (5u - 7u) * 2 + 1);
    EXPECT_EQ(cpu.pc, kReturnSite);
    EXPECT_EQ(g_psx_last_fn_entry, kCase1);
    EXPECT_EQ(g_rec.blocks(), (std::vector<uint32_t>{kCase1, kTail}));
    ASSERT_FALSE(g_rec.slices.empty());
    EXPECT_EQ(g_rec.slices[0].defer, 0) << "neither the entry nor the body opens a deferral";
    EXPECT_EQ(g_rec.check_targets(), (std::vector<uint32_t>{kTail, kReturnSite}));

    // The home function entered at its top logs its own address.
    call(kOp3);
    EXPECT_EQ(g_psx_last_fn_entry, kOp3);
}

TEST_F(XlatForms, ResumeInTheAliasedRegionGoesThroughTheLowestInnerEntry)
{
    const PsxGameDispatchEntry* e = psx_game_find_entry(kTail);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->resume_pc, kTail);
    EXPECT_EQ(e->fn, &func_80010024);
    g_psx_last_fn_entry = 0;
    cpu.gpr[2] = 41;
    ASSERT_EQ(psx_dispatch_game_compiled(&cpu, kTail), 1);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(cpu.pc, kReturnSite);
    EXPECT_EQ(g_psx_last_fn_entry, kCase0) << "the thin entry logs on every call";
    ASSERT_EQ(g_rec.slices.size(), 1u);
    EXPECT_EQ(g_rec.slices[0].pc, 0u) << "the body cleared pc before its block";

    // A block only the home function has resumes the home function.
    EXPECT_EQ(psx_game_find_entry(0x8001004Cu)->fn, &func_80010000);
}

TEST_F(XlatForms, AliasBodyStartSelection)
{
    // A pc that is no resumable block of the body is a fresh entry.
    cpu.gpr[5] = 5;
    cpu.gpr[6] = 7;
    call(kCase0, kCase1);
    EXPECT_EQ(cpu.gpr[2], 13u);
    EXPECT_EQ(g_rec.blocks(), (std::vector<uint32_t>{kCase0, kTail}));

    // An entry the body does not know: nothing happens at all.
    g_rec.clear();
    cpu.pc = 0;
    cpu.gpr[2] = 0x1234;
    psx_alias_body_80010000(&cpu, 0x80010028u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[2], 0x1234u);
    EXPECT_TRUE(g_rec.slices.empty() && g_rec.charges.empty() && g_rec.checks.empty());
}

TEST_F(XlatForms, AliasEntriesFollowTheWholeHomeFunctionsText)
{
    // A byte of op3's prologue, which no inner entry executes.
    psx_write_byte(0x80010008u, (uint8_t)(psx_read_byte(0x80010008u) ^ 1));
    for (uint32_t a : {kOp3, 0x8001000Cu, kCase0, kCase1, kCase2, 0x8001004Cu, kTail})
        EXPECT_EQ(psx_game_text_native_ok(a), 0) << std::hex << a;
    EXPECT_EQ(psx_game_text_native_ok(kStub), 1);
}

// ---- BIOS calls ----

TEST_F(XlatForms, BiosCallStubLeavesRaAndSetsTheVectorRegisters)
{
    call(kStub);
    EXPECT_EQ(cpu.pc, 0xB0u);
    EXPECT_EQ(cpu.gpr[10], 0xB0u);
    EXPECT_EQ(cpu.gpr[9], 0x0Bu);
    EXPECT_EQ(cpu.gpr[31], kReturnSite) << "the kernel returns straight to the stub's caller";
    EXPECT_EQ(g_rec.check_targets(), (std::vector<uint32_t>{0xB0u}));
    EXPECT_EQ(g_rec.charges, (std::vector<uint32_t>{3}));
    EXPECT_EQ(g_psx_last_fn_entry, kStub);
}

TEST_F(XlatForms, InlineBiosCallLinksAndResumesAtItsReturnSite)
{
    call(kBiosCall);
    EXPECT_EQ(cpu.pc, 0xA0u);
    EXPECT_EQ(cpu.gpr[9], 0x39u);
    EXPECT_EQ(cpu.gpr[10], 0xA0u);
    EXPECT_EQ(cpu.gpr[31], 0x80010194u);
    EXPECT_EQ(g_rec.check_targets(), (std::vector<uint32_t>{0xA0u}));

    // The kernel function returns to the resume point with its result.
    cpu.gpr[2] = 41;
    g_rec.clear();
    g_psx_last_fn_entry = 0;
    ASSERT_EQ(psx_dispatch_game_compiled(&cpu, 0x80010194u), 1);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(cpu.pc, kReturnSite);
    EXPECT_EQ(cpu.gpr[29], kStack);
    EXPECT_EQ(g_psx_last_fn_entry, 0u) << "a resume logs no entry";
}

// ---- system calls ----

TEST_F(XlatForms, SystemCallWrappers)
{
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    call(kEnter);
    EXPECT_EQ(cpu.gpr[2], 1u) << "the former interrupt enable";
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 1u, 0u);
    EXPECT_EQ(cpu.pc, kReturnSite);
    EXPECT_EQ(g_rec.check_targets(), (std::vector<uint32_t>{kReturnSite}));
    // The thread's context resumes after the SYSCALL, not at address 4.
    EXPECT_EQ(get_word(kTcb + 0x88u), 0x80010208u);

    g_rec.clear();
    call(kLeave);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x401u, 0x401u);
    EXPECT_EQ(cpu.pc, kReturnSite);
    EXPECT_EQ(g_rec.check_targets(), (std::vector<uint32_t>{kReturnSite}))
        << "the first interrupt check after leaving is at the return address";
    EXPECT_EQ(get_word(kTcb + 0x88u), 0x80010288u);
}

// ---- context save and restore ----

TEST_F(XlatForms, RestoreOutsideAnExceptionReturnsIntoTheSavedContext)
{
    const uint32_t saved_regs[] = {16, 17, 18, 19, 20, 21, 22, 23, 28, 30};
    for (uint32_t r : saved_regs)
        cpu.gpr[r] = 0x1000u * r;
    cpu.gpr[4] = kBuf;
    cpu.gpr[31] = 0x80001234u;
    call(kSave);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(cpu.pc, 0x80001234u);

    for (uint32_t r : saved_regs)
        cpu.gpr[r] = 0xBAD;
    cpu.gpr[29] = 0x80180000u;
    cpu.gpr[31] = kReturnSite;
    cpu.gpr[4] = kBuf;
    cpu.gpr[5] = 9;
    g_rec.clear();
    call(kRestore);
    EXPECT_EQ(cpu.pc, 0x80001234u) << "pc is the restored ra";
    EXPECT_EQ(cpu.gpr[2], 9u);
    EXPECT_EQ(cpu.gpr[29], kStack);
    for (uint32_t r : saved_regs)
        EXPECT_EQ(cpu.gpr[r], 0x1000u * r) << "register " << r;
    EXPECT_EQ(g_rec.check_targets(), (std::vector<uint32_t>{0x80001234u}));
}

// ---- the entry-hook gate and function replacement ----

TEST_F(XlatForms, IdleHooksLetTheBodyRun)
{
    cpu.gpr[4] = 7;
    cpu.gpr[5] = 6;
    call(kTimes);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(g_mod.calls, (std::vector<std::pair<char, uint32_t>>{{'e', kTimes}, {'r', kTimes}}));
}

TEST_F(XlatForms, HookThatTakesTheCallOver)
{
    g_mod.entry = [](CPUState* c, uint32_t) {
        c->gpr[2] = 99;
        c->pc = c->gpr[31];
        return 1;
    };
    const uint64_t native = psx_native_instruction_count();
    g_psx_last_fn_entry = 0;
    call(kTimes);
    EXPECT_EQ(cpu.pc, kReturnSite);
    EXPECT_EQ(cpu.gpr[2], 99u);
    EXPECT_EQ(g_psx_last_fn_entry, kTimes);
    EXPECT_EQ(g_mod.calls, (std::vector<std::pair<char, uint32_t>>{{'e', kTimes}})) << "no replacement asked";
    EXPECT_TRUE(g_rec.slices.empty() && g_rec.charges.empty() && g_rec.checks.empty());
    EXPECT_EQ(psx_native_instruction_count(), native);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(XlatForms, ReplacementThatRunsOrDeclines)
{
    // Declining after changing registers: the body runs on them.
    g_mod.replacement = [](CPUState* c, uint32_t) {
        c->gpr[5] = 3;
        return 0;
    };
    cpu.gpr[4] = 7;
    cpu.gpr[5] = 6;
    call(kTimes);
    EXPECT_EQ(cpu.gpr[2], 21u);

    // Running in place of the function: nothing of the body runs.
    g_mod.replacement = [](CPUState* c, uint32_t) {
        c->gpr[2] = 5;
        c->pc = c->gpr[31];
        return 1;
    };
    g_rec.clear();
    call(kTimes);
    EXPECT_EQ(cpu.gpr[2], 5u);
    EXPECT_EQ(cpu.pc, kReturnSite);
    EXPECT_TRUE(g_rec.slices.empty() && g_rec.charges.empty());
}

TEST_F(XlatForms, ResumeSkipsTheGateAndAStrayPcDoesNot)
{
    cpu.gpr[2] = 10;
    cpu.gpr[4] = 1;
    cpu.gpr[5] = 2;
    call(kTimes, 0x80010404u);
    EXPECT_EQ(cpu.gpr[2], 12u);
    EXPECT_TRUE(g_mod.calls.empty()) << "a resume passes no gate";

    call(kTimes, 0x12345678u);
    EXPECT_EQ(g_mod.calls.size(), 2u) << "a pc that names no block is a top entry";
}

TEST_F(XlatForms, SlicedFirstBlockComesAfterTheGate)
{
    g_rec.take_over_from = 0;
    call(kTimes);
    EXPECT_EQ(g_mod.calls.size(), 2u);
    ASSERT_EQ(g_rec.slices.size(), 1u);
    EXPECT_EQ(g_rec.slices[0].block, kTimes);
    EXPECT_EQ(cpu.pc, kInterpPc);
    EXPECT_TRUE(g_rec.charges.empty());
}

}  // namespace

// ---- against a real MIPS ----

namespace {

std::vector<std::string> run_forms_reference(const std::vector<std::string>& requests)
{
    return run_mips_reference(XLAT_QEMU, XLAT_FORMS_REF, requests);
}

}  // namespace

TEST_F(XlatForms, EntriesAgainstTheirAssemblyUnderQemu)
{
    // Every entry of the alias body (the home function and its inner
    // entries, each reached as a function of its own) and the gated loop.
    struct Call {
        uint32_t entry;
        uint32_t a0, a1, a2;
    };
    std::vector<Call> calls;
    for (uint32_t op : {0u, 1u, 2u, 3u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        for (auto ab : {std::pair<uint32_t, uint32_t>{5, 7}, {0xFFFFFFFDu, 7}, {0x7FFFFFFFu, 0x7FFFFFFFu},
                        {0x80000000u, 1}, {0x12345, 0x6789}})
            calls.push_back({kOp3, op, ab.first, ab.second});
    for (uint32_t e : {kCase0, kCase1, kCase2, 0x8001004Cu})
        for (auto ab : {std::pair<uint32_t, uint32_t>{5, 7}, {0xFFFF8000u, 0x10000}, {0x80000000u, 0x80000000u}})
            calls.push_back({e, 0, ab.first, ab.second});
    for (uint32_t a : {7u, 0xFFFFFFFFu, 0x40000000u})
        for (uint32_t n : {0u, 1u, 6u, 0xFFFFFFFFu, 33u})
            calls.push_back({kTimes, a, n, 0});

    std::vector<std::string> requests;
    for (const Call& c : calls) {
        char req[256];
        std::snprintf(req, sizeof req, "call func_%08X %x %x %x 0 %s", c.entry, c.a0, c.a1, c.a2,
                      std::string(128, '0').c_str());
        requests.push_back(req);
    }
    const auto answers = run_forms_reference(requests);
    ASSERT_EQ(answers.size(), calls.size());

    g_psx_precise_slice = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        uint32_t want = 0;
        ASSERT_EQ(std::sscanf(answers[i].c_str(), "%x", &want), 1) << requests[i] << " -> " << answers[i];
        cpu.gpr[4] = c.a0;
        cpu.gpr[5] = c.a1;
        cpu.gpr[6] = c.a2;
        cpu.gpr[29] = kStack;
        cpu.gpr[31] = kReturnSite;
        run(c.entry);
        EXPECT_EQ(cpu.gpr[2], want) << requests[i];
    }
}
