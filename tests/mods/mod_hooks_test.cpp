// Plug-in hooks in a running guest: an interpreted program calls the guest
// function at 0x8F000000, meets an instruction hook and a load whose
// address a memory-address hook moves by +4, and a guest call made by a
// plug-in leaves registers, pc, hi and lo as they were. Also the entry
// hooks' order and finish rule, the replacement table and the range
// queries.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "interp_fixture.h"
#include "machine/dirty_ram.h"
#include "machine/psx_crash.h"
#include "machine/psx_mod_state.h"
#include "media/cdrom_image.h"
#include "media/spu.h"
#include "mods/mod_activation.h"
#include "mods/mod_cdda_tracks.h"
#include "mods/mod_commands.h"
#include "mods/mod_guest_services.h"
#include "mods/mod_hook_dispatch.h"
#include "mods/mod_host_services.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_vblanks.h"
#include "presentation/render_pass_policy.h"

namespace {

using namespace interp_test;
using namespace mips;

// A registered address stays with its plug-in for the life of the process, so the other tests that
// need a guest function use this base plus an offset of their own, such as 0x100, 0x200 or 0x300.
constexpr uint32_t kGuestFn = 0x8F000000u;
constexpr uint32_t kSquare = kCode + 0x800;  // v0 = a0 * a0, hi and lo changed, t5 = 99
constexpr uint32_t kSquareRet = kCode + 0xF00;  // where a plug-in's guest call comes back (never run)
// The program built in SetUp starts with li, which takes two words, then jal at 0x08, its delay
// slot at 0x0C and the return point at 0x10. That puts kHookWord at 0x14 and kLoadWord at 0x18, so
// a change to the instructions before them has to move both constants.
constexpr uint32_t kHookSite = kCode + 0x14;
constexpr uint32_t kLoadSite = kCode + 0x18;

// The hooks are plain function pointers without a user argument, so they leave what they saw here
// for the test body to check. SetUp clears it, and a test that runs the program more than once
// must clear it again between runs.
struct Seen {
    int guest_fn, insn, mem;
    uint32_t insn_s1;          // the register the hook saw
    uint32_t mem_address;      // the address the load computed
    const char* insn_plugin;   // the context inside the hook
    uint32_t square;           // what the plug-in's guest call returned
    // pc_after is a flag, 1 when the guest call left pc unchanged, while the other four fields
    // hold register values read just after that call.
    uint32_t t5_after, hi_after, lo_after, pc_after, ra_after;
};
Seen g;

// Stands in for a guest function and makes a nested call into real guest code. With a0 = 6 the
// nested routine returns 36 and the program receives 37, so the extra 1 tells this function's
// result from that of kSquare.
void guest_fn(CPUState* cpu, uint32_t)
{
    ++g.guest_fn;
    // kSquare's mult would leave hi = 0 and lo = 36 for a0 = 6, so these two values are still
    // there afterwards only if the nested call puts both registers back.
    cpu->hi = 0x1111u;
    cpu->lo = 0x2222u;
    const uint32_t pc = cpu->pc;
    g.square = psx_mod_call_guest(cpu, kSquare, kSquareRet, cpu->gpr[a0], 0, 0, 0);
    g.t5_after = cpu->gpr[t5];
    g.hi_after = cpu->hi;
    g.lo_after = cpu->lo;
    g.pc_after = cpu->pc == pc ? 1 : 0;
    g.ra_after = cpu->gpr[ra];
    // v0 has to be written after the nested call, because that call restores the general
    // registers, v0 among them, and hands its result back as a C++ return value instead.
    cpu->gpr[v0] = g.square + 1;
}

// Records s1 and the current plug-in, then changes two registers. The program itself never writes
// s3, so finding 0x5A there after the run shows that a hook's register write reaches the guest.
void insn_hook(CPUState* cpu, uint32_t)
{
    ++g.insn;
    g.insn_s1 = cpu->gpr[s1];
    g.insn_plugin = mod_runtime_current_plugin();
    cpu->gpr[s3] = 0x5Au;
    cpu->gpr[0] = 7;  // undone
}

// Moves the program's load from kData to kData + 4. SetUp puts different words at the two places,
// so the value in s4 tells which address was used.
uint32_t plus4(const CPUState*, uint32_t, uint32_t, uint32_t address)
{
    ++g.mem;
    g.mem_address = address;
    return address + 4;
}

// An offset of 2 is misaligned for the lw it is attached to, which is the case the dispatcher has
// to refuse.
uint32_t plus2(const CPUState*, uint32_t, uint32_t, uint32_t address) { return address + 2; }

// These words serve both as the code SetUp loads and as the expected word given at registration. A
// hook runs only while the two agree, so sharing one constant keeps them in step.
const uint32_t kHookWord = addiu(s2, zero, 1);
const uint32_t kLoadWord = lw(s4, 0, s0);

class ModHooks : public InterpMachine {
protected:
    // Builds the machine first, then the interpreter backend and the runtime hooks, and finally
    // the guest code and data the tests share. No plug-in is active yet: a test registers its own
    // and then activates them.
    void SetUp() override
    {
        InterpMachine::SetUp();
        g = {};
        activate_interpreted_backend();
        mod_runtime_register_hooks();
        // The result is read from lo, and t5 is written for no purpose but to give the caller a
        // register that must be restored. The final NOP fills the delay slot of jr.
        load(kSquare, {mult(a0, a0), mflo(v0), addiu(t5, zero, 99), jr(ra), NOP});
        Asm a(kCode);
        // The argument a0 = 6 is set in the delay slot of jal, so it is in place before the call
        // is made. The program leaves through a jump to kStop rather than through ra, which the
        // jal has overwritten.
        a.li(s0, kData)                      // 0x00, 0x04
            .jal_abs(kGuestFn)               // 0x08
            .w(addiu(a0, zero, 6))           // 0x0C
            .w(move(s1, v0))                 // 0x10
            .w(kHookWord)                    // 0x14
            .w(kLoadWord)                    // 0x18
            .nop()
            .j_abs(kStop)
            .nop();
        load(a);
        // The words differ in each byte, so a load from the wrong address cannot produce the
        // expected value by chance.
        poke(kData, 0x11111111u);
        poke(kData + 4, 0x44444444u);
    }
    // Registration lasts for the process; a second one is refused.
    static void activate(const char* id)
    {
        const char* ids[] = {id};
        ASSERT_EQ(mod_runtime_activate_plugins(ids, 1), 1);
    }
    // Runs the program from its first instruction and returns nonzero when it came to its end.
    // Registers other than ra keep what the test put in them, so leftovers from an earlier run are
    // the test's concern.
    int run_program()
    {
        cpu.pc = kCode;
        cpu.gpr[ra] = kStop;
        psx_dispatch_call(&cpu, kCode, kStop);
        // A call that came back to its stop address leaves pc at 0.
        return cpu.pc == 0;
    }
    // Registrations cannot be taken back, so ending the plan is what stops this test's plug-ins
    // from acting in the next one. The hook table is removed after that, and the machine goes
    // last.
    void TearDown() override
    {
        mod_runtime_end_plugins();
        psx_mod_set_hooks(nullptr);
        InterpMachine::TearDown();
    }
};

}  // namespace

