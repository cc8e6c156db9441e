/*
 * Draws the cover area of a game page with ImGui: scans matching the disc serial, a single
 * replaceable box art texture, and a button that fetches a cover in the background.
 * draw_artwork_gallery rescans through load_gallery when the model's serial differs from the
 * loaded one; without scans it falls back to g_boxart, then to a drawn placeholder.
 * draw_cover_buttons polls the fetch job, and on success cover_adopt_fetched uploads the decoded
 * pixels into g_boxart, with cover_show reading the saved file if that fails. Messages set by
 * cover_say stay visible through draw_cover_line until they expire. The globals own their
 * textures, which are released by hand.
 */
#include "artwork_gallery.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "launcher_cover.h"
#include "launcher_i18n.h"
#include "launcher_model.h"
#include "launcher_model_files.h"
#include "launcher_theme.h"

ArtworkGallery g_artwork;
LauncherTexture g_boxart = {0, 0, 0};
std::string g_cover_path;
// An empty string hides the status line at once; otherwise it shows until g_cover_line_until,
// measured in ImGui::GetTime() seconds.
char g_cover_line[200] = "";
double g_cover_line_until = 0.0;
// -1 means not probed yet. draw_cover_buttons turns it into 0 or 1 on its first call and does not
// probe again after that.
int g_cover_tool = -1;

namespace {

std::string s_base_folder;
const LauncherTheme* s_theme = nullptr;

// The factor scales the colour's own alpha instead of replacing it: a colour with alpha 0.5 drawn
// with a = 0.92 ends at 0.46.
ImU32 ink(const LngColor& c, float a = 1.0f)
{
    return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * a));
}

ImTextureID tex_id(const LauncherTexture& t) { return (ImTextureID)(intptr_t)t.id; }

const char* tr(const char* english) { return launcher_i18n_text(english); }

// Picks the passed theme, then the one from artwork_set_theme, then a default built on first need.
// The result is a reference, so it lives only as long as the theme it came from.
const LauncherTheme& theme_or_default(const LauncherTheme* th)
{
    static LauncherTheme fallback;
    static bool made = false;
    if (th) return *th;
    if (s_theme) return *s_theme;
    if (!made) {
        launcher_theme_default(&fallback);
        made = true;
    }
    return fallback;
}

bool has_image(const LauncherTexture& t) { return t.id && t.w > 0 && t.h > 0; }

// Takes ownership of t, so the caller must not free it afterwards. The old texture is released
// first, so t must not be g_boxart itself.
void replace_boxart(LauncherTexture t)
{
    launcher_texture_free(&g_boxart);
    g_boxart = t;
}

// Rebuilds the gallery for one serial. The serial is stored even when no picture loads, which
// keeps draw_artwork_gallery from rescanning the folder every frame.
void load_gallery(LauncherModel* m, const char* serial)
{
    g_artwork.clear();
    g_artwork.serial = serial;
    g_artwork.catalog = launcher_artwork::scan(artwork_home(m), serial);
    long long total = 0;
    // textures can end up shorter than catalog.images, because unreadable and over-budget pictures
    // are dropped. An index into one is therefore not an index into the other.
    for (const auto& p : g_artwork.catalog.images) {
        LauncherTexture t = launcher_texture_load(p.string().c_str());
        if (!has_image(t)) {
            launcher_texture_free(&t);
            continue;
        }
        // Widened before multiplying so that large dimensions cannot overflow int.
        const long long px = (long long)t.w * t.h;
        // A picture that would pass the budget is skipped, but later, smaller ones still get a
        // chance. With 12,000,000-pixel scans two fit (24,000,000), a third would reach 36,000,000
        // and is dropped, and a following 4,000,000-pixel one is kept at 28,000,000.
        if (total + px > kArtworkPixelBudget) {
            launcher_texture_free(&t);
            continue;
        }
        total += px;
        g_artwork.textures.push_back(t);
    }
}

}  // namespace

