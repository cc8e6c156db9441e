// The router owns only the frame's skeleton; each view's page, each panel
// and each modal is a registered drawer (shell_panels), so the pages built
// elsewhere fill their slot without this unit changing.
#include "shell_router.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "launcher_support.h"
#include "netplay_service.h"
#include "shell_backgrounds.h"
#include "shell_dashboard.h"
#include "shell_emoji_atlas.h"
#include "shell_launch.h"
#include "shell_panels.h"
#include "shell_widgets.h"

namespace {

ShellHeaderArt s_art;
// Used for both the body height and the footer call, so the two areas add up to the space left
// under the header.
constexpr float kFooterH = 92.0f;

// Looks at the width only, so a caller that divides by the height has to check t.h itself, as
// draw_brand does.
bool loaded(const LauncherTexture& t) { return t.id != 0 && t.w >= 1; }

// Draws three extruded bars in a 34-unit-high box centred in block, then leaves the cursor to
// their right at top, where draw_title starts.
void draw_ps2_bars(float top, float block)
{
    ImGui::SetCursorPosY(top + (block - 34) / 2);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float heights[3] = {20, 30, 24};
    for (int n = 0; n < 3; ++n) {
        // For n = 1 the front face runs from o.x + 14 to o.x + 22 and from o.y + 4 to o.y + 34.
        // The lid rises 4 more, so the tallest bar ends exactly at the top of the 34-unit box.
        const float l = o.x + (float)n * 12 + 2, r = l + 8, b = o.y + 34, t = b - heights[n];
        dl->AddRectFilled(ImVec2(l, t), ImVec2(r, b), IM_COL32(42, 111, 230, 255));
        dl->AddQuadFilled(ImVec2(l, t), ImVec2(r, t), ImVec2(r + 4, t - 4), ImVec2(l + 4, t - 4), IM_COL32(102, 177, 255, 255));
        dl->AddQuadFilled(ImVec2(r, t), ImVec2(r + 4, t - 4), ImVec2(r + 4, b - 4), ImVec2(r, b), IM_COL32(20, 60, 139, 255));
    }
    // Draw-list shapes do not move the cursor; this Dummy reserves their box so that SameLine has
    // an item to follow.
    ImGui::Dummy(ImVec2(44, 34));
    ImGui::SameLine(0, 12);
    ImGui::SetCursorPosY(top);
}

// Places the mark left of the title, vertically centred against the text that draw_title is about
// to print. block estimates that text's height: the name at scale 1.55, one spacing and one more
// line. Without a loaded brand image the cursor stays put and the title starts at the left edge.
void draw_brand(const LauncherModel* m, float top, float line)
{
    const ImGuiStyle& st = ImGui::GetStyle();
    float block = 1.55f * line + st.ItemSpacing.y + line;
    if (is_ps2_host(m)) {
        draw_ps2_bars(top, block);
        return;
    }
    if (!loaded(s_art.brand)) return;
    float bw = 44, bh = 33;
    const LauncherTexture& t = s_art.brand;
    if (m->profile && m->profile->brand && m->profile->brand[0] && t.h >= 1) {
        bh = 32;
        // A profile with its own brand gets a height of 32 and a width that follows the image:
        // 400x100 gives 128 wide. A 640x100 image would need 204.8, is capped at 130, and
        // image_fit then shrinks it to about 20 high.
        bw = (float)t.w * 32 / (float)t.h;
        if (bw > 130) bw = 130;
    }
    const char* version = ostrel_launcher_get_game_version();
    // draw_title adds a version line under the same condition, so the block to centre against
    // grows by the same amount.
    if (version && version[0]) block += st.ItemSpacing.y + line;
    // Repeats image_fit's scaling to learn the height really drawn, which can be less than bh;
    // centring with bh would then place the image too high.
    float drawn = bh;
    if (t.h >= 1) {
        const float sx = bw / (float)t.w, sy = bh / (float)t.h;
        drawn = (float)t.h * (sx < sy ? sx : sy);
    }
    ImGui::SetCursorPosY(top + (block - drawn) / 2);
    image_fit(t, bw, bh);
    ImGui::SameLine(0, 12);
    ImGui::SetCursorPosY(top);
}

// Prints the name, then the wordmark or, failing that, the platform text, then the version. The
// group makes them one item, so the cursor ends below the whole block and draw_ui can read from it
// where the header ends.
void draw_title(const LauncherModel* m, const LauncherTheme& th)
{
    ImGui::BeginGroup();
    char name[512];
    emoji_display(m->game_name ? m->game_name : "(null)", name, sizeof name);
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(name);
    // The font scale belongs to the window and persists, so it has to go back to 1 before the
    // smaller lines and the rest of the header.
    ImGui::SetWindowFontScale(1.0f);
    if (loaded(s_art.wordmark)) {
        ImGui::Dummy(ImVec2(0, 2));
        image_fit(s_art.wordmark, 240, 20);
    } else if (m->platform && m->platform[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::TextUnformatted(m->platform);
        ImGui::PopStyleColor();
    }
    const char* version = ostrel_launcher_get_game_version();
    if (version && version[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        oui_game_version_text();
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
}

struct NavButton {
    const char* label;
    float width;
    LngView to;
    bool enabled;
};

// Lays the controls out from the right edge: page buttons on the dashboard, a status text in the
// lobby, and a Back button elsewhere. It sets absolute cursor positions, so the caller must
// restore the cursor afterwards. A click changes m->view before the body looks up its page.
void draw_navigation(LauncherModel* m, float top)
{
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float gap = 6, h = 34;
    if (m->view == LNG_VIEW_DASHBOARD) {
        NavButton b[5];
        int n = 0;
        bool custom = false;
        b[n++] = {"Settings", 110, LNG_VIEW_SETTINGS, true};
        if (m->mods) b[n++] = {"Mods", 110, LNG_VIEW_MODS, launcher_model_can_open_mods(m)};
        if (launcher_model_custom_content_available(m)) {
            b[n++] = {"Custom Content", 155, LNG_VIEW_CUSTOM_CONTENT, true};
            custom = true;
        }
        if (m->has_assist_tools) b[n++] = {"Assist Tools", 110, LNG_VIEW_ASSIST_TOOLS, true};
        if (m->credits_text && m->credits_text[0]) b[n++] = {"Credits", 110, LNG_VIEW_CREDITS, true};
        // Counts every button as 110 wide and adds 45 for the one that is 155. With Settings,
        // Custom Content and Credits and right at 1000, the row takes 330 + 12 + 45 = 387 and
        // starts at 613.
        float x = right - (110.0f * (float)n + gap * (float)(n - 1) + (custom ? 45.0f : 0.0f));
        for (int i = 0; i < n; ++i) {
            ImGui::SetCursorPos(ImVec2(x, top + 6));
            // oui_mods_button does its own disabling and explains a disabled button in a tooltip,
            // so it bypasses the generic path below.
            if (b[i].to == LNG_VIEW_MODS) {
                if (oui_mods_button(b[i].enabled, ui_text(b[i].label), ImVec2(b[i].width, h)))
                    launcher_model_set_view(m, b[i].to);
                x += b[i].width + gap;
                continue;
            }
            if (!b[i].enabled) ImGui::BeginDisabled(true);
            if (ImGui::Button(ui_text(b[i].label), ImVec2(b[i].width, h))) launcher_model_set_view(m, b[i].to);
            if (!b[i].enabled) ImGui::EndDisabled();
            x += b[i].width + gap;
        }
        return;
    }
    // The lobby offers no Back button: draw_ui forces this view for as long as the netplay service
    // reports the player seated.
    if (m->view == LNG_VIEW_LOBBY) {
        char summary[192];
        const char* t = np_lobby_mods_summary(m, summary, sizeof summary) ? summary : ui_text("LOBBY");
        const ImVec2 s = ImGui::CalcTextSize(t);
        ImGui::SetCursorPos(ImVec2(right - s.x, top + 6 + (h - s.y) / 2));
        ImGui::PushStyleColor(ImGuiCol_Text, col(g_th ? g_th->accent2 : LngColor{1, 1, 1, 1}));
        ImGui::TextUnformatted(t);
        ImGui::PopStyleColor();
        return;
    }
    if (m->netplay_supported && (m->view == LNG_VIEW_NETPLAY || m->view == LNG_VIEW_NETPLAY_MODE)) {
        const char* name = m->s.netplay_player_name[0] ? m->s.netplay_player_name : ui_text("Set player name");
        char shown[96];
        emoji_display(name, shown, sizeof shown);
        // Back takes the last 110 units, so this 170-wide button starts 286 left of the edge and
        // ends one gap before it.
        ImGui::SetCursorPos(ImVec2(right - 110 - 170 - gap, top + 6));
        // ImGui derives a button's identity from its label, here text the player chose; the extra
        // ID scope keeps a name such as "< Back" from clashing with the button below.
        ImGui::PushID("player_name");
        if (ImGui::Button(shown, ImVec2(170, h))) np_open_name_modal(m);
        ImGui::PopID();
    }
    ImGui::SetCursorPos(ImVec2(right - 110, top + 6));
    if (ImGui::Button(ui_text("< Back"), ImVec2(110, h))) {
        // The netplay list and the sign-in page step back to the mode page; other views, the mode
        // page included, return to the dashboard.
        const bool to_mode = m->view == LNG_VIEW_NETPLAY || m->view == LNG_VIEW_NETPLAY_SIGNIN;
        launcher_model_set_view(m, to_mode ? LNG_VIEW_NETPLAY_MODE : LNG_VIEW_DASHBOARD);
    }
}

// Draws a 2-unit line that fades from left to right, with a glow under its left half only.
void draw_rule(const LauncherTheme& th)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const ImU32 l = imcol(th.accent2, 0.9f), r = imcol(th.accent2, 0.15f);
    dl->AddRectFilledMultiColor(o, ImVec2(o.x + w, o.y + 2), l, r, r, l);
    glow_rect(dl, o, ImVec2(o.x + w / 2, o.y + 2), 0, th.accent2, 0.5f, 3);
    ImGui::Dummy(ImVec2(w, 2));
    // The spacing ImGui adds after the line counts towards the 12 units: with a spacing of 8 this
    // Dummy is 4 high.
    ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y));
}

void placeholder_page(LauncherModel* m, const LauncherTheme&, int)
{
    launcher_placeholder_panel("page", launcher_view_title(m->view));
}

}  // namespace

