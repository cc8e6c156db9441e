#pragma once
// The audio card: sample rate, volume, output device, the high-quality mix,
// MSU-1 music (a managed soundtrack, a pack or the player's own folder or
// file),
// the launcher language and the low-latency audio feature's buffer target.
#include <stddef.h>

#include "launcher_model.h"
#include "launcher_theme.h"

void draw_audio_controls(LauncherModel* m, const LauncherTheme& th);
void draw_audio_buffer_setting(LauncherModel* m, const LauncherTheme& th);
// The managed soundtrack combo's preview (at most 127 bytes): the chosen
// soundtrack's name, "Installed pack music" for none, or a note that the
// remembered one is no longer installed. Empty without a usable provider.
void audio_managed_soundtrack_preview(const LauncherModel* m, char* out, size_t cap);
