// The replay host table and the replay_host_* calls through it.
#include "states/replay_host.h"

#include <cstdio>
#include <cstdlib>

#include "states/host_osd.h"

namespace {

// The one registered table. Static storage starts it with null entries, so a replay_host_* call
// made before registration takes its fallback.
ReplayHost s_host;

// Accepts a null buffer or a zero size, so a caller that wants no reason need not supply one.
void fill_why(char* why, size_t cap, const char* text)
{
    if (why && cap)
        std::snprintf(why, cap, "%s", text);
}

void clear(char* out, size_t cap)
{
    if (out && cap)
        out[0] = 0;
}

}  // namespace

extern "C" {

// The table is copied by value, so the caller's struct may go out of scope afterwards. Null puts
// back an empty table, and the calls return to their fallbacks.
void replay_host_register(const ReplayHost* host) { s_host = host ? *host : ReplayHost{}; }

void replay_host_osd(const char* text, int ms)
{
    // A host with its own osd entry takes over both the printed line and the on-screen text; the
    // fallback below does the two itself.
    if (s_host.osd) {
        s_host.osd(text, ms);
        return;
    }
    std::printf("replay_osd: %s\n", text ? text : "");
    std::fflush(stdout);
    host_osd_push(text, ms);
}

int replay_host_identity(ReplayIdentity* id, char* why, size_t cap)
{
    if (s_host.identity)
        return s_host.identity(id, why, cap);
    fill_why(why, cap, "a disc with a boot serial and a BIOS file are required");
    return 0;
}

void replay_host_product(char* out, size_t cap)
{
    if (s_host.product)
        s_host.product(out, cap);
    else
        clear(out, cap);
}

int replay_host_at_power_on(void) { return s_host.at_power_on ? s_host.at_power_on() : 0; }
int replay_host_load_anchor(const uint8_t* d, size_t n) { return s_host.load_anchor ? s_host.load_anchor(d, n) : 0; }
// Without an entry the answer is -1, not 0: the session reads 0 as still loading and would wait in
// REPLAY_LOADING at every boundary.
int replay_host_take_load_result(void) { return s_host.take_load_result ? s_host.take_load_result() : -1; }

int replay_host_settings_apply(const char* settings, char* differs, size_t cap)
{
    if (s_host.settings_apply)
        return s_host.settings_apply(settings, differs, cap);
    // No entry counts as success with an empty differs, so a playback goes on and reports no
    // setting as different.
    clear(differs, cap);
    return 1;
}

void replay_host_settings_restore(void)
{
    if (s_host.settings_restore)
        s_host.settings_restore();
}

void replay_host_settings_capture(char* out, size_t cap)
{
    if (s_host.settings_capture)
        s_host.settings_capture(out, cap);
    else
        clear(out, cap);
}

// On 0 the session ends the playback and restores the settings it had already switched.
int replay_host_cards_install(const uint8_t* images, uint32_t mask)
{
    return s_host.cards_install ? s_host.cards_install(images, mask) : 0;
}

void replay_host_cards_restore(void)
{
    if (s_host.cards_restore)
        s_host.cards_restore();
}

int replay_host_cards_capture(uint8_t* images, uint32_t* mask)
{
    if (s_host.cards_capture)
        return s_host.cards_capture(images, mask);
    // The mask of 0 tells the caller that neither image was filled; a recording then goes on
    // without cards.
    if (mask)
        *mask = 0;
    return 1;
}

void replay_host_code_watch(void (*fn)(char, const char*))
{
    if (s_host.code_watch)
        s_host.code_watch(fn);
}

void replay_host_code_admit(int on)
{
    if (s_host.code_admit)
        s_host.code_admit(on);
}

int replay_host_code_admit_unit(const char* unit) { return s_host.code_admit_unit ? s_host.code_admit_unit(unit) : 0; }

void replay_host_code_capture_schedule(int paced)
{
    if (s_host.code_capture_schedule)
        s_host.code_capture_schedule(paced);
}

int replay_host_code_capture(void) { return s_host.code_capture ? s_host.code_capture() : 0; }

int replay_host_code_unit(const char* unit, int load, int wait)
{
    return s_host.code_unit ? s_host.code_unit(unit, load, wait) : 0;
}

void replay_host_code_rescan(void)
{
    if (s_host.code_rescan)
        s_host.code_rescan();
}

char* replay_host_code_set(uint32_t* count)
{
    if (s_host.code_set)
        return s_host.code_set(count);
    // The count is zeroed along with the null result, so a caller that loops over it does nothing.
    if (count)
        *count = 0;
    return nullptr;
}

// Null makes take_checkpoint keep the earlier checkpoint and makes end_at_total fail the playback.
uint8_t* replay_host_ram(void) { return s_host.ram ? s_host.ram() : nullptr; }
uint64_t replay_host_cycle(void) { return s_host.cycle ? s_host.cycle() : 0; }
int replay_host_state_digest(uint32_t out[4]) { return s_host.state_digest ? s_host.state_digest(out) : 0; }

int replay_host_can_record(char* why, size_t cap)
{
    if (s_host.can_record)
        return s_host.can_record(why, cap);
    fill_why(why, cap, "save states are not available for this game");
    return 0;
}

int replay_host_recording_input_contract(uint64_t* profile, char* why, size_t cap)
{
    if (s_host.recording_input_contract)
        return s_host.recording_input_contract(profile, why, cap);
    fill_why(why, cap, "this controller layout is not supported");
    return 0;
}

int replay_host_request_anchor(void) { return s_host.request_anchor ? s_host.request_anchor() : 0; }

int replay_host_take_anchor(uint8_t** data, size_t* size, uint8_t* cards, uint32_t* mask)
{
    // -1 ends the arming at once; 0 would mean the state is not ready yet and keep the session
    // waiting.
    return s_host.take_anchor ? s_host.take_anchor(data, size, cards, mask) : -1;
}

void replay_host_boot_path(char* out, size_t cap)
{
    if (s_host.boot_path)
        s_host.boot_path(out, cap);
    else
        clear(out, cap);
}

int replay_host_fast_forward(void) { return s_host.fast_forward ? s_host.fast_forward() : 0; }

void replay_host_set_fast_forward(int enabled)
{
    if (s_host.set_fast_forward)
        s_host.set_fast_forward(enabled);
}

void replay_host_exit(int status, const char* origin)
{
    // A registered exit may return, so the function returns after it instead of going on to
    // std::exit.
    if (s_host.exit) {
        s_host.exit(status, origin);
        return;
    }
    std::fflush(stdout);
    std::exit(status);
}
}