void shell_set_header_art(const ShellHeaderArt& art) { s_art = art; }

// With 700 left the body gets 608; below 172 the minimum of 80 takes over.
float shell_body_height(float remaining)
{
    const float h = remaining - kFooterH;
    return h < 80 ? 80 : h;
}

OuiPlayerTabsLook dash_tabs_look(const LauncherTheme& th)
{
    OuiPlayerTabsLook l;
    l.tab = imcol(th.control, 1);
    l.tab_hovered = imcol(th.control_hovered, 1);
    l.tab_selected = imcol(th.panel, 1);
    l.border = imcol(th.border, 1);
    l.text = imcol(th.text_muted, 1);
    l.text_selected = imcol(th.text, 1);
    l.accent = imcol(th.accent, 1);
    l.dot_on = imcol(th.good, 1);
    l.dot_off = imcol(th.text_muted, 1);
    l.height = 34;
    l.gap = 4;
    l.rounding = th.radius_sm;
    return l;
}

// Does nothing without a current theme or for an empty rectangle. Styles 1 and 2 paint their own
// scene and return, so the gradient, the spiral and the scanlines apply to the other styles only.
void draw_crt_background(ImVec2 origin, ImVec2 size)
{
    if (!g_th || size.x <= 0 || size.y <= 0) return;
    const LauncherTheme& th = *g_th;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    const double t = ImGui::GetTime();
    if (th.background_style == 2) {
        draw_gamecube_background(dl, origin, size, t);
        return;
    }
    if (th.background_style == 1) {
        draw_ps2_startup_background(dl, origin, size, (float)t);
        return;
    }
    LngColor ink = th.background, lift = th.background2;
    ink.a = lift.a = 1;
    const ImU32 a = imcol(ink, 1), b = imcol(lift, 1);
    // The two gradients meet at 42% of the height, both in the lift colour, so no seam shows
    // there.
    const float split = origin.y + size.y * 0.42f, bottom = origin.y + size.y, right = origin.x + size.x;
    dl->AddRectFilledMultiColor(origin, ImVec2(right, split), a, a, b, b);
    dl->AddRectFilledMultiColor(ImVec2(origin.x, split), ImVec2(right, bottom), b, b, a, a);
    const ImU32 g0 = imcol(LngColor{th.accent.r, th.accent.g, th.accent.b, 1}, 0.1f);
    const ImU32 g1 = imcol(LngColor{th.accent.r, th.accent.g, th.accent.b, 1}, 0.0f);
    dl->AddRectFilledMultiColor(origin, ImVec2(right, origin.y + px(90)), g0, g0, g1, g1);
    if (th.background_style == 3) {
        const ImVec2 c(origin.x + 0.81f * size.x, origin.y + 0.47f * size.y);
        const float radius = 0.43f * (size.x < size.y ? size.x : size.y);
        // One full turn takes about 180 seconds, as 2 pi / 0.035 is 179.5.
        const float phase = (float)t * 0.035f;
        ImVec2 pts[161];
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i <= 160; ++i) {
                const float tt = (float)i / 160;
                // Each arm sweeps 13.4 radians, a little over two turns, while its radius grows
                // from 5% to 100%. The later arms trail by 0.12 radians each and are thinner and
                // fainter: widths 10, 8 and 6.
                const float ang = 13.4f * tt + phase + 0.12f * (float)k;
                const float r = radius * (0.05f + 0.95f * tt);
                pts[i] = ImVec2(c.x + r * cosf(ang), c.y + r * sinf(ang));
            }
            dl->AddPolyline(pts, 161, imcol(LngColor{th.accent.r, th.accent.g, th.accent.b, 1}, 0.045f - 0.011f * (float)k),
                            0, 10.0f - 2.0f * (float)k);
        }
    }
    if (th.scanlines) {
        // The foreground list is drawn over the windows, so the lines cover the interface as well
        // as the backdrop.
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        const ImU32 s = imcol(th.scanline, 1);
        for (float y = origin.y; y < bottom; y += 3) fg->AddRectFilled(ImVec2(origin.x, y), ImVec2(right, y + 1), s);
    }
}