TEST_F(ModHooks, ProgramMeetsGuestFunctionInstructionHookAndLoadRedirect)
{
    // Registration alone changes nothing in the guest; the three hooks take effect with the
    // activation below, which brings in those of the named plug-in.
    psx_mod_register_guest_function_plugin("hooks.run", kGuestFn, guest_fn);
    psx_mod_register_instruction_plugin("hooks.run", kHookSite, kHookWord, insn_hook);
    psx_mod_register_memory_address_plugin("hooks.run", kLoadSite, kLoadWord, plus4);
    activate("hooks.run");
    EXPECT_EQ(g_psx_mod_guest_functions, 1u);
    // The count is 2 because a memory-address hook is tied to an instruction too and is counted
    // together with the instruction hook.
    EXPECT_EQ(g_psx_mod_instruction_hooks, 2u);

    ASSERT_TRUE(run_program()) << "pc 0x" << std::hex << cpu.pc;
    EXPECT_EQ(g.guest_fn, 1);
    EXPECT_EQ(g.square, 36u) << "the guest's own square of a0 = 6";
    EXPECT_EQ(cpu.gpr[s1], 37u) << "the guest function's v0 reached the program";
    EXPECT_EQ(g.t5_after, 0u) << "registers the callee wrote are put back";
    EXPECT_EQ(g.hi_after, 0x1111u);
    EXPECT_EQ(g.lo_after, 0x2222u);
    EXPECT_EQ(g.pc_after, 1u);
    // The jal sits at 0x08 and its delay slot at 0x0C, so it set ra to kCode + 0x10. The nested
    // call had to use kSquareRet as its return address in the meantime.
    EXPECT_EQ(g.ra_after, kCode + 0x10) << "ra is the caller's again, not the call's return address";

    EXPECT_EQ(g.insn, 1);
    EXPECT_EQ(g.insn_s1, 37u) << "the hook ran before its instruction, after the one before";
    EXPECT_STREQ(g.insn_plugin, "hooks.run");
    EXPECT_EQ(cpu.gpr[s3], 0x5Au) << "a register the hook set stays";
    EXPECT_EQ(cpu.gpr[0], 0u);
    EXPECT_EQ(cpu.gpr[s2], 1u) << "the hooked instruction itself ran";

    EXPECT_EQ(g.mem, 1);
    EXPECT_EQ(g.mem_address, kData);
    EXPECT_EQ(cpu.gpr[s4], 0x44444444u) << "the load used address + 4";
    EXPECT_EQ(mod_runtime_current_plugin(), nullptr) << "no context is left behind";
}

// Under a netplay view plan the hooks are parked outside a local view: the
// program runs as if none existed (the call to the guest function lands in
// plain RAM, which holds a return here). Inside a local-view scope they run.
TEST_F(ModHooks, ViewPlanParksHooksOutsideALocalViewScope)
{
    psx_mod_register_guest_function_plugin("hooks.view", kGuestFn + 0x300, guest_fn);
    psx_mod_register_instruction_plugin("hooks.view", kHookSite, kHookWord, insn_hook);
    psx_mod_register_memory_address_plugin("hooks.view", kLoadSite, kLoadWord, plus4);
    activate("hooks.view");
    // The program squares a0 in guest code instead of calling the guest
    // function, which is asked directly.
    load(kCode + 0x08, {3u << 26 | ((kSquare >> 2) & 0x3FFFFFFu)});
    TarnwheelV4::mod_runtime_state().netplay_view_plan = true;
    struct Case {
        int scope;
        int hooks_ran;
        uint32_t s1, s4;
        int range;
    };
    // s1 is 36 in both rows, not 37, because the program now calls kSquare directly. What the
    // local view changes is the load: 0x11111111 from kData while parked, 0x44444444 from kData +
    // 4 once the address hook runs.
    const Case cases[] = {{0, 0, 36u, 0x11111111u, 0}, {1, 1, 36u, 0x44444444u, 1}};
    for (const Case& c : cases) {
        g = {};
        // Both rows expect the same s1, so without clearing it the second run could pass on the
        // value left by the first.
        cpu.gpr[s1] = cpu.gpr[s4] = 0;
        cpu.gpr[a0] = 6;
        cpu.gpr[ra] = kStop;
        local_scope_set(c.scope);
        EXPECT_EQ(psx_mod_local_view_scope(), c.scope);
        EXPECT_EQ(mod_plan_hooks_parked(), c.scope == 0);
        // The range query follows the parking as well: with the hooks parked it reports none
        // between kCode and the hook site, although they are registered and in the plan.
        EXPECT_EQ(psx_mod_instruction_range_has_hook(kCode, kHookSite + 4), c.range) << "scope " << c.scope;
        // The guest function is asked for by address because the patched program no longer calls
        // it. This accounts for the single guest_fn call expected below in the second row and for
        // none in the first.
        EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, kGuestFn + 0x300), c.hooks_ran) << "scope " << c.scope;
        EXPECT_TRUE(run_program()) << "scope " << c.scope << " pc 0x" << std::hex << cpu.pc;
        EXPECT_EQ(g.guest_fn, c.hooks_ran) << "scope " << c.scope;
        EXPECT_EQ(g.insn, c.hooks_ran) << "scope " << c.scope;
        EXPECT_EQ(g.mem, c.hooks_ran) << "scope " << c.scope;
        EXPECT_EQ(cpu.gpr[s1], c.s1) << "scope " << c.scope;
        EXPECT_EQ(cpu.gpr[s4], c.s4) << "scope " << c.scope;
    }
    // The scope and the view plan flag live outside the fixture, so they are put back by hand
    // before the next test sees them.
    local_scope_set(0);
    TarnwheelV4::mod_runtime_state().netplay_view_plan = false;
    EXPECT_FALSE(mod_plan_hooks_parked());
}

TEST_F(ModHooks, HooksWhoseWordNoLongerMatchesDoNotRunAndMisalignedRedirectsAreCounted)
{
    psx_mod_register_guest_function_plugin("hooks.stale", kGuestFn + 0x100, guest_fn);
    // Adding 1 to the encoded addiu changes its immediate from 1 to 2. The expected word then
    // differs from the one in RAM, as it would after the guest had loaded other code over the
    // site.
    psx_mod_register_instruction_plugin("hooks.stale", kHookSite, kHookWord + 1, insn_hook);
    psx_mod_register_memory_address_plugin("hooks.stale", kLoadSite, kLoadWord, plus2);
    activate("hooks.stale");
    // The program is pointed at this test's own guest function. For 0x8F000100 the low 26 bits of
    // the address divided by 4 are 0x03C00040 and the word is 0x0FC00040; the top four address
    // bits, 8, come from the jump's own region.
    poke(kCode + 0x08, 0x0C000000u | ((kGuestFn + 0x100) >> 2 & 0x3FFFFFFu));
    // The counter is not assumed to start at zero, so the test compares the difference. One
    // refused load must add exactly 1.
    const uint64_t before = psx_mod_counter_get("mod.memory_address.bad_alignment");
    ASSERT_TRUE(run_program());
    EXPECT_EQ(g.insn, 0) << "expected word differs from the code";
    // A refused redirect does not fail the load. It goes ahead at the address the guest computed,
    // kData, and so reads the first of the two words.
    EXPECT_EQ(cpu.gpr[s4], 0x11111111u) << "the +2 redirect was refused";
    EXPECT_EQ(psx_mod_counter_get("mod.memory_address.bad_alignment"), before + 1);
}

TEST_F(ModHooks, CallGuestRestoresEveryRegisterPcHiAndLo)
{
    // Every register gets a different value, so one restored from the wrong slot shows up as well
    // as one not restored. Register 0 is left out because it must read as zero.
    for (uint32_t i = 1; i < 32; ++i)
        cpu.gpr[i] = 0x1000u + i;
    // sp gets a real stack address in place of the pattern value 0x101D.
    cpu.gpr[sp] = kStackTop;
    cpu.pc = 0x80123450u;
    cpu.hi = 0xAAAA5555u;
    cpu.lo = 0x5555AAAAu;
    const CPUState before = cpu;
    // The square 144 comes back as the return value while v0 keeps its old value, as the loop
    // below checks. The arguments also go in through a0 to a3, which have to be restored in the
    // same way.
    EXPECT_EQ(psx_mod_call_guest(&cpu, kSquare, kSquareRet, 12, 1, 2, 3), 144u);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(cpu.gpr[i], before.gpr[i]) << "register " << i;
    EXPECT_EQ(cpu.pc, before.pc);
    EXPECT_EQ(cpu.hi, before.hi);
    EXPECT_EQ(cpu.lo, before.lo);

    psx_mod_set_host_output_scope(1);
    // An argument of 12 would give 144, so the 0 can only mean that the call was not made.
    EXPECT_EQ(psx_mod_call_guest(&cpu, kSquare, kSquareRet, 12, 0, 0, 0), 0u) << "refused in a host-output scope";
    psx_mod_set_host_output_scope(0);
}

