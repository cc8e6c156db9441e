#pragma once
// Switches for whole-program tests, read from the environment at boot:
//   PSX_TEST_PLAIN_STEP=1     every guest instruction through the
//                             interpreter's exact step (the reference the
//                             fast path is compared with)
//   PSX_TEST_SERVICE_EVERY_ACCESS=1 every device register access serves
//                             the devices (the reference the devices left
//                             behind between accesses are compared with)
//   PSX_TEST_STATE_OUT=<file> at the end of the run, the final clock,
//                             instruction and block counts, pc, RAM and VRAM
//                             hashes (FNV-1a 64), the BIOS call routes and
//                             the game-start marks; also <file>.slotNN at
//                             each slot save and <file>.loadNN after each
//                             slot load, whoever asked for it
//   PSX_TEST_SAVE_SLOT=<slot>@<frame>[+<every>] at guest VBlank <frame>
//                             (counted from 1) a save of the slot is
//                             requested, and again every <every> frames
//   PSX_TEST_LOAD_SLOT=<slot>@<frame> at guest VBlank <frame> a load of the
//                             slot is requested
//   PSX_TEST_PLAYTEST=<folder> the playtest diagnostics plug-ins run from
//                             the start, <folder> standing for the mods
//                             root (the session folders go beside it)
//   PSX_TEST_FRAME_HASHES=<file> at each guest VBlank, a line of the frame's
//                             number, the clock, the instruction count and
//                             hashes of RAM and VRAM
//   PSX_TEST_OSD_MESSAGE=<frame>@<ms>:<text> at guest VBlank <frame>, before
//                             its present, <text> is shown for <ms>
//   PSX_TEST_OSD_IMAGE=<file> with it, the text image the overlay unit made
//                             of the message, as a binary PPM
//   PSX_TEST_POKE_RAM=<frame>@<addr>:<byte> at guest VBlank <frame>, before
//                             its host frame, the RAM byte at <addr> (hex,
//                             a physical RAM offset) becomes <byte> (hex)
//   PSX_TEST_RAM_OUT=<file>   at the end of the run (also a replay's exit),
//                             main RAM as raw bytes
//   PSX_TEST_TRACE_OUT=<file> at the end of the run, the parity and device
//                             traces as their dumps give them, one JSON
//                             object {"parity":...,"devtrace":...}
//   PSX_TEST_PRESENT_LOG=<file> a line at each software present: the host's
//                             monotonic clock in ns and the guest cycle count
//   PSX_TEST_MENU_EXIT=<how>@<frame> at guest VBlank <frame> the in-game
//                             menu's exit request <how> (1 quit, 2 to the
//                             launcher, 3 relaunch into the game) is posted
//                             as an attached menu posts it; the switch is
//                             taken out of the environment so a relaunched
//                             program does not repeat it
//   PSX_TEST_GPU_RECORD=<name> from boot to the end of the run, a GPU call
//                             recording into the new file <name> of the
//                             recordings folder; at the end a line of the
//                             34 per-operation counts and the stop's result
//   PSX_TEST_VRAM_OUT=<file>  at the end of the run, VRAM as raw bytes
//   PSX_TEST_GPU_HISTORY=<file> the shaded-quad capture armed at boot; at
//                             the end the CPU-VRAM transfer histories and
//                             the captured quads as lines of text
//   PSX_TEST_WEDGE_IN=<frame>[:sleep] at guest VBlank <frame> the main
//                             thread stops for good inside
//                             run_checks_wedge_spin (a busy loop), or with
//                             ":sleep" inside run_checks_wedge_sleep (a loop
//                             of sleeps): a wedge the freeze heartbeat sees
#include "cpu_state.h"

extern "C" {
// Where PSX_TEST_WEDGE_IN holds the main thread; never return.
[[noreturn]] void run_checks_wedge_spin(void);
[[noreturn]] void run_checks_wedge_sleep(void);
}

// Before the guest's first instruction; cpu is the session's record.
void run_checks_arm(const CPUState& cpu);
// A slot save or load finished (the save-state observer): the dumps.
void run_checks_slot_saved(int slot, const char* path);
void run_checks_slot_loaded(int slot, const char* path);
// After the scheduler returns, or when a replay ends the process (the frame
// hash file is closed here); 0 when a file cannot be written.
int run_checks_write_state(const CPUState& cpu);
