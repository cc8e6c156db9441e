// Panels that size to their content are framed groups (this ImGui has no
// auto-height child windows): the content goes to the upper channel of a
// splitter and the frame is painted under it once its height is known.
#include "shell_widgets.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <imgui_internal.h>

#include "launcher_i18n.h"
#include "launcher_model.h"
#include "launcher_pick.h"
#include "shell_panels.h"

// Can be null. Code reading it directly has to check, while ui_theme() falls back to a default
// theme.
const LauncherTheme* g_th;

namespace {

// What begin_panel hands to the matching end_panel. start and split matter only for framed groups,
// where child is false.
struct PanelFrame {
    bool child;
    ImVec2 start;
    float width;
    ImDrawListSplitter split;
};

constexpr int kMaxPanelDepth = 8;
PanelFrame s_panels[kMaxPanelDepth];
// Counts the open panels, including those beyond kMaxPanelDepth that have no PanelFrame; at 9 the
// innermost one is a plain group.
int s_panel_depth;
constexpr float kPanelPad = 12.0f;

}  // namespace

const LauncherTheme& ui_theme()
{
    static LauncherTheme fallback;
    static bool made = false;
    if (!g_th && !made) {
        launcher_theme_default(&fallback);
        made = true;
    }
    return g_th ? *g_th : fallback;
}

// Returns its input, so logical units equal ImGui units; layout code that mixes px() with bare
// numbers depends on this.
float px(float logical) { return logical; }

ImVec4 col(const LngColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Multiplies a into the colour's own alpha: 0.5 with a = 0.5 gives 0.25. GetColorU32 also applies
// the style's alpha, which fades hand-drawn shapes inside a disabled block.
ImU32 imcol(const LngColor& c, float a) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * a)); }

ImTextureID tid(const LauncherTexture& t) { return (ImTextureID)(intptr_t)t.id; }

const char* ui_text(const char* en) { return launcher_i18n_text(en ? en : ""); }

// A false result means the content is not visible, but end_container must be called all the same.
bool begin_container(const char* id, ImVec2 size, bool border, ImGuiWindowFlags wflags)
{
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const bool visible = ImGui::BeginChild(id, size, border, wflags);
    ImGui::PopStyleColor();
    return visible;
}

void end_container() { ImGui::EndChild(); }

// Opens either a bordered child that takes the remaining height (fill_h) or a framed group that
// grows with its content. Each call needs one end_panel, whatever it returns. A logical_w of zero
// or less means the available width.
bool begin_panel(const char* id, float logical_w, bool fill_h, bool no_scroll)
{
    if (s_panel_depth >= kMaxPanelDepth) {
        // Deeper nesting than any page uses: draw plainly, still balanced.
        ImGui::BeginGroup();
        ++s_panel_depth;
        return true;
    }
    PanelFrame& f = s_panels[s_panel_depth++];
    const float w = logical_w > 0 ? px(logical_w) : ImGui::GetContentRegionAvail().x;
    f.width = w;
    f.child = fill_h;
    if (fill_h) {
        ImGuiWindowFlags flags = 0;
        if (no_scroll) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
        return ImGui::BeginChild(id, ImVec2(w, 0), true, flags);
    }
    ImGui::PushID(id);
    f.start = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    f.split.Split(dl, 2);
    f.split.SetCurrentChannel(dl, 1);
    ImGui::BeginGroup();
    // Dummy and the item spacing after it add up to the 12-unit top padding: 4 + 8 with a spacing
    // of 8. Its width also makes the group at least as wide as the panel.
    ImGui::Dummy(ImVec2(w, px(kPanelPad) - ImGui::GetStyle().ItemSpacing.y));
    ImGui::Indent(px(kPanelPad));
    // The cursor is already indented by 12, so a 300-wide panel wraps its text after 276 units, 12
    // short of the right edge.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w - 2 * px(kPanelPad));
    ImGui::PushItemWidth(w - 2 * px(kPanelPad));
    return true;
}

