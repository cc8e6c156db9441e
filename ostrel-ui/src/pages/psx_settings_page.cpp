/*
 * Draws the three PSX settings pages as a table of cards and carries the two picture presets. A
 * page picks its column count from the free width, then fills its fixed cards and one card per
 * extra heading with model controls and provider options. The presets share one walker over a
 * table of options; availability, detection and applying differ in the visitor they pass.
 * Resolution comes from the model when it offers both preset values, else from a runtime option.
 */
#include "psx_settings_page.h"

#include <cstring>

#include "audio_settings.h"
#include "display_settings.h"
#include "input_system_settings.h"
#include "launcher_model_settings.h"
#include "lobby_state.h"
#include "psx_option_rows.h"
#include "settings_row_kit.h"
#include "shell_widgets.h"

namespace {

// Each name doubles as the id of the runtime feature behind the page; kCards follows the same
// order.
const char* const kPages[3] = {"general", "display", "pgxp"};
// The names pick the branch in psx_settings_card, so both must be spelled alike; null means no
// third card.
const char* const kCards[3][3] = {{"System", "Audio", "Input"}, {"Display", "Image", "Effects"}, {"PGXP", "PGXP CPU", nullptr}};

// Equal values, as for video.bloom, pin a setting both presets share and never tell the two apart.
const PsxPresetValue kPsxPreset[16] = {
    {"psx.runtime.settings", nullptr, "video.antialiasing", "false", "true"},
    {"psx.runtime.settings", nullptr, "video.texture_filtering", "nearest", "bilinear"},
    {"psx.runtime.settings", nullptr, "video.fmv_filter", "nearest", "bicubic"},
    {"psx.runtime.settings", nullptr, "video.geometry_correction", "false", "true"},
    {"psx.runtime.settings", nullptr, "video.perspective_texturing", "false", "true"},
    {"psx.runtime.settings", nullptr, "video.antialiasing_mode", "off", "fxaa_hq"},
    {"psx.runtime.settings", nullptr, "video.dithering", "on", "fine"},
    {"psx.runtime.settings", nullptr, "video.texture_lod", "off", "mipmap"},
    {"psx.runtime.settings", nullptr, "video.anisotropic_filtering", "1", "16"},
    {"psx.runtime.settings", nullptr, "video.fmv_chroma_smoothing", "false", "true"},
    {"psx.runtime.settings", nullptr, "video.accurate_blending", "true", "true"},
    {"psx.runtime.settings", nullptr, "video.bloom", "0", "0"},
    {"psx.runtime.settings", nullptr, "video.post_shader", "", ""},
    {"psx.runtime.settings", nullptr, "video.crt_filter", "raw", "raw"},
    {"psx.runtime.settings", nullptr, "video.scanlines", "false", "false"},
    {"psx.runtime.settings", nullptr, "video.supersample", "1", "1"},
};
// Visited only when the model does not offer both preset resolutions itself, so one preset never
// sets the resolution twice.
const PsxPresetValue kPsxPresetRuntimeResolution = {"psx.runtime.settings", nullptr, "video.internal_resolution",
                                                     "1x", "4x"};

// With a null feature the first feature holding the option wins. The outputs are written only on
// success.
bool psx_find_option(const LauncherModel* m, const char* package, const char* feature, const char* option,
                     OstrelLauncherCModFeature* out_f, OstrelLauncherCModOption* out_o)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get) return false;
    const int n = p->feature_count(p->ctx);
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCModFeature f;
        if (!p->feature_get(p->ctx, i, &f) || std::strcmp(f.package_id, package) != 0) continue;
        if (feature && std::strcmp(f.id, feature) != 0) continue;
        for (int k = 0; k < f.option_count; ++k) {
            OstrelLauncherCModOption o;
            if (p->feature_option_get(p->ctx, f.package_id, f.id, k, &o) && std::strcmp(o.id, option) == 0) {
                *out_f = f;
                *out_o = o;
                return true;
            }
        }
    }
    return false;
}

