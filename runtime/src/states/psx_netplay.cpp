// The netplay session interface: fixed answers without a running engine,
// the linked engine's answers while it runs.
#include "states/psx_netplay.h"

#include <cstring>

#include "controllers/sio_pad.h"

namespace {

const PsxNetplayEngine* s_engine;
bool s_running;  // the engine started and was not shut down

// The engine entry while it runs, else null.
template <class F>
F live(F PsxNetplayEngine::*entry)
{
    return s_running && s_engine ? s_engine->*entry : nullptr;
}

template <class F>
F linked(F PsxNetplayEngine::*entry)
{
    return s_engine ? s_engine->*entry : nullptr;
}

uint8_t dead_zone(uint8_t v) { return v >= 105 && v <= 151 ? 128 : v; }

void copy_cut(char* out, size_t cap, const char* text)
{
    if (!out || cap == 0)
        return;
    std::strncpy(out, text, cap - 1);
    out[cap - 1] = 0;
}

}  // namespace

extern "C" {

void psx_netplay_set_engine(const PsxNetplayEngine* engine)
{
    if (s_running)
        psx_netplay_shutdown();
    s_engine = engine;
}

int psx_netplay_engine_linked(void) { return s_engine && s_engine->start ? 1 : 0; }

int psx_netplay_start(const PsxNetplayConfig* cfg)
{
    if (!cfg || !psx_netplay_engine_linked())
        return -1;
    const int rc = s_engine->start(cfg);
    if (rc == 0) {
        s_running = true;
        g_psx_netplay_running = 1;
    }
    return rc;
}

void psx_netplay_shutdown(void)
{
    if (!s_running)
        return;
    if (auto f = linked(&PsxNetplayEngine::shutdown))
        f();
    s_running = false;
    g_psx_netplay_running = 0;
}

void psx_netplay_cold_reset(void) {}

int psx_netplay_diag_snapshot(char* arch_out, size_t arch_cap, int* max_players_out, int* player_count_out)
{
    copy_cut(arch_out, arch_cap, "off");
    if (max_players_out)
        *max_players_out = 0;
    if (player_count_out)
        *player_count_out = 0;
    return 0;
}

int psx_netplay_peer_seats(void) { return 0; }

void psx_netplay_release_pads(void) { sio_netplay_canonicalize_session_pads(2); }

void psx_netplay_link_diag(char* out, size_t cap)
{
    if (auto f = live(&PsxNetplayEngine::link_diag))
        return f(out, cap);
    copy_cut(out, cap, "off");
}

void psx_netplay_admit_wait_info(char* stall_out, size_t stall_cap, uint32_t* sim_tick_out, int* lead_out)
{
    if (auto f = live(&PsxNetplayEngine::admit_wait_info))
        return f(stall_out, stall_cap, sim_tick_out, lead_out);
    copy_cut(stall_out, stall_cap, "off");
    if (sim_tick_out)
        *sim_tick_out = 0;
    if (lead_out)
        *lead_out = 0;
}

int psx_netplay_live_pad_buttons(uint16_t* out)
{
    if (out)
        *out = 0xFFFF;
    return 0;
}

const char* psx_netplay_transport_name(void) { return "none"; }
const char* psx_netplay_host_profile_status(void) { return "host_profile_netplay_unavailable"; }
uint32_t psx_netplay_running_liveness_timeout_ms(void) { return 1500; }
int psx_netplay_input_delay(void) { return 2; }

int psx_netplay_poll_admit(void)
{
    auto f = live(&PsxNetplayEngine::poll_admit);
    return f ? f() : 1;
}

int psx_netplay_local_slot(void)
{
    auto f = live(&PsxNetplayEngine::local_slot);
    return f ? f() : -1;
}

// The rumble service asks for the local port while the running flag is
// set; without an engine the local player is on port 0.
int psx_netplay_local_port(void)
{
    auto f = live(&PsxNetplayEngine::local_slot);
    return f ? f() : 0;
}

int psx_netplay_active(void) { return g_psx_netplay_running; }
int psx_netplay_is_resimulating(void) { return 0; }

int psx_netplay_is_running(void)
{
    auto f = live(&PsxNetplayEngine::is_running);
    return f ? f() : 0;
}

int psx_netplay_is_spectator(void)
{
    auto f = live(&PsxNetplayEngine::is_spectator);
    return f ? f() : 0;
}

int psx_netplay_host_spectates(void) { return 0; }
int psx_netplay_is_host(void) { return 0; }
int psx_netplay_ice_failed(void) { return 0; }
// -1: no input player was chosen (the callers then use port 0's player).
int psx_netplay_input_player(void) { return -1; }

uint32_t psx_netplay_sim_tick(void)
{
    auto f = live(&PsxNetplayEngine::sim_tick);
    return f ? f() : 0;
}

int psx_netplay_seat_count(void) { return 0; }
int psx_netplay_sim_pad(int, PsxNetPad*) { return 0; }
int psx_netplay_local_view(int, int, int*, int*, int*, int*) { return 0; }
int psx_netplay_local_view_shed(void) { return 0; }
int psx_netplay_content_note(uint32_t, uint32_t, uint32_t, uint32_t, int, int, int) { return 0; }
int psx_netplay_take_deferred_rb_sync(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                                      uint32_t*)
{
    return 0;
}

int psx_netplay_host_profile_register(const PSXHostCapabilities* caps, const PSXHostProfileCatalog* catalog)
{
    auto f = linked(&PsxNetplayEngine::host_profile_register);
    return f ? f(caps, catalog) : 0;
}

void psx_netplay_host_profile_clear(void)
{
    if (auto f = linked(&PsxNetplayEngine::host_profile_clear))
        f();
}

int psx_netplay_host_profile_selection(PSXHostSelection* out)
{
    auto f = linked(&PsxNetplayEngine::host_profile_selection);
    return f && out ? f(out) : 0;
}

int psx_netplay_host_profile_failed(void)
{
    auto f = linked(&PsxNetplayEngine::host_profile_failed);
    return f ? f() : 0;
}

int psx_netplay_host_profile_ready(void)
{
    auto f = linked(&PsxNetplayEngine::host_profile_ready);
    return f ? f() : 0;
}

int psx_netplay_host_profile_initial_settlement(uint64_t* cycles, uint32_t* tick)
{
    auto f = linked(&PsxNetplayEngine::host_profile_initial_settlement);
    return f && cycles && tick ? f(cycles, tick) : 0;
}

int psx_netplay_direct_loopback_scope(const PsxNetplayConfig*) { return 0; }
int psx_netplay_ice_stash_from_lobby(void) { return 0; }
int psx_netplay_ice_stash_held(void) { return 0; }
int psx_netplay_collective_transfer_active(void) { return 0; }
int psx_netplay_defer_recovery_for_transfer(uint32_t, int) { return 0; }
int psx_netplay_requeue_correction(uint32_t, int) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }

