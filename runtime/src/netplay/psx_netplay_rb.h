#pragma once
// The rollback engine's interface as the guest loop, the host frame and
// the save-state services see it. The engine is not part of this build:
// every query answers as a session that never rolls back (0: not active,
// nothing held, pending or resimulated, no safe resume address), and the
// operations do nothing. The boot-digest mismatch time, the null-PC
// recovery and the sticky block PC are answered by the session interface
// (states/psx_netplay.h), which asks a linked engine for the first.
//
// Live: the CPU state to digest for a presented frame is the live one.
#include <cstdint>

#include "input/pad_sampling.h"

struct CPUState;

extern "C" {

// What the start-up hands the engine (accepted and ignored here).
struct PsxNetplayRbBindings {
    void* session;
    CPUState* cpu;
    void* input_history;
    void* hash_confirm;
    const uint32_t* bios_checksum;
    const uint32_t* entry_pc;
    const int* slot_count;
    const int* local_slot;
    const int* input_delay;
    void (*publish_sio)(void);
    void (*apply_frame_slot)(int slot, const PsxNetPad* pad);
};

int psx_netplay_rb_top_level_resume_active(void);
int psx_netplay_rb_begin_rewind(uint32_t tick, int slot);
int psx_netplay_rb_tip_extend(uint32_t tick, int slot);
int psx_netplay_rb_rewind_suppressed(void);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_eligible(void);
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t crc);
int psx_netplay_rb_media_kf_on_ready(const void* data, uint32_t size);
int psx_netplay_rb_media_kf_busy(void);
int psx_netplay_rb_take_promote_sweep(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
uint32_t psx_netplay_rb_episode_target(void);
int psx_netplay_rb_tip_hold_invent_slack(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void);
int psx_netplay_rb_tip_runway(void);
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t tick, uint32_t hash);
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t tick, uint32_t local_core, uint32_t peer_core);
int psx_netplay_rb_load_pending(void);
int psx_netplay_rb_baseline_fork_cap(void);
int psx_netplay_rb_try_admit(void);
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t from_tick);
int psx_netplay_rb_confirmed_remaining(void);
int psx_netplay_rb_episode_count(void);
uint64_t psx_netplay_rb_take_replay_ticks(void);
uint64_t psx_netplay_rb_replay_ticks_total(void);
int psx_netplay_rb_phase(void);
int psx_netplay_rb_snap_count(void);
int psx_netplay_rb_rtt_estimate_ms(void);

void psx_netplay_rb_bind(const PsxNetplayRbBindings* bindings);
void psx_netplay_rb_start(void);
void psx_netplay_rb_restart_after_load(void);
void psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);
void psx_netplay_rb_poll(CPUState* cpu, uint32_t resume_pc);
void psx_netplay_rb_flush_resume(void);
void psx_netplay_rb_request_snap(uint32_t tick);
void psx_netplay_rb_clear_fmv_desync_hold(const char* why);
void psx_netplay_rb_request_post_fmv_heal_kf(void);
void psx_netplay_rb_poll_replay_stall(void);
void psx_netplay_rb_pump(void);
void psx_netplay_rb_boot_dig0_note_local(uint32_t core);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t core);
void psx_netplay_rb_tip_hold_block_quiet(int block);
void psx_netplay_rb_finish_frame(void);
void psx_netplay_rb_ownership_step(void);

// Copies the whole CPU state from in to out when both are non-null.
void psx_netplay_rb_cpu_for_present_digest(CPUState* out, const CPUState* in);
}