// Only choice options are checked against their listed values; other types pass. The provider is
// used unchecked, so the option must come from psx_find_option.
bool psx_choice_has(const LauncherModel* m, const OstrelLauncherCModFeature& f, const OstrelLauncherCModOption& o,
                    const char* value)
{
    if (o.type != OSTREL_MOD_OPTION_CHOICE) return true;
    const OstrelLauncherCModProvider* p = m->mods;
    for (int i = 0; p->feature_choice_get && i < o.choice_count; ++i) {
        OstrelLauncherCModChoice c;
        if (p->feature_choice_get(p->ctx, f.package_id, f.id, o.id, i, &c) && std::strcmp(c.value, value) == 0)
            return true;
    }
    return false;
}

// Position in the model's list of the value a preset wants, or -1. With values 1, 2, 1080 it gives
// 0 for faithful and 2 for best.
int psx_native_resolution_index(const LauncherModel* m, bool best)
{
    if (!launcher_model_internal_resolution_offered(m) || !m->internal_resolution_values) return -1;
    const int want = best ? 1080 : 1;
    for (int i = 0; i < m->num_internal_resolutions; ++i)
        if (m->internal_resolution_values[i] == want) return i;
    return -1;
}

// A list with 1 but not 1080 fails, which hands the resolution of both presets to the runtime
// option.
bool psx_native_resolution_preset(const LauncherModel* m)
{
    return psx_native_resolution_index(m, false) >= 0 && psx_native_resolution_index(m, true) >= 0;
}

// The preset rows in use: the table, and the runtime's resolution when the
// model itself offers none.
template <typename F>
int psx_preset_each(const LauncherModel* m, F visit)
{
    int usable = 0;
    // Returning true without calling visit skips a row that is absent, disabled or short of a
    // value; false comes only from visit and ends the walk with -1.
    auto one = [&](const PsxPresetValue& row) {
        OstrelLauncherCModFeature f;
        OstrelLauncherCModOption o;
        // The option is looked up afresh for each row, so during an apply a row is judged after
        // the writes of the rows before it.
        if (!psx_find_option(m, row.package, row.feature, row.option, &f, &o) || o.disabled) return true;
        // Both values are required even when only one will be written, so detecting and applying
        // use the same test for a row.
        if (!psx_choice_has(m, f, o, row.faithful) || !psx_choice_has(m, f, o, row.best)) return true;
        ++usable;
        return visit(row, f, o);
    };
    for (const PsxPresetValue& row : kPsxPreset)
        if (!one(row)) return -1;
    if (!psx_native_resolution_preset(m) && !one(kPsxPresetRuntimeResolution)) return -1;
    return usable;
}

void pgxp_tuning(LauncherModel* m, const char* card)
{
    // The options come from the display page even when the PGXP page draws them. Counting first
    // avoids a header with nothing under it.
    if (psx_runtime_rows(m, "display", card, nullptr, false) > 0 &&
        ImGui::CollapsingHeader(ui_text("PGXP tuning"), ImGuiTreeNodeFlags_DefaultOpen))
        psx_runtime_group(m, "display", card);
}

