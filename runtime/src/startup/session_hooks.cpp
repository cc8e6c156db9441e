// The lower layers never include the upper ones; where a device must ask
// or tell something above it, it offers a hook in its own header, and this
// is the one place that fills them.
#include "startup/session_hooks.h"

#include "controllers/sio.h"
#include "debug/debug_server_hooks.h"
#include "dynamic/overlay_loader.h"
#include "geometry/gte.h"
#include "gpu/gpu.h"
#include "input/player_devices.h"
#include "media/cdrom.h"
#include "states/psx_netplay.h"
#include "states/savestate_scope.h"

void session_register_hooks(void)
{
    const SioHooks sio = {debug_server_poll, event_ring_record_aux};
    sio_set_hooks(&sio);
    const CdromHooks cd = {event_ring_record_aux, savestate_set_disc_scope, psx_netplay_cd_bisect_active,
                           psx_netplay_sim_tick, psx_netplay_is_resimulating};
    cdrom_set_hooks(&cd);
    gpu_set_netplay_query(psx_netplay_active);
    gte_set_netplay_query(psx_netplay_active);
    player_devices_set_netplay_query(psx_netplay_active);
}
