// Puts the game pages into the shell: the dashboard's game panel, the save
// panel, the netplay and lobby pages, the Mods and Custom Content pages,
// the settings view, the content import, setup wizard, built-in file
// browser and rebuild confirmations as modals, and the run hooks that hand
// the pages their textures and theme and clear the cover gallery when a
// run ends; with them the controller page, the controllers row and the
// bindings' hooks.
#pragma once

void game_pages_install(void);
// Restores the shell's placeholders and drops the run hooks.
void game_pages_uninstall(void);