// A name without a branch of its own falls into the last one, which serves the General page:
// launcher controls first, then the runtime options of the card, then a package for Audio or
// System.
void psx_settings_card(LauncherModel* m, const LauncherTheme& th, const char* group)
{
    const auto is = [group](const char* g) { return std::strcmp(group, g) == 0; };
    begin_panel(group, 0, false, false);
    if (is("Display")) {
        draw_display_controls(m, th);
        pgxp_tuning(m, "Display");
    } else if (is("Image")) {
        eyebrow(ui_text("IMAGE QUALITY"));
        psx_package_group(m, "psx.enhancement.image-filtering");
        psx_runtime_group(m, "display", "Image");
    } else if (is("Effects")) {
        eyebrow(ui_text("EFFECTS AND PRESENTATION"));
        psx_runtime_group(m, "display", "Effects");
        psx_package_group(m, "psx.enhancement.crt-filter");
    } else if (is("PGXP")) {
        eyebrow(ui_text("PGXP"));
        psx_runtime_group(m, "pgxp", "PGXP");
        pgxp_tuning(m, "PGXP tuning");
    } else if (is("PGXP CPU")) {
        eyebrow(ui_text("PGXP CPU AND CULLING"));
        psx_package_group(m, "psx.enhancement.pgxp");
    } else {
        if (is("System")) draw_system_controls(m, th);
        if (is("Audio")) draw_audio_controls(m, th);
        if (is("Input")) draw_input_controls(m, th);
        psx_runtime_group(m, "general", group);
        if (is("Audio")) psx_package_group(m, "psx.enhancement.enhanced-audio");
        if (is("System")) psx_package_group(m, "psx.feature.rewind");
    }
    end_panel();
}

void psx_heading_card(LauncherModel* m, const char* page, const std::string& heading)
{
    ImGui::PushID(page);
    begin_panel(heading.c_str(), 0, false, false);
    std::string caption = ui_text(heading.c_str());
    // Only ASCII letters change; bytes of a multi-byte UTF-8 character lie outside a to z and pass
    // untouched.
    for (char& c : caption)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    eyebrow_tracked(caption.c_str());
    psx_runtime_rows(m, page, nullptr, heading.c_str(), true);
    end_panel();
    ImGui::PopID();
}

}  // namespace

// Collects group names in order of first appearance: options grouped X, Y, X give X, Y. The list
// is empty when the provider or the page's feature is absent.
std::vector<std::string> psx_page_headings(const LauncherModel* m, const char* page)
{
    std::vector<std::string> out;
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    OstrelLauncherCModFeature f;
    if (!p || !p->feature_option_get || !psx_feature(m, kPsxRuntimePackage, page, &f)) return out;
    for (int i = 0; i < f.option_count; ++i) {
        OstrelLauncherCModOption o;
        if (!p->feature_option_get(p->ctx, f.package_id, f.id, i, &o) || !psx_option_headed(f, o)) continue;
        bool seen = false;
        for (const std::string& h : out) seen = seen || h == o.group;
        if (!seen) out.push_back(o.group);
    }
    return out;
}

bool psx_preset_ready(const LauncherModel* m)
{
    const OstrelLauncherCModProvider* p = m ? m->mods : nullptr;
    return p && p->feature_option_get && p->feature_set_option && launcher_model_can_open_mods(m) && m->has_renderer;
}

// A model resolution alone is enough. Otherwise the visitor accepts every row, so the walk serves
// purely as a count.
bool psx_preset_available(const LauncherModel* m)
{
    return psx_preset_ready(m) &&
           (psx_native_resolution_preset(m) || psx_preset_each(m, [](auto&, auto&, auto&) { return true; }) > 0);
}

int psx_current_preset(const LauncherModel* m)
{
    if (!psx_preset_available(m)) return -1;
    bool faithful = true, best = true;
    // Each row narrows both flags. Antialiasing at true rules out Faithful and texture filtering
    // at nearest rules out Best, so that mix ends as -1. No usable row gives -1 as well.
    if (psx_preset_each(m, [&](const PsxPresetValue& row, const OstrelLauncherCModFeature&,
                               const OstrelLauncherCModOption& o) {
            faithful = faithful && std::strcmp(o.value, row.faithful) == 0;
            best = best && std::strcmp(o.value, row.best) == 0;
            return true;
        }) <= 0)
        return -1;
    if (psx_native_resolution_preset(m)) {
        const int cur = launcher_model_internal_resolution_index(m);
        faithful = faithful && cur == psx_native_resolution_index(m, false);
        best = best && cur == psx_native_resolution_index(m, true);
    }
    // The model settings a preset sets must still hold.
    const OstrelLauncherCSettings& st = m->s;
    if (st.renderer != 1 || st.aspect_index || st.widescreen || st.frame_interp || st.frame_generation) return -1;
    // Faithful is tested first, so it is the answer when the settings fit both presets.
    return faithful ? 0 : best ? 1 : -1;
}

