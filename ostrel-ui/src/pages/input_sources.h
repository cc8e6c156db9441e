// The items of a seat's input-source drop-down (called inside the open
// combo) and the pointer-device list of a port set to the PS1 Mouse or
// the GunCon; each choice goes to the model and, where the console keeps
// bindings per pad, to the bindings.
#pragma once

struct LauncherModel;

void draw_source_selectables(LauncherModel* m, int p);
void draw_pointer_sources(LauncherModel* m, int p, int pointer);
// A host that owns the first player's input (its controls registered with
// both input slots): the record it holds, the drop-down's preview, whether
// its chosen controller is connected, a choice offered to it (mirrored
// into the model when it takes it) and the list of its choices.
struct OstrelLauncherCHostInput;
bool host_input_available(void);
void host_input(OstrelLauncherCHostInput* out);
const char* host_source_label(void);
bool host_selected_pad_live(void);
void host_choose_source(LauncherModel* m, int source);
void draw_host_sources(LauncherModel* m);
