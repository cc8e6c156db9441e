#pragma once
// The model's start-from list: the entries a console's scan installs, the
// user's choice among them, and what that choice hands over at launch.
#include "launcher_model.h"

enum LngStartBuild { LNG_START_BUILD_UNKNOWN = 0, LNG_START_BUILD_SAME = 1, LNG_START_BUILD_OTHER = 2 };

int launcher_model_start_from_available(const LauncherModel* m);
// At most 48 entries are copied; the choice goes back to power-on.
void launcher_model_set_start_entries(LauncherModel* m, const LauncherStartEntry* entries, int count,
                                      const LauncherStartNotes* notes);
int launcher_model_start_count(const LauncherModel* m);
// A state of a disc also selects that disc; any entry switches replay
// recording off. A power-on entry or a bad index chooses power-on.
void launcher_model_select_start(LauncherModel* m, int idx);
// Recording a replay always starts at power-on.
void launcher_model_start_sync(LauncherModel* m);
// 2 with the replay path, 1 with the state slot, 0 for power-on.
int launcher_model_start_handover(const LauncherModel* m, int* slot_out, const char** path_out);
