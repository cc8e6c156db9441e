#pragma once
// The input card (multitap, its analog seats, the virtual stylus) and the
// system card (console keys, or the BIOS row: a named BIOS file or any BIOS
// with the built-in OpenBIOS and the FMV optimisation).
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_theme.h"

void draw_input_controls(LauncherModel* m, const LauncherTheme& th);
void draw_system_controls(LauncherModel* m, const LauncherTheme& th);
void draw_named_system_file(LauncherModel* m, const LauncherTheme& th);
// The host's list of further system files, each with its own picker.
void draw_additional_system_files(LauncherModel* m, const LauncherTheme& th);
// A cartridge light sensor: live sunlight by postal code, or a fixed level.
void draw_solar_controls(LauncherModel* m, const LauncherTheme& th);
// The fields a host installed with its controls record, in place of the
// BIOS row; a field's change goes to the host, which may name a game image.
void draw_host_system(LauncherModel* m);
void host_field_changed(LauncherModel* m, int index);
// The picker patterns of a host's list text ("*" when it names none).
std::vector<std::string> system_file_patterns(const char* list);
// "Select <bios_name>"; null without a model or a name.
const char* named_bios_picker_title(const LauncherModel* m);