namespace {
int s_filter_calls, s_entry_calls;
CPUState* s_other_cpu;
void entry_not_finishing(CPUState*, uint32_t) { ++s_entry_calls; }
// Tries to finish a call on a CPU other than the one the hook was invoked for. That must be
// refused and must not end the walk through the remaining hooks.
void entry_finishing_other(CPUState*, uint32_t)
{
    ++s_entry_calls;
    EXPECT_EQ(psx_mod_finish_function(s_other_cpu), 0);
}
// A filter decides through its return value: 1 means the call is handled and the guest's own
// function is not to run.
int filter_handles(CPUState*, uint32_t)
{
    ++s_filter_calls;
    return 1;
}
}  // namespace

TEST_F(ModHooks, EntryHooksRunInPlanOrderUntilOneHandlesTheCall)
{
    constexpr uint32_t kFn = 0x80104000u;
    psx_mod_register_function_entry_plugin("hooks.first", kFn, entry_not_finishing);
    // 0xA0104000 and 0x80104000 are two views of the same physical address 0x00104000, so this
    // filter belongs to the same function as the two entry hooks.
    psx_mod_register_function_filter_plugin("hooks.second", 0xA0104000u, filter_handles);
    psx_mod_register_function_entry_plugin("hooks.other", kFn, entry_finishing_other);
    // The plan's order differs from the order of registration on purpose. With the filter last,
    // both entry hooks run before it and the count is 2; in registration order the filter would
    // have ended the walk after one.
    const char* ids[] = {"hooks.first", "hooks.other", "hooks.second"};
    ASSERT_EQ(mod_runtime_activate_plugins(ids, 3), 3);
    s_filter_calls = s_entry_calls = 0;
    CPUState other{};
    s_other_cpu = &other;
    cpu.gpr[ra] = 0x80105550u;
    EXPECT_EQ(psx_mod_function_entry_has_hook(0x00104000u), 1);
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 1);
    EXPECT_EQ(s_entry_calls, 2) << "finishing another CPU does not handle the call";
    EXPECT_EQ(s_filter_calls, 1);
    // Handling a call means returning to its caller, so pc takes the value of ra.
    EXPECT_EQ(cpu.pc, 0x80105550u);
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn + 4), 0);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
}

namespace {
// Returning 1 reports the call as handled, while replacement_b returns 0. The test uses this
// difference to tell which of the two the table holds.
int replacement_a(CPUState* cpu, uint32_t)
{
    cpu->gpr[ra] = 0x1234u;  // ignored: pc becomes the ra at entry
    return 1;
}
int replacement_b(CPUState*, uint32_t) { return 0; }
}  // namespace

TEST_F(ModHooks, ReplacementTableKeysByPhysicalAddressAndHoldsSixtyFour)
{
    EXPECT_EQ(psx_mod_set_function_replacement(0x80010000u, replacement_b), 1);
    // The second call overwrites the entry instead of adding one. The 1 returned by the lookup
    // below proves it, since replacement_b would have given 0.
    EXPECT_EQ(psx_mod_set_function_replacement(0xA0010000u, replacement_a), 1) << "same physical address";
    cpu.gpr[ra] = 0x80106000u;
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x00010000u), 1);
    EXPECT_EQ(cpu.pc, 0x80106000u);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80020000u, nullptr), 1) << "removing nothing succeeds";
    // An address that is not a multiple of 4 and the address 0 are refused. Neither takes a slot,
    // and nor does the removal above, or the loop below could not fill the table to 64.
    EXPECT_EQ(psx_mod_set_function_replacement(0x80020002u, replacement_a), 0);
    EXPECT_EQ(psx_mod_set_function_replacement(0, replacement_a), 0);
    // One entry exists already, so 63 more fill the table; the last goes to 0x800103F0. The
    // addresses are 16 bytes apart and none repeats, so each insertion needs a new slot.
    for (uint32_t i = 1; i < 64; ++i)
        ASSERT_EQ(psx_mod_set_function_replacement(0x80010000u + 16 * i, replacement_b), 1) << i;
    EXPECT_EQ(psx_mod_set_function_replacement(0x80030000u, replacement_b), 0) << "the 65th address";
    EXPECT_EQ(psx_mod_set_function_replacement(0x80010000u, nullptr), 1) << "a full table still removes";
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80010000u), 0);
    // The table is not part of a plan, so the test empties it itself.
    psx_mod_clear_function_replacements();
    EXPECT_EQ(g_psx_mod_function_replacements, 0u);
}

TEST_F(ModHooks, RangeQueries)
{
    EXPECT_EQ(psx_mod_instruction_range_has_hook(0x80000000u, 0x80000000u), 0) << "no hook: every range is free";
    psx_mod_register_instruction_plugin("hooks.range", kHookSite, kHookWord, insn_hook);
    psx_mod_register_memory_address_plugin("hooks.range2", kLoadSite, kLoadWord, plus4);
    activate("hooks.range");
    // Once a hook is active, an empty range gets the cautious answer 1, unlike the query at the
    // top of the test, which was made with no hook in force.
    EXPECT_EQ(psx_mod_instruction_range_has_hook(kCode, kCode), 1) << "an empty range cannot be examined";
    // The end of a range is exclusive: a range that stops at the hook site does not contain it,
    // and one that reaches 4 bytes further does.
    EXPECT_EQ(psx_mod_instruction_range_has_hook(kCode, kHookSite), 0);
    EXPECT_EQ(psx_mod_instruction_range_has_hook(kCode, kHookSite + 4), 1);
    // Setting bit 29 turns 0x80100014 into 0xA0100014, the uncached view of the same instruction,
    // so the match has to ignore the segment. An adapter describes a hook that native code carries
    // out by itself, which makes the range free of unhandled ones.
    const TarnModNativeInstructionAdapter handled[] = {{kHookSite | 0x20000000u, kHookWord, insn_hook}};
    EXPECT_EQ(psx_mod_instruction_range_has_unhandled_hook(kCode, kCode + 0x40, handled, 1), 0);
    const char* both[] = {"hooks.range", "hooks.range2"};
    // The new activation replaces the first plan and brings in the hook at kLoadSite, which lies
    // in the same range and which the adapter does not cover.
    ASSERT_EQ(mod_runtime_activate_plugins(both, 2), 2);
    EXPECT_EQ(psx_mod_instruction_range_has_unhandled_hook(kCode, kCode + 0x40, handled, 1), 1)
        << "a memory-address hook is never handled natively";
}

TEST_F(ModHooks, RegistrationRules)
{
    // Three addresses break one rule each: 0x8E000000 is outside the guest function window,
    // 0x8F000002 is not word aligned, and 0xCF000000 has the right low 29 bits, 0x0F000000, but
    // lies in the wrong segment.
    EXPECT_EQ(psx_mod_register_guest_function_plugin("hooks.rules", 0x8E000000u, guest_fn), 0);
    EXPECT_EQ(psx_mod_register_guest_function_plugin("hooks.rules", 0x8F000002u, guest_fn), 0);
    EXPECT_EQ(psx_mod_register_guest_function_plugin("hooks.rules", 0xCF000000u, guest_fn), 0);
    EXPECT_EQ(psx_mod_register_guest_function_plugin("hooks.rules", 0x8F000040u, guest_fn), 1);
    EXPECT_EQ(psx_mod_register_guest_function_plugin("hooks.rules2", 0x0F000040u, guest_fn), 0)
        << "another plug-in holds that address";
    EXPECT_EQ(psx_mod_register_instruction_plugin("hooks.rules", 0x80800000u, 0, insn_hook), 0) << "beyond 8 MiB";
    EXPECT_EQ(psx_mod_register_memory_address_plugin("hooks.rules", kLoadSite, kHookWord, plus4), 0)
        << "not a load or store";
    EXPECT_EQ(psx_mod_register_function_entry_plugin("hooks.rules", 0x80104000u, entry_not_finishing), 1);
    EXPECT_EQ(psx_mod_register_function_filter_plugin("hooks.rules", 0xA0104000u, filter_handles), 0)
        << "same low 29 bits in one plug-in";
    EXPECT_EQ(psx_mod_register_function_entry_plugin("Bad Id", 0x80104000u, entry_not_finishing), 0);
}