int psx_netplay_needs_local_sample(void)
{
    auto f = live(&PsxNetplayEngine::needs_local_sample);
    return f ? f() : 0;
}

int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash)
{
    auto f = live(&PsxNetplayEngine::input_desync);
    return f && tick && local_hash && remote_hash ? f(tick, local_hash, remote_hash) : 0;
}

int psx_netplay_peer_disconnected(uint32_t timeout_ms)
{
    auto f = live(&PsxNetplayEngine::peer_disconnected);
    return f ? f(timeout_ms) : 0;
}

int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }

int psx_netplay_in_load_barrier(void)
{
    auto f = live(&PsxNetplayEngine::in_load_barrier);
    return f ? f() : 0;
}

int psx_netplay_consume_load_apply_failed(void)
{
    auto f = live(&PsxNetplayEngine::consume_load_apply_failed);
    return f ? f() : 0;
}

int psx_netplay_remote_lead(void) { return 0; }
int psx_netplay_catchup_budget(void) { return 0; }
uint32_t psx_netplay_resolved_through(void) { return 0; }
int psx_netplay_hash_confirm_through(uint32_t) { return 0; }
int psx_netplay_rollback_mode(void) { return 0; }

uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void)
{
    auto f = live(&PsxNetplayEngine::boot_mismatch_since_ms);
    return f ? f() : 0;
}

int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }

void psx_netplay_diag_tick(void) {}
void psx_netplay_present_local_view(int, int, int, int) {}
void psx_netplay_local_view_clear(void) {}
void psx_netplay_ice_stash_discard(void) {}

void psx_netplay_stage_local(const PsxNetPad* pad)
{
    if (auto f = live(&PsxNetplayEngine::stage_local); f && pad)
        f(pad);
}

void psx_netplay_pad_trace_dev(int, int, int, uint16_t) {}
void psx_netplay_on_rb_snap_loaded(void) {}
void psx_netplay_hc_fork_recovery_restart(void) {}
void psx_netplay_hc_fork_recovery_clear(void) {}
void psx_netplay_cd_bisect_arm(uint32_t, uint32_t) {}

void psx_netplay_touch_peer_liveness(void)
{
    if (auto f = live(&PsxNetplayEngine::touch_peer_liveness))
        f();
}

void psx_netplay_bind_guest_saves(void) {}

void psx_netplay_pump(void)
{
    if (auto f = live(&PsxNetplayEngine::pump))
        f();
}

void psx_netplay_finish_frame(void) {}
void psx_netplay_catchup_consume_frame(void) {}

void psx_netplay_wait_recv(uint32_t timeout_ms)
{
    if (auto f = live(&PsxNetplayEngine::wait_recv))
        f(timeout_ms);
}

void psx_netplay_bind_cpu(CPUState*) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}

void psx_netplay_normalize_pad(PsxNetPad* pad)
{
    if (!pad)
        return;
    pad->connected = 1;
    if (pad->analog > SIO_PAD_NEGCON)
        pad->analog = SIO_PAD_DIGITAL;
    if (pad->analog == SIO_PAD_DIGITAL) {
        pad->lx = pad->ly = pad->rx = pad->ry = 128;
        return;
    }
    pad->lx = dead_zone(pad->lx);
    if (pad->analog == SIO_PAD_NEGCON)
        return;  // ly, rx and ry carry the neGcon's L, I and II
    pad->ly = dead_zone(pad->ly);
    pad->rx = dead_zone(pad->rx);
    pad->ry = dead_zone(pad->ry);
}
}
