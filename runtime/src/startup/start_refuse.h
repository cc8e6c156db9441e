#pragma once
// Telling the player why the start stops: warnings shown during start-up
// and the refusal that ends it.
#include <cstdint>

// Set by start-up: boxes may be shown, and whether the run is unattended.
void start_set_interactive(bool interactive);
void start_set_unattended(bool unattended);
bool frontend_unattended();

// "title: message" on stderr, and a warning box unless unattended.
void launcher_warning(const char* title, const char* message);
uint32_t start_player_message_seq();
// A player-facing message that prints nothing itself: counted, kept for
// the refusal, and a box when interactive and attended.
void player_message(const char* title, const char* message);

// Records the refusal (or, when a warning was shown since seq, the
// warning's title and text), prints "tarnwheel: start refused (kind)" and
// returns the exit code for main.
int refuse_start(uint32_t seq, const char* kind, const char* title, const char* message, int exit_code);
int refuse_start(const char* kind, const char* title, const char* message);
