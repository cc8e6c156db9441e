#pragma once
// The netplay session interface every subsystem asks, every frame or at
// start. The engine (transport, rollback, input scheduling) is not part of
// this build: until an engine is linked through psx_netplay_set_engine and
// started, every query gives the answer of a local single-machine session
// (never active, nothing resimulated, every frame admitted, no peer late or
// lost, synchronised save and load refused, a start fails with -1). Those
// answers are a contract: the devices, the guest loop and the host frame
// depend on them.
//
// Live with or without an engine: the pad normalisation (the pad writers
// into the SIO are input/pad_sampling.h's) and the diagnostics snapshot.
#include <cstddef>
#include <cstdint>

#include "input/pad_sampling.h"
#include "machine/psx_run_flags.h"
#include "netplay/host_profiles.h"
#include "netplay/netplay_config.h"

struct CPUState;

extern "C" {

// What an engine offers the shell. start is required; a missing entry
// gives the idle answer. The host-profile registry entries are asked as
// soon as the engine is linked, the others only while it runs.
struct PsxNetplayEngine {
    int (*start)(const PsxNetplayConfig* cfg);  // 0 started, else the start code
    void (*shutdown)(void);
    int (*is_running)(void);
    int (*in_load_barrier)(void);
    int (*poll_admit)(void);
    void (*pump)(void);
    void (*touch_peer_liveness)(void);
    int (*peer_disconnected)(uint32_t timeout_ms);
    int (*needs_local_sample)(void);
    void (*stage_local)(const PsxNetPad* pad);
    int (*input_desync)(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);
    int (*consume_load_apply_failed)(void);
    uint32_t (*boot_mismatch_since_ms)(void);
    void (*admit_wait_info)(char* stall, size_t stall_cap, uint32_t* sim_tick, int* lead);
    void (*link_diag)(char* out, size_t cap);
    uint32_t (*sim_tick)(void);
    void (*wait_recv)(uint32_t timeout_ms);
    int (*local_slot)(void);
    int (*is_spectator)(void);
    int (*host_profile_register)(const PSXHostCapabilities* caps, const PSXHostProfileCatalog* catalog);
    void (*host_profile_clear)(void);
    int (*host_profile_failed)(void);
    int (*host_profile_ready)(void);
    int (*host_profile_selection)(PSXHostSelection* out);
    int (*host_profile_initial_settlement)(uint64_t* cycles, uint32_t* tick);
};

// Links an engine (null unlinks it). The record must outlive its use.
void psx_netplay_set_engine(const PsxNetplayEngine* engine);
int psx_netplay_engine_linked(void);

// Configuration and start.
int psx_netplay_start(const PsxNetplayConfig* cfg);  // 0 started; -1 without an engine
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);

// Live behaviour.
int psx_netplay_diag_snapshot(char* arch_out, size_t arch_cap, int* max_players_out, int* player_count_out);
int psx_netplay_peer_seats(void);
void psx_netplay_release_pads(void);
void psx_netplay_link_diag(char* out, size_t cap);
void psx_netplay_admit_wait_info(char* stall_out, size_t stall_cap, uint32_t* sim_tick_out, int* lead_out);
int psx_netplay_live_pad_buttons(uint16_t* out);
const char* psx_netplay_transport_name(void);
const char* psx_netplay_host_profile_status(void);
uint32_t psx_netplay_running_liveness_timeout_ms(void);
int psx_netplay_input_delay(void);
int psx_netplay_poll_admit(void);
int psx_netplay_local_slot(void);
int psx_netplay_local_port(void);

// Queries: 0 without a running engine.
int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
int psx_netplay_is_running(void);
int psx_netplay_is_spectator(void);
int psx_netplay_host_spectates(void);
int psx_netplay_is_host(void);
int psx_netplay_ice_failed(void);
int psx_netplay_input_player(void);
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_seat_count(void);
int psx_netplay_sim_pad(int seat, PsxNetPad* out);
int psx_netplay_local_view(int display_w, int display_h, int* x, int* y, int* w, int* h);
int psx_netplay_local_view_shed(void);
int psx_netplay_content_note(uint32_t e, uint32_t a, uint32_t b, uint32_t seen, int slot, int op, int flags);
int psx_netplay_take_deferred_rb_sync(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e, uint32_t* f,
                                      uint32_t* g, uint32_t* h);
int psx_netplay_host_profile_register(const PSXHostCapabilities* caps, const PSXHostProfileCatalog* catalog);
void psx_netplay_host_profile_clear(void);
int psx_netplay_host_profile_selection(PSXHostSelection* out);
int psx_netplay_host_profile_failed(void);
int psx_netplay_host_profile_ready(void);
int psx_netplay_host_profile_initial_settlement(uint64_t* cycles, uint32_t* tick);
int psx_netplay_direct_loopback_scope(const PsxNetplayConfig* cfg);
int psx_netplay_ice_stash_from_lobby(void);
int psx_netplay_ice_stash_held(void);
int psx_netplay_collective_transfer_active(void);
int psx_netplay_defer_recovery_for_transfer(uint32_t tick, int slot);
int psx_netplay_requeue_correction(uint32_t tick, int slot);
int psx_netplay_cd_bisect_active(void);
int psx_netplay_needs_local_sample(void);
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);
int psx_netplay_peer_disconnected(uint32_t timeout_ms);
int psx_netplay_request_save(int slot);  // 0 = refused
int psx_netplay_request_load(int slot);  // 0 = refused
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
int psx_netplay_remote_lead(void);
int psx_netplay_catchup_budget(void);
uint32_t psx_netplay_resolved_through(void);
int psx_netplay_hash_confirm_through(uint32_t tick);
int psx_netplay_rollback_mode(void);
// When a boot digest mismatch started (ms, 0 = none).
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void);
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out_pc);
uint32_t psx_netplay_rb_sticky_bb_pc(void);

// Operations that do nothing without a running engine.
void psx_netplay_diag_tick(void);
void psx_netplay_present_local_view(int x, int y, int w, int h);
void psx_netplay_local_view_clear(void);
void psx_netplay_ice_stash_discard(void);
void psx_netplay_stage_local(const PsxNetPad* pad);
void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons);
void psx_netplay_on_rb_snap_loaded(void);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
void psx_netplay_cd_bisect_arm(uint32_t from_sim, uint32_t ticks);
void psx_netplay_touch_peer_liveness(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_pump(void);
void psx_netplay_finish_frame(void);
void psx_netplay_catchup_consume_frame(void);
void psx_netplay_wait_recv(uint32_t timeout_ms);
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc);

// Pads: marks the pad connected; a kind above 3 becomes digital; a digital
// pad gets centred axes; other kinds get the centre dead zone (105..151
// become 128) on lx, and except the neGcon on ly, rx and ry too. Null does
// nothing.
void psx_netplay_normalize_pad(PsxNetPad* pad);
}
