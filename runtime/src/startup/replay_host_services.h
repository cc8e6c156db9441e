#pragma once
// The replay host of this program (states/replay_host.h): what the replay
// session learns of and does to the running session. The session start
// installs it, names the disc and BIOS, and hands over the CPU record once
// it exists.
struct CPUState;

extern "C" {

void replay_host_services_install(void);
// The BIOS image and the disc's boot serial in use; the product hashes are
// computed again on their next use. With prefetch (a replay is asked for)
// the executable, BIOS and disc digests are taken on a worker thread while
// the guest boots; their first use waits for it.
void replay_host_services_set_session(const char* serial, const char* disc_path, const char* bios_path, int prefetch);
// Waits for the worker (shutdown, or before the session's paths change).
void replay_host_services_settle(void);
// The session's CPU record and its shutdown, which a replay's exit runs.
void replay_host_services_set_run(const CPUState* cpu, void (*shutdown)(void));
}