// Releases the textures before the vector forgets their ids. Clearing enlarged also makes an open
// popup close itself when it is next drawn.
void ArtworkGallery::clear()
{
    for (LauncherTexture& t : textures) launcher_texture_free(&t);
    textures.clear();
    catalog.images.clear();
    serial.clear();
    index = 0;
    enlarged = false;
}

// Keeps the pointer, not a copy: the theme must stay alive while pages draw. Null returns to the
// built-in default.
void artwork_set_theme(const LauncherTheme* th) { s_theme = th; }

void artwork_set_base_folder(const char* folder) { s_base_folder = folder ? folder : ""; }

bool cover_applies(const LauncherModel* m) { return m && m->profile && strcmp(m->profile->id, "psx") == 0; }

// Joins the two strings as they are, with no separator added, so user_dir has to bring its own
// trailing one.
std::string user_file(const LauncherModel* m, const char* leaf)
{
    return std::string(m ? m->user_dir : "") + (leaf ? leaf : "");
}

// A non-empty artwork_root from the model wins and is returned unchanged. Otherwise the base
// folder, or failing that the executable's folder, goes through launcher_artwork::root; if neither
// is known, root receives an empty path.
std::string artwork_home(const LauncherModel* m)
{
    if (m && m->artwork_root && *m->artwork_root) return m->artwork_root;
    std::string base = s_base_folder;
    if (base.empty()) {
        char exe[1024];
        if (lm_running_exe_dir(exe, sizeof exe)) base = exe;
    }
    return launcher_artwork::root(base).string();
}

void cover_show(const LauncherModel* m)
{
    // The path is set before the file is checked, because draw_cover_buttons also uses it as the
    // download target when no cover exists yet. Without a user folder it becomes empty.
    g_cover_path = m && m->user_dir[0] ? user_file(m, "launcher-cover.jpg") : std::string();
    int w = 0, h = 0;
    if (g_cover_path.empty() || !launcher_cover_check_file(g_cover_path.c_str(), &w, &h)) return;
    LauncherTexture t = launcher_texture_load(g_cover_path.c_str());
    // A file that passes the check but fails to load leaves the current box art in place.
    if (has_image(t))
        replace_boxart(t);
    else
        launcher_texture_free(&t);
}

bool cover_adopt_fetched(void)
{
    int w = 0, h = 0;
    // The pixels belong to this function once taken, and are freed right after the upload whether
    // or not it worked.
    uint8_t* px = launcher_cover_job_take_image(&w, &h);
    if (!px) return false;
    LauncherTexture t = launcher_texture_from_rgba(px, w, h);
    launcher_image_free(px);
    // On a failed upload the old box art stays and false is returned, which makes
    // draw_cover_buttons try the saved file through cover_show.
    if (!has_image(t)) {
        launcher_texture_free(&t);
        return false;
    }
    replace_boxart(t);
    return true;
}

// Replaces any message still showing and restarts its eight seconds. Text beyond 199 bytes is cut,
// and null gives an empty line.
void cover_say(const char* text)
{
    snprintf(g_cover_line, sizeof g_cover_line, "%s", text ? text : "");
    g_cover_line_until = ImGui::GetTime() + 8.0;
}

// Fills out with the serials to try, the current disc's first, and returns how many were written.
// The caller must provide two rows. With disc 2 of a set selected, row 0 gets that disc's serial
// and row 1 the first disc's, provided the first disc can be verified.
int cover_serials(LauncherModel* m, char out[][16])
{
    if (!m) return 0;
    int n = 0;
    if (m->verify.serial[0]) snprintf(out[n++], 16, "%s", m->verify.serial);
    if (launcher_model_disc_count(m) > 1 && launcher_model_disc_selected(m) > 0 && m->disc_verify_cb) {
        const char* first = launcher_model_disc_path(m, 0);
        OstrelLauncherCDiscVerify r;
        memset(&r, 0, sizeof r);
        if (first && *first && m->disc_verify_cb(first, &r) && r.serial[0] && n < 2) {
            // The callback filled this buffer, so it is terminated here before being read as a
            // string.
            r.serial[sizeof r.serial - 1] = 0;
            snprintf(out[n++], 16, "%s", r.serial);
        }
    }
    return n;
}

