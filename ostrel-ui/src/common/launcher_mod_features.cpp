/*
 * Decides which mod features a screen shows, how they sort and match a search, and how they are
 * switched. The listing tests combine the provider's own rule with launcher_settings_group, whose
 * packages are left to the settings sections. Switching goes through the provider's
 * feature_enable, which launcher_mod_can_enable must approve first. disable_all_mod_features works
 * from a snapshot of all features, so that a refusal halfway can be undone.
 */
#include "launcher_mod_features.h"

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_i18n.h"
#include "launcher_support.h"
#include "lobby_state.h"

namespace {

bool eq(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

std::string lower(std::string s)
{
    // tolower is undefined for negative values other than EOF, so a plain char holding a byte
    // above 127 needs the cast.
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

bool contains_ci(const std::string& hay, const char* search)
{
    // No search text matches everything.
    if (!search || !search[0]) return true;
    return lower(hay).find(lower(search)) != std::string::npos;
}

void refresh_bios(LauncherModel* m)
{
    if (m->has_bios && m->bios_verify_for_rom_cb) launcher_model_refresh_bios_status(m);
}

}  // namespace

const char* launcher_settings_group(const char* id)
{
    // Package ids compare exactly, case included. A package added here leaves the Features view
    // and the quick list, and "Disable all" no longer touches it.
    static const struct {
        const char* id;
        const char* section;
    } kGroups[] = {{"psx.enhancement.crt-filter", "Display"},       {"psx.enhancement.image-filtering", "Display"},
                   {"psx.enhancement.internal-resolution", "Display"}, {"psx.enhancement.pgxp", "Display"},
                   {"psx.enhancement.enhanced-audio", "General"},   {"psx.feature.rewind", "General"},
                   {"psx.runtime.settings", "Runtime"}};
    for (const auto& g : kGroups)
        if (eq(id, g.id)) return g.section;
    return nullptr;
}

const char* mod_channel_tag_short(int channel)
{
    // Channels other than 1 and 2 have no tag, and callers must expect null.
    return channel == 1 ? launcher_i18n_text("EXP") : channel == 2 ? launcher_i18n_text("DEV") : nullptr;
}

const char* mod_channel_tag(int channel)
{
    return channel == 1 ? launcher_i18n_text("EXPERIMENTAL") : channel == 2 ? launcher_i18n_text("DEVELOPER") : nullptr;
}

const char* mod_channel_blurb(int channel)
{
    if (channel == 1)
        return launcher_i18n_text("Works, but has not been validated on this game. Expect rough edges, and turn it off if "
                           "something looks wrong.");
    if (channel == 2)
        return launcher_i18n_text("A work-in-progress instrument rather than a player feature. Released builds do not "
                           "include it -- you are seeing it because this is a local build.");
    return nullptr;
}

bool diagnostic_sibling(const OstrelLauncherCModProvider* p, const OstrelLauncherCModFeature* f, const char* id,
                        OstrelLauncherCModFeature* out)
{
    if (!p || !f || !id || !p->feature_count || !p->feature_get) return false;
    const int n = p->feature_count(p->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModFeature g;
        // Zeroed before each call, so no field carries over from the previous feature.
        memset(&g, 0, sizeof g);
        // An index the provider refuses is skipped and the search goes on; out stays untouched
        // unless a match is found.
        if (!p->feature_get(p->ctx, i, &g)) continue;
        if (strcmp(g.package_id, f->package_id) != 0 || strcmp(g.id, id) != 0) continue;
        if (out) *out = g;
        return true;
    }
    return false;
}

bool nested_input_display(const OstrelLauncherCModProvider* p, const OstrelLauncherCModFeature* f)
{
    // An "osd" feature without an "inputs" sibling in the same package is not nested and stays
    // listed by itself.
    return f && strcmp(f->id, "osd") == 0 && diagnostic_sibling(p, f, "inputs", nullptr);
}

bool mod_feature_view_listed(const OstrelLauncherCModProvider* p, const OstrelLauncherCModFeature* f)
{
    return f && launcher_mod_feature_listed(p, f) && !nested_input_display(p, f) &&
           !launcher_settings_group(f->package_id);
}

// Strict ordering fit for a sort: group "Advanced" last, other groups by name, "debug-server" last
// within its group, then name, package id and id. The two ids at the end keep features with equal
// names in a fixed order.
bool mod_feature_less(const OstrelLauncherCModFeature& a, const OstrelLauncherCModFeature& b)
{
    const bool aa = strcmp(a.group, "Advanced") == 0, ba = strcmp(b.group, "Advanced") == 0;
    // When just b is "Advanced", a comes first, so "Video" precedes "Advanced" despite the
    // alphabet.
    if (aa != ba) return ba;
    if (int c = strcmp(a.group, b.group)) return c < 0;
    const bool ad = strcmp(a.id, "debug-server") == 0, bd = strcmp(b.id, "debug-server") == 0;
    if (ad != bd) return bd;
    if (int c = strcmp(a.name, b.name)) return c < 0;
    if (int c = strcmp(a.package_id, b.package_id)) return c < 0;
    return strcmp(a.id, b.id) < 0;
}

bool mod_feature_text_matches(const char* search, const OstrelLauncherCModFeature& f)
{
    if (!search || !search[0]) return true;
    // The spaces stop the end of one field and the start of the next from forming a word that
    // neither contains.
    std::string hay = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description + " " +
                      f.package_name + " " + f.package_id + " " + f.status;
    // The tag is the translated one, so a search finds the word in the interface language.
    if (const char* tag = mod_channel_tag(f.channel)) hay += std::string(" ") + tag;
    return contains_ci(hay, search);
}

bool mod_text_matches(const char* search, const OstrelLauncherCModPackage& p)
{
    return contains_ci(std::string(p.name) + " " + p.id + " " + p.author + " " + p.description, search);
}

bool launcher_quick_listed(const OstrelLauncherCModProvider* p, const OstrelLauncherCModFeature* f)
{
    return f && f->quick && !launcher_settings_group(f->package_id) && launcher_mod_feature_listed(p, f);
}

bool launcher_mod_can_enable(const OstrelLauncherCModProvider* p)
{
    // A provider reporting an older version counts as having no switch, even when the pointer is
    // set.
    return p && p->feature_enable && p->feature_enable_version >= OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION;
}

int launcher_mod_enable_feature(LauncherModel* m, const OstrelLauncherCModFeature& f, bool enabled)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    // Returns 0 without calling the provider when the switch is missing, mods cannot be opened or
    // the feature is not listed; otherwise the provider's own answer is returned.
    if (!launcher_mod_can_enable(p) || !launcher_model_can_open_mods(m) || !launcher_mod_feature_listed(p, &f))
        return 0;
    return p->feature_enable(p->ctx, f.package_id, f.id, enabled ? 1 : 0);
}

bool disable_all_mod_features(LauncherModel* m)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!p || !p->feature_count || !p->feature_get || !launcher_mod_can_enable(p)) return false;
    // A negative count becomes an empty list; cast straight to size_t, -1 would ask for a gigantic
    // vector.
    std::vector<OstrelLauncherCModFeature> all((size_t)std::max(0, p->feature_count(p->ctx)));
    for (size_t i = 0; i < all.size(); ++i) {
        memset(&all[i], 0, sizeof all[i]);
        // Every feature is read before the first one is switched, so a failed read returns with
        // nothing changed.
        if (!p->feature_get(p->ctx, (int)i, &all[i])) {
            mod_note_error(m);
            return false;
        }
    }
    std::vector<size_t> switched;
    for (size_t i = 0; i < all.size(); ++i) {
        const OstrelLauncherCModFeature& f = all[i];
        // Settings-backed, concealed and already disabled features are passed over. They never
        // enter switched, so the roll-back cannot turn on something that was off before.
        if (launcher_settings_group(f.package_id) || launcher_mod_feature_concealed(p, &f) || !f.enabled) continue;
        if (p->feature_enable(p->ctx, f.package_id, f.id, 0)) {
            switched.push_back(i);
            continue;
        }
        // The message is copied before the roll-back, whose feature_enable calls go to the same
        // provider and could replace it.
        const char* e = p->last_error ? p->last_error(p->ctx) : nullptr;
        const std::string kept = e ? e : "";
        // The test runs before the decrement, so the unsigned k stops at 0. With features 0 and 2
        // already off when 3 refuses, 2 is switched back on, then 0.
        for (size_t k = switched.size(); k-- > 0;)
            p->feature_enable(p->ctx, all[switched[k]].package_id, all[switched[k]].id, 1);
        if (!kept.empty())
            snprintf(m->mod_status, sizeof m->mod_status, "%s", kept.c_str());
        else
            mod_note_error(m);
        return false;
    }
    refresh_bios(m);
    snprintf(m->mod_status, sizeof m->mod_status, "%s", "All mod features disabled. Changes apply on PLAY.");
    return true;
}
