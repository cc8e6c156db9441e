// The setup wizard's side of the BIOS choice and of the disc verdict: what
// the wizard may offer (confirm only, BIOS preparation, OpenBIOS), what
// blocks generating or regenerating the build, and the jobs that make a
// tentative BIOS usable.
#pragma once

#include "launcher_model.h"

bool launcher_model_bundled_bios_offered(const LauncherModel* m);
bool launcher_model_setup_bios_blocks_generate(const LauncherModel* m);
bool launcher_model_setup_media_confirm_only(const LauncherModel* m);
bool launcher_model_bios_prepare_available(const LauncherModel* m);
const char* launcher_model_bios_prepare_note(const LauncherModel* m);
const char* launcher_model_bios_prepare_button(const LauncherModel* m);
// Why regeneration cannot start; null when it is not needed or can start.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m);
bool launcher_model_can_start_bios_regen(const LauncherModel* m);
void launcher_model_setup_start_bios_regen(LauncherModel* m);
void launcher_model_bios_confirm_accept(LauncherModel* m);
void launcher_model_bios_play_generate(LauncherModel* m);
void lm_bios_kick_generate(LauncherModel* m);
// The verification found a serial that is not another disc's; an image
// was refused because its serial is another disc's.
bool launcher_model_disc_serial_ok(const LauncherModel* m);
bool launcher_model_disc_serial_refused(const LauncherModel* m);
