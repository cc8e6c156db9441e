// The registry is a fixed table filled by constructors before main, so it
// lives in a function-local static (built on first use, whatever the order
// of the constructors). Counters are a small table of names; a plug-in
// counts rare events, so a linear search is enough.
#include "mods/mod_plugins.h"

#include <algorithm>
#include <cstring>

#include "mods/mod_package.h"
#include "mods/mod_runtime.h"
#include "psx_memory.h"

namespace {

constexpr int kMaxPlugins = 32;
constexpr size_t kMaxHooksPerPlugin = 4096;

struct Plugin {
    char id[97];  // the longest valid id and its NUL
    ModPluginCallback callbacks[MOD_PLUGIN_KIND_COUNT];
    TarnModPCMCallback pcm;
    // Filled before main by registration, read when a plan is activated.
    std::vector<ModFunctionEntryHook> entries;
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instructions;
    bool active;
    int order;  // position in the plan
};

struct Registry {
    Plugin plugins[kMaxPlugins];
    int count;
    int plan[kMaxPlugins];  // indices in plan order
    int plan_count;
};

Registry& registry()
{
    static Registry r{};
    return r;
}

std::string s_root;

Plugin* find(const char* id)
{
    Registry& r = registry();
    for (int i = 0; i < r.count; ++i)
        if (std::strcmp(r.plugins[i].id, id) == 0)
            return &r.plugins[i];
    return nullptr;
}

Plugin* find_or_add(const char* id)
{
    Registry& r = registry();
    Plugin* p = find(id);
    if (!p) {
        if (r.count >= kMaxPlugins)
            return nullptr;
        p = &r.plugins[r.count++];
        std::strcpy(p->id, id);
    }
    return p;
}

void run_plan(int kind)
{
    Registry& r = registry();
    for (int i = 0; i < r.plan_count; ++i)
        if (ModPluginCallback cb = r.plugins[r.plan[i]].callbacks[kind])
            cb();
}

void reset_all()
{
    Registry& r = registry();
    for (int i = 0; i < r.count; ++i) {
        r.plugins[i].active = false;
        if (ModPluginCallback cb = r.plugins[i].callbacks[MOD_PLUGIN_SESSION_RESET])
            cb();
    }
    r.plan_count = 0;
}

}  // namespace

int psx_mod_register_plugin_callback(const char* id, int kind, ModPluginCallback callback)
{
    if (!id || !*id || !callback || kind < 0 || kind >= MOD_PLUGIN_KIND_COUNT ||
        std::strlen(id) >= sizeof(Plugin{}.id))
        return 0;
    Plugin* p = find_or_add(id);
    if (!p)
        return 0;
    p->callbacks[kind] = callback;
    return 1;
}

namespace {

int register_first(const char* id, int kind, ModPluginCallback callback)
{
    if (!id || !callback || !TarnwheelV4::valid_id(id))
        return 0;
    if (Plugin* p = find(id); p && p->callbacks[kind])
        return 0;
    return psx_mod_register_plugin_callback(id, kind, callback);
}

}  // namespace

int psx_mod_register_activation_plugin(const char* id, ModPluginCallback callback)
{
    return register_first(id, MOD_PLUGIN_ACTIVATION, callback);
}

int psx_mod_register_session_reset_plugin(const char* id, ModPluginCallback callback)
{
    return register_first(id, MOD_PLUGIN_SESSION_RESET, callback);
}

int psx_mod_register_vblank_plugin(const char* id, ModPluginCallback callback)
{
    return register_first(id, MOD_PLUGIN_VBLANK, callback);
}

int psx_mod_register_savestate_plugin(const char* id, ModPluginCallback callback)
{
    return register_first(id, MOD_PLUGIN_STATE_LOADED, callback);
}

namespace {

// The opcodes of the loads and stores a memory-address hook may redirect:
// LB LH LWL LW LBU LHU LWR, SB SH SWL SW SWR, LWC2 SWC2.
bool load_or_store(uint32_t word)
{
    const uint32_t op = word >> 26;
    return (op >= 32 && op <= 38) || (op >= 40 && op <= 43) || op == 46 || op == 50 || op == 58;
}

Plugin* hook_owner(const char* id)
{
    if (!id || !TarnwheelV4::valid_id(id))
        return nullptr;
    Plugin* p = find_or_add(id);
    return p && p->entries.size() + p->guest_functions.size() + p->instructions.size() < kMaxHooksPerPlugin ? p
                                                                                                            : nullptr;
}

int add_entry(const char* id, uint32_t address, TarnModFunctionEntryCallback cb, TarnModFunctionFilterCallback filter)
{
    if (address == 0 || (!cb && !filter) || !id || !TarnwheelV4::valid_id(id))
        return 0;
    if (const Plugin* q = find(id))
        for (const ModFunctionEntryHook& h : q->entries)
            if (((h.address ^ address) & 0x1FFFFFFFu) == 0)
                return 0;
    Plugin* p = hook_owner(id);
    if (!p)
        return 0;
    p->entries.push_back({address, cb, filter});
    return 1;
}

}  // namespace

