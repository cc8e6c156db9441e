// A settings.toml that does not parse is left as it is: rewriting it from
// defaults would lose the player's other choices for the sake of one key.
#include "startup/disc_menu_session.h"

#include <cstdio>

#include "states/disc_tray.h"
#include "states/host_osd.h"
#include "states/replay_frontend.h"
#include "states/replay_session.h"
#include "user_settings.h"

void disc_menu_session_hook(void* context, int disc, const char* image_path)
{
    // A disc change ends any replay for the rest of the process; a
    // recording keeps every frame up to the change.
    replay_session_checkpoint_at_boundary();
    replay_frontend_shutdown();
    auto* session = static_cast<DiscMenuSession*>(context);
    if (!session)
        return;
    const std::string path = image_path ? image_path : "";
    if (session->selected)
        *session->selected = disc;
    if (session->mounted)
        *session->mounted = path;
    if (session->resolved)
        *session->resolved = path;
    if (!session->settings.empty()) {
        TarnwheelV4::UserSettings us = TarnwheelV4::load_user_settings(session->settings);
        if (!us.parse_error) {
            us.has_disc_index = true;
            us.disc_index = disc;
            us.has_disc_path = true;
            us.disc_path = path;
            if (!TarnwheelV4::save_user_settings(session->settings, us))
                std::fprintf(stderr, "tarnwheel: disc %d not remembered: cannot write %s\n", disc,
                             session->settings.string().c_str());
        } else {
            std::fprintf(stderr, "tarnwheel: disc %d not remembered: %s\n", disc, us.read_error.c_str());
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "Disc %d inserted", disc);
    host_osd_push(text, 2500);
}

void disc_menu_session_install(DiscMenuSession* session)
{
    psx_disc_tray_set_host_hook(disc_menu_session_hook, session);
}