// Builds one frame in a fixed order: the view is settled first, then come header, body, footer and
// modals. Each later step reads the state the earlier ones left in the model.
void draw_ui(LauncherModel* m, const LauncherTheme& th, int logical_w, int logical_h)
{
    (void)logical_h;
    launcher_model_custom_content_poll(m);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    draw_crt_background(vp->Pos, vp->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoScrollWithMouse);
    // Begin has already taken these values, so popping them here keeps them from reaching windows
    // opened later.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();

    // The service, not the page, decides whether the lobby is shown. This runs before the header
    // so that navigation and body agree on the view within the frame.
    if (m->netplay_supported && m->netplay && m->netplay->in_lobby) {
        const bool seated = m->netplay->in_lobby(m->netplay->ctx) != 0;
        if (seated && m->view != LNG_VIEW_LOBBY) {
            launcher_model_set_view(m, LNG_VIEW_LOBBY);
        } else if (!seated && m->view == LNG_VIEW_LOBBY) {
            // Clears the lobby's flags on the way out, so the next lobby does not start with its
            // settings or mods still marked open.
            m->netplay_local_room = 0;
            m->netplay_lobby_settings_open = 0;
            m->netplay_lobby_mods_open = 0;
            launcher_model_set_view(m, LNG_VIEW_NETPLAY);
            m->netplay_list_fresh = 0;
        }
    }

    const float top = ImGui::GetCursorPosY();
    const float line = ImGui::GetTextLineHeight();
    const float start_x = ImGui::GetCursorPosX();
    draw_brand(m, top, line);
    draw_title(m, th);
    // Saved because draw_navigation moves the cursor to the right edge; the rule has to start
    // below the title block.
    const ImVec2 after_title = ImGui::GetCursorPos();
    draw_navigation(m, top);
    ImGui::SetCursorPos(ImVec2(start_x, after_title.y));
    ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
    draw_rule(th);

    const float body_h = shell_body_height(ImGui::GetContentRegionAvail().y);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("body", ImVec2(0, body_h), false, 0);
    ImGui::PopStyleColor();
    // A registered drawer wins over the built-in dashboard and credits pages, and other valid
    // views get the placeholder. A view value outside the enum draws an empty body.
    LauncherViewDraw page = launcher_view_drawer(m->view);
    if (!page && m->view == LNG_VIEW_DASHBOARD) page = draw_dashboard;
    if (!page && m->view == LNG_VIEW_CREDITS) page = draw_credits;
    if (!page && m->view >= 0 && m->view < LNG_VIEW__COUNT) page = placeholder_page;
    if (page) page(m, th, logical_w);
    reveal_disc_note_in_body();
    ImGui::EndChild();

    draw_footer(m, th, kFooterH);
    // The footer can leave a launch pending; the modals are then skipped for this frame, but End
    // still has to match Begin.
    if (launch_commit_pending()) {
        ImGui::End();
        return;
    }
    // Slot order is drawing order. Two slots have a built-in fallback; an unregistered slot among
    // the others is skipped.
    for (int s = 0; s < LNG_MODAL__COUNT; ++s) {
        LauncherModalDraw d = launcher_modal_drawer((LauncherModalSlot)s);
        if (!d && s == LNG_MODAL_SKIP) d = draw_skip_modal;
        if (!d && s == LNG_MODAL_RESTORE_DEFAULTS) d = draw_restore_defaults_modal;
        if (d) d(m, th);
    }
    ImGui::End();
}