std::vector<FunctionOverridePlugin>& mod_function_overrides(void)
{
    static std::vector<FunctionOverridePlugin> overrides;
    return overrides;
}

int psx_mod_register_function_override(const char* id, uint32_t address, TarnModFunctionOverrideFn fn,
                                       const uint32_t* expected_words, int n_words, int32_t credit)
{
    if (!id || !*id || !(address & 0x1FFFFFFFu) || (address & 3) || !fn || n_words < 0 || n_words > 4 ||
        (n_words > 0 && !expected_words) || credit < -1)
        return 0;
    const std::string full(id);
    const size_t colon = full.find(':');
    const std::string plugin = full.substr(0, colon);
    if (plugin.empty() || (colon != std::string::npos && colon + 1 == full.size()))
        return 0;
    std::vector<FunctionOverridePlugin>& all = mod_function_overrides();
    for (const FunctionOverridePlugin& o : all)
        if (o.id == full && o.address == address)
            return 0;
    FunctionOverridePlugin o;
    o.id = full;
    o.plugin = plugin;
    o.address = address;
    o.fn = fn;
    for (int i = 0; i < n_words; ++i)
        o.guard[i] = expected_words[i];
    o.n_guard = n_words;
    o.credit = credit;
    all.push_back(o);
    return 1;
}

int psx_mod_register_pcm_plugin(const char* id, TarnModPCMCallback callback)
{
    if (!id || !callback || !TarnwheelV4::valid_id(id))
        return 0;
    if (Plugin* p = find(id); p && p->pcm)
        return 0;
    Plugin* p = find_or_add(id);
    if (!p)
        return 0;
    p->pcm = callback;
    return 1;
}

int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, TarnModFunctionEntryCallback callback)
{
    return callback ? add_entry(id, address, callback, nullptr) : 0;
}

int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, TarnModFunctionFilterCallback filter)
{
    return filter ? add_entry(id, address, nullptr, filter) : 0;
}

int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, TarnModFunctionEntryCallback callback)
{
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (!callback || (address & 3) || address >= 0xC0000000u || phys < 0x0F000000u || phys > 0x0FFFFFFFu || !id ||
        !TarnwheelV4::valid_id(id))
        return 0;
    const Registry& r = registry();
    for (int i = 0; i < r.count; ++i)
        for (const ModFunctionEntryHook& h : r.plugins[i].guest_functions)
            if (h.address == phys)
                return 0;
    Plugin* p = hook_owner(id);
    if (!p)
        return 0;
    p->guest_functions.push_back({phys, callback, nullptr});
    return 1;
}

int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t expected,
                                        TarnModFunctionEntryCallback callback)
{
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (!callback || (address & 3) || address >= 0xC0000000u || phys >= 0x800000u || !id ||
        !TarnwheelV4::valid_id(id))
        return 0;
    if (const Plugin* q = find(id))
        for (const ModInstructionHook& h : q->instructions)
            if (h.address == phys)
                return 0;
    Plugin* p = hook_owner(id);
    if (!p)
        return 0;
    p->instructions.push_back({phys, expected, callback, nullptr});
    return 1;
}

int psx_mod_register_memory_address_plugin(const char* id, uint32_t pc, uint32_t expected,
                                           TarnModMemoryAddressCallback callback)
{
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (!load_or_store(expected) || !callback || (pc & 3) || pc > 0xBFFFFFFFu || phys > 0x7FFFFFu || !id ||
        !TarnwheelV4::valid_id(id))
        return 0;
    if (const Plugin* q = find(id))
        for (const ModInstructionHook& h : q->instructions)
            if (h.memory_address && h.address == phys && h.expected == expected)
                return 0;
    Plugin* p = hook_owner(id);
    if (!p)
        return 0;
    p->instructions.push_back({phys, expected, nullptr, callback});
    return 1;
}

namespace {
const std::vector<ModFunctionEntryHook> kNoEntries;
const std::vector<ModInstructionHook> kNoInstructions;
}  // namespace

const std::vector<ModFunctionEntryHook>& mod_function_entry_hooks(const char* id)
{
    const Plugin* p = id ? find(id) : nullptr;
    return p ? p->entries : kNoEntries;
}

const std::vector<ModFunctionEntryHook>& mod_guest_function_hooks(const char* id)
{
    const Plugin* p = id ? find(id) : nullptr;
    return p ? p->guest_functions : kNoEntries;
}

