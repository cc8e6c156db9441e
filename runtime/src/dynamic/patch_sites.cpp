// Immediate and draw-distance patch sites. Both tables are installed once at
// start, sorted by physical address, and searched by binary search; a site
// applies only while the fetched word is the one it expects. A site the
// loader let through but this table cannot hold (a group beyond 63, no or
// more than 15 values) is named once on stderr by its place in the game
// description and left out.
#include "patch_sites.h"

#include <algorithm>
#include <cstdio>

#include "cpu_state.h"
#include "psx_game_dispatch.h"

namespace {

// Entries past these capacities are dropped with a message on stderr, so the tables never grow
// after start.
constexpr int kMaxImmediateSites = 4096;
constexpr int kMaxClampSites = 256;
constexpr uint32_t kGroups = 64;

// Only the first s_imm_site_count entries count, ordered by address and then by expected word.
TarnModImmediateSite s_imm_sites[kMaxImmediateSites];
int s_imm_site_count;
// One choice per group: 0 leaves the fetched word alone, n picks values[n - 1] of each site in the
// group.
uint8_t s_selector[kGroups];
// Selectors can change only while s_activating is set. s_rejected_online stays set until the next
// reset, so one refused choice marks the whole session.
int s_activating, s_online, s_rejected_online;

PSXDrawDistanceClampSite s_sites[kMaxClampSites];
int s_site_count;

// Must run after every change to a selector, a site count or the clamp switch, because the
// interpreter looks only at the flags set here.
void update_live()
{
    bool any = false;
    for (uint8_t s : s_selector)
        any |= s != 0;
    g_psx_mod_immediate_live = any && s_imm_site_count > 0;
    g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_site_count > 0;
    g_psx_patch_sites_live = g_psx_mod_immediate_live | g_psx_draw_distance_clamp_live;
}

}  // namespace

extern "C" {
int g_psx_mod_immediate_live;
int g_psx_draw_distance_clamp_live;
uint32_t g_psx_draw_distance_clamp;
int g_psx_patch_sites_live;

int psx_mod_immediate_set_sites(const TarnModImmediateSite* sites, int count)
{
    if (!sites || count < 0)
        count = 0;
    int n = count;
    if (n > kMaxImmediateSites) {
        std::fprintf(stderr, "tarnwheel: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n", count,
                     kMaxImmediateSites);
        n = kMaxImmediateSites;
    }
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        // Works on a copy, since the caller's array is const and the address is rewritten below.
        TarnModImmediateSite s = sites[i];
        // These bounds are what lets psx_mod_immediate_patch index s_selector by group and values
        // by selector without checking again.
        if (s.group >= kGroups || s.count < 1 || s.count > 15) {
            std::fprintf(stderr,
                         "tarnwheel: game.toml [[mod_immediate.sites]] entry %d (address 0x%08X): group %u with %u "
                         "values is outside 0..63 and 1..15 values; ignored\n",
                         i + 1, s.address, s.group, s.count);
            continue;
        }
        // Drops the top three address bits: 0x80012340 and 0xA0012340 both become 0x00012340, the
        // form a masked pc is compared in.
        s.address &= 0x1FFFFFFFu;
        s_imm_sites[kept++] = s;
    }
    // The binary search needs the address order; the expected word only settles the order of sites
    // that share an address.
    std::sort(s_imm_sites, s_imm_sites + kept, [](const TarnModImmediateSite& a, const TarnModImmediateSite& b) {
        return a.address != b.address ? a.address < b.address : a.expected < b.expected;
    });
    s_imm_site_count = kept;
    update_live();
    return kept;
}

int psx_mod_immediate_site_count(void) { return s_imm_site_count; }
uint32_t psx_mod_immediate_select(uint32_t group) { return group < kGroups ? s_selector[group] : 0; }
uint32_t psx_mod_immediate_selector(uint32_t group) { return psx_mod_immediate_select(group); }

int psx_mod_set_immediate_selector(uint32_t group, uint32_t selector)
{
    // Selectors stop at 15 because a site holds at most 15 values.
    if (group >= kGroups || selector >= 16 || !s_activating)
        return 0;
    // Selector 0 is still accepted online, as it changes no instruction.
    if (s_online && selector != 0) {
        s_rejected_online = 1;
        return 0;
    }
    s_selector[group] = (uint8_t)selector;
    update_live();
    // The choice is stored either way; 0 here says that no site is installed for it to act on.
    return s_imm_site_count > 0;
}

