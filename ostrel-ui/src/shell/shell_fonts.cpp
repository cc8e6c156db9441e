// The font atlas is the only heavy work of a frame and is rebuilt only when
// the display scale or the emoji sprites change. Characters stay 16-bit in
// this ImGui, so the outline emoji font (all above U+FFFF) is not merged;
// colour emoji come through the sprites instead.
#include "shell_fonts.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <backends/imgui_impl_opengl3.h>

#include "host/host_sdl_lib.h"
#include "host/host_user_file.h"
#include "launcher_backend.h"
#include "launcher_platform.h"
#include "launcher_support.h"
#include "ostrel_emoji.h"
#include "shell_backgrounds.h"
#include "shell_emoji_atlas.h"
#include "shell_font_check.h"
#include "shell_widgets.h"

namespace {

// Keeps the emoji backend line to one print per process, though apply_scale runs again on every
// rebuild.
bool s_backend_reported;

// Large CJK fonts run to about 20 MiB.
constexpr uint64_t kMaxFontBytes = 64u << 20;

void say_refused(const std::string& why) { fprintf(stderr, "[oui] font skipped: %s\n", why.c_str()); }

// Adds the font at path to the atlas from its bytes, read under the user
// file rules and checked as the rasteriser reads them; null when it is
// missing or refused (refusals say why).
ImFont* add_font(ImFontAtlas* atlas, const char* path, const ImFontConfig& cfg, const ImWchar* ranges)
{
    std::vector<uint8_t> bytes;
    std::string why;
    const HostUserFile r = host_user_file_read(path, kMaxFontBytes, bytes, why);
    // An empty file is read with Ok, so it needs a message of its own. A missing file gives null
    // without any message.
    if (r == HostUserFile::Ok && bytes.empty()) say_refused(std::string(path) + " is empty");
    if (r == HostUserFile::Refused) say_refused(why);
    if (r != HostUserFile::Ok || bytes.empty()) return nullptr;
    // The atlas's rasteriser trusts every offset in the file.
    std::string bad;
    if (!shell_font_check(bytes.data(), bytes.size(), bad)) {
        say_refused(std::string(path) + ": " + bad);
        return nullptr;
    }
    // The copy must come from ImGui's allocator because the atlas releases it; the vector's own
    // memory cannot be handed over.
    void* data = IM_ALLOC(bytes.size());
    memcpy(data, bytes.data(), bytes.size());
    ImFontConfig named = cfg;
    // Gives the font a readable name, for example "LatoLatin-Regular.ttf, 32px", unless the caller
    // chose one. The size shown is the rasterised one, with the density already in it.
    if (!named.Name[0]) {
        const char* base = strrchr(path, '/');
        snprintf(named.Name, sizeof named.Name, "%s, %.0fpx", base ? base + 1 : path, cfg.SizePixels);
    }
    // The atlas owns data from here and frees it with IM_FREE.
    return atlas->AddFontFromMemoryTTF(data, (int)bytes.size(), cfg.SizePixels, &named, ranges);
}

std::string join(const std::string& dir, const std::string& name)
{
    if (dir.empty()) return name;
    if (name.empty()) return dir;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// "/opt/app/assets/" gives "/opt/app", "/assets" gives "/", and a bare "assets" gives an empty
// string, which join then treats as no folder.
std::string parent_of(const std::string& dir)
{
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    const size_t slash = d.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : d.substr(0, slash);
}

// The launcher's own copy wins over the system's. An empty result means that neither can be used,
// and apply_scale then goes without that font.
std::string font_or_system(const char* rel, const char* system)
{
    const std::string a = asset(rel);
    if (launcher_font_file_usable(a)) return a;
    return system && launcher_font_file_usable(system) ? std::string(system) : std::string();
}

// Pairs of first and last code point, both included, ended by 0. The atlas keeps the pointer until
// Build, so the arrays must outlive the call that adds the font.
const ImWchar kBaseRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

}  // namespace

// Opens the file under the same rules and size limit as add_font but does not look at its
// contents. A path accepted here can still be refused when the font is added.
bool launcher_font_file_usable(const std::string& path)
{
    uint64_t size = 0;
    HostUserFile r = HostUserFile::Missing;
    std::string why;
    const int fd = path.empty() ? -1 : host_user_file_open(path.c_str(), kMaxFontBytes, &size, &r, why);
    if (fd < 0) {
        if (r == HostUserFile::Refused) say_refused(why);
        return false;
    }
    close(fd);
    return true;
}

// Absolute names pass through. Without an assets folder set, names are relative to the program's
// folder. With /opt/app/assets set, "assets/fonts/a.ttf" is looked up inside that folder and
// "data/b" beside it, in /opt/app.
std::string asset(const char* rel)
{
    const std::string name = normalized_path(rel);
    if (is_absolute_path(name)) return name;
    const char* dir = launcher_backend_assets_dir();
    if (!dir || !dir[0]) {
        std::string base;
        // SDL allocates this string, so it is copied and then freed. On null, base stays empty and
        // join returns the name alone, relative to the working directory.
        if (char* b = SDL_GetBasePath()) {
            base = normalized_path(b);
            SDL_free(b);
        }
        return join(base, name);
    }
    char resolved[4096];
    if (!launcher_assets_dir_resolve(dir, resolved, sizeof resolved)) return name;
    const std::string folder = normalized_path(resolved);
    // Drops the 7 characters of "assets/" and puts the chosen folder in their place, so that
    // folder may have any name.
    if (name.compare(0, 7, "assets/") == 0) return join(folder, name.substr(7));
    return join(parent_of(folder), name);
}

LauncherFontFiles launcher_font_files()
{
    LauncherFontFiles f;
    f.base = font_or_system("assets/fonts/LatoLatin-Regular.ttf", "/usr/share/fonts/truetype/lato/Lato-Regular.ttf");
    f.japanese = font_or_system("assets/fonts/NotoSansJP-Subset.ttf", nullptr);
    f.symbols = font_or_system("assets/fonts/NotoSansSymbols2-Regular.ttf",
                               "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf");
    f.emoji = font_or_system("assets/fonts/OpenMoji-black-glyf.ttf", nullptr);
    return f;
}

// Starts from a fresh default style and replaces the current one whole, so repeated calls do not
// build up and values set elsewhere are lost. Sizes are in logical units, without the display
// density.
void apply_theme_style(const LauncherTheme& th)
{
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.WindowRounding = style.ChildRounding = th.radius_lg;
    style.FrameRounding = style.GrabRounding = th.radius_sm;
    style.WindowPadding = ImVec2(th.spacing_lg, th.spacing_lg);
    style.FramePadding = ImVec2(th.spacing_md, th.spacing_sm);
    style.ItemSpacing = ImVec2(th.spacing_md, th.spacing_sm);
    style.ChildBorderSize = style.FrameBorderSize = 1;
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = col(th.text);
    c[ImGuiCol_TextDisabled] = col(th.text_muted);
    c[ImGuiCol_WindowBg] = col(th.background);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = col(th.panel);
    c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = col(th.border);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = col(th.control);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] =
        c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = col(th.control_hovered);
    c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = c[ImGuiCol_CheckMark] = col(th.accent);
    c[ImGuiCol_NavHighlight] = col(th.focus_ring);
    ImGui::GetStyle() = style;
}

