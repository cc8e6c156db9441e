#include "psx_netplay.h"

extern "C" {
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
int psx_netplay_active(void) { return g_psx_netplay_running; }
int psx_netplay_is_resimulating(void) { return 0; }
uint32_t psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_local_port(void) { return 0; }
int psx_netplay_input_player(void) { return -1; }
int psx_netplay_cd_bisect_active(void) { return 0; }
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
}
