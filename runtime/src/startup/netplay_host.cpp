// The program's host for a netplay match.
#include "startup/netplay_host.h"

#include <cstdlib>

#include "frame/host_frame.h"
#include "host_platform.h"
#include "input/pad_sampling.h"
#include "netplay/psx_lobby.h"
#include "psx_scheduler.h"
#include "startup/netplay_session.h"
#include "startup/session_run.h"
#include "startup/session_window.h"

namespace {

// Wraps the host clock, event drain, pad capture and process exit as plain functions and hands
// them to the match code in one constant table. Milliseconds are cut to 32 bits and wrap after
// about 49.7 days, so times must be compared by unsigned subtraction.
uint32_t now_ms() { return uint32_t(host_clock_ns() / 1000000u); }
void sleep_ms(uint32_t ms) { host_sleep_ns(uint64_t(ms) * 1000000u); }
// The host frame's drain ends the session on a quit.
int drain_events() { return host_frame_drain_events() ? 0 : 1; }
int local_pad(int seat, PsxNetPad* out) { return capture_pad_slot(seat, out, false); }
void exit_process(int code) { std::exit(code); }

void teardown()
{
    netplay_host_present_restore();
    psx_netplay_shutdown();
    shutdown_runtime();
    session_window_close();
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    // A return request left standing would make the next match count as over at its start.
    psx_clear_return_to_lobby();
}

const NetplaySessionHost k_host = {now_ms, sleep_ms, drain_events, local_pad, shutdown_runtime, exit_process, teardown};

}  // namespace

void netplay_install_program_host(void) { netplay_session_set_host(&k_host); }