namespace {
// Changes nothing but pc, so the check after the hook has this one thing to report.
void moves_pc(CPUState* cpu, uint32_t) { cpu->pc = 0x80001234u; }
}  // namespace

// A plug-in that moves pc from an instruction hook has broken the
// interpreter's step; the process ends through the fatal halt, naming it.
TEST_F(ModHooks, AnInstructionHookMovingPcEndsInTheFatalHaltNamingThePlugin)
{
    // In this style the child process starts the test binary anew and runs this test up to the
    // death statement, so the two registrations below take place in the child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    psx_mod_register_guest_function_plugin("hooks.movepc", kGuestFn + 0x200, guest_fn);
    psx_mod_register_instruction_plugin("hooks.movepc", kHookSite, kHookWord, moves_pc);
    // The exit codes separate the outcomes: 3 when the temporary directory could not be prepared,
    // 0 when the program ran on past the hook, 1 for the fatal halt. The working directory is
    // changed first so that files written relative to it land in the temporary one. The text is
    // matched against stderr.
    EXPECT_EXIT(
        {
            char dir[] = "/tmp/mod_hooks_XXXXXX";
            if (!mkdtemp(dir) || chdir(dir) != 0)
                std::_Exit(3);
            psx_crash_trace_set_headless(1);
            activate("hooks.movepc");
            poke(kCode + 0x08, 0x0C000000u | ((kGuestFn + 0x200) >> 2 & 0x3FFFFFFu));
            run_program();
            std::_Exit(0);
        },
        testing::ExitedWithCode(1), "hooks.movepc moved pc in its instruction hook at 0x80100014");
}

namespace {
int s_vblank_runs;
const char* s_vblank_plugin;
// A VBlank callback receives no CPU, so the plug-in context is what it can record about its
// caller.
void on_vblank()
{
    ++s_vblank_runs;
    s_vblank_plugin = mod_runtime_current_plugin();
}
}  // namespace

TEST_F(ModHooks, VBlankCallbacksRunInTheirContextExceptUnderANetplayViewPlan)
{
    ASSERT_EQ(psx_mod_register_vblank_plugin("hooks.vblank", on_vblank), 1);
    activate("hooks.vblank");
    // The VBlank count is compared with its value here rather than with zero, since nothing in
    // this test resets it.
    const uint64_t seen = mod_runtime_vblanks();
    mod_runtime_on_vblank();
    EXPECT_EQ(s_vblank_runs, 1);
    EXPECT_STREQ(s_vblank_plugin, "hooks.vblank");
    TarnwheelV4::mod_runtime_state().netplay_view_plan = true;
    mod_runtime_on_vblank();
    // Instruction hooks do run in a local view under such a plan, as the parking test shows;
    // VBlank callbacks do not, so both situations are tried.
    local_scope_set(1);
    mod_runtime_on_vblank();
    local_scope_set(0);
    TarnwheelV4::mod_runtime_state().netplay_view_plan = false;
    EXPECT_EQ(s_vblank_runs, 1) << "parked, inside a local view too";
    EXPECT_EQ(mod_runtime_vblanks(), seen + 3) << "every VBlank is counted";
}

namespace {
int s_far_entry;
void far_entry(CPUState*, uint32_t) { ++s_far_entry; }
}  // namespace

// The interpreter's own transfers and fast runs stop at pages with hooks,
// so a hook in a page the program reaches by a jump or a call from a
// hook-free page still runs, every time round a loop.
TEST_F(ModHooks, HooksInPagesReachedByTransfersRunEveryTime)
{
    constexpr uint32_t kFar = kCode + 0x3000;    // the hooked instruction
    constexpr uint32_t kCallee = kCode + 0x5000;  // an entry hook
    // The loop starts at kCode + 0x1000 and the two hooked places are 0x2000 and 0x4000 bytes
    // further on, so the page the loop runs in has no hook of its own to make the interpreter
    // stop.
    psx_mod_register_instruction_plugin("hooks.far", kFar, kHookWord, insn_hook);
    psx_mod_register_function_entry_plugin("hooks.far", kCallee, far_entry);
    activate("hooks.far");
    Asm a(kCode + 0x1000);
    // s5 counts down from 8 to 0, which gives eight rounds with one call to each hooked place. A
    // hook noticed only on the first transfer would be counted once instead of eight times.
    a.w(addiu(s5, zero, 8))
        .label("loop")
        .jal_abs(kCallee)
        .nop()
        .jal_abs(kFar)
        .nop()
        .w(addiu(s5, s5, -1))
        .bne(s5, zero, "loop")
        .nop()
        .j_abs(kStop)
        .nop();
    load(a);
    load(kFar, {kHookWord, jr(ra), NOP});
    // s6 is raised in the delay slot of the return, so it counts completed runs of the callee
    // apart from the entry hook's own counter.
    load(kCallee, {jr(ra), addiu(s6, s6, 1)});
    cpu.gpr[ra] = kStop;
    psx_dispatch_call(&cpu, kCode + 0x1000, kStop);
    ASSERT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[s6], 8u) << "the callee ran each time";
    EXPECT_EQ(g.insn, 8);
    EXPECT_EQ(s_far_entry, 8);
}

// Interpreted instructions count as mod code while mod code runs, or where
// the applied plan wrote the executable (any of an instruction's bytes).
TEST_F(ModHooks, InterpretedPcIsModInsideHooksAndOverPlanWrites)
{
    TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    s = TarnwheelV4::RuntimeMods{};
    s.initialized = true;
    s.plan.ok = true;
    TarnwheelV4::ModResolution::Write whole;
    // Two bytes written at 0x80010002 cover the upper half of the instruction at 0x80010000 and
    // nothing of its neighbours, so the test for an overlap has to consider all four bytes of an
    // instruction.
    whole.location = 0x80010002u;
    whole.replacement = {1, 2};
    TarnwheelV4::ModResolution::Write sparse;
    sparse.location = 0x80020000u;
    sparse.replacement = {0, 0, 0, 0, 0, 0, 0, 0};
    // When a write lists fields, those bytes count and not the whole replacement. The field at
    // offset 6 is the byte at 0x80020006, so the instruction at 0x80020004 is mod code and the one
    // at 0x80020000 is not.
    sparse.fields.push_back({6, {9}});
    s.plan.writes = {whole, sparse};
    EXPECT_EQ(mod_runtime_interpreted_pc_is_mod(0x80010000u), 0) << "the plan is not applied yet";
    s.main_applied = true;
    // The first four rows try the whole write through both segments and on the instructions just
    // after and just before it. The last address is 2 MiB above 0x80020004 and names the same RAM.
    const struct {
        uint32_t pc;
        int mod;
    } cases[] = {{0x80010000u, 1}, {0xA0010000u, 1}, {0x80010004u, 0}, {0x8000FFFCu, 0},
                 {0x80020004u, 1}, {0x80020000u, 0}, {0x80220004u, 1}};  // the last: a RAM mirror
    for (const auto& c : cases)
        EXPECT_EQ(mod_runtime_interpreted_pc_is_mod(c.pc), c.mod) << std::hex << c.pc;
    {
        // The address is outside both writes, so the answer 1 comes from the open scope alone and
        // goes back to 0 when the scope closes. The third argument marks the scope as an entry
        // hook, which the next check relies on.
        ModPluginScope scope("hooks.pc", &cpu, true);
        EXPECT_EQ(mod_runtime_interpreted_pc_is_mod(0x80100000u), 1) << "inside an entry hook";
        EXPECT_EQ(psx_mod_function_entry_active(), 1);
    }
    EXPECT_EQ(mod_runtime_interpreted_pc_is_mod(0x80100000u), 0);
    s = TarnwheelV4::RuntimeMods{};
}

