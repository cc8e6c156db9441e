// The tables are sorted by physical address and searched by bisection, so
// a dispatch allocates nothing; the callers test the core's counts before
// they call in, so nothing here runs while a table is empty.
#include "mods/mod_hook_dispatch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <iterator>
#include <vector>

#include "cpu_state.h"
#include "machine/psx_crash.h"
#include "media/spu.h"
#include "mods/mod_commands.h"
#include "mods/mod_peek.h"
#include "mods/mod_runtime.h"
#include "presentation/render_pass_policy.h"
#include "psx_memory.h"
#include "states/psx_netplay.h"

namespace {

// Hook keys are compared in this form, so a function at 0x80010000, 0xA0010000 or 0x00010000 is
// found under the one key 0x00010000.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

// Either callback or filter may be null. A callback only looks on unless it calls
// psx_mod_finish_function, while a filter ends the guest call by returning non-zero.
struct ActiveFunctionEntryHook {
    uint32_t key;
    TarnModFunctionEntryCallback callback;
    TarnModFunctionFilterCallback filter;
    // Borrowed pointer to the plan's id for the plug-in, which has to outlive the table. The
    // game's netplay hooks hold null here.
    const char* plugin;
};

struct ActiveInstructionHook {
    uint32_t key;
    // The instruction word the hook was made for. The hook is skipped whenever another word stands
    // at the address, for instance after the guest has loaded different code there.
    uint32_t expected;
    TarnModFunctionEntryCallback callback;
    const char* plugin;
    TarnModMemoryAddressCallback memory_address;
};

struct ActivePCMHook {
    TarnModPCMCallback callback;
    const char* plugin;
};

// Rebuilt from the plan by build_function_entry_hooks. Hooks sharing a key lie next to each other
// in plan order, which is the order they run in.
std::vector<ActiveFunctionEntryHook> s_entries;
// The game's own entry hooks for netplay, registered for the process.
std::vector<ActiveFunctionEntryHook> s_netplay_entries;
std::vector<ActiveFunctionEntryHook> s_guest_functions;
// Host-output hook runs in progress (nested).
int s_host_output_depth;
std::vector<ActiveInstructionHook> s_instructions;
std::vector<ActivePCMHook> s_pcm_hooks;

template <class T>
typename std::vector<T>::const_iterator first_with(const std::vector<T>& table, uint32_t key)
{
    // Gives the first of several entries with the key, or the place where it would stand. Callers
    // therefore test for end() and compare the key before using the result.
    return std::lower_bound(table.begin(), table.end(), key, [](const T& e, uint32_t k) { return e.key < k; });
}

void mix_plugin_pcm(int16_t* samples, uint32_t frames)
{
    // The hooks share one buffer in plan order, so a later plug-in hears what the earlier ones
    // have mixed in.
    for (const ActivePCMHook& h : s_pcm_hooks) {
        ModPluginScope scope(h.plugin, nullptr, false);
        h.callback(samples, frames);
    }
}

void mark_page(uint32_t* pages, uint32_t key)
{
    // One bit per 4 KiB page, 32 pages to a word, so words 0 to 63 cover the first 8 MiB. Key
    // 0x31000 is page 49 and sets bit 17 of word 1. Higher keys share the single flag in word 64.
    if (key < 0x800000u)
        pages[key >> 17] |= 1u << ((key >> 12) & 31);
    else
        pages[64] = 1;
}

// The guest word at a guest address, without side effects.
uint32_t code_word(uint32_t address) { return psx_mod_read_ram_u32(address); }

// The count the dispatcher gates on and the pages the interpreter stops
// at, over the plan's entry hooks and the game's netplay hooks.
void recount_entries()
{
    // Bits can't be taken away one by one because several hooks may share a page, so the map is
    // cleared and marked afresh from both tables.
    std::fill(std::begin(g_psx_mod_entry_pages), std::end(g_psx_mod_entry_pages), 0u);
    for (const ActiveFunctionEntryHook& h : s_entries)
        mark_page(g_psx_mod_entry_pages, h.key);
    for (const ActiveFunctionEntryHook& h : s_netplay_entries)
        mark_page(g_psx_mod_entry_pages, h.key);
    g_psx_mod_function_entry_hooks = uint32_t(s_entries.size() + s_netplay_entries.size());
}

bool netplay_hooks_enabled()
{
    // Read once on the first call and kept, so changing the variable later has no effect. Only the
    // exact value "1" turns the hooks on outside a netplay session.
    static const bool probe = [] {
        const char* v = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        return v && !std::strcmp(v, "1");
    }();
    return probe || psx_netplay_active();
}

int game_netplay_function_entry(CPUState* cpu, uint32_t address)
{
    if (s_netplay_entries.empty() || !netplay_hooks_enabled())
        return 0;
    const uint32_t key = address & kPhys;
    for (auto it = first_with(s_netplay_entries, key); it != s_netplay_entries.end() && it->key == key; ++it) {
        if (it->callback)
            it->callback(cpu, address);
        // A non-zero filter stands for the whole guest function: pc goes to the return address in
        // gpr[31], and the remaining hooks on this address are not run.
        if (it->filter && it->filter(cpu, address) != 0) {
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    }
    return 0;
}

// These take the place of the write functions in the CPU copy given to host-output hooks, so a
// store made through that copy vanishes.
void drop_word(uint32_t, uint32_t) {}
void drop_half(uint32_t, uint16_t) {}
void drop_byte(uint32_t, uint8_t) {}

// The plan entry of the plug-in writes the host's output.
bool host_output_plugin(const char* plugin)
{
    for (const TarnwheelV4::ModResolution::Plugin& p : TarnwheelV4::mod_runtime_state().plan.plugins)
        if (p.id == plugin)
            return p.netplay_host_output;
    return false;
}

// Under a parked plan, the host-output hooks see the call on a copy of the
// CPU whose reads are peeks and whose writes go nowhere; the real state is
// never changed and the call is never handled here.
void run_host_output_hooks(CPUState* cpu, uint32_t address)
{
    const uint32_t key = address & kPhys;
    for (auto it = first_with(s_entries, key); it != s_entries.end() && it->key == key; ++it) {
        if (!it->callback || !host_output_plugin(it->plugin))
            continue;
        // Each hook gets a fresh copy, so register changes made by one are seen neither by the
        // next hook nor by the guest. Filters are not run at all here.
        CPUState copy = *cpu;
        copy.read_word = mod_guest_peek_word;
        copy.read_half = mod_guest_peek_half;
        copy.read_byte = mod_guest_peek_byte;
        copy.write_word = drop_word;
        copy.write_half = drop_half;
        copy.write_byte = drop_byte;
        // Only the outermost run switches the host-output scope on and off, so a nested run that
        // ends first leaves it on for the outer one. Declared before the plug-in scope, it is
        // destroyed after it, and the plug-in context is restored while the host-output scope
        // still holds.
        struct Depth {
            Depth()
            {
                if (++s_host_output_depth == 1)
                    psx_mod_set_host_output_scope(1);
            }
            ~Depth()
            {
                if (--s_host_output_depth == 0)
                    psx_mod_set_host_output_scope(0);
            }
        } depth;
        ModPluginScope scope(it->plugin, &copy, false);
        it->callback(&copy, address);
    }
}

}  // namespace

namespace {

// A repeat of an entry already held is kept once.
int add_netplay_hook(uint32_t address, TarnModFunctionEntryCallback callback, TarnModFunctionFilterCallback filter)
{
    const uint32_t key = address & kPhys;
    for (const ActiveFunctionEntryHook& h : s_netplay_entries)
        if (h.key == key && h.callback == callback && h.filter == filter)
            return 1;
    s_netplay_entries.push_back({key, callback, filter, nullptr});
    // The sort restores the order first_with needs, and being stable it keeps hooks of one address
    // in the order they were registered.
    std::stable_sort(s_netplay_entries.begin(), s_netplay_entries.end(),
                     [](const auto& a, const auto& b) { return a.key < b.key; });
    // The dispatcher returns early while the count is zero, so a new hook would not be reached
    // without this.
    recount_entries();
    return 1;
}

}  // namespace

// Returns 0 for address 0 or a null callback, otherwise 1, also when the same hook is registered
// again.
int psx_game_register_netplay_function_entry(uint32_t address, TarnModFunctionEntryCallback callback)
{
    return address && callback ? add_netplay_hook(address, callback, nullptr) : 0;
}

int psx_game_register_netplay_function_filter(uint32_t address, TarnModFunctionFilterCallback filter)
{
    return address && filter ? add_netplay_hook(address, nullptr, filter) : 0;
}

// The plug-ins' entry hooks stay in place, and the count and page map are rebuilt from them alone.
void mod_game_netplay_hooks_reset(void)
{
    s_netplay_entries.clear();
    recount_entries();
}

// Saves the whole plug-in context and puts this plug-in in its place, so scopes nest and must end
// in reverse order. A null cpu makes psx_mod_finish_function refuse inside the scope. The depth
// raised by counts_as_entry is what mod_runtime_interpreted_pc_is_mod looks at.
ModPluginScope::ModPluginScope(const char* plugin, CPUState* cpu, bool counts_as_entry)
{
    mod_runtime_function_entry_context_save(&saved_);
    ModFunctionEntryContext* c = psx_mod_context();
    c->plugin = const_cast<char*>(plugin);
    c->cpu = cpu;
    c->finished = 0;
    if (counts_as_entry)
        ++c->depth;
}

ModPluginScope::~ModPluginScope() { mod_runtime_function_entry_context_restore(&saved_); }

const char* mod_runtime_current_plugin(void) { return static_cast<const char*>(psx_mod_context()->plugin); }

// A local view scope lifts the parking, so the plug-ins' hooks act there even under a netplay view
// plan.
bool mod_plan_hooks_parked(void)
{
    return TarnwheelV4::mod_runtime_state().netplay_view_plan && !psx_mod_local_view_scope();
}

void clear_function_entry_hooks(void)
{
    // Detached before the list is emptied, so the SPU no longer has the mixer when its hooks go.
    spu_set_pcm_overlay(nullptr);
    s_pcm_hooks.clear();
    s_entries.clear();
    s_guest_functions.clear();
    s_instructions.clear();
    g_psx_mod_guest_functions = 0;
    g_psx_mod_instruction_hooks = 0;
    std::fill(std::begin(g_psx_mod_instruction_pages), std::end(g_psx_mod_instruction_pages), 0u);
    // The netplay hooks outlive a plan, so the entry count may still be above zero after this.
    recount_entries();
}

// Run again whenever the plan changes. It starts from empty tables, so nothing is doubled, and the
// counts are published only once the tables are sorted.
void build_function_entry_hooks(void)
{
    clear_function_entry_hooks();
    const int n = mod_plugin_plan_count();
    const auto by_key = [](const auto& a, const auto& b) { return a.key < b.key; };
    for (int i = 0; i < n; ++i) {
        const char* id = mod_plugin_plan_id(i);
        for (const ModFunctionEntryHook& h : mod_function_entry_hooks(id))
            s_entries.push_back({h.address & kPhys, h.callback, h.filter, id});
        for (const ModFunctionEntryHook& h : mod_guest_function_hooks(id))
            s_guest_functions.push_back({h.address, h.callback, nullptr, id});
        for (const ModInstructionHook& h : mod_instruction_hooks(id))
            s_instructions.push_back({h.address, h.expected, h.callback, id, h.memory_address});
        if (TarnModPCMCallback pcm = mod_pcm_callback(id))
            s_pcm_hooks.push_back({pcm, id});
    }
    // Stable sorting matters: where two plug-ins hook one address, the one earlier in the plan
    // runs first, and for a guest function it is the only one to run.
    std::stable_sort(s_entries.begin(), s_entries.end(), by_key);
    std::stable_sort(s_guest_functions.begin(), s_guest_functions.end(), by_key);
    std::stable_sort(s_instructions.begin(), s_instructions.end(), by_key);
    for (const ActiveInstructionHook& h : s_instructions)
        mark_page(g_psx_mod_instruction_pages, h.key);
    recount_entries();
    g_psx_mod_guest_functions = uint32_t(s_guest_functions.size());
    g_psx_mod_instruction_hooks = uint32_t(s_instructions.size());
    if (!s_pcm_hooks.empty())
        spu_set_pcm_overlay(mix_plugin_pcm);
}

// Returns 1 when the call was handled and pc already stands at the return address, 0 when the
// guest function should still run. Plug-in hooks come before the netplay hooks, so a plug-in that
// handles the call keeps the netplay hooks from seeing it. The tables must not be rebuilt from a
// callback, as the loop holds an iterator into them.
int mod_hooks_function_entry(CPUState* cpu, uint32_t address)
{
    if (!g_psx_mod_function_entry_hooks || !cpu)
        return 0;
    // Under a netplay view plan the plug-ins' entry hooks are parked: only
    // the host-output hooks look on, and the game's netplay hooks act.
    if (mod_plan_hooks_parked()) {
        run_host_output_hooks(cpu, address);
        return game_netplay_function_entry(cpu, address);
    }
    const uint32_t key = address & kPhys;
    for (auto it = first_with(s_entries, key); it != s_entries.end() && it->key == key; ++it) {
        bool handled;
        {
            ModPluginScope scope(it->plugin, cpu, true);
            if (it->callback)
                it->callback(cpu, address);
            // Read inside the scope, because its destructor restores the earlier context and the
            // finished flag with it. Once the callback has finished the function, the filter is
            // not asked.
            handled = psx_mod_context()->finished != 0 || (it->filter && it->filter(cpu, address) != 0);
        }
        if (handled) {
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    }
    return game_netplay_function_entry(cpu, address);
}

// Accepted only from a hook whose scope was opened with this same CPU, which leaves out
// instruction, PCM and host-output hooks. It merely sets a flag; pc moves after the hook returns.
int psx_mod_finish_function(CPUState* cpu)
{
    ModFunctionEntryContext* c = psx_mod_context();
    if (!cpu || psx_mod_host_output_scope() || !c->plugin || c->cpu != cpu)
        return 0;
    c->finished = 1;
    return 1;
}

int psx_mod_function_entry_has_hook(uint32_t address)
{
    if (!g_psx_mod_function_entry_hooks)
        return 0;
    const uint32_t key = address & kPhys;
    const auto it = first_with(s_entries, key);
    // Plug-in hooks count even while parked, since those that write the host's output still have
    // to be dispatched.
    if (it != s_entries.end() && it->key == key)
        return 1;
    const auto n = first_with(s_netplay_entries, key);
    return n != s_netplay_entries.end() && n->key == key && netplay_hooks_enabled();
}

int mod_hooks_dispatch_guest_function(CPUState* cpu, uint32_t address)
{
    // Addresses from 0xC0000000 up are turned away before masking, which would otherwise make
    // 0xC0001000 look like a hook at 0x1000.
    if (!g_psx_mod_guest_functions || !cpu || address >= 0xC0000000u || mod_plan_hooks_parked())
        return 0;
    const uint32_t key = address & kPhys;
    const auto it = first_with(s_guest_functions, key);
    if (it == s_guest_functions.end() || it->key != key)
        return 0;
    {
        ModPluginScope scope(it->plugin, cpu, false);
        it->callback(cpu, address);
    }
    cpu->pc = cpu->gpr[31];
    return 1;
}

void mod_hooks_instruction(CPUState* cpu, uint32_t address, uint32_t instruction)
{
    if (!g_psx_mod_instruction_hooks || !cpu || address >= 0xC0000000u || mod_plan_hooks_parked())
        return;
    const uint32_t key = address & kPhys;
    for (auto it = first_with(s_instructions, key); it != s_instructions.end() && it->key == key; ++it) {
        // The word passed in and the word now in RAM must both match, so neither a stale decoded
        // instruction nor replaced code sets off the hook.
        if (!it->callback || it->expected != instruction || code_word(address) != instruction)
            continue;
        const uint32_t pc = cpu->pc;
        {
            ModPluginScope scope(it->plugin, nullptr, false);
            it->callback(cpu, address);
        }
        // The callback works on the real CPU and may have written register 0, which always reads
        // as zero on MIPS.
        cpu->gpr[0] = 0;
        // An instruction hook may change registers but not the flow of control, so a moved pc
        // halts with the plug-in's name.
        if (cpu->pc != pc) {
            char why[200];
            std::snprintf(why, sizeof why, "mod plug-in %s moved pc in its instruction hook at 0x%08X", it->plugin,
                          address);
            psx_fatal_halt(why);
        }
    }
}

uint32_t mod_hooks_memory_address(CPUState* cpu, uint32_t pc, uint32_t instruction, uint32_t address)
{
    if (!g_psx_mod_instruction_hooks || !cpu || pc >= 0xC0000000u || mod_plan_hooks_parked())
        return address;
    // Hooks form a chain: each is given the address the one before it chose.
    uint32_t current = address;
    const uint32_t key = pc & kPhys;
    for (auto it = first_with(s_instructions, key); it != s_instructions.end() && it->key == key; ++it) {
        if (!it->memory_address || it->expected != instruction || code_word(pc) != instruction)
            continue;
        uint32_t next;
        {
            ModPluginScope scope(it->plugin, nullptr, false);
            next = it->memory_address(cpu, pc, instruction, current);
        }
        // The two low bits must stay as they were, so the access keeps its alignment. From
        // 0x80010002 a move to 0x80020006 is taken, while 0x80020004 is counted as bad and the
        // earlier address stays in force for the next hook.
        if ((next ^ current) & 3)
            psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
        else
            current = next;
    }
    return current;
}

namespace {

// The table entries of a range, or false when the range cannot be examined.
bool range_entries(uint32_t begin, uint32_t end, std::vector<ActiveInstructionHook>::const_iterator* first,
                   std::vector<ActiveInstructionHook>::const_iterator* last)
{
    const uint32_t low = begin & kPhys;
    // The end is exclusive and taken in 64 bits from the length, so it doesn't wrap. 0x80010000 to
    // 0x80010010 gives 0x10000 to 0x10010, but 0x9FFFFFF0 to 0xA0000010 gives 0x20000010 and is
    // refused, as its keys would not lie in one run of the table. An empty range is refused too.
    const uint64_t high = uint64_t(low) + (end - begin);
    if (!(begin < 0xC0000000u && begin < end && end <= 0xC0000000u && high <= 0x20000000u))
        return false;
    *first = first_with(s_instructions, low);
    *last = std::lower_bound(*first, s_instructions.cend(), high,
                             [](const ActiveInstructionHook& e, uint64_t k) { return e.key < k; });
    return true;
}

}  // namespace

int psx_mod_instruction_range_has_hook(uint32_t begin, uint32_t end)
{
    if (!g_psx_mod_instruction_hooks || mod_plan_hooks_parked())
        return 0;
    std::vector<ActiveInstructionHook>::const_iterator it, last;
    // A range that can't be examined counts as hooked, so the caller doesn't pass over a hook by
    // mistake.
    if (!range_entries(begin, end, &it, &last))
        return 1;
    for (; it != last; ++it)
        if (it->callback || it->memory_address)
            return 1;
    return 0;
}

// Answers 0 only if each hook in the range is matched by an adapter with the same physical
// address, expected word and callback. A null list is accepted when count is 0.
int psx_mod_instruction_range_has_unhandled_hook(uint32_t begin, uint32_t end,
                                                 const TarnModNativeInstructionAdapter* handled, uint32_t count)
{
    if (!g_psx_mod_instruction_hooks || mod_plan_hooks_parked())
        return 0;
    std::vector<ActiveInstructionHook>::const_iterator it, last;
    if (!range_entries(begin, end, &it, &last) || (!handled && count > 0))
        return 1;
    for (; it != last; ++it) {
        // Adapters carry no memory address callback to compare, so such a hook is unhandled
        // whatever the list holds.
        if (it->memory_address)
            return 1;
        bool covered = false;
        for (uint32_t i = 0; i < count && !covered; ++i) {
            const TarnModNativeInstructionAdapter& a = handled[i];
            covered = a.address < 0xC0000000u && a.callback && (a.address & kPhys) == it->key &&
                      a.expected == it->expected && a.callback == it->callback;
        }
        if (!covered)
            return 1;
    }
    return 0;
}

int mod_runtime_interpreted_pc_is_mod(uint32_t pc)
{
    const ModFunctionEntryContext* c = psx_mod_context();
    // Code run from within an entry hook or a function replacement counts as the mod's, wherever
    // pc points.
    if (c->depth || c->replacement_depth)
        return 1;
    const TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    if (!s.initialized || !s.plan.ok || !s.main_applied || (pc & kPhys) >= 0x800000u)
        return 0;
    // The RAM mask folds mirrors together, so a patch and a pc that reach the same RAM through
    // different mirrors still meet.
    const uint64_t at = (pc & kPhys) & g_psx_ram_mask;
    const auto overlaps = [at](uint64_t start, uint64_t length) {
        if (length == 0 || start >= (uint64_t(1) << 32) || (start & kPhys) >= 0x800000u)
            return false;
        const uint64_t mapped = (start & kPhys) & g_psx_ram_mask;
        // Tests the instruction's four bytes against the patched bytes, so a partial overlap is
        // enough. A 2-byte patch at 0x80010006 touches the instruction at 0x80010004, as 0x10004 <
        // 0x10008 and 0x10006 < 0x10008.
        return at < mapped + length && mapped < at + 4;
    };
    for (const TarnwheelV4::ModResolution::Write& w : s.plan.writes) {
        if (w.target != TarnwheelV4::ModPatchTarget::MainExe)
            continue;
        // A write with fields changes only those pieces, so the bytes between them still count as
        // the game's own code.
        if (w.fields.empty()) {
            if (overlaps(w.location, w.replacement.size()))
                return 1;
            continue;
        }
        for (const auto& f : w.fields)
            if (overlaps(w.location + f.offset, f.replacement.size()))
                return 1;
    }
    return 0;
}