void hero_boxart_centered(const LauncherTexture& t, float box_h, float avail_w, const LauncherTheme* thp)
{
    const LauncherTheme& th = theme_or_default(thp);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (has_image(t)) {
        // Fits to the height first and to the width only if that is too wide. A 400x300 picture in
        // a 300-high box with 200 available starts at 400x300 and ends at 200x150.
        float h = box_h, w = (float)t.w * box_h / (float)t.h;
        if (w > avail_w) {
            w = avail_w;
            h = (float)t.h * avail_w / (float)t.w;
        }
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail_w - w) * 0.5f));
        const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + w, a.y + h);
        dl->AddImageRounded(tex_id(t), a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
        dl->AddRect(a, b, ink(th.border), 4.0f, 0, 1.0f);
        // Draw list calls take no layout space; the dummy item reserves it so that following
        // widgets land below the picture.
        ImGui::Dummy(ImVec2(w, h));
        return;
    }
    const float w = std::min(0.72f * box_h, avail_w), h = box_h;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail_w - w) * 0.5f));
    const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + w, a.y + h);
    dl->AddRectFilled(a, b, ink(th.panel_hovered), 6.0f);
    dl->AddRect(a, b, ink(th.border), 6.0f, 0, 1.0f);
    const float bw = 0.52f * w, bh = 1.04f * bw;
    const float bx = a.x + (w - bw) * 0.5f, by = a.y + (h - bh) * 0.5f;
    dl->AddRectFilled(ImVec2(bx, by), ImVec2(bx + bw, by + bh), ink(th.accent_dim), 0.1f * bw);
    for (int n = 0; n < 3; ++n) {
        // The notches start at 0.2, 0.44 and 0.68 of the body width and are 0.12 wide, so the last
        // ends at 0.8 and the row is centred.
        const float cx = bx + bw * (0.2f + 0.24f * (float)n);
        dl->AddRectFilled(ImVec2(cx, by - 0.05f * bh), ImVec2(cx + 0.12f * bw, by + 0.1f * bh), ink(th.accent),
                          0.03f * bw);
    }
    dl->AddRectFilled(ImVec2(bx + 0.16f * bw, by + 0.3f * bh), ImVec2(bx + bw - 0.16f * bw, by + bh - 0.16f * bh),
                      ink(th.panel), 0.04f * bw);
    ImGui::Dummy(ImVec2(w, h));
}