namespace {
// The result depends on the context: without a current plug-in it returns 0. The value in v0
// differs from the 1 that the guest's own body produces.
int override_body(CPUState* cpu)
{
    cpu->gpr[v0] = 0x0B0D;
    return mod_runtime_current_plugin() != nullptr;
}
}  // namespace

// Overrides of the plan's plug-ins are armed at activation and run in
// their plug-in's context; one of a plug-in outside the plan stays
// unarmed; one that cannot be armed fails the activation with its text.
TEST_F(ModHooks, OverridesAreArmedForPlanPluginsAndAFailureEndsTheActivation)
{
    constexpr uint32_t kOverridden = kCode + 0x6000;
    // The part before the colon names the plug-in and the rest tells its overrides apart. An id
    // without a colon, as on the next line, is accepted, but an empty part after the colon and a
    // repeated id are refused.
    ASSERT_EQ(psx_mod_register_function_override("hooks.ovr:body", kOverridden, override_body, nullptr, 0, 0), 1);
    ASSERT_EQ(psx_mod_register_function_override("hooks.absent", kOverridden + 16, override_body, nullptr, 0, 0), 1);
    EXPECT_EQ(psx_mod_register_function_override("hooks.ovr:", kOverridden + 32, override_body, nullptr, 0, 0), 0);
    EXPECT_EQ(psx_mod_register_function_override("hooks.ovr:body", kOverridden, override_body, nullptr, 0, 0), 0);
    ASSERT_EQ(psx_mod_register_activation_plugin("hooks.ovr", [] {}), 1);
    activate("hooks.ovr");
    EXPECT_EQ(mod_runtime_activation_error(), nullptr);
    for (const FunctionOverridePlugin& o : mod_function_overrides())
        EXPECT_EQ(o.armed, o.plugin == "hooks.ovr") << o.id;
    // This is the body being overridden, and its delay slot sets v0 to 1. The small program below
    // copies v0 to s7, so s7 tells which of the two bodies ran.
    load(kOverridden, {jr(ra), addiu(v0, zero, 1)});
    Asm a(kCode + 0x1000);
    a.jal_abs(kOverridden).nop().w(move(s7, v0)).j_abs(kStop).nop();
    load(a);
    psx_dispatch_call(&cpu, kCode + 0x1000, kStop);
    EXPECT_EQ(cpu.gpr[s7], 0x0B0Du) << "the override ran in its plug-in's context";

    // A netplay view plan refuses every override of its plug-ins.
    TarnwheelV4::mod_runtime_state().netplay_view_plan = true;
    // The same plan that was armed a moment ago is activated again, now with the flag set. The
    // activation returns 0 and leaves no override armed, not even the one from the first
    // activation.
    const char* ids[] = {"hooks.ovr"};
    EXPECT_EQ(mod_runtime_activate_plugins(ids, 1), 0);
    TarnwheelV4::mod_runtime_state().netplay_view_plan = false;
    ASSERT_NE(mod_runtime_activation_error(), nullptr);
    EXPECT_STREQ(mod_runtime_activation_error(), "Cannot arm function override hooks.ovr:body (registration error 2)");
    for (const FunctionOverridePlugin& o : mod_function_overrides())
        EXPECT_FALSE(o.armed) << o.id;
    TarnwheelV4::mod_runtime_state() = TarnwheelV4::RuntimeMods{};
}

