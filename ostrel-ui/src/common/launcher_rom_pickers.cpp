/*
 * Works out the title, file filter and starting path for picking a game image, and carries the
 * chosen path back into the launcher model. Both request functions build a PickRequest through
 * rom_pick_request, attach an on_pick callback and then move the request into a picker. The
 * callbacks hold the raw model pointer, so the model must outlive them, and they ignore a null
 * path.
 */
#include "launcher_rom_pickers.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "launcher_model.h"

namespace {

bool regular_file(const char* p)
{
    if (!p || !*p) return false;
    std::error_code ec;
    // The overload with an error code returns false for a missing or unreadable path, where the
    // other would throw.
    return std::filesystem::is_regular_file(std::filesystem::path(p), ec);
}

}  // namespace

RomFilterSpec active_rom_filter(const LauncherModel* m, const SystemProfile* prof)
{
    // The host's patterns replace the profile's filter as a whole, description included, even if
    // that is null.
    if (m && m->rom_patterns && m->num_rom_patterns > 0)
        return {m->rom_patterns, m->num_rom_patterns, m->rom_filter_desc};
    if (prof) return prof->rom_filter;
    return {nullptr, 0, nullptr};
}

std::string rom_picker_start_path(LauncherModel* m)
{
    if (m && regular_file(m->rom_full)) return m->rom_full;
    const char* hint = getenv("OSTREL_DISC_HINT");
    if (regular_file(hint)) return hint;
    return std::string();
}

PickRequest rom_pick_request(LauncherModel* m, const char* title, const char* const* patterns, int pattern_count,
                             const char* description, bool from_setup)
{
    PickRequest r;
    r.mode = OpenFile;
    r.title = title && *title ? title : "Select game file";
    for (int i = 0; patterns && i < pattern_count; ++i)
        if (patterns[i]) r.patterns.emplace_back(patterns[i]);
    if (description) r.description = description;
    r.start_path = rom_picker_start_path(m);
    r.from_setup = from_setup;
    return r;
}

void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int pattern_count,
                        const char* description, bool from_setup)
{
    PickRequest r = rom_pick_request(m, title, patterns, pattern_count, description, from_setup);
    r.on_pick = [m](const char* path) {
        if (path) launcher_model_set_rom(m, path);
    };
    ui_pick(m, std::move(r));
}

void request_rom_source_picker(LauncherModel* m, int index, bool builtin)
{
    OstrelLauncherCRomSource src;
    if (!m || !launcher_model_rom_source_get(m, index, &src)) return;
    PickRequest r;
    if (src.primary) {
        RomFilterSpec f = active_rom_filter(m, m->profile);
        // A source's own patterns come before the host's, and those before the profile's.
        if (src.patterns && src.num_patterns > 0) f = {src.patterns, src.num_patterns, src.filter_desc};
        std::string title = std::string("Select ") + (m->rom_noun && *m->rom_noun ? m->rom_noun : "ROM");
        if (m->import_sbi_cb) title += " / SBI";
        r = rom_pick_request(m, title.c_str(), f.patterns, f.pattern_count, f.desc, false);
        r.on_pick = [m](const char* path) {
            if (path) launcher_model_set_rom(m, path);
        };
    } else {
        std::string title = std::string("Select ") + (src.label[0] ? src.label : "game image");
        r = rom_pick_request(m, title.c_str(), src.patterns, src.num_patterns, src.filter_desc, false);
        // Replaces the start path found by rom_picker_start_path, without checking that the file
        // exists.
        if (src.path[0]) r.start_path = src.path;
        r.on_pick = [m, index](const char* path) {
            if (path) launcher_model_set_rom_source(m, index, path);
        };
    }
    if (builtin)
        open_builtin_picker(m, std::move(r));
    else
        ui_pick(m, std::move(r));
}
