#pragma once
// While netplay waits or resimulates the last picture is shown again at a
// bounded rate, and with netplay timing on the gaps between presents are
// measured for the frame report.
#include <cstdint>

extern "C" {

// The least milliseconds between two held presents for a frame period:
// the period rounded, at least 8, at most 33.
uint32_t netplay_hold_interval_ms(double period_ms);
// Shows the last picture again unless one was shown within the interval.
void netplay_hold_last_present_tick(void);
// 1 when a catch-up frame far from the frontier may be presented live
// (more than 24 frames to go, none shown live in the last 150 ms).
int netplay_replay_catchup_should_live_present(uint32_t remaining);
// Called after every present: the gap since the last one, while netplay
// runs with its timing on.
void netplay_note_present(void);
// Forgets the times of the last presents (tests, a new session).
void netplay_present_hold_reset(void);
}
