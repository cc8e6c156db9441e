#pragma once
// The input scheduler's interface: which wire tick carries a simulation
// tick's input, and what to do when a peer's input is missing at admit.
// The scheduler is not part of this build: the wire tick is the
// simulation tick, real input delay is on, nothing stalls admission, a
// miss is answered by prediction (reason "stub"), and the notes and
// settings do nothing.
#include <cstdint>

extern "C" {

// What the start-up hands the scheduler (accepted and ignored here).
struct PsxNpSchedBridge {
    void* session;
    const int* input_delay;
    const int* input_prediction;
    const int* local_slot;
    const int* force_turn;
};

// The engine's admit counters; no scheduler here fills them.
struct NpSchedAdmitStats;

uint32_t np_sched_wire_for_sim(uint32_t sim_tick);
int np_sched_real_delay_enabled(void);
int np_sched_pre_admit(uint32_t sim, uint32_t wire, NpSchedAdmitStats* stats);
// 1: predict the missing input; a non-null reason gets "stub".
int np_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, NpSchedAdmitStats* stats, int predicted,
                            const char** out_reason);
const char* np_sched_admit_stall_tag(void);

void np_sched_bind(const PsxNpSchedBridge* bridge);
void np_sched_reset_session(void);
void np_sched_sync_delay_from_session(void);
void np_sched_note_remote_hit(void);
void np_sched_post_admit(int any_invent);
void np_sched_set_admit_stall(const char* tag);
void np_sched_clear_admit_stall(void);
void np_sched_note_mispredict(uint32_t age);
void np_sched_note_episode_boundary(void);
void psx_netplay_timesync_on_episode_boundary(void);
void np_sched_arm_absurd_invent_catchup(void);
}