// Call it once per config, after SizePixels is set, because it multiplies in place. A density that
// is not above 0 counts as 1.
void set_raster_density(ImFontConfig& cfg, float density) { cfg.SizePixels *= density > 0 ? density : 1.0f; }

// Merge mode adds the glyphs to the font added before it, so the atlas must already hold one. The
// result is ignored: a font that cannot be loaded only leaves its characters without glyphs.
void merge_font_if_present(const char* path, float size, float density, const ImWchar* ranges)
{
    if (!path || !*path || !ranges) return;
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    cfg.MergeMode = true;
    cfg.PixelSnapH = true;
    cfg.SizePixels = size;
    set_raster_density(cfg, density);
    add_font(ImGui::GetIO().Fonts, path, cfg, ranges);
}

// Fonts are rasterised at body size times density and shown at 1 / density: size 16 at scale 2 is
// drawn from 32-pixel glyphs but still measures 16. Run it between frames, since ImGui locks the
// atlas during one.
void apply_scale(const LauncherTheme& th, float scale, const char* font_path, const char* jp_font_path,
                 const char* symbols_font_path, const char* emoji_font_path)
{
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    // Destroys all fonts and their data, so ImFont pointers taken earlier are no longer valid.
    atlas->Clear();
    // Zero, negative, infinite and NaN scales all become 1, which also keeps the division for
    // FontGlobalScale finite.
    const float density = scale > 0 && std::isfinite(scale) ? scale : 1.0f;
    ImFont* base = nullptr;
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    cfg.SizePixels = th.font_body;
    set_raster_density(cfg, density);
    if (font_path && *font_path) base = add_font(atlas, font_path, cfg, kBaseRanges);
    // Falls back to ImGui's built-in font, so that the merges below and the emoji sprites have a
    // base font to join.
    if (!base) {
        ImFontConfig def;
        def.SizePixels = th.font_body;
        set_raster_density(def, density);
        base = atlas->AddFontDefault(&def);
    }
    if (jp_font_path && *jp_font_path) {
        ImFontConfig jp;
        jp.OversampleH = jp.OversampleV = 2;
        jp.MergeMode = true;
        jp.SizePixels = th.font_body;
        set_raster_density(jp, density);
        add_font(atlas, jp_font_path, jp, atlas->GetGlyphRangesJapanese());
    }
    merge_font_if_present(symbols_font_path, th.font_body, density, kSymbolRanges);
    (void)emoji_font_path;  // all its glyphs lie above U+FFFF
    // The rectangles must be reserved before Build packs the atlas, and their pixels can be
    // written only once Build has made the bitmap.
    emoji_atlas_reserve(atlas, base, th.font_body * density);
    atlas->Build();
    emoji_atlas_blit(atlas);
    g_emoji_atlas_dirty = false;
    io.FontGlobalScale = 1.0f / density;
    if (!s_backend_reported) {
        s_backend_reported = true;
        fprintf(stderr, "[oui] color emoji backend: %s; flags: %s\n", ostrel_emoji_backend_name(),
                ostrel_emoji_flags_available() ? "bundled sheet" : "provider");
    }
    // The texture on the GPU still holds the old atlas. It is recreated after the blit so that the
    // upload includes the sprites.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    apply_theme_style(th);
}

