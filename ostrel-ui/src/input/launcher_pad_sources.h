// The gamepad options of a seat's input-source list on consoles that list
// pads by identity: on the PSX the pads remembered in input.ini (live when
// connected, else shown "(disconnected)") and the connected ones; on the
// others every connected pad, a repeated GUID named "<name> (k)".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher_gamepads.h"

struct LauncherModel;

struct LauncherPadOption {
    char guid[40];
    char name[64];
    uint32_t id;
    bool live;
};

enum { LAUNCHER_PAD_OPTIONS_MAX = 32 };

int launcher_pad_options_build(const LauncherModel* m, int seat, const LauncherPad* pads, int count,
                               LauncherPadOption* out, int max);
// The option's text in the list.
void launcher_pad_option_label(const LauncherPadOption* o, char* out, size_t cap);
// Whether seat o holds the option (the same pad or identity).
bool launcher_pad_option_held_by(const LauncherModel* m, int seat, const LauncherPadOption* o);