void draw_artwork_gallery(LauncherModel* m, float height, float width)
{
    const char* serial = m ? m->verify.serial : "";
    // An empty serial matches the gallery's initial state, so nothing is scanned until a disc
    // serial is known.
    if (g_artwork.serial != serial) load_gallery(m, serial);
    const bool any = !g_artwork.textures.empty();
    if (!any && !has_image(g_boxart)) {
        hero_boxart_centered(LauncherTexture{0, 0, 0}, height, width);
        ImGui::TextDisabled("%s", tr("No readable cover images in this folder."));
        return;
    }
    if (g_artwork.index >= g_artwork.textures.size()) g_artwork.index = 0;
    const LauncherTexture& shown = any ? g_artwork.textures[g_artwork.index] : g_boxart;
    const size_t count = g_artwork.textures.size();
    // Arrow space is reserved on both sides only when there is something to step through. With
    // width 300 and a frame height of 20, the gutter is 24 and the picture gets 252.
    const float gutter = count >= 2 ? ImGui::GetFrameHeight() + 4.0f : 0.0f;
    const ImVec2 slot = ImGui::GetCursorPos();
    const float box_w = std::max(1.0f, width - 2.0f * gutter);
    const auto sz = launcher_artwork::fit((float)shown.w, (float)shown.h, box_w, height);
    ImGui::SetCursorPos(ImVec2(slot.x + gutter + (box_w - sz.first) * 0.5f, slot.y));
    // ImGui does not accept a zero-sized InvisibleButton, so a picture that fits to nothing is not
    // drawn.
    if (sz.first > 0 && sz.second > 0) {
        if (ImGui::InvisibleButton("##enlarge_cover", ImVec2(sz.first, sz.second))) {
            g_artwork.enlarged = true;
            ImGui::OpenPopup("Cover gallery");
        }
        ImGui::GetWindowDrawList()->AddImage(tex_id(shown), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Click to enlarge"));
    }
    if (count > 1) {
        // The arrows are placed over the slot's sides by moving the cursor; it is then put back so
        // the counter appears under the picture.
        const ImVec2 after = ImGui::GetCursorPos();
        const float mid = slot.y + height * 0.5f - ImGui::GetFrameHeight() * 0.5f;
        ImGui::SetCursorPos(ImVec2(slot.x, mid));
        if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left))
            g_artwork.index = launcher_artwork::step(g_artwork.index, count, -1);
        ImGui::SetCursorPos(ImVec2(slot.x + width - ImGui::GetFrameHeight(), mid));
        if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right))
            g_artwork.index = launcher_artwork::step(g_artwork.index, count, 1);
        ImGui::SetCursorPos(after);
        ImGui::TextDisabled("%u / %u", (unsigned)(g_artwork.index + 1), (unsigned)count);
    }
    const ImGuiIO& io = ImGui::GetIO();
    // Applies only when the popup appears, so resizing it afterwards is not undone on the next
    // frame.
    ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.8f, io.DisplaySize.y * 0.85f), ImGuiCond_Appearing);
    if (ImGui::BeginPopupModal("Cover gallery", nullptr, ImGuiWindowFlags_NoSavedSettings)) {
        // Closing has to happen inside the popup's own Begin/End pair, so a flag cleared
        // elsewhere, as clear() does, is acted on here.
        if (!g_artwork.enlarged) {
            ImGui::CloseCurrentPopup();
        } else {
            // An arrow may have changed the index since shown was chosen, so it is read again.
            // Without scans count - 1 is not evaluated, which matters because it would wrap around
            // at zero.
            const LauncherTexture& big =
                any ? g_artwork.textures[std::min(g_artwork.index, count - 1)] : g_boxart;
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            // Leaves two rows of controls free below the picture for the Close button.
            const float avail_h =
                std::max(1.0f, avail.y - 2.0f * ImGui::GetFrameHeightWithSpacing());
            const auto big_sz = launcher_artwork::fit((float)big.w, (float)big.h, avail.x, avail_h);
            if (big_sz.first > 0) {
                ImGui::InvisibleButton("##large_cover", ImVec2(big_sz.first, big_sz.second));
                ImGui::GetWindowDrawList()->AddImage(tex_id(big), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            }
            if (ImGui::Button(tr("Close"))) {
                g_artwork.enlarged = false;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndPopup();
    }
}

void draw_cover_line(const LauncherTheme& th, ImVec2 slot_min, ImVec2 slot_max, float x0, float x1)
{
    (void)slot_min;
    if (!g_cover_line[0] || ImGui::GetTime() > g_cover_line_until) return;
    // Six pixels of padding on either side: from x0 = 100 to x1 = 400 the text wraps at 288. The
    // box is anchored to the slot's bottom and grows upwards with more lines.
    const float wrap = x1 - x0 - 12.0f;
    const ImVec2 ts = ImGui::CalcTextSize(g_cover_line, nullptr, false, wrap);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 a(x0, slot_max.y - ts.y - 10.0f), b(x1, slot_max.y);
    dl->AddRectFilled(a, b, ink(th.panel, 0.92f), 4.0f);
    dl->AddRect(a, b, ink(th.border), 4.0f, 0, 1.0f);
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(a.x + 6.0f, a.y + 5.0f), ink(th.text), g_cover_line,
                nullptr, wrap);
}

// Draws a download icon over an invisible button and returns true only for a click while enabled.
// The invisible button remains the last item, so the caller can still ask whether it is hovered.
bool corner_button(const char* id, float side, bool enabled, const LauncherTheme& th)
{
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(side, side));
    if (!enabled) ImGui::EndDisabled();
    const bool hot = enabled && ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    dl->AddRectFilled(a, b, ink(hot ? th.control_hovered : th.control), th.radius_sm);
    dl->AddRect(a, b, ink(th.border), th.radius_sm, 0, 1.0f);
    const ImU32 c = !enabled ? ink(th.text_muted, 0.45f) : hot ? ink(th.accent) : ink(th.text);
    // The icon is laid out on a 30-unit grid, so u is 1 at side 30 and 2 at side 60.
    const float u = side / 30.0f, cx = (a.x + b.x) * 0.5f, cy = (a.y + b.y) * 0.5f, t = 2.0f * u;
    dl->AddLine(ImVec2(cx, cy - 8 * u), ImVec2(cx, cy + 3 * u), c, t);
    dl->AddLine(ImVec2(cx - 5 * u, cy - 2 * u), ImVec2(cx, cy + 3.5f * u), c, t);
    dl->AddLine(ImVec2(cx + 5 * u, cy - 2 * u), ImVec2(cx, cy + 3.5f * u), c, t);
    dl->AddLine(ImVec2(cx - 8 * u, cy + 4 * u), ImVec2(cx - 8 * u, cy + 8 * u), c, t);
    dl->AddLine(ImVec2(cx - 8 * u, cy + 8 * u), ImVec2(cx + 8 * u, cy + 8 * u), c, t);
    dl->AddLine(ImVec2(cx + 8 * u, cy + 8 * u), ImVec2(cx + 8 * u, cy + 4 * u), c, t);
    return clicked && enabled;
}

