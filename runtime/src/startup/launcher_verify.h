#pragma once
// The launcher's checks of the disc, BIOS and memory-card choices before
// Play: the same checks as at start, answered in fixed-size records. The
// whole-disc hashes run on a worker thread, never on the caller's.
#include <cstdint>
#include <string>

extern "C" {

enum { OSTREL_SERIAL_UNSAID = 0, OSTREL_SERIAL_LISTED = 1, OSTREL_SERIAL_NOT_LISTED = 2 };

struct OstrelLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int iso_ok;
    int verdict;  // 1 ok, 2 warning, 3 refused
    int track_count;
    int netplay_ok;
    char disc_fp[65];
    char netplay_detail[160];
    int profile_handoff;
    int serial_status;
    char expected_serials[96];
};

struct OstrelLauncherCBiosVerify {
    int ok;
    int warn;
    char detail[160];
    int needs_regen;
    int not_needed;
};

struct OstrelLauncherCMemcard {
    int valid;
    int used_blocks;
    uint8_t block_used[15];
};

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
