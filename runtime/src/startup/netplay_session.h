#pragma once
// A netplay match from the engine start on: the start itself (its failure
// sentence), the admit barrier that holds the guest until the engine lets
// a frame run, the check that the host-profile agreement settled before any
// guest execution, the soft exit that ends a match, and the teardown that
// keeps the lobby. Without an engine the start fails and nothing after it
// runs; a test links an engine (states/psx_netplay.h) and a host of its
// own (a clock it drives, no window, no process exit).
#include <cstdint>
#include <string>

#include "netplay/netplay_config.h"
#include "states/psx_netplay.h"

struct PsxBiosBackend;

// What the match needs of the host around it.
struct NetplaySessionHost {
    uint32_t (*now_ms)(void);
    void (*sleep_ms)(uint32_t ms);
    // Drains the window's events: 0 go on, 1 a quit, 2 the Escape key.
    int (*drain_events)(void);
    // The pad of the local player's seat (0 or 1); 0 when nothing is there.
    int (*local_pad)(int seat, PsxNetPad* out);
    void (*shutdown_runtime)(void);
    void (*exit_process)(int code);
    // Releases the game session but not the lobby.
    void (*teardown)(void);
};

// The program installs its own (startup/netplay_host.h); null restores
// the bare one (the host clock, no window, std::exit).
void netplay_session_set_host(const NetplaySessionHost* host);

struct NetplayEngineStartFacts {
    const PsxBiosBackend* builtin_bios;  // null: the active BIOS is not a built-in one
    uint32_t initialized_backends;
    int renderer;  // 0 software, 1 OpenGL, 2 Vulkan
    int retained_banks;
    int plain_headless;
};

// The engine start, the wait for the first admitted tick and the
// settlement check. -1 when the guest is to run; else the exit code.
int netplay_start_engine(PsxNetplayConfig& cfg, const NetplayEngineStartFacts& facts, uint64_t guest_cycles);
// Before the first guest instruction (-1) and at every VBlank while a
// match runs; returns at once when none does.
void netplay_barrier_admit(int override_word);
void netplay_soft_exit(const char* origin);
// After a soft exit into the lobby: the teardown; the exit code (0).
int netplay_lobby_return(void);
// PSX_NET_ADMIT_STALL_MS, read once: 2000 to 600000, else 20000.
uint32_t netplay_admit_stall_ms(void);
void netplay_host_present_uncap(void);
void netplay_host_present_restore(void);
// A running match with the local viewport on (g_netplay_local_viewport 1)
// and an aspect gets the widescreen local viewport on the local port and
// a fixed display aspect: 1 16:9, 2 21:9, 3 16:9 growing to 21:9 with the
// window, 4 21:9 when the display already is, else 16:9. Anything else
// switches the local viewport off.
void apply_netplay_local_viewport_aspect(bool netplay);

// The match was started from the launcher's lobby, which stays attached:
// its end returns there instead of ending the process.
extern bool g_netplay_from_lobby;
extern std::string g_netplay_exit_reason_text;
// The last start failure's sentence (256 bytes, empty when none).
const char* netplay_start_failure_record(void);
// A match ended by a soft exit without a lobby: the code its process ends
// with (-1 while none did).
int netplay_soft_exit_code(void);
// Forgets a previous match's barrier and exit state (tests).
void netplay_session_reset(void);
