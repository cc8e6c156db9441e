// The disc in the drive: the mounted image, the lid that opens and closes by
// itself, the roster of a multi-disc game with its swaps through the lid,
// and the quiet swap of a state load that can be kept or undone. A game
// sees a disc change only as the lid opening and closing, so every swap
// the player makes goes through the lid here.
#include <cstring>

#include "cdrom_internal.h"

namespace cdrom_internal {

iso_handle s_iso;
char s_open_error[512];
CdromLidState s_lid;
int s_lid_irq_pending;

int s_restore_open;
iso_handle s_restore_previous;

namespace {

// The disc roster of a multi-disc game.
constexpr int kRosterMax = 8;
char s_disc_roster[kRosterMax][1024];
int s_disc_roster_count, s_disc_selected;
int s_disc_scope_tokens[kRosterMax];
int s_disc_scope_token_count;
int s_restore_previous_selected, s_restore_index;

}  // namespace

void present_lid_open_irq_if_ready()
{
    if (!s_lid_irq_pending || irq_flag != 0)
        return;
    stat_reg = 0x11;
    answer(CD_INT5_ERROR, {0x11, 0x08});
    fire_cdrom_irq();
    s_lid_irq_pending = 0;
}

void process_lid_state()
{
    present_lid_open_irq_if_ready();
    if (s_lid_irq_pending)
        return;
    if (cdrom_lid_close_if_due(&s_lid, now())) {
        stat_reg &= 0x1E;
        if (s_iso)
            stat_reg |= 0x02;
        stat_reg |= 0x10;
        trace_cdrom('w', 0, s_iso ? 1 : 0, 0);
    }
}

namespace {

// A host call: the devices are brought to now before the lid opens, and the
// next service is planned again after, so the lid's interrupt lands on its
// cycle while the devices are left behind between accesses. Inside a service
// the service itself does both.
void begin_tray_open_cycle()
{
    const bool host = !psx_in_device_service;
    if (host)
        psx_devices_service_to_now();
    psx_devices_quiet_forget();
    stop_all_playback();
    drop_deferred_dataready();
    stat_reg = 0x11;
    cdrom_lid_begin_open(&s_lid, now());
    trace_cdrom('O', 0, uint32_t(kCdromLidOpenCycles), 0);
    s_lid_irq_pending = 1;
    present_lid_open_irq_if_ready();
    if (host)
        psx_devices_durureute_deadline();
}

}  // namespace

}  // namespace cdrom_internal

using namespace cdrom_internal;

extern "C" {

int cdrom_has_disc(void) { return has_disc(); }
const char* cdrom_disc_open_error(void) { return s_open_error; }
uint32_t cdrom_mounted_sector_count(void) { return s_iso ? iso_sector_count(s_iso) : 0; }
int cdrom_mounted_track_count(void) { return s_iso ? iso_track_count(s_iso) : 0; }

void debug_force_cd_reinsert(void) { begin_tray_open_cycle(); }

void cdrom_disc_roster_set(const char* const* paths, int count, int selected_1based)
{
    s_disc_roster_count = 0;
    s_disc_selected = 0;
    if (!paths || count <= 0)
        return;
    for (int i = 0; i < count && s_disc_roster_count < kRosterMax; ++i) {
        const char* path = paths[i];
        if (!path || std::strlen(path) >= sizeof s_disc_roster[0])
            continue;
        std::strcpy(s_disc_roster[s_disc_roster_count++], path);
    }
    if (selected_1based >= 1 && selected_1based <= s_disc_roster_count)
        s_disc_selected = selected_1based;
}

void cdrom_disc_scope_tokens_set(const int* tokens, int count)
{
    s_disc_scope_token_count = 0;
    for (int i = 0; tokens && i < count && i < kRosterMax; ++i)
        s_disc_scope_tokens[s_disc_scope_token_count++] = tokens[i];
}

int cdrom_disc_roster_count(void) { return s_disc_roster_count; }
const char* cdrom_disc_roster_path(int index_1based)
{
    return index_1based >= 1 && index_1based <= s_disc_roster_count ? s_disc_roster[index_1based - 1] : nullptr;
}
int cdrom_disc_selected(void) { return s_disc_selected; }

int cdrom_disc_select(int index_1based)
{
    psx_devices_quiet_forget();
    const char* path = cdrom_disc_roster_path(index_1based);
    if (!path || !path[0])
        return 0;
    begin_tray_open_cycle();
    iso_close(s_iso);
    s_iso = iso_open(path, s_open_error, sizeof s_open_error);
    if (!s_iso) {
        s_disc_selected = 0;
        return 0;
    }
    s_open_error[0] = 0;
    s_read_error_pending = s_read_error_logged = 0;
    clear_sector_buffer();
    last_sector_lba = -1;
    last_sector_header_stale = 0;
    last_sector_size = 0;
    s_setloc_lba = -1;
    ++s_stream_generation;
    s_disc_selected = index_1based;
    // A roster of one disc files its states unscoped, whatever its token.
    int scope = s_disc_roster_count < 2 ? 0 : index_1based;
    if (scope && s_disc_scope_token_count >= index_1based && s_disc_scope_tokens[index_1based - 1] > 0)
        scope = s_disc_scope_tokens[index_1based - 1];
    if (s_hooks.disc_scope)
        s_hooks.disc_scope(scope);
    trace_cdrom('M', uint32_t(index_1based), 1, 0);
    return 1;
}

int cdrom_disc_restore_begin(int index_1based)
{
    psx_devices_quiet_forget();
    const char* path = cdrom_disc_roster_path(index_1based);
    if (!path || !path[0] || s_restore_open)
        return 0;
    char why[512];
    iso_handle h = iso_open(path, why, sizeof why);
    if (!h)
        return 0;
    s_restore_previous = s_iso;
    s_restore_previous_selected = s_disc_selected;
    s_restore_index = index_1based;
    s_restore_open = 1;
    s_iso = h;
    return 1;
}

void cdrom_disc_restore_end(int keep)
{
    psx_devices_quiet_forget();
    if (!s_restore_open)
        return;
    s_restore_open = 0;
    if (keep) {
        iso_close(s_restore_previous);
        s_disc_selected = s_restore_index;
        trace_cdrom('M', uint32_t(s_restore_index), 2, 0);
    } else {
        iso_close(s_iso);
        s_iso = s_restore_previous;
        s_disc_selected = s_restore_previous_selected;
    }
    s_restore_previous = nullptr;
}

}  // extern "C"
