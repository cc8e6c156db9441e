#pragma once
// The launcher's checks of the disc, BIOS and memory-card choices before
// Play: the same checks as at start, answered in fixed-size records. The
// whole-disc hashes run on a worker thread, never on the caller's.
#include <cstdint>
#include <string>

#include "ostrel_launcher_c.h"  // the records, shared with the launcher library

extern "C" {

enum { OSTREL_SERIAL_UNSAID = 0, OSTREL_SERIAL_LISTED = 1, OSTREL_SERIAL_NOT_LISTED = 2 };

int ae_disc_verify(const char* path, OstrelLauncherCDiscVerify* out);
int ae_bios_verify(const char* path, OstrelLauncherCBiosVerify* out);
int ae_memcard_inspect(const char* path, OstrelLauncherCMemcard* out);

// The disc hash of the last check: 1 while it runs (done/total bytes so
// far when given), 0 when none runs. A check made after it finished
// carries its result.
int ae_disc_verify_pending(uint64_t* done, uint64_t* total);

}

// Start-up state the checks read, set before the launcher opens.
extern std::string g_lnch_expected_serial;
extern uint32_t g_lnch_expected_crc;
extern bool g_lnch_has_crc;
extern const char* g_lnch_argv0;
// Left by the disc check for the netplay start check (empty, false: the
// launcher offers no netplay).
extern std::string g_session_disc_fp;
extern bool g_session_netplay_disc_ok;

// Stops and joins the hash worker (also done at exit).
void ae_disc_verify_shutdown();
