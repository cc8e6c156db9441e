#pragma once
// The audio card: sample rate, volume, output device, the high-quality mix,
// MSU-1 music (a pack or the player's own folder or file),
// the launcher language and the low-latency audio feature's buffer target.
#include "launcher_model.h"
#include "launcher_theme.h"

void draw_audio_controls(LauncherModel* m, const LauncherTheme& th);
void draw_audio_buffer_setting(LauncherModel* m, const LauncherTheme& th);
