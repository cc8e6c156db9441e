// The player's input files: the first byte picks which one the rest is
// (even: input.ini, odd: keybinds.ini; the other file is the default one).
// input.ini: every kept source names a real gamepad button or axis, the
// dead zone and device index lie in their ranges, a per-pad map's name can
// be a pad's. keybinds.ini: every code is 0, a scancode or a mouse button;
// what was read, with a few bindings set as the launcher sets them, saves
// to a file that reads back to the same bindings.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "fuzz_files.h"
#include "controllers/psx_keybinds.h"
#include "input/controller_map.h"

namespace fs = std::filesystem;

namespace {

const fs::path& root() { return fuzz_folder("input_ini_fuzz"); }

[[noreturn]] void fault(const char* what, long a, long b)
{
    std::fprintf(stderr, "%s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void check_map(const ControllerMap& m)
{
    for (const PsxButtonMap& e : m)
        for (const ControllerSource& s : e.sources) {
            if (s.kind == ControllerSource::Button) {
                if (s.id < 0 || s.id >= SDL_CONTROLLER_BUTTON_MAX)
                    fault("button out of range", s.id, 0);
            } else if (s.kind == ControllerSource::AxisPositive || s.kind == ControllerSource::AxisNegative) {
                if (s.id < 0 || s.id >= SDL_CONTROLLER_AXIS_MAX)
                    fault("axis out of range", s.id, 0);
            } else {
                fault("a kept source of no kind", s.kind, s.id);
            }
        }
}

bool code_ok(uint32_t c) { return c <= 511 || (c >= 513 && c <= 517); }

struct Binds {
    uint32_t code[5][PSX_KB_COUNT][2];
    uint32_t gun[PSX_GC_COUNT][2];
};

Binds snapshot()
{
    Binds b{};
    for (int p = 1; p <= 5; ++p)
        for (int i = 0; i < PSX_KB_COUNT; ++i) {
            b.code[p - 1][i][0] = psx_keybinds_get_button(p, i);
            b.code[p - 1][i][1] = psx_keybinds_get_button_alt(p, i);
            for (int k = 0; k < 2; ++k)
                if (!code_ok(b.code[p - 1][i][k]))
                    fault("key code out of range", p, (long)b.code[p - 1][i][k]);
        }
    for (int c = 0; c < PSX_GC_COUNT; ++c)
        for (int k = 0; k < 2; ++k) {
            b.gun[c][k] = psx_keybinds_guncon_get(c, k);
            if (!code_ok(b.gun[c][k]))
                fault("gun code out of range", c, (long)b.gun[c][k]);
        }
    return b;
}

// The defaults before each read: a key the file leaves out keeps what the
// last input left otherwise.
void reset_binds()
{
    for (int p = 1; p <= 5; ++p)
        psx_keybinds_reset_player(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const fs::path dir = root();
    const fs::path input = dir / "input.ini", keys = dir / "keybinds.ini";
    const bool keybinds = data[0] & 1;
    std::error_code ec;
    fs::remove(input, ec);
    fs::remove(keys, ec);
    if (!keybinds) {
        fuzz_put(input, data + 1, size - 1);
        reset_binds();
        load_input_config_in(dir.string());
        check_map(controller_map);
        for (const auto& [guid, map] : controller_maps_by_guid) {
            if (guid.empty() || guid.size() > 39)
                fault("a per-pad map no pad can name", (long)guid.size(), 0);
            check_map(map);
        }
        if (controller_deadzone < 0 || controller_deadzone > 0x7FFF)
            fault("dead zone out of range", controller_deadzone, 0);
        if (controller_device_index < 0)
            fault("device index out of range", controller_device_index, 0);
        return 0;
    }
    // Up to four bindings set as the launcher sets them, then the file.
    size_t at = 1;
    const size_t sets = size > at ? data[at++] % 5 : 0;
    uint32_t set[4][3] = {};
    for (size_t s = 0; s < sets && at + 3 <= size; ++s, at += 3) {
        set[s][0] = 1 + data[at] % 5;
        set[s][1] = data[at + 1] % PSX_KB_COUNT | (data[at + 1] & 0x80);
        uint32_t c = data[at + 2] | (uint32_t)(data[at + 1] & 0x40) << 2;  // 0..511
        if (data[at + 1] & 0x20)
            c = 513 + c % 5;
        set[s][2] = c;
    }
    fuzz_put(input, reinterpret_cast<const uint8_t*>(default_input_ini_text()), std::strlen(default_input_ini_text()));
    fuzz_put(keys, data + at, size > at ? size - at : 0);
    reset_binds();
    psx_keybinds_init(dir.string().c_str());
    snapshot();
    for (size_t s = 0; s < sets; ++s) {
        const int player = (int)set[s][0], button = (int)(set[s][1] & 0x7F);
        if (set[s][1] & 0x80)
            psx_keybinds_set_button_alt(player, button, set[s][2]);
        else
            psx_keybinds_set_button(player, button, set[s][2]);
    }
    const Binds before = snapshot();
    psx_keybinds_save();
    reset_binds();
    psx_keybinds_init(dir.string().c_str());
    const Binds after = snapshot();
    for (int p = 0; p < 5; ++p)
        for (int i = 0; i < PSX_KB_COUNT; ++i)
            for (int k = 0; k < 2; ++k)
                if (before.code[p][i][k] != after.code[p][i][k])
                    fault("a binding did not read back", (long)before.code[p][i][k], (long)after.code[p][i][k]);
    for (int c = 0; c < PSX_GC_COUNT; ++c)
        for (int k = 0; k < 2; ++k)
            if (before.gun[c][k] != after.gun[c][k])
                fault("a gun binding did not read back", (long)before.gun[c][k], (long)after.gun[c][k]);
    return 0;
}
