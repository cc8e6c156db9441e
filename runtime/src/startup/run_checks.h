#pragma once
// Switches for whole-program tests, read from the environment at boot:
//   PSX_TEST_PLAIN_STEP=1     every guest instruction through the
//                             interpreter's exact step (the reference the
//                             fast path is compared with)
//   PSX_TEST_STATE_OUT=<file> at the end of the run, the final clock,
//                             instruction and block counts, pc, a RAM hash,
//                             the BIOS call routes and the game-start marks
//   PSX_TEST_FRAME_HASHES=<file> at each guest VBlank, a line of the frame's
//                             number, the clock, the instruction count and
//                             hashes of RAM and VRAM
#include "cpu_state.h"

// Before the guest's first instruction.
void run_checks_arm(void);
// After the scheduler returns (the frame hash file is closed here); 0 when
// the state file cannot be written.
int run_checks_write_state(const CPUState& cpu);