// A plug-in finds the resources of its own feature only, and only from
// inside one of its callbacks; a path must fit with its terminator.
TEST_F(ModHooks, ResourcesAreThoseOfTheRunningPluginsFeature)
{
    TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    s = TarnwheelV4::RuntimeMods{};
    s.initialized = true;
    s.plan.ok = true;
    s.plan.plugins.push_back({"hooks.res", "pkg", "feat"});
    s.plan.plugins.push_back({"hooks.else", "pkg", "other"});
    const auto bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
    // Three resources share the name tex: one of another feature, one with a path but no bytes,
    // and one with both. The order matters, because a path request takes the second while a
    // request for bytes has to go on to the third.
    TarnwheelV4::ModResolution::Resource other{"pkg", "other", "tex", "/elsewhere", "", "", bytes};
    TarnwheelV4::ModResolution::Resource bare{"pkg", "feat", "tex", "/packs/hd", "", "", nullptr};
    TarnwheelV4::ModResolution::Resource loaded{"pkg", "feat", "tex", "/packs/second", "", "", bytes};
    s.plan.resources = {other, bare, loaded};
    // The buffer and the two outputs start with values no failure may leave behind: a refused path
    // request makes the string empty, and a refused request for bytes sets the pointer to null and
    // the size to 0.
    char out[16] = "x";
    const uint8_t* data = nullptr;
    uint64_t size = 7;
    EXPECT_EQ(psx_mod_current_resource_path("tex", out, sizeof out), 0) << "no plug-in runs";
    EXPECT_EQ(out[0], 0);
    {
        ModPluginScope scope("hooks.res", nullptr, false);
        // The path /packs/hd has 9 characters, so 10 bytes are just enough and 9 are not. A path
        // that does not fit is refused as a whole, not cut short.
        EXPECT_EQ(psx_mod_current_resource_path("tex", out, 10), 1);
        EXPECT_STREQ(out, "/packs/hd");
        EXPECT_EQ(psx_mod_current_resource_path("tex", out, 9), 0) << "no room for the terminator";
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(psx_mod_current_resource_path("none", out, sizeof out), 0);
        ASSERT_EQ(psx_mod_current_resource_bytes("tex", &data, &size), 1) << "the bare one is passed over";
        // The pointer is that of the resource's own buffer, so no copy is made and the plug-in
        // depends on the plan to keep the bytes alive.
        EXPECT_EQ(data, bytes->data());
        EXPECT_EQ(size, 3u);
    }
    s.plan.ok = false;
    {
        ModPluginScope scope("hooks.res", nullptr, false);
        EXPECT_EQ(psx_mod_current_resource_bytes("tex", &data, &size), 0) << "a plan not ok serves nothing";
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    s = TarnwheelV4::RuntimeMods{};
}

namespace {

// Guest memory for plug-ins: bus reads and host writes outside a
// host-output scope; inside it side-effect-free peeks (a misaligned word
// and an odd half assembled from bytes), dropped writes and no
// allocations; under a netplay view plan only the plug-in that writes the
// host's output has its writes dropped. A code word marks its RAM dirty.
TEST_F(ModHooks, GuestMemoryServicesPeekAndDropInsideTheHostOutputScope)
{
    // In little-endian order these two words are the bytes 11 22 33 44 55 66 77 88, which makes
    // the misaligned reads easy to follow.
    poke(kData, 0x44332211u);
    poke(kData + 4, 0x88776655u);
    EXPECT_EQ(psx_mod_read_word(kData), 0x44332211u);
    psx_mod_write_byte(kData, 0xAAu);
    EXPECT_EQ(psx_mod_read_byte(kData), 0xAAu);
    psx_mod_write_byte(kData, 0x11u);

    psx_mod_set_host_output_scope(1);
    // Starting one byte in, the bytes are 22 33 44 55 and the word is 0x55443322. The half at
    // offset 3 crosses the word boundary and takes 44 and 55.
    EXPECT_EQ(psx_mod_read_word(kData + 1), 0x55443322u);
    EXPECT_EQ(psx_mod_read_half(kData + 3), 0x5544u);
    EXPECT_EQ(psx_mod_read_half(kData + 2), 0x4433u);
    EXPECT_EQ(psx_mod_read_byte(kData + 5), 0x66u);
    EXPECT_EQ(psx_mod_read_word(0x1F801070u), 0u) << "no device register is read from inside";
    psx_mod_write_word(kData, 0);
    psx_mod_write_half(kData, 0);
    psx_mod_write_byte(kData, 0);
    psx_mod_write_code_word(kData, 0);
    EXPECT_EQ(psx_mod_alloc_guest_memory(16, 4), 0u);
    EXPECT_EQ(psx_mod_alloc_gpu_dma_memory(16, 4), 0u);
    psx_mod_set_host_output_scope(0);
    EXPECT_EQ(psx_mod_read_word(kData), 0x44332211u) << "every write was dropped";

    TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    s = TarnwheelV4::RuntimeMods{};
    s.initialized = true;
    s.plan.ok = true;
    s.netplay_view_plan = true;
    s.plan.plugins.push_back({"mem.output", "pkg", "view"});
    s.plan.plugins.back().netplay_host_output = true;
    s.plan.plugins.push_back({"mem.local", "pkg", "local"});
    {
        // No host-output scope is open here. The write is dropped because of the running plug-in's
        // netplay_host_output flag, so a plug-in without that flag can still write in the next
        // block.
        ModPluginScope scope("mem.output", nullptr, false);
        psx_mod_write_word(kData, 1);
    }
    EXPECT_EQ(psx_mod_read_word(kData), 0x44332211u) << "the host-output plug-in's write dropped";
    {
        ModPluginScope scope("mem.local", nullptr, false);
        psx_mod_write_word(kData, 2);
    }
    EXPECT_EQ(psx_mod_read_word(kData), 2u);
    s = TarnwheelV4::RuntimeMods{};

    const uint32_t site = kCode + 0x40;
    psx_mod_write_code_word(site, NOP);
    EXPECT_EQ(psx_mod_read_word(site), NOP);
    // The dirty map is asked by physical address, so the segment bits are masked off: 0x80100040
    // becomes 0x00100040.
    EXPECT_NE(dirty_ram_is_dirty(site & 0x1FFFFFFFu), 0) << "the code there comes from RAM again";
}

int g_accept_calls, g_reject_calls;
std::string g_seen_inside;
// Reads the option back from inside the callback to show which value a plug-in finds there, and
// rejects the value bad so that a test can choose the outcome.
int accept_change(const char* option, const char* value)
{
    ++g_accept_calls;
    char out[32];
    psx_mod_current_option_value(option, out, sizeof out);
    g_seen_inside = std::string(mod_runtime_current_plugin()) + "=" + out;
    return std::strcmp(value, "bad") != 0;
}
int reject_change(const char*, const char*)
{
    ++g_reject_calls;
    return 0;
}

// Live options: a feature with two plug-ins, one rejecting and one
// accepting, takes the change; a change no callback accepts puts the
// earlier live value back; netplay refuses a feature that is not host-only.
TEST_F(ModHooks, LiveOptionChangesNeedOneAcceptingCallback)
{
    // The rejecting plug-in is listed first in the plan, so an acceptance can only come about if
    // its refusal does not end the round.
    ASSERT_EQ(psx_mod_register_option_changed_plugin("live.reject", reject_change), 1);
    ASSERT_EQ(psx_mod_register_option_changed_plugin("live.accept", accept_change), 1);
    TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    s = TarnwheelV4::RuntimeMods{};
    s.initialized = true;
    s.plan.ok = true;
    s.plan.plugins.push_back({"live.reject", "pkg", "feat"});
    s.plan.plugins.push_back({"live.accept", "pkg", "feat"});
    s.plan.plugins.push_back({"live.none", "pkg", "still"});
    // Live values are kept apart from the runtime state reset above, so they need a reset of their
    // own before and after the test.
    mod_live_options_reset();
    g_accept_calls = g_reject_calls = 0;

    EXPECT_EQ(psx_mod_option_live_capable("pkg", "feat"), 1);
    EXPECT_EQ(psx_mod_option_live_capable("pkg", "still"), 0);
    EXPECT_EQ(psx_mod_set_option_live("pkg", "still", "speed", "2"), 0) << "no callback: not live";
    EXPECT_EQ(psx_mod_set_option_live("pkg", "feat", "speed", "3"), 1);
    EXPECT_EQ(g_reject_calls, 1) << "every matching callback runs";
    EXPECT_EQ(g_seen_inside, "live.accept=3") << "the value is stored before the callbacks";
    char out[8];
    // A buffer of 2 holds the one character and its terminator, the smallest size that can succeed
    // here.
    ASSERT_EQ(psx_mod_option_value("pkg", "feat", "speed", out, 2), 1) << "exactly its length and terminator";
    EXPECT_STREQ(out, "3");
    // Both callbacks return 0 for this value. The new value was already stored when they ran, so
    // refusing it means writing 3 back.
    EXPECT_EQ(psx_mod_set_option_live("pkg", "feat", "speed", "bad"), 0);
    ASSERT_EQ(psx_mod_option_value("pkg", "feat", "speed", out, sizeof out), 1);
    EXPECT_STREQ(out, "3") << "the earlier live value back";
    // This option had no live value before, so undoing the change has to remove the entry rather
    // than restore one.
    EXPECT_EQ(psx_mod_set_option_live("pkg", "feat", "fresh", "bad"), 0);
    EXPECT_EQ(psx_mod_option_value("pkg", "feat", "fresh", out, sizeof out), 0) << "no trace of a refused change";
    EXPECT_EQ(psx_mod_set_option_live(nullptr, "feat", "speed", "1"), 0);
    EXPECT_EQ(psx_mod_option_live_host_only("pkg", "feat"), 0);
    s.plan.plugins[0].netplay_host_only = s.plan.plugins[1].netplay_host_only = true;
    EXPECT_EQ(psx_mod_option_live_host_only("pkg", "feat"), 1);
    EXPECT_EQ(psx_mod_option_live_host_only("pkg", "gone"), 0) << "none matched";
    mod_live_options_reset();
    EXPECT_EQ(psx_mod_option_value("pkg", "feat", "speed", out, sizeof out), 0) << "a new plan forgets live values";
    s = TarnwheelV4::RuntimeMods{};
}

// Without a plug-in's pack folder or a texture session the HD pack
// setters refuse.
TEST_F(ModHooks, HdTexturePackSettersNeedAFolderAndASession)
{
    EXPECT_EQ(psx_mod_set_hd_texture_pack("tex", 1, 0), 0) << "no plug-in runs";
    EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0) << "no texture session";
}

// A plug-in forcing vsync off is remembered for its feature, and the line
// about an undeclared vsync is said once per feature.
TEST_F(ModHooks, VsyncForcedOffIsNotedOncePerFeature)
{
    TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    s = TarnwheelV4::RuntimeMods{};
    s.initialized = true;
    s.plan.ok = true;
    s.plan.plugins.push_back({"vsync.fast", "pkg", "fast"});
    // The output is captured from before the first call and compared as a whole, so a message from
    // the call without a plug-in or a second copy of the line would make the test fail.
    testing::internal::CaptureStdout();
    mod_runtime_note_vsync_forced_off();  // no plug-in runs: nothing
    {
        ModPluginScope scope("vsync.fast", nullptr, false);
        mod_runtime_note_vsync_forced_off();
        mod_runtime_note_vsync_forced_off();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "tarnwheel: mod pkg/fast forces vsync off but its manifest does not declare [[feature]] "
                             "vsync = \"off\"; the launcher can show that only from now on, not before the first "
                             "session\n";
    EXPECT_EQ(out, line);
    EXPECT_TRUE(mod_runtime_vsync_forced("pkg", "fast"));
    EXPECT_FALSE(mod_runtime_vsync_forced("pkg", "other"));
    s = TarnwheelV4::RuntimeMods{};
}

// The device services: an image from guest RAM lands in VRAM through the
// GPU's own transfer (and only a transfer of 16 words or more leaves the
// DMA direction on), sound RAM takes words as a DMA would, wrapping at its
// end, and the bounds refuse.
TEST_F(ModHooks, ImageAndSoundUploadsGoThroughTheDevices)
{
    // The multiplication wraps at 32 bits, which is defined for unsigned values: word 0 is
    // 0x80010000, word 1 is 0x00021111 and word 2 is 0x80032222. The low halves all differ, so a
    // shifted transfer is noticed.
    for (uint32_t i = 0; i < 16; ++i)
        poke(kData + 4 * i, 0x80010000u * (i + 1) + 0x1111u * i);
    // 3 by 5 pixels of 16 bits are 15 halfwords, which round up to 8 words. The odd count also
    // checks that the upper half of the last word is not needed.
    ASSERT_EQ(psx_mod_psyq_load_image(10, 20, 3, 5, kData), 1);
    const uint16_t* vram = gpu_get_vram_ptr();
    for (uint32_t p = 0; p < 15; ++p) {
        // Two pixels share a word, the even one in the low half. Pixel 4 is row 21, column 11 in
        // VRAM and comes from the low half of word 2, 0x2222.
        const uint32_t word = psx_read_word_raw(kData + 4 * (p / 2));
        EXPECT_EQ(vram[(20 + p / 3) * 1024 + 10 + p % 3], uint16_t(p & 1 ? word >> 16 : word)) << "pixel " << p;
    }
    // Bits 29 and 30 of the GPU status hold the DMA direction.
    EXPECT_EQ((gpu_read_gpustat() >> 29) & 3u, 0u) << "8 words: the direction stays off";
    // 32 pixels make exactly 16 words, the smallest transfer that changes the direction. The last
    // pixel, 31, is the upper half of word 15, at byte offset 60.
    ASSERT_EQ(psx_mod_psyq_load_image(0, 100, 32, 1, kData), 1);
    EXPECT_EQ((gpu_read_gpustat() >> 29) & 3u, 2u) << "16 words: CPU to GP0";
    EXPECT_EQ(vram[100 * 1024 + 31], uint16_t(psx_read_word_raw(kData + 60) >> 16));
    // The rows try a width of 0, a height over 512, a start column and a start row just past VRAM,
    // a source that is not word aligned, and one that needs four bytes where two are left below
    // 0x80200000.
    const struct {
        uint32_t x, y, w, h, src;
    } refused[] = {{0, 0, 0, 1, kData}, {0, 0, 1, 513, kData}, {1024, 0, 1, 1, kData}, {0, 512, 1, 1, kData},
                   {0, 0, 1, 1, kData + 2}, {0, 0, 2, 1, 0x80200000u - 2}};
    for (const auto& r : refused)
        EXPECT_EQ(psx_mod_psyq_load_image(r.x, r.y, r.w, r.h, r.src), 0) << r.x << "," << r.y << " " << r.w << "x" << r.h;

    // The upload begins 8 bytes before the end of the 512 KiB of sound RAM, so bytes 0 to 7 go to
    // the end and bytes 8 to 15 to the start. Byte 9, for example, lands at address 1.
    ASSERT_EQ(psx_mod_spu_upload(0x7FFF8u, kData, 16, 1), 1);
    const uint8_t* sram = spu_get_ram();
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(sram[(0x7FFF8u + i) & 0x7FFFFu], uint8_t(psx_read_word_raw(kData + (i & ~3u)) >> (8 * (i & 3))))
            << "byte " << i << ": the address wraps in sound RAM";
    // The refusals cover a start address at the end of sound RAM, a length of one word more than
    // it holds, and further down a length that is not a whole number of words.
    EXPECT_EQ(psx_mod_spu_upload(0x80000u, kData, 16, 1), 0);
    EXPECT_EQ(psx_mod_spu_upload(0x100u, kData, 0x80004u, 1), 0);
    EXPECT_EQ(psx_mod_spu_upload(0x104u, kData, 16, 1), 0) << "not a multiple of 8";
    EXPECT_EQ(psx_mod_spu_upload(0x100u, kData, 6, 1), 0);

    const uint8_t sector[2048] = {};
    // A last argument of 0 or 0x200000 is refused, and so is a guest address that is not word
    // aligned.
    EXPECT_EQ(psx_mod_resident_cd_read(kData, sector, 16, 0), 0);
    EXPECT_EQ(psx_mod_resident_cd_read(kData, sector, 16, 0x200000u), 0);
    EXPECT_EQ(psx_mod_resident_cd_read(kData + 2, sector, 16, 1), 0);
    psx_mod_set_host_output_scope(1);
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 1, 1, kData), 0);
    EXPECT_EQ(psx_mod_spu_upload(0x100u, kData, 16, 1), 0);
    psx_mod_set_host_output_scope(0);
}

