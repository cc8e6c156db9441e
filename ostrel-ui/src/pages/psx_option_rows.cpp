/*
 * Draws the settings rows of PSX features that a mod provider describes, and writes changed values
 * back through that provider. psx_feature looks a feature up by package and ID, psx_option_card
 * sorts its options onto named cards, and psx_runtime_rows draws or counts the options of one card
 * or heading. psx_package_group instead shows the features of a package whole, each with its own
 * enable switch. Both end in psx_option_row, which picks the widget by option type. Features and
 * options are fetched anew on each call, so a stored value appears when the provider next reports
 * it.
 */
#include "psx_option_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mod_features_view.h"
#include "settings_row_kit.h"
#include "shell_widgets.h"

const char* const kPsxRuntimePackage = "psx.runtime.settings";

namespace {

bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

}  // namespace

// Scans the provider's list on each call and stops at the first match. out may be null for a plain
// presence test, and it is left untouched when nothing matches.
bool psx_feature(const LauncherModel* m, const char* package, const char* id, OstrelLauncherCModFeature* out)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!p || !p->feature_count || !p->feature_get) return false;
    const int n = p->feature_count(p->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModFeature f;
        if (p->feature_get(p->ctx, i, &f) && std::strcmp(f.package_id, package) == 0 && std::strcmp(f.id, id) == 0) {
            if (out) *out = f;
            return true;
        }
    }
    return false;
}

bool psx_has_pgxp_page(const LauncherModel* m) { return psx_feature(m, kPsxRuntimePackage, "pgxp", nullptr); }

// True when the option names a group of its own. One whose group merely repeats the feature's
// group or name is not headed, so it stays with the cards instead of under a repeated heading.
bool psx_option_headed(const OstrelLauncherCModFeature& f, const OstrelLauncherCModOption& o)
{
    return o.group[0] && std::strcmp(o.group, f.group) != 0 && std::strcmp(o.group, f.name) != 0;
}

// The order matters: "video.low_latency_input" goes to Input in spite of its prefix, then exact
// names are tried, then the geometry prefixes. An unlisted "video.other" ends up in System.
const char* psx_option_group(const char* id)
{
    // By what the option acts on; what names no card of its own goes to the
    // page's first card.
    if (starts(id, "audio.")) return "Audio";
    if (starts(id, "controller.") || std::strcmp(id, "video.low_latency_input") == 0) return "Input";
    static const struct {
        const char* id;
        const char* card;
    } kCards[] = {
        {"video.internal_resolution", "Picture"},   {"video.fov_scale", "Picture"},
        {"video.texture_lod", "Image"},             {"video.anisotropic_filtering", "Image"},
        {"video.accurate_blending", "Image"},       {"video.texture_window_batching", "Image"},
        {"video.dithering", "Image"},               {"video.antialiasing_mode", "Effects"},
        {"video.bloom", "Effects"},                 {"video.post_shader", "Effects"},
        {"video.fmv_chroma_smoothing", "Effects"},
    };
    for (const auto& c : kCards)
        if (std::strcmp(id, c.id) == 0) return c.card;
    if (starts(id, "video.pgxp_") || starts(id, "video.geometry_") || starts(id, "video.perspective_"))
        return "Display";
    return "System";
}

// The feature is tested before the option, so everything in the pgxp feature shares one card.
// Elsewhere a "video.pgxp_" option goes to "PGXP tuning" if the runtime package has a pgxp
// feature, and otherwise falls through to "Display".
const char* psx_option_card(const LauncherModel* m, const OstrelLauncherCModFeature& f,
                            const OstrelLauncherCModOption& o)
{
    if (std::strcmp(f.id, "pgxp") == 0) return "PGXP";
    if (starts(o.id, "video.pgxp_") && psx_has_pgxp_page(m)) return "PGXP tuning";
    return psx_option_group(o.id);
}

// False covers a missing provider or setter as well as a refusal, so callers cannot tell these
// apart.
bool psx_option_set(LauncherModel* m, const OstrelLauncherCModFeature& f, const char* option, const char* value)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!p || !p->feature_set_option) return false;
    return p->feature_set_option(p->ctx, f.package_id, f.id, option, value) != 0;
}

