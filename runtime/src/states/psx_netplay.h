#pragma once
#include <cstdint>

#include "machine/psx_run_flags.h"

struct CPUState;

extern "C" {
// This build has no netplay engine: no recovery address, never active
// (active reads g_psx_netplay_running, which nothing sets yet).
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out_pc);
int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
uint32_t psx_netplay_sim_tick(void);
// The console port this machine's player drives (0 without an engine) and
// the input player the session was started with (-1: none chosen).
int psx_netplay_local_port(void);
int psx_netplay_input_player(void);
// 1 while netplay's CD-timing bisect diagnostics run.
int psx_netplay_cd_bisect_active(void);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc);
// Rewind's emulator-thread step (states/rewind.h; the save-state poll is
// states/savestate_requests.h).
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);
}
