// The input scheduler's answers in a build without the scheduler.
#include "netplay/np_sched.h"

extern "C" {

// The wire tick equals the simulation tick, so tick 120 travels as 120 and no offset needs
// undoing.
uint32_t np_sched_wire_for_sim(uint32_t sim_tick) { return sim_tick; }
int np_sched_real_delay_enabled(void) { return 1; }
int np_sched_pre_admit(uint32_t, uint32_t, NpSchedAdmitStats*) { return 0; }

int np_sched_on_remote_miss(int, uint32_t, uint32_t, NpSchedAdmitStats*, int, const char** out_reason)
{
    // A string literal, so the pointer stays valid after the call.
    if (out_reason)
        *out_reason = "stub";
    return 1;
}

// Empty rather than null, and it stays empty after np_sched_set_admit_stall, which drops its tag.
const char* np_sched_admit_stall_tag(void) { return ""; }

// The bridge's pointers are not kept.
void np_sched_bind(const PsxNpSchedBridge*) {}
void np_sched_reset_session(void) {}
void np_sched_sync_delay_from_session(void) {}
void np_sched_note_remote_hit(void) {}
void np_sched_post_admit(int) {}
void np_sched_set_admit_stall(const char*) {}
void np_sched_clear_admit_stall(void) {}
void np_sched_note_mispredict(uint32_t) {}
void np_sched_note_episode_boundary(void) {}
void psx_netplay_timesync_on_episode_boundary(void) {}
void np_sched_arm_absurd_invent_catchup(void) {}
}
