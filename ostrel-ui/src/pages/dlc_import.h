// The DLC block of the game panel and the system-media card: what was
// imported, the pick of DLC files or folders (expanded one level into
// their DLC files) and the hand-over to the model's DLC import.
#pragma once

#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

void draw_dlc_import(LauncherModel* m, const LauncherTheme& th, float width);
void request_dlc_picker(LauncherModel* m);
// The completion of the DLC pick: chosen folders expanded one level into
// the files matching `patterns`, files taken as chosen; sorted, without
// duplicates, handed to the model's import. An empty or unreadable choice
// sets the model's failure fields instead.
void dlc_pick_finished(LauncherModel* m, const std::vector<std::string>& patterns,
                       const std::vector<std::string>& chosen);
