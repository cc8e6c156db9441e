// The first-run setup wizard: the modal "First-run setup" that asks for the
// BIOS, the game image and, where the host builds the game from a disc,
// the disc to generate from. It keeps no state: the model decides what is
// missing and when setup is done; the wizard lays that out and forwards
// the user's clicks.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& th);
// The wizard's steps and buttons drawn into the current window (the modal
// holds them); true when they started a preparation job this frame.
bool draw_setup_wizard_contents(LauncherModel* m, const LauncherTheme& th);