// Returns true when the provider accepted a new value during this call. The model and its mod
// provider must be present: they are used here without a test, which both callers in this file
// make first.
bool psx_option_row(LauncherModel* m, const OstrelLauncherCModFeature& f, const OstrelLauncherCModOption& o)
{
    const LauncherTheme& th = ui_theme();
    const OstrelLauncherCModProvider* p = m->mods;
    bool stored = false;
    ImGui::PushID(o.id);
    ImGui::BeginDisabled(o.disabled != 0);
    const char* label = o.label[0] ? o.label : o.id;
    switch (o.type) {
    case OSTREL_MOD_OPTION_BOOLEAN: {
        // Exactly "true" counts as on; any other text, empty included, shows as off, and a click
        // then stores "true".
        const bool on = std::strcmp(o.value, "true") == 0;
        if (settings_toggle_row(label, "##value", th, on)) stored = psx_option_set(m, f, o.id, on ? "false" : "true");
        break;
    }
    case OSTREL_MOD_OPTION_CHOICE: {
        const float w = settings_fit_w(label, th, px(120), true);
        row_label_right(label, th, w);
        ImGui::SetNextItemWidth(w);
        // Starts zeroed, so a stored value that matches none of the choices gives an empty preview
        // instead of leftover memory.
        OstrelLauncherCModChoice shown{};
        for (int i = 0; p->feature_choice_get && i < o.choice_count; ++i) {
            OstrelLauncherCModChoice c;
            if (p->feature_choice_get(p->ctx, f.package_id, f.id, o.id, i, &c) && std::strcmp(c.value, o.value) == 0)
                shown = c;
        }
        if (ImGui::BeginCombo("##value", ui_text(shown.label))) {
            for (int i = 0; p->feature_choice_get && i < o.choice_count; ++i) {
                OstrelLauncherCModChoice c;
                if (!p->feature_choice_get(p->ctx, f.package_id, f.id, o.id, i, &c)) continue;
                if (ImGui::Selectable(ui_text(c.label), std::strcmp(c.value, o.value) == 0))
                    stored = psx_option_set(m, f, o.id, c.value);
            }
            ImGui::EndCombo();
        }
        break;
    }
    case OSTREL_MOD_OPTION_INTEGER: {
        // Text that is not a number reads as 0.
        int v = std::atoi(o.value);
        const float w = settings_fit_w(label, th, px(80), false);
        row_label_right(label, th, w);
        ImGui::SetNextItemWidth(w);
        // Typing alone stores nothing; the value is committed on Enter or with the step buttons. A
        // step of zero or less becomes 1.
        if (ImGui::InputInt("##value", &v, (int)(o.step > 0 ? o.step : 1), 0, ImGuiInputTextFlags_EnterReturnsTrue)) {
            // Limits apply only if the maximum is above the minimum, so equal bounds, such as both
            // 0, mean no limit. With 1 to 8, a typed 12 is stored as 8 and -3 as 1.
            if (o.max_value > o.min_value) v = (int)std::max<int64_t>(o.min_value, std::min<int64_t>(o.max_value, v));
            char text[32];
            std::snprintf(text, sizeof text, "%d", v);
            stored = psx_option_set(m, f, o.id, text);
        }
        break;
    }
    default: {
        const float w = settings_fit_w(label, th, px(160), false);
        row_label_right(label, th, w);
        ImGui::SetNextItemWidth(w);
        // Refilled from the option on each draw and stored on Enter, so an entry abandoned without
        // Enter is not kept. The buffer holds at most 127 bytes of text.
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s", o.value);
        if (ImGui::InputText("##value", buf, sizeof buf, ImGuiInputTextFlags_EnterReturnsTrue))
            stored = psx_option_set(m, f, o.id, buf);
        break;
    }
    }
    ImGui::EndDisabled();
    // The hover test must still see a disabled control, so that an option that cannot be changed
    // can explain itself.
    if (o.description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", o.description);
    ImGui::PopID();
    return stored;
}

// Returns how many options belong to the card or heading. With draw false nothing is drawn, so a
// caller can find out whether a card would be empty before it opens one.
int psx_runtime_rows(LauncherModel* m, const char* page, const char* card, const char* heading, bool draw)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    OstrelLauncherCModFeature f;
    if (!p || !p->feature_option_get || !psx_feature(m, kPsxRuntimePackage, page, &f)) return 0;
    int count = 0;
    // The two IDs and the disabled scope opened here are closed under the same draw test after the
    // loop; the two blocks must stay matched.
    if (draw) {
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
    }
    for (int i = 0; i < f.option_count; ++i) {
        OstrelLauncherCModOption o;
        if (!p->feature_option_get(p->ctx, f.package_id, f.id, i, &o)) continue;
        const bool headed = psx_option_headed(f, o);
        // A heading takes the options headed with exactly that text and ignores card. Without one,
        // the unheaded options of the card are taken, and if card is null too, nothing belongs.
        const bool belongs = heading ? headed && std::strcmp(o.group, heading) == 0
                                     : !headed && card && std::strcmp(psx_option_card(m, f, o), card) == 0;
        if (!belongs) continue;
        ++count;
        if (draw) psx_option_row(m, f, o);
    }
    if (draw) {
        ImGui::EndDisabled();
        ImGui::PopID();
        ImGui::PopID();
    }
    return count;
}

int psx_runtime_group(LauncherModel* m, const char* page, const char* card)
{
    return psx_runtime_rows(m, page, card, nullptr, true);
}

void psx_package_group(LauncherModel* m, const char* package)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get) return;
    const bool pgxp = std::strcmp(package, "psx.enhancement.pgxp") == 0;
    const int n = p->feature_count(p->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModFeature f;
        if (!p->feature_get(p->ctx, i, &f) || std::strcmp(f.package_id, package) != 0) continue;
        // Pushed after the skip above, so the stack stays balanced. The package and feature IDs
        // keep "##enabled" and equal option IDs apart between features.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        // A collapsing header opens no tree level, so there is no matching TreePop.
        if (ImGui::CollapsingHeader(ui_text(f.name[0] ? f.name : f.id), ImGuiTreeNodeFlags_DefaultOpen)) {
            // This outer scope greys the whole feature while mods cannot be opened. The inner one
            // below greys just the options of a feature that is off, leaving its switch usable to
            // turn it on again.
            ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
            // Through the mods page's rules: its checks, its resource prompt
            // and its error note when the provider refuses.
            if (settings_toggle_row(pgxp ? "CPU/culling add-on" : "Enabled", "##enabled", ui_theme(), f.enabled != 0))
                change_mod_feature(m, f, f.enabled == 0);
            if (pgxp && ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", ui_text("The visual vertex and texture corrections work independently. This "
                                                "add-on also enables its saved CPU propagation and precise-culling "
                                                "options. Precise culling can change game math."));
            // f was fetched before the switch was drawn, so a click on it reaches the options'
            // greying on a later draw.
            ImGui::BeginDisabled(!f.enabled);
            for (int k = 0; k < f.option_count; ++k) {
                OstrelLauncherCModOption o;
                if (p->feature_option_get(p->ctx, f.package_id, f.id, k, &o)) psx_option_row(m, f, o);
            }
            ImGui::EndDisabled();
            if (f.status[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.status);
            ImGui::EndDisabled();
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}
