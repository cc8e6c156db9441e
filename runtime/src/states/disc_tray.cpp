// The disc tray over the CD-ROM controller's roster: every change goes
// through the drive's lid, and every request, refused or not, is logged.
#include "disc_tray.h"

#include "machine/psx_clock.h"
#include "media/cdrom.h"
#include "psx_netplay.h"

namespace {

PsxDiscTrayEvent s_log[PSX_DISC_TRAY_LOG_SIZE];
// Serves as both the next event's number and the ring's write position, and nothing here resets
// it. At a total of 40 the ring holds events 8 to 39, with event 32 in slot 0; below 32, only the
// first s_total slots are filled.
uint64_t s_total;
PsxDiscTrayHostHook s_hook;
void* s_hook_context;
PsxDiscTrayServices s_services;
int s_auto_requested, s_auto_attempted;

void log_event(int origin, int requested, int from, int to, int result, int dropped)
{
    PsxDiscTrayEvent& e = s_log[s_total % PSX_DISC_TRAY_LOG_SIZE];
    e.seq = s_total;
    e.cycle = psx_get_cycle_count();
    e.origin = origin;
    e.requested = requested;
    e.from_disc = from;
    e.to_disc = to;
    e.result = result;
    e.rewind_dropped = dropped;
    ++s_total;
}

}  // namespace

extern "C" {

void psx_disc_tray_set_services(const PsxDiscTrayServices* services)
{
    // The struct is copied, so the caller's need not outlive the call; null clears both entries.
    s_services = services ? *services : PsxDiscTrayServices{};
}

int psx_disc_tray_disc_count(void)
{
    const int n = cdrom_disc_roster_count();
    // A roster of one disc counts as none, so callers see either 0 or at least 2.
    return n < 2 ? 0 : n;
}

int psx_disc_tray_mounted_disc(void) { return psx_disc_tray_disc_count() ? cdrom_disc_selected() : 0; }

const char* psx_disc_tray_disc_path(int disc)
{
    return psx_disc_tray_disc_count() ? cdrom_disc_roster_path(disc) : nullptr;
}

int psx_disc_tray_cycle(int disc, int origin)
{
    const int count = psx_disc_tray_disc_count();
    const int before = psx_disc_tray_mounted_disc();
    int after = before, result = PSX_DISC_TRAY_ERR_NO_ROSTER, dropped = 0;
    // Disc 0 passes this test and the range test even without a roster, so a single-disc game can
    // still re-insert. A number out of range is reported as such even during netplay, because that
    // test comes first.
    if (disc != 0 && count == 0) {
        // No roster to choose from.
    } else if (disc < 0 || disc > count) {
        result = PSX_DISC_TRAY_ERR_RANGE;
    } else if (psx_netplay_active()) {
        // Both peers must see the same disc; a change is not shared.
        result = PSX_DISC_TRAY_ERR_NETPLAY;
    } else if (disc == 0) {
        debug_force_cd_reinsert();
        result = PSX_DISC_TRAY_OK;
    } else {
        const int ok = cdrom_disc_select(disc);
        // Read again rather than assumed to be the requested disc, so the log shows what is
        // mounted after a failed open too.
        after = psx_disc_tray_mounted_disc();
        // Rewinding across a disc change would bring back a machine that
        // reads the other disc; a failed open leaves no disc either way.
        if (!(ok && disc == before) && s_services.rewind_drop)
            dropped = s_services.rewind_drop();
        // Selecting disc 2 while disc 2 is mounted rereads the slots but keeps the rewind history
        // and skips the hook. The hook runs before the event is logged, so a log read from inside
        // it lacks this change.
        if (ok) {
            if (s_services.slots_changed)
                s_services.slots_changed();
            if (disc != before && s_hook)
                s_hook(s_hook_context, disc, cdrom_disc_roster_path(disc));
        }
        result = ok ? PSX_DISC_TRAY_OK : PSX_DISC_TRAY_ERR_OPEN_FAILED;
    }
    log_event(origin, disc, before, after, result, dropped);
    return result;
}

int psx_disc_tray_auto_poll(int requested, int ready)
{
    // Any new value, 0 included, allows another attempt: requests 2, 0, 2 can try disc 2 twice.
    if (requested != s_auto_requested) {
        s_auto_requested = requested;
        s_auto_attempted = 0;
    }
    // Waiting for ready, or finding the disc already mounted, does not use up the attempt.
    if (requested <= 0 || !ready || s_auto_attempted || requested == psx_disc_tray_mounted_disc())
        return -1;
    // Set before the change, so a failed one is not retried every frame.
    s_auto_attempted = 1;
    return psx_disc_tray_cycle(requested, PSX_DISC_TRAY_ORIGIN_AUTO);
}

void psx_disc_tray_reset_session(void)
{
    // Lets a new session attempt the same request again; the log, hook and services stay.
    s_auto_requested = 0;
    s_auto_attempted = 0;
}

void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* context)
{
    s_hook = hook;
    s_hook_context = hook ? context : nullptr;
}

uint64_t psx_disc_tray_log(const PsxDiscTrayEvent** out)
{
    // The caller gets the live ring, which later events overwrite.
    if (out)
        *out = s_log;
    return s_total;
}

const char* psx_disc_tray_result_name(int result)
{
    switch (result) {
    case PSX_DISC_TRAY_OK: return "ok";
    case PSX_DISC_TRAY_ERR_NO_ROSTER: return "no_roster";
    case PSX_DISC_TRAY_ERR_RANGE: return "out_of_range";
    case PSX_DISC_TRAY_ERR_NETPLAY: return "netplay";
    case PSX_DISC_TRAY_ERR_OPEN_FAILED: return "open_failed";
    default: return "unknown";
    }
}

// Origins are logged unchecked, so an event may hold one that ends up at the default.
const char* psx_disc_tray_origin_name(int origin)
{
    switch (origin) {
    case PSX_DISC_TRAY_ORIGIN_MENU: return "menu";
    case PSX_DISC_TRAY_ORIGIN_HOTKEY_REINSERT: return "hotkey_reinsert";
    case PSX_DISC_TRAY_ORIGIN_DEBUG_SELECT: return "debug_select";
    case PSX_DISC_TRAY_ORIGIN_DEBUG_REINSERT: return "debug_reinsert";
    case PSX_DISC_TRAY_ORIGIN_DEBUG_MENU: return "debug_menu";
    case PSX_DISC_TRAY_ORIGIN_AUTO: return "auto";
    default: return "unknown";
    }
}

}  // extern "C"