const std::vector<ModInstructionHook>& mod_instruction_hooks(const char* id)
{
    const Plugin* p = id ? find(id) : nullptr;
    return p ? p->instructions : kNoInstructions;
}

TarnModPCMCallback mod_pcm_callback(const char* id)
{
    const Plugin* p = id ? find(id) : nullptr;
    return p ? p->pcm : nullptr;
}

int mod_plugin_plan_count(void) { return registry().plan_count; }

const char* mod_plugin_plan_id(int index)
{
    const Registry& r = registry();
    return index >= 0 && index < r.plan_count ? r.plugins[r.plan[index]].id : nullptr;
}

ModPluginCallback mod_plugin_callback(const char* id, int kind)
{
    const Plugin* p = id && kind >= 0 && kind < MOD_PLUGIN_KIND_COUNT ? find(id) : nullptr;
    return p ? p->callbacks[kind] : nullptr;
}

bool mod_plugin_registered(const char* id)
{
    const Plugin* p = id ? find(id) : nullptr;
    if (!p)
        return false;
    for (ModPluginCallback cb : p->callbacks)
        if (cb)
            return true;
    return p->pcm || !p->entries.empty() || !p->guest_functions.empty() || !p->instructions.empty();
}

std::vector<std::string> mod_registered_plugin_ids(void)
{
    std::vector<std::string> ids;
    const Registry& r = registry();
    for (int i = 0; i < r.count; ++i)
        if (mod_plugin_registered(r.plugins[i].id))
            ids.emplace_back(r.plugins[i].id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

namespace {

struct OptionChanged {
    char id[97];
    TarnModOptionChangedCallback cb;
};
OptionChanged s_option_changed[kMaxPlugins];
int s_option_changed_count;
uint32_t s_internal_lines;

}  // namespace

int psx_mod_register_option_changed_plugin(const char* id, TarnModOptionChangedCallback cb)
{
    if (!id || !*id || !cb || std::strlen(id) >= sizeof(OptionChanged{}.id))
        return 0;
    for (int i = 0; i < s_option_changed_count; ++i)
        if (std::strcmp(s_option_changed[i].id, id) == 0) {
            s_option_changed[i].cb = cb;
            return 1;
        }
    if (s_option_changed_count >= kMaxPlugins)
        return 0;
    std::strcpy(s_option_changed[s_option_changed_count].id, id);
    s_option_changed[s_option_changed_count++].cb = cb;
    return 1;
}

TarnModOptionChangedCallback mod_option_changed_callback(const char* id)
{
    for (int i = 0; id && i < s_option_changed_count; ++i)
        if (std::strcmp(s_option_changed[i].id, id) == 0)
            return s_option_changed[i].cb;
    return nullptr;
}

int psx_mod_set_internal_resolution(uint32_t target_lines)
{
    if (target_lines != 0 && (target_lines < 120 || target_lines > 8192))
        return 0;
    s_internal_lines = target_lines;
    return 1;
}

uint32_t psx_mod_internal_resolution_request(void) { return s_internal_lines; }

void psx_mod_internal_resolution_reset(void) { s_internal_lines = 0; }

int mod_plugins_set_plan(const char* const* ids, int n)
{
    reset_all();
    Registry& r = registry();
    for (int i = 0; i < n; ++i) {
        Plugin* p = ids[i] ? find(ids[i]) : nullptr;
        if (!p || p->active)
            continue;
        p->active = true;
        p->order = r.plan_count;
        r.plan[r.plan_count++] = int(p - r.plugins);
    }
    return r.plan_count;
}

void mod_plugins_reset(void) { reset_all(); }

bool mod_runtime_plugin_active(const char* id)
{
    const Plugin* p = id ? find(id) : nullptr;
    return p && p->active;
}

void mod_plugins_on_savestate_loaded(void) { run_plan(MOD_PLUGIN_STATE_LOADED); }

std::string mod_runtime_fingerprint(void)
{
    // A plan that activates no package is no plan to replays and reports.
    const TarnwheelV4::RuntimeMods& s = TarnwheelV4::mod_runtime_state();
    return s.plan_committed && !s.plan.ordered.empty() ? s.plan.fingerprint : std::string();
}

std::string mod_runtime_root(void) { return s_root; }

void mod_runtime_set_root(const std::string& root) { s_root = root; }

uint32_t psx_mod_read_ram_u32(uint32_t address)
{
    if (!g_psx_ram)
        return 0;
    const uint32_t off = (address & g_psx_ram_mask) & ~3u;
    uint32_t v;
    std::memcpy(&v, g_psx_ram + off, 4);
    return v;
}