struct HostOutputSeen {
    int calls;
    uint32_t peeked;
    int finish;
    int local_calls;
} s_ho;

// Tries each way a hook can affect the guest: a write through the CPU, a write through the
// service, finishing the call, and setting v0 and pc. One hook serves both halves of the test,
// where the same actions must first have no effect and then a full one.
void host_output_hook(CPUState* cpu, uint32_t)
{
    ++s_ho.calls;
    cpu->write_word(kData, 0xDEADBEEFu);
    psx_mod_write_word(kData, 0xFEEDu);
    // This read comes after both writes, so on the copy it also shows that neither of them is
    // visible to the hook itself.
    s_ho.peeked = cpu->read_word(kData + 1);
    s_ho.finish = psx_mod_finish_function(cpu);
    cpu->gpr[v0] = 77;
    // Set after the finish request. On the real CPU the call still returns to ra, so the finish
    // takes precedence over a pc the hook leaves behind.
    cpu->pc = 0x12345678u;
}
void local_view_hook(CPUState*, uint32_t) { ++s_ho.local_calls; }

// Under a netplay view plan the plug-ins' entry hooks are parked: the one
// writing the host's output sees the call on a copy whose writes go
// nowhere and whose reads peek, cannot finish it, and the real CPU and RAM
// are left alone; another plug-in's hook does not run.
TEST_F(ModHooks, HostOutputHooksSeeACopyUnderAViewPlan)
{
    constexpr uint32_t kFn = 0x80106000u;
    ASSERT_EQ(psx_mod_register_function_entry_plugin("ho.output", kFn, host_output_hook), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("ho.local", kFn, local_view_hook), 1);
    TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    s = TarnwheelV4::RuntimeMods{};
    s.plan.plugins.push_back({"ho.output", "pkg", "out"});
    s.plan.plugins.back().netplay_host_output = true;
    s.plan.plugins.push_back({"ho.local", "pkg", "local"});
    const char* ids[] = {"ho.output", "ho.local"};
    ASSERT_EQ(mod_runtime_activate_plugins(ids, 2), 2);
    // The flag is set after the activation, so both plug-ins are already in force when their hooks
    // become parked.
    s.netplay_view_plan = true;
    s_ho = {};
    poke(kData, 0x44332211u);
    poke(kData + 4, 0x88776655u);
    cpu.gpr[v0] = 5;
    cpu.pc = 0x80100000u;
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 0) << "never handled by these hooks";
    EXPECT_EQ(s_ho.calls, 1);
    EXPECT_EQ(s_ho.local_calls, 0) << "parked";
    EXPECT_EQ(s_ho.peeked, 0x55443322u);
    EXPECT_EQ(s_ho.finish, 0);
    EXPECT_EQ(psx_read_word_raw(kData), 0x44332211u) << "both writes dropped";
    EXPECT_EQ(cpu.gpr[v0], 5u);
    EXPECT_EQ(cpu.pc, 0x80100000u);
    EXPECT_EQ(psx_mod_host_output_scope(), 0) << "the scope closes with the run";

    // Everything but the flag stays the same, so the different results below come from the view
    // plan alone.
    s.netplay_view_plan = false;
    cpu.gpr[ra] = 0x80105550u;
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 1) << "on the real CPU the same hook finishes the call";
    EXPECT_EQ(s_ho.calls, 2);
    EXPECT_EQ(s_ho.finish, 1);
    EXPECT_EQ(cpu.gpr[v0], 77u);
    EXPECT_EQ(cpu.pc, 0x80105550u);
    // The service's write came second and covers the one made through the CPU, which is why 0xFEED
    // remains and not 0xDEADBEEF.
    EXPECT_EQ(psx_read_word_raw(kData), 0xFEEDu) << "outside a view plan the write lands";
    s = TarnwheelV4::RuntimeMods{};
}