// Closes the innermost panel by undoing begin_panel's pushes in reverse. A call with no open panel
// does nothing.
void end_panel()
{
    if (s_panel_depth <= 0) return;
    // Must come before the array access: such a panel opened only a group and has no slot.
    if (s_panel_depth > kMaxPanelDepth) {
        ImGui::EndGroup();
        --s_panel_depth;
        return;
    }
    PanelFrame& f = s_panels[--s_panel_depth];
    if (f.child) {
        ImGui::EndChild();
        return;
    }
    ImGui::PopItemWidth();
    ImGui::PopTextWrapPos();
    ImGui::Unindent(px(kPanelPad));
    ImGui::Dummy(ImVec2(f.width, px(kPanelPad) - ImGui::GetStyle().ItemSpacing.y));
    ImGui::EndGroup();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    f.split.SetCurrentChannel(dl, 0);
    // After EndGroup the last item is the whole group, which gives the bottom edge. The right edge
    // comes from the stored width, so content that is too wide does not stretch the frame.
    const ImVec2 mx(f.start.x + f.width, ImGui::GetItemRectMax().y);
    const LauncherTheme& th = ui_theme();
    dl->AddRectFilled(f.start, mx, imcol(th.panel, 1), px(th.radius_lg));
    dl->AddRect(f.start, mx, imcol(th.border, 1), px(th.radius_lg));
    f.split.Merge(dl);
    ImGui::PopID();
}

// Gives the width left for content from the cursor on. Inside a framed group starting at x = 100
// and 300 wide, the inner edge is 388, so a cursor at 112 has 276 left. The result never exceeds
// the window's own space and is not negative inside a group.
float panel_avail_width()
{
    const float avail = ImGui::GetContentRegionAvail().x;
    if (s_panel_depth <= 0 || s_panel_depth > kMaxPanelDepth) return avail;
    const PanelFrame& f = s_panels[s_panel_depth - 1];
    if (f.child) return avail;
    // A framed group does not narrow the window: measure from the cursor
    // to the panel's inner right edge.
    const float right = f.start.x + f.width - px(kPanelPad);
    const float w = right - ImGui::GetCursorScreenPos().x;
    return w < avail ? (w > 0 ? w : 0) : avail;
}

void eyebrow(const char* s) { eyebrow_tracked(ui_text(s)); }

// Takes text that is already translated, unlike eyebrow. It draws one character at a time to put
// 2.2 extra units between them, then reserves the total width with a Dummy because AddText does
// not move the cursor.
void eyebrow_tracked(const char* s)
{
    if (!s) s = "";
    const LauncherTheme& th = ui_theme();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetTextLineHeight();
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), imcol(th.accent2, 1), 1.5f);
    float x = p.x + 10;
    const ImU32 c = imcol(th.accent2, 1);
    for (const char* q = s; *q;) {
        const char* start = q;
        unsigned int cp = 0;
        const int n = ImTextCharFromUtf8(&cp, q, nullptr);
        // Advances by at least one byte, so undecodable input cannot stall the loop.
        q += n > 0 ? n : 1;
        dl->AddText(ImVec2(x, p.y), c, start, q);
        x += ImGui::CalcTextSize(start, q).x + 2.2f;
    }
    ImGui::Dummy(ImVec2(x - p.x, h));
}

// Scales by the smaller ratio to keep the proportions: a 200x100 image in a 44x33 box is drawn at
// 44x22. A missing texture still takes up the full box, so the layout around it holds.
void image_fit(const LauncherTexture& t, float box_w, float box_h)
{
    if (t.id && t.w >= 1 && t.h >= 1) {
        const float sx = px(box_w) / (float)t.w, sy = px(box_h) / (float)t.h;
        const float s = sx < sy ? sx : sy;
        ImGui::Image(tid(t), ImVec2((float)t.w * s, (float)t.h * s), ImVec2(0, 0), ImVec2(1, 1));
    } else {
        ImGui::Dummy(ImVec2(px(box_w), px(box_h)));
    }
}

