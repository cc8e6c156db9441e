// JogCon force feedback per seat.
//
// The haptic device is opened on the first frame that needs it (setting on,
// a JogCon on the port, a gamepad open) and not again until the gamepad is
// closed and reopened. A wheel that cannot be driven (no haptic device, or
// neither a constant force nor a spring) says so in one line at that open
// and is then left alone. Turning the setting off stops every force at once.
#include "input/jogcon_ffb.h"

#include <cstdio>

#include "controllers/sio_pad.h"
#include "host/host_haptic.h"
#include "input/player_input.h"

bool g_jogcon_ffb;
int g_jogcon_ffb_invert;

namespace {

const char* open_failure(int rc)
{
    switch (rc) {
    case PSX_JOGCON_HAPTIC_NOT_HAPTIC: return "the wheel has no haptic device";
    case PSX_JOGCON_HAPTIC_NO_EFFECTS: return "the wheel supports neither a constant force nor a spring";
    default: return "SDL's haptics could not be started";
    }
}

}  // namespace

PsxJogconFfbBackend player_ffb_backend(PlayerInput& p) { return psx_jogcon_haptic_backend(&p.ffb_haptic); }

void jogcon_ffb_neutral_all()
{
    for (PlayerInput& p : g_players) {
        const PsxJogconFfbBackend b = player_ffb_backend(p);
        psx_jogcon_ffb_neutral(&p.ffb, &b);
    }
}

void psx_jogcon_ffb_set_player_enabled(bool on)
{
    const bool changed = on != g_jogcon_ffb;
    g_jogcon_ffb = on;
    if (!on)
        jogcon_ffb_neutral_all();
    if (changed) {
        std::printf("tarnwheel: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", on ? "on" : "off");
        std::fflush(stdout);
    }
}

bool psx_jogcon_ffb_player_enabled() { return g_jogcon_ffb; }

void update_jogcon_ffb_with(int s, PlayerInput& p, bool trace, const PsxJogconFfbBackend& backend)
{
    const bool enabled = g_jogcon_ffb && sio_get_pad_analog(s) == SIO_PAD_JOGCON;
    uint8_t command = 0, strength = 0;
    if (enabled) {
        sio_get_pad_jogcon_motor(s, &command, &strength);
        if (p.handle && !p.ffb_probed) {
            p.ffb_probed = true;
            const int rc = psx_jogcon_haptic_open(&p.ffb_haptic, p.handle);
            if (rc == PSX_JOGCON_HAPTIC_OPEN)
                std::printf("tarnwheel runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                            s + 1, p.ffb_haptic.constant >= 0 ? "yes" : "no", p.ffb_haptic.spring >= 0 ? "yes" : "no");
            else
                std::printf("tarnwheel runtime: EXPERIMENTAL JogCon force feedback skipped on slot %d: %s\n", s + 1,
                            open_failure(rc));
            std::fflush(stdout);
        }
    }
    const PsxJogconFfb before = p.ffb.last;
    psx_jogcon_ffb_tick(&p.ffb, &backend, enabled, command, strength, g_jogcon_ffb_invert);
    if (trace && (before.constant != p.ffb.last.constant || before.spring != p.ffb.last.spring)) {
        std::printf("tarnwheel ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", s + 1, command,
                    strength, p.ffb.last.constant, p.ffb.last.spring, p.ffb_haptic.haptic ? "wheel" : "none");
        std::fflush(stdout);
    }
}

void update_jogcon_ffb(int s, PlayerInput& p, bool trace) { update_jogcon_ffb_with(s, p, trace, player_ffb_backend(p)); }
