#include "shader_presets.h"

#include <algorithm>
#include <system_error>

#include "launcher_model_settings.h"
#include "settings_row_kit.h"
#include "shell_fonts.h"
#include "shell_widgets.h"

namespace fs = std::filesystem;

namespace {

std::vector<ShaderPresetEntry> g_shader_presets;
bool g_shader_presets_scanned = false;

const fs::path& presets_root()
{
    static const fs::path root = fs::path(asset("assets/shaders"));
    return root;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

void store_preset(LauncherModel* m, const std::string& preset)
{
    launcher_model_set_shader_path(m, shader_stored_path(presets_root(), preset).c_str());
}

}  // namespace

bool shader_path_has_supported_ext(const fs::path& p)
{
    std::string ext = p.extension().string();
    for (char& c : ext) c = lower(c);
    return ext == ".glsl" || ext == ".glslp";
}

bool shader_relative_path_is_private(const fs::path& rel)
{
    for (const fs::path& part : rel) {
        const std::string s = part.string();
        if (!s.empty() && (s[0] == '_' || s[0] == '.') && s != "." && s != "..") return true;
    }
    return false;
}

std::string shader_label_from_relative_path(const fs::path& rel)
{
    fs::path stem = rel;
    stem.replace_extension();
    std::string s = stem.generic_string();
    for (char& c : s)
        if (c == '/' || c == '_' || c == '-') c = ' ';
    bool up = true;
    for (char& c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            up = true;
        } else if (up) {
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
            up = false;
        }
    }
    return s;
}

std::vector<ShaderPresetEntry> shader_presets_scan(const fs::path& root)
{
    std::vector<ShaderPresetEntry> out;
    std::error_code ec;
    if (!fs::exists(root, ec) || ec) return out;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        if (!it->is_regular_file(fe) || fe || !shader_path_has_supported_ext(it->path())) continue;
        std::error_code re;
        const fs::path rel = fs::relative(it->path(), root, re);
        if (re || rel.empty() || shader_relative_path_is_private(rel)) continue;
        out.push_back({shader_label_from_relative_path(rel), it->path().generic_string()});
    }
    std::sort(out.begin(), out.end(),
              [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.label < b.label; });
    return out;
}

void refresh_shader_presets()
{
    g_shader_presets = shader_presets_scan(presets_root());
    g_shader_presets_scanned = true;
}

const std::vector<ShaderPresetEntry>& shader_presets() { return g_shader_presets; }

bool shader_path_matches(const std::string& preset, const char* selected)
{
    if (!selected || !*selected) return false;
    std::error_code ec;
    if (fs::equivalent(fs::path(preset), fs::path(selected), ec) && !ec) return true;
    ec.clear();
    return fs::equivalent(fs::path(preset), fs::path(asset(selected)), ec) && !ec;
}

std::string shader_stored_path(const fs::path& root, const std::string& preset)
{
    std::error_code ec;
    const fs::path rel = fs::relative(fs::path(preset), root, ec);
    if (ec || rel.empty() || *rel.begin() == "..") return fs::path(preset).generic_string();
    return "assets/shaders/" + rel.generic_string();
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& th, float col_w)
{
    if (!m || !m->has_shader) return;
    row_label("Shader", th, col_w);
    const float bw = px(78), fw = px(72), cw = px(64), g = px(th.spacing_sm);
    const float combo_w = std::max(px(120), ImGui::GetContentRegionAvail().x - bw - fw - cw - 3 * g);
    if (!g_shader_presets_scanned) refresh_shader_presets();
    const char* stored = m->s.shader_path;
    std::string preview = stored[0] ? ui_text("Custom") : ui_text("None");
    bool custom = stored[0] != 0;
    for (const ShaderPresetEntry& e : g_shader_presets)
        if (shader_path_matches(e.path, stored)) {
            preview = e.label;
            custom = false;
            break;
        }
    ImGui::SetNextItemWidth(combo_w);
    if (ImGui::BeginCombo("##shader_preset", preview.c_str())) {
        if (ImGui::IsWindowAppearing()) refresh_shader_presets();  // the player may have added files
        if (ImGui::Selectable(ui_text("None"), stored[0] == 0)) launcher_model_clear_shader_path(m);
        for (const ShaderPresetEntry& e : g_shader_presets) {
            if (ImGui::Selectable(e.label.c_str(), shader_path_matches(e.path, stored))) store_preset(m, e.path);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.path.c_str());
        }
        if (stored[0] && custom) {
            ImGui::BeginDisabled();
            ImGui::Selectable(ui_text("Custom"), true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    if (stored[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", stored);
    ImGui::SameLine(0, g);
    if (ImGui::Button(ui_text("Browse"), ImVec2(bw, px(30))))
        ui_pick_file(m, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                     [m](const char* path) {
                         if (path) launcher_model_set_shader_path(m, path);
                     });
    ImGui::SameLine(0, g);
    if (ImGui::Button(ui_text("Folder"), ImVec2(fw, px(30)))) {
        std::error_code ec;
        fs::create_directories(presets_root(), ec);
        refresh_shader_presets();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ui_text("Open assets/shaders to add presets."));
    ImGui::SameLine(0, g);
    ImGui::BeginDisabled(stored[0] == 0);
    if (ImGui::Button(ui_text("Clear"), ImVec2(cw, px(30)))) launcher_model_clear_shader_path(m);
    ImGui::EndDisabled();
}