bool psx_apply_preset(LauncherModel* m, bool best)
{
    if (!psx_preset_available(m)) return false;
    // The first refused write ends the preset; earlier writes stay.
    const int walked = psx_preset_each(m, [&](const PsxPresetValue& row, const OstrelLauncherCModFeature& f,
                                              const OstrelLauncherCModOption& o) {
        if (psx_option_set(m, f, o.id, best ? row.best : row.faithful)) return true;
        mod_note_error(m);
        return false;
    });
    // A walk of 0 rows still goes on, since the model's resolution may be all the preset can set.
    if (walked < 0) return false;
    if (psx_native_resolution_preset(m)) launcher_model_set_internal_resolution(m, psx_native_resolution_index(m, best));
    launcher_model_set_renderer(m, 1);
    // psx_current_preset compares these fields and the renderer with the same values; change the
    // two together, or an applied preset would show as Custom.
    m->s.aspect_index = m->s.widescreen = m->s.frame_interp = m->s.frame_generation = 0;
    if (m->has_bios && m->bios_verify_for_rom_cb) launcher_model_refresh_bios_status(m);
    return true;
}

void draw_psx_presets(LauncherModel* m)
{
    const bool available = psx_preset_available(m);
    const int cur = psx_current_preset(m);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(ui_text("Picture preset"));
    ImGui::SameLine();
    ImGui::TextDisabled("%s", ui_text(cur == 0 ? "Faithful" : cur == 1 ? "Best" : "Custom"));
    ImGui::BeginDisabled(!available);
    if (ImGui::Button(ui_text("Faithful"))) psx_apply_preset(m, false);
    ImGui::SameLine();
    if (ImGui::Button(ui_text("Best"))) psx_apply_preset(m, true);
    ImGui::EndDisabled();
    // The hover test refers to the last item, the Best button, and the flag lets it work while
    // that is disabled.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(px(360));
        ImGui::TextUnformatted(ui_text(
            "Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\nBest: high "
            "resolution, corrected geometry/textures and higher-quality filtering. More GPU work; hardware may limit "
            "resolution.\nBoth use 4:3 and keep original game timing and motion. A preset sets only the settings this "
            "game offers. Audio, bindings, cards and game-specific tuning are retained. Applies next launch; explicit "
            "command-line and environment overrides still win."));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    ImGui::Spacing();
}

void draw_psx_settings_page(LauncherModel* m, const LauncherTheme& th, int page)
{
    if (page < 0 || page > 2) return;
    if (page == 1) draw_psx_presets(m);
    const float avail = ImGui::GetContentRegionAvail().x;
    const int columns = avail >= px(1500) ? 3 : avail >= px(840) ? 2 : 1;
    // Taken before any row is drawn, because a row may write an option at once while the table is
    // being filled.
    const std::vector<std::string> headings = psx_page_headings(m, kPages[page]);
    // Shared flag that holds only while the cards are drawn; it is reset below even if no table
    // was begun.
    g_psx_compact_settings = true;
    if (ImGui::BeginTable("psx_settings_groups", columns, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextColumn();
        psx_settings_card(m, th, kCards[page][0]);
        // With three columns each fixed card gets its own cell. With two, the third card stays in
        // the second cell under its neighbour. With one, the first two share a cell and the third
        // starts a new row.
        if (columns > 1) ImGui::TableNextColumn();
        psx_settings_card(m, th, kCards[page][1]);
        if (kCards[page][2]) {
            if (columns != 2) ImGui::TableNextColumn();
            psx_settings_card(m, th, kCards[page][2]);
        }
        for (const std::string& h : headings) {
            ImGui::TableNextColumn();
            psx_heading_card(m, kPages[page], h);
        }
        ImGui::EndTable();
    }
    g_psx_compact_settings = false;
}
