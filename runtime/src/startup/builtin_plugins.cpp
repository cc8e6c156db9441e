// The plug-ins that come with the program: fast loading, CD speed, the
// bezel, 8 MiB of RAM, HD textures and the debug server. Each only turns the options of the
// feature that named it into a host setting when the plan activates it.
// Static constructors register them before the program entry runs, so the
// packages of the mods folder can name them; they are linked into the
// program itself, not a library, so none is left out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "mods/mod_host_services.h"
#include "mods/mod_plugins.h"
#include "psx_memory.h"
#include "startup/mod_services.h"

namespace {

// On exactly for "true"; a missing value is off.
bool speed_option_flag(const char* package, const char* feature, const char* option)
{
    char value[16];
    return psx_mod_option_value(package, feature, option, value, sizeof value) && !std::strcmp(value, "true");
}

// A whole base-10 number above 0, else the default.
uint32_t speed_option_number(const char* package, const char* feature, const char* option, uint32_t def)
{
    char value[32];
    if (!psx_mod_option_value(package, feature, option, value, sizeof value) || !value[0])
        return def;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(value, &end, 10);
    if (errno || *end || v <= 0 || v > 0xFFFFFFFFll)
        return def;
    return (uint32_t)v;
}

// The running plug-in's own option: "true" when present, else the default.
int hd_texture_option(const char* option, int def)
{
    char value[16];
    if (!psx_mod_current_option_value(option, value, sizeof value))
        return def;
    return !std::strcmp(value, "true");
}

constexpr const char* kFastLoading = "psx.enhancement.fast-loading";
constexpr const char* kCdSpeed = "psx.enhancement.cd-speed";

void builtin_fast_loading_activate()
{
    const uint32_t multiplier = speed_option_flag(kFastLoading, "fast-loading", "uncapped")
                                    ? 0
                                    : speed_option_number(kFastLoading, "fast-loading", "multiplier", 4);
    psx_mod_set_load_acceleration(multiplier, 0);
}

void builtin_cd_speed_activate()
{
    if (speed_option_flag(kCdSpeed, "cd-speed", "instant"))
        psx_mod_set_disc_speed(0, speed_option_number(kCdSpeed, "cd-speed", "instant_budget", 32));
    else
        psx_mod_set_disc_speed(speed_option_number(kCdSpeed, "cd-speed", "multiplier", 4), 0);
}

void builtin_bezel_activate()
{
    char path[1024];
    if (psx_mod_current_resource_path("artwork", path, sizeof path))
        psx_mod_set_bezel_artwork(path);
    else
        std::printf("tarnwheel: bezel artwork enabled with no image selected\n");
}

void builtin_8mb_ram_activate() { psx_mod_set_main_ram_8mb(1); }

void builtin_hd_textures_activate()
{
    psx_mod_set_hd_texture_pack("pack", hd_texture_option("replacements", 1), hd_texture_option("dump", 0));
}

// Only asks: the session start opens the server (on 127.0.0.1) once the
// plug-ins have run, and PSX_DEBUG_SERVER still has the last word.
void builtin_debug_server_activate() { debug_server_request(1); }

}  // namespace

__attribute__((constructor)) void psx_register_builtin_debug_plugin()
{
    psx_mod_register_activation_plugin("psx.debug-server", builtin_debug_server_activate);
}

__attribute__((constructor)) void psx_register_builtin_speed_plugins()
{
    psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}

__attribute__((constructor)) void psx_register_builtin_bezel_plugin()
{
    psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}

__attribute__((constructor)) void psx_register_builtin_ram_plugins()
{
    psx_mod_register_activation_plugin("psx.8mb-ram", builtin_8mb_ram_activate);
}

__attribute__((constructor)) void psx_register_builtin_hd_textures_plugin()
{
    psx_mod_register_activation_plugin("psx.hd-textures", builtin_hd_textures_activate);
}
