// Puts the game pages into the shell: the dashboard's game panel, the
// setup wizard, the built-in file browser and the rebuild confirmations as
// modals, and the run hooks that hand the pages their textures and theme
// and clear the cover gallery when a run ends.
#pragma once

void game_pages_install(void);
// Restores the shell's placeholders and drops the run hooks.
void game_pages_uninstall(void);
