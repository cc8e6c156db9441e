// Prints the key map a config.ini gives, one action a line, for the
// cross-check against Python's configparser: NAME|UNBOUND|MODS:KEYNAME;...
// with MODS a subset of "SCA" (Shift, Ctrl, Alt).
#include <SDL.h>

#include <cstdio>

#include "host/host_keymap.h"
#include "host/host_sdl_lib.h"

int main(int argc, char** argv)
{
    host_keymap_load(argc > 1 ? argv[1] : nullptr);
    for (int i = 0; i < HOST_KEYMAP_ACTION_COUNT; ++i) {
        const HostKeyAction* a = host_keymap_action(i);
        std::printf("%s|%d|", host_keymap_action_name(i), a->explicit_unbound);
        for (int b = 0; b < a->count; ++b) {
            const HostKeyBind& k = a->binds[b];
            std::printf("%s%s%s%s:%s", b ? ";" : "", k.mods & HOST_KEYMAP_SHIFT ? "S" : "",
                        k.mods & HOST_KEYMAP_CTRL ? "C" : "", k.mods & HOST_KEYMAP_ALT ? "A" : "",
                        SDL_GetKeyName(k.keycode));
        }
        std::printf("\n");
    }
    return 0;
}