// Centres by the fitted width, not the box width. An image wider than avail_w stays at the cursor
// instead of moving left.
void image_fit_centered(const LauncherTexture& t, float box_w, float box_h, float avail_w)
{
    float fitted = px(box_w);
    if (t.id && t.w >= 1 && t.h >= 1) {
        const float sx = px(box_w) / (float)t.w, sy = px(box_h) / (float)t.h;
        fitted = (float)t.w * (sx < sy ? sx : sy);
    }
    const float shift = (avail_w - fitted) / 2;
    if (shift > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
    image_fit(t, box_w, box_h);
}

// Shortens from the left and keeps the end of the text. Null text gives an empty string; when no
// tail fits, the ellipsis alone is written even if it is wider than max_w.
char* elide_left(const char* s, float max_w, char* out, size_t cap)
{
    if (!out || !cap) return out;
    out[0] = 0;
    if (!s) return out;
    static const char kDots[] = "\xE2\x80\xA6";
    if (ImGui::CalcTextSize(s).x <= max_w) {
        snprintf(out, cap, "%s", s);
        return out;
    }
    // The longest tail that fits, cut at whole UTF-8 sequences; built whole
    // so a long path keeps its end rather than a clipped middle.
    const size_t len = strlen(s);
    // Tries the longest tail first, so the first candidate that fits both the width and the buffer
    // is the answer. At start == len the candidate is just the ellipsis.
    for (size_t start = 1; start <= len; ++start) {
        // Bytes of the form 10xxxxxx continue a character; cutting there would leave half of one
        // at the front.
        if (start < len && ((unsigned char)s[start] & 0xC0) == 0x80) continue;
        const std::string cand = std::string(kDots) + (s + start);
        if (cand.size() < cap && ImGui::CalcTextSize(cand.c_str()).x <= max_w) {
            snprintf(out, cap, "%s", cand.c_str());
            return out;
        }
    }
    snprintf(out, cap, "%s", kDots);
    return out;
}

// Cards are 300 wide, except that a single column in a narrower space shrinks to fit: 250
// available gives 250.
float dash_card_width(float availw, float gap, int count)
{
    const float card = 300.0f;
    if (count <= 0) count = 1;
    // n cards need only n - 1 gaps, hence the extra gap on top: 640 with a gap of 12 gives 652 /
    // 312, so two columns.
    int cols = (int)((availw + gap) / (card + gap));
    if (cols < 1) cols = 1;
    const int shown = count < cols ? count : cols;
    return shown == 1 && availw < card ? availw : card;
}

// Does the same column sum for the width the caller chose, limited by the number of cards. The
// result is at least 1, so it can be used as a divisor.
int dash_card_columns(float availw, float gap, float cardw, int count)
{
    if (count <= 0) return 1;
    int cols = (int)((availw + gap) / (cardw + gap));
    if (cols < 1) cols = 1;
    return count < cols ? count : cols;
}

// Stacks translucent rectangles from the largest to the smallest, and their overlap makes the glow
// strongest near the edge. With 3 layers at intensity 0.5 the outer one grows by 6 at alpha 0.017,
// the inner one by 2 at 0.05.
void glow_rect(ImDrawList* dl, ImVec2 mn, ImVec2 mx, float rounding, const LngColor& c, float intensity, int layers)
{
    if (!dl) return;
    for (int i = layers; i >= 1; --i) {
        const float grow = 2.0f * (float)i;
        const float alpha = 0.1f * intensity * (float)(layers - i + 1) / (float)layers;
        dl->AddRectFilled(ImVec2(mn.x - grow, mn.y - grow), ImVec2(mx.x + grow, mx.y + grow), imcol(c, alpha),
                          rounding + grow);
    }
}

void grad_rect(ImDrawList* dl, ImVec2 mn, ImVec2 mx, float rounding, const LngColor& top, const LngColor& bot)
{
    if (!dl) return;
    LngColor b = bot;
    // The base fill is made opaque, so translucent gradient colours blend with it and not with
    // what lies behind the rectangle.
    b.a = 1;
    dl->AddRectFilled(mn, mx, imcol(b, 1), rounding);
    dl->PushClipRect(mn, mx, true);
    const ImU32 t = imcol(top, 1), u = imcol(bot, 1);
    dl->AddRectFilledMultiColor(mn, mx, t, t, u, u);
    dl->PopClipRect();
}

// InvisibleButton supplies the input handling and the look is painted by hand, back to front:
// glow, fill, border, focus ring, then arrow and label. size must not be zero in either direction,
// which ImGui requires of an invisible button.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool arrow)
{
    const LauncherTheme& th = ui_theme();
    if (!label) label = "";
    if (!enabled) ImGui::BeginDisabled(true);
    const ImVec2 mn = ImGui::GetCursorScreenPos();
    const ImVec2 mx(mn.x + size.x, mn.y + size.y);
    const bool pressed = ImGui::InvisibleButton(id, size);
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float r = px(th.radius_sm);
    if (enabled) glow_rect(dl, mn, mx, r, th.accent, hovered ? 1.6f : 1.0f, 6);
    if (enabled)
        grad_rect(dl, mn, mx, r, th.accent, th.accent_dim);
    else
        grad_rect(dl, mn, mx, r, th.panel_hovered, th.panel);
    if (enabled)
        dl->AddRect(mn, mx, imcol(th.accent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
    else
        dl->AddRect(mn, mx, imcol(th.border, 1), r, 0, 1.0f);
    if (focused)
        dl->AddRect(ImVec2(mn.x - 2, mn.y - 2), ImVec2(mx.x + 2, mx.y + 2), imcol(th.focus_ring, 1), r + 2, 0,
                    px(th.focus_ring_width));
    const float tri = arrow ? 11.0f : 0.0f, gap = arrow ? 10.0f : 0.0f;
    // Ignores a "##" suffix when measuring, in step with FindRenderedTextEnd when drawing, so the
    // visible part is what gets centred.
    const ImVec2 ls = ImGui::CalcTextSize(label, nullptr, true);
    // Centres arrow, gap and label as one unit: in a 200-wide button with a 60-wide label the
    // arrow starts at 59.5 and the text at 80.5.
    const float x = mn.x + (size.x - (tri + gap + ls.x)) / 2;
    const float cy = mn.y + size.y / 2;
    const ImU32 fg = imcol(enabled ? th.accent_text : th.text_muted, 1);
    if (arrow) dl->AddTriangleFilled(ImVec2(x, cy - 0.55f * tri), ImVec2(x, cy + 0.55f * tri), ImVec2(x + tri, cy), fg);
    dl->AddText(ImVec2(x + tri + gap, cy - ImGui::GetTextLineHeight() / 2), fg, label, ImGui::FindRenderedTextEnd(label));
    if (!enabled) ImGui::EndDisabled();
    return pressed && enabled;
}

// ids is a list ending in null. The panel is returned only if the page lists it, the registry
// knows it and it is available for this model.
const LauncherPanel* find_composed(const char* const* ids, const char* id, const LauncherModel* m)
{
    if (!ids || !id) return nullptr;
    for (const char* const* p = ids; *p; ++p) {
        if (strcmp(*p, id) != 0) continue;
        const LauncherPanel* panel = launcher_panel_find(id);
        return panel && launcher_panel_available(panel, m) ? panel : nullptr;
    }
    return nullptr;
}

bool is_ps2_host(const LauncherModel* m) { return m && m->profile && m->profile->id && strcmp(m->profile->id, "ps2") == 0; }

std::string normalized_path(const char* path)
{
    std::string s = path ? path : "";
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Accepts both separators on every platform. "C:/games" counts as absolute, while "C:games" and
// "C:" do not.
bool is_absolute_path(const std::string& path)
{
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    const char d = path[0];
    return path.size() >= 3 && ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) && path[1] == ':' &&
           (path[2] == '/' || path[2] == '\\');
}

float& div_coord(float& v, float s)
{
    v /= s;
    return v;
}

namespace {

// A null title or description leaves the request's own default in place.
void pick_one_file(LauncherModel* m, PickMode mode, const char* title, const std::vector<std::string>& patterns,
                   const char* description, std::function<void(const char*)> on_pick)
{
    PickRequest r;
    r.mode = mode;
    if (title) r.title = title;
    r.patterns = patterns;
    if (description) r.description = description;
    r.on_pick = std::move(on_pick);
    ui_pick(m, std::move(r));
}

}  // namespace

void ui_pick_file(LauncherModel* m, const char* title, const std::vector<std::string>& patterns,
                  const char* description, std::function<void(const char*)> on_pick)
{
    pick_one_file(m, OpenFile, title, patterns, description, std::move(on_pick));
}

void ui_pick_save_file(LauncherModel* m, const char* title, const std::vector<std::string>& patterns,
                       const char* description, std::function<void(const char*)> on_pick)
{
    pick_one_file(m, SaveFile, title, patterns, description, std::move(on_pick));
}

void ui_pick_folder(LauncherModel* m, const char* title, std::function<void(const char*)> on_pick)
{
    PickRequest r;
    r.mode = Folder;
    if (title) r.title = title;
    r.on_pick = std::move(on_pick);
    ui_pick(m, std::move(r));
}

// Has to follow the button directly, since it asks about the last item. A disabled item reports no
// hover without the AllowWhenDisabled flag.
bool oui_mods_button_tooltip(bool enabled)
{
    if (enabled || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return false;
    ImGui::SetTooltip("Please select a valid game disc first.");
    return true;
}

bool oui_mods_button(bool enabled, const char* label, ImVec2 size)
{
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(label, size);
    ImGui::EndDisabled();
    // EndDisabled adds no item, so the tooltip check still refers to the button.
    oui_mods_button_tooltip(enabled);
    return enabled && pressed;
}
