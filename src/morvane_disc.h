#pragma once
// The translated disc: the --prepare-disc command (an installer follows its
// "progress" lines) and the disc hook that mounts the translated image
// instead of the user's original.

// -1 unless argv asks for --prepare-disc; otherwise the exit code (0, 2, 3, 4).
int psx_title_command(int argc, char** argv);
// 1 with the translated image's .cue in out, or 0 to mount in unchanged.
int psx_title_prepare_disc(const char* in, char* out, int cap);