// Replaces the display size and mouse position in ImGui's io with logical ones, so it has to run
// after the platform backend has filled them and before the frame begins. At input scale 1 nothing
// is touched.
void apply_logical_display(const LauncherPlatform* p)
{
    if (!p || !p->window || p->input_scale == 1.0f || p->logical_w < 1 || p->logical_h < 1) return;
    ImGuiIO& io = ImGui::GetIO();
    // A size of 0 by 0 tells ImGui that there is nothing to draw while the window is minimised.
    if (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) {
        io.DisplaySize = ImVec2(0, 0);
        return;
    }
    io.DisplaySize = ImVec2((float)p->logical_w, (float)p->logical_h);
    io.DisplayFramebufferScale = ImVec2(p->display_scale, p->display_scale);
    // Takes the pointer from the desktop, so it is also known outside the window while this one
    // has the keyboard. With the window at x 100, the pointer at 400 and a scale of 2, MousePos.x
    // is 150.
    if (sdl_has_global_mouse() && SDL_GetKeyboardFocus() == p->window) {
        int wx = 0, wy = 0, mx = 0, my = 0;
        SDL_GetWindowPosition(p->window, &wx, &wy);
        SDL_GetGlobalMouseState(&mx, &my);
        io.MousePos = ImVec2((float)(mx - wx) / p->input_scale, (float)(my - wy) / p->input_scale);
    }
}

void scale_mouse_event(SDL_Event& e, float input_scale)
{
    // Written as !(input_scale > 0) so that NaN is turned away along with zero and negatives,
    // before anything is divided.
    if (input_scale == 1.0f || !(input_scale > 0)) return;
    switch (e.type) {
    case SDL_MOUSEMOTION:
        e.motion.x = (Sint32)(e.motion.x / input_scale);
        e.motion.y = (Sint32)(e.motion.y / input_scale);
        e.motion.xrel = (Sint32)(e.motion.xrel / input_scale);
        e.motion.yrel = (Sint32)(e.motion.yrel / input_scale);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        e.button.x = (Sint32)(e.button.x / input_scale);
        e.button.y = (Sint32)(e.button.y / input_scale);
        break;
    // Only the pointer position is scaled. The wheel's own x and y count scroll steps, not pixels,
    // and stay as they are.
    case SDL_MOUSEWHEEL:
        e.wheel.mouseX = (Sint32)(e.wheel.mouseX / input_scale);
        e.wheel.mouseY = (Sint32)(e.wheel.mouseY / input_scale);
        break;
    default:
        break;
    }
}