void draw_cover_buttons(LauncherModel* m, const LauncherTheme& th, ImVec2 corner, float availw)
{
    const float side = 30.0f;
    if (g_cover_tool < 0) g_cover_tool = launcher_cover_tool_available() ? 1 : 0;
    char used[16];
    const int st = launcher_cover_job_poll(used);
    // A finished result is consumed once; otherwise the message would be renewed on every frame.
    // This runs before the early return below, so a result is handled even when the button is no
    // longer offered.
    if (st >= 2 && launcher_cover_job_take_finished()) {
        // The worker decoded the saved cover; only the upload happens here.
        if (st == 2 && !cover_adopt_fetched()) cover_show(m);
        cover_say(tr(launcher_cover_state_text(st)));
    }
    const bool busy = st == 1;
    const bool have_user = m && m->user_dir[0];
    if (have_user && g_cover_path.empty()) g_cover_path = user_file(m, "launcher-cover.jpg");
    const bool art = has_image(g_boxart) || !g_artwork.textures.empty();
    if (!m || !launcher_cover_fetch_offered(m->cover_url_template, art)) return;
    // The button floats over the page, so the cursor is saved here and restored at the end to
    // leave the layout unchanged.
    const ImVec2 keep = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(corner.x + availw - side, corner.y));
    const bool enabled = g_cover_tool == 1 && !busy && have_user;
    if (corner_button("##fetch_cover", side, enabled, th)) {
        char serials[2][16];
        const int n = cover_serials(m, serials);
        if (n > 0) {
            if (launcher_cover_job_start(m->cover_url_template, serials, n, g_cover_path.c_str(), nullptr, nullptr))
                cover_say(tr(launcher_cover_state_text(1)));
        } else {
            cover_say(tr(launcher_cover_state_text(6)));
        }
    }
    // The flag is needed because a disabled button otherwise reports no hover, and the disabled
    // cases are the ones whose reason must be explained.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        if (!have_user)
            ImGui::SetTooltip("%s", tr("The game folder is not known, so a cover cannot be saved."));
        else if (g_cover_tool == 1)
            ImGui::SetTooltip("%s", tr("Downloads this game's cover and saves it in the\ngame folder (launcher-cover.jpg)."));
        else
            ImGui::SetTooltip("%s", tr(launcher_cover_state_text(7)));
    }
    ImGui::SetCursorPos(keep);
}
