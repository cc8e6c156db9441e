#pragma once
// The display card's post-processing shader row: a combo of the presets
// under assets/shaders, Browse for any GLSL file, Folder and Clear. The
// presets folder is walked on first use and when the combo opens, not on
// every frame; a chosen preset is stored relative to the assets folder.
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_theme.h"

struct ShaderPresetEntry {
    std::string label;  // shown as written
    std::string path;   // full path, forward slashes
};

void draw_shader_row(LauncherModel* m, const LauncherTheme& th, float col_w);
// Walks root (recursively, stopping at the first error) into the sorted list.
std::vector<ShaderPresetEntry> shader_presets_scan(const std::filesystem::path& root);
void refresh_shader_presets();
const std::vector<ShaderPresetEntry>& shader_presets();

bool shader_path_has_supported_ext(const std::filesystem::path& p);
bool shader_relative_path_is_private(const std::filesystem::path& rel);
std::string shader_label_from_relative_path(const std::filesystem::path& rel);
// Whether the stored text names this preset file (also through the assets folder).
bool shader_path_matches(const std::string& preset, const char* selected);
// The text stored for a preset: "assets/shaders/" and its path under root;
// the full path when it is not under root.
std::string shader_stored_path(const std::filesystem::path& root, const std::string& preset);