// Also closes the activation window, so psx_mod_immediate_begin_activation has to come after this
// or after a session start.
void psx_mod_immediate_reset(void)
{
    s_rejected_online = s_online = s_activating = 0;
    std::fill(s_selector, s_selector + kGroups, 0);
    update_live();
}

void psx_mod_immediate_begin_session(int online)
{
    // The reset comes first because it clears s_online.
    psx_mod_immediate_reset();
    s_online = online ? 1 : 0;
}

void psx_mod_immediate_begin_activation(void) { s_activating = 1; }
void psx_mod_immediate_end_activation(void) { s_activating = 0; }
int psx_mod_immediate_session_valid(void) { return !s_rejected_online; }

// Swaps the low 16 bits and keeps the opcode and registers: with selector 2 and values[1] =
// 0x0040, the word 0x24020010 becomes 0x24020040.
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t insn)
{
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const TarnModImmediateSite* end = s_imm_sites + s_imm_site_count;
    const TarnModImmediateSite* it = std::lower_bound(
        static_cast<const TarnModImmediateSite*>(s_imm_sites), end, phys, [](const TarnModImmediateSite& s, uint32_t a) { return s.address < a; });
    // Several sites may share one address with different expected words. The first whose word
    // matches decides, even if its group has nothing selected.
    for (; it != end && it->address == phys; ++it) {
        if (it->expected != insn)
            continue;
        const uint32_t sel = s_selector[it->group];
        // A selector above this site's own count leaves the word as fetched, since groups may mix
        // sites with fewer values.
        return sel != 0 && sel <= it->count ? (insn & 0xFFFF0000u) | it->values[sel - 1] : insn;
    }
    return insn;
}

int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, int count)
{
    // A null list or a negative count empties the table.
    if (!sites || count < 0)
        count = 0;
    int n = count;
    if (n > kMaxClampSites) {
        std::fprintf(stderr, "tarnwheel: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                     kMaxClampSites);
        n = kMaxClampSites;
    }
    for (int i = 0; i < n; ++i) {
        s_sites[i] = sites[i];
        s_sites[i].address &= 0x1FFFFFFFu;
    }
    std::sort(s_sites, s_sites + n,
              [](const PSXDrawDistanceClampSite& a, const PSXDrawDistanceClampSite& b) { return a.address < b.address; });
    s_site_count = n;
    update_live();
    return n;
}

int psx_draw_distance_clamp_site_count(void) { return s_site_count; }

const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t insn)
{
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const PSXDrawDistanceClampSite* end = s_sites + s_site_count;
    const PSXDrawDistanceClampSite* it = std::lower_bound(
        static_cast<const PSXDrawDistanceClampSite*>(s_sites), end, phys, [](const PSXDrawDistanceClampSite& s, uint32_t a) { return s.address < a; });
    // The result points into the table and holds only until the sites are set again.
    return it != end && it->address == phys && it->expected == insn ? it : nullptr;
}

int psx_mod_set_draw_distance_clamp(int enabled)
{
    g_psx_draw_distance_clamp = enabled ? 1 : 0;
    update_live();
    return s_site_count > 0;
}

int psx_mod_draw_distance_clamp_enabled(void) { return (int)g_psx_draw_distance_clamp; }

uint32_t psx_draw_distance_clamp_value(uint32_t value, int32_t max)
{
    // Compares as signed: with max 100, 500 becomes 100, while 0xFFFFFFF0 is -16 and stays.
    return (int32_t)value > max ? (uint32_t)max : value;
}

uint32_t psx_patch_sites_before(CPUState* cpu, uint32_t pc, uint32_t word)
{
    // The immediate goes first, so the clamp lookup compares its expected word with the replaced
    // one.
    if (g_psx_mod_immediate_live)
        word = psx_mod_immediate_patch(pc, word);
    if (g_psx_draw_distance_clamp_live) {
        const PSXDrawDistanceClampSite* site = psx_draw_distance_clamp_find(pc, word);
        if (site && psx_game_address_in_text(pc)) {
            cpu->gpr[site->reg] = psx_draw_distance_clamp_value(cpu->gpr[site->reg], site->max);
            // Register 0 reads as zero on MIPS, so a site that names it must not leave a value
            // there.
            cpu->gpr[0] = 0;
        }
    }
    return word;
}

}  // extern "C"
