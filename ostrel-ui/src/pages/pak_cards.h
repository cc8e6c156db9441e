// Controller paks: the pak-kind picker of a player card, the Transfer
// Pak's card (Game Boy cartridge and battery save), the dashboard's pak
// panel while the device is locked, and the host's peripherals list.
#pragma once

#include "launcher_model.h"
#include "launcher_theme.h"

typedef void (*PakBody)(LauncherModel* m, const LauncherTheme& th, int port);
struct PakKindDef {
    int kind;
    const char* label;
    PakBody body;  // null: no card
};

const PakKindDef& pak_kind_def(int kind);
int pak_kind_of(const LauncherModel* m, int port);
void pak_kind_picker(LauncherModel* m, int port, float w);
void draw_pak_card(LauncherModel* m, const LauncherTheme& th, int port, float w);
void pak_section_heading(int port, const char* kind_label);
void pak_body_transfer(LauncherModel* m, const LauncherTheme& th, int port);
int avail_tpak(const LauncherModel* m);
void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th);
void draw_peripherals(LauncherModel* m, const LauncherTheme& th);
void request_peripheral_image(LauncherModel* m, int slot, const OstrelLauncherCPeripheralConfig& config);