int s_game_calls;
void game_entry(CPUState*, uint32_t) { ++s_game_calls; }
// Lets the test choose the filter's answer through a0 without registering a second filter.
int game_filter(CPUState* cpu, uint32_t) { return cpu->gpr[a0] == 1; }

// The game's own netplay hooks (enabled here by the offline probe, read
// once per process): counted for the dispatcher and the interpreter's
// pages, asked after the plug-ins, a repeat registered once, and a
// filter's yes handles the call.
TEST_F(ModHooks, GameNetplayHooksActWhenEnabled)
{
    // The variable has to be set before anything asks whether the game's hooks are enabled,
    // because a later change would go unnoticed.
    setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
    mod_game_netplay_hooks_reset();
    constexpr uint32_t kFn = 0x80107000u;
    EXPECT_EQ(psx_game_register_netplay_function_entry(0, game_entry), 0);
    EXPECT_EQ(psx_game_register_netplay_function_filter(kFn, nullptr), 0);
    ASSERT_EQ(psx_game_register_netplay_function_entry(kFn, game_entry), 1);
    // 0xA0107000 is the same physical address as kFn, so with the same callback it is the entry
    // already held. It reports success but adds nothing, and the total stays at one entry and one
    // filter.
    ASSERT_EQ(psx_game_register_netplay_function_entry(0xA0107000u, game_entry), 1) << "a repeat";
    ASSERT_EQ(psx_game_register_netplay_function_filter(kFn, game_filter), 1);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 2u);
    EXPECT_NE(psx_mod_page_hooked(kFn), 0) << "the interpreter stops there";
    EXPECT_EQ(psx_mod_function_entry_has_hook(kFn), 1);
    s_game_calls = 0;
    cpu.gpr[a0] = 0;
    cpu.gpr[ra] = 0x80105550u;
    cpu.pc = 0;
    // With a0 = 0 the entry hook runs and the filter declines, so the guest's function would go on
    // as usual. An entry hook's run alone does not handle the call.
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 0);
    EXPECT_EQ(s_game_calls, 1);
    cpu.gpr[a0] = 1;
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 1);
    EXPECT_EQ(cpu.pc, 0x80105550u);
    mod_runtime_end_plugins();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 2u) << "the game's hooks outlive a plan";
    // Ending the plug-ins does not remove these hooks, so without this reset they would stay
    // registered for later tests.
    mod_game_netplay_hooks_reset();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0u);
    unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
}

// Mod CD-DA tracks: added only while activating, all or none, back to
// back from LBA 150 of the CD-DA view; the shim sees them once the disc is
// enabled, with the lead-out as track 0, and a resource track's sectors
// read back byte for byte.
TEST_F(ModHooks, CddaTracksFromResourcesAllOrNone)
{
    TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    s = TarnwheelV4::RuntimeMods{};
    s.initialized = true;
    s.plan.ok = true;
    s.plan.plugins.push_back({"cdda.plugin", "pkg", "music"});
    // A CD-DA sector has 2352 bytes, so this is audio for five sectors. The pattern adds the
    // sector number and does not line up with the sector length: sector 0 starts with 0 and sector
    // 3 with 243, so a wrong sector is noticed.
    std::vector<uint8_t> audio(5 * 2352);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = uint8_t(i * 7 + i / 2352);
    const auto bytes = std::make_shared<const std::vector<uint8_t>>(audio);
    s.plan.resources.push_back({"pkg", "music", "tracks", "/music.raw", "", "", bytes});
    // The first track takes two sectors from the start of the resource and the second the three
    // that follow, which uses up the five exactly.
    const TarnModCDDATrack two[] = {{"tracks", 0, 2, 0}, {"tracks", 2 * 2352, 3, 0}};
    uint32_t first[3] = {9, 9, 9}, counts[3] = {9, 9, 9};
    EXPECT_EQ(psx_mod_append_cdda_tracks(two, 2, first, counts), 0) << "outside an activation";
    EXPECT_EQ(first[0], 0u) << "the arrays are zeroed";

    s.activating = true;
    {
        ModPluginScope scope("cdda.plugin", nullptr, false);
        // The third entry starts at sector 3 and asks for three more, but only two remain. The two
        // valid entries before it make the test cover the undoing of a partly added list.
        const TarnModCDDATrack bad[] = {{"tracks", 0, 2, 0}, {"tracks", 0, 1, 0}, {"tracks", 3 * 2352, 3, 0}};
        EXPECT_EQ(psx_mod_append_cdda_tracks(bad, 3, first, counts), 0) << "the third runs past the resource";
        EXPECT_TRUE(s.audio_tracks.empty()) << "the first two are removed again";
        EXPECT_EQ(first[1], 0u);
        const TarnModCDDATrack mixed[] = {{"tracks", 0, 1, 4}};
        EXPECT_EQ(psx_mod_append_cdda_tracks(mixed, 1, first, counts), 0) << "a resource and a disc track";
        // The count must be refused before the entries are read, since the array holds two.
        EXPECT_EQ(psx_mod_append_cdda_tracks(two, 99, first, counts), 0);
        ASSERT_EQ(psx_mod_append_cdda_tracks(two, 2, first, counts), 1);
    }
    s.activating = false;
    // The first track starts at 150 and is two sectors long, so the second starts at 152. Three
    // more sectors put the lead-out at 155.
    EXPECT_EQ(first[0], 150u);
    EXPECT_EQ(first[1], 152u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[1], 3u);
    EXPECT_EQ(mod_runtime_cdda_track_count(), 0) << "not before the disc is enabled";

    s.disc_enabled = true;
    // The added tracks are numbers 2 and 3, because the count includes track 1, whose start is
    // reported as 0. Track 4 does not exist and gives 0 as well.
    EXPECT_EQ(mod_runtime_cdda_track_count(), 3);
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 155u) << "the lead-out";
    EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
    EXPECT_EQ(mod_runtime_cdda_track_start(2), 150u);
    EXPECT_EQ(mod_runtime_cdda_track_start(3), 152u);
    EXPECT_EQ(mod_runtime_cdda_track_start(4), 0u);
    uint8_t sector[2352];
    int source = -1;
    // 149 lies just before the first track and 155 is already the lead-out, so neither has audio.
    // A buffer one byte short of a sector is refused even for a valid address.
    EXPECT_EQ(mod_runtime_read_cdda_sector(149, sector, sizeof sector, &source), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(155, sector, sizeof sector, &source), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(153, sector, 2351, &source), 0);
    ASSERT_EQ(mod_runtime_read_cdda_sector(153, sector, sizeof sector, &source), 1);
    // Sector 153 is one past the second track's start, and that track begins two sectors into the
    // resource, which gives the byte offset 3 * 2352.
    EXPECT_EQ(std::memcmp(sector, audio.data() + 3 * 2352, 2352), 0) << "the second track's second sector";
    s = TarnwheelV4::RuntimeMods{};
}

}  // namespace
