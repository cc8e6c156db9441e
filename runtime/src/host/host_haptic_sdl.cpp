// SDL2 haptic effects for a wheel presented as a JogCon: Cartesian
// direction, a constant force along x and a spring of full saturation on
// axis 0, each run once for the length the driver gives.
#include "host/host_haptic.h"

#include <SDL.h>

#include "host_gamepad_sdl.h"
#include "host_sdl_lib.h"

#include <cstring>

namespace {

// Plays a wheel's forces through SDL haptics. Opening takes the gamepad's joystick, makes a
// constant and a spring effect where the device reports them, and keeps their ids beside the
// device. The backend hands ffb_play and ffb_stop out with the same PsxJogconHaptic as context, so
// that object must outlive the backend's use. After a close both callbacks find no device and do
// nothing.
SDL_Haptic* device(const PsxJogconHaptic* h) { return h ? static_cast<SDL_Haptic*>(h->haptic) : nullptr; }

SDL_HapticEffect ffb_effect(Uint16 type, uint32_t ms)
{
    // The effect is a union: only the member that fits type may be filled, and the zeroing leaves
    // level and coefficients at 0 for the caller to set.
    SDL_HapticEffect e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    const Uint32 length = ms;
    if (type == SDL_HAPTIC_CONSTANT) {
        e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
        e.constant.direction.dir[0] = 1;
        e.constant.length = length;
    } else {
        e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
        e.condition.length = length;
        e.condition.right_sat[0] = 0xFFFF;
        e.condition.left_sat[0] = 0xFFFF;
    }
    return e;
}

void ffb_play(void* ctx, const PsxJogconFfb* force, uint32_t ms)
{
    auto* h = static_cast<PsxJogconHaptic*>(ctx);
    SDL_Haptic* hap = device(h);
    if (!hap || !force)
        return;
    if (h->constant >= 0) {
        SDL_HapticEffect e = ffb_effect(SDL_HAPTIC_CONSTANT, ms);
        e.constant.level = force->constant;
        // The update must succeed before the run, else the device would play the force it was
        // given before.
        if (force->constant != 0 && SDL_HapticUpdateEffect(hap, h->constant, &e) == 0)
            SDL_HapticRunEffect(hap, h->constant, 1);
        else if (force->constant == 0)
            SDL_HapticStopEffect(hap, h->constant);
    }
    if (h->spring >= 0) {
        SDL_HapticEffect e = ffb_effect(SDL_HAPTIC_SPRING, ms);
        // A spring of 40000 would turn negative as a Sint16, so it is held at 32767.
        e.condition.right_coeff[0] = (Sint16)(force->spring > 32767 ? 32767 : force->spring);
        e.condition.left_coeff[0] = e.condition.right_coeff[0];
        if (force->spring != 0 && SDL_HapticUpdateEffect(hap, h->spring, &e) == 0)
            SDL_HapticRunEffect(hap, h->spring, 1);
        else if (force->spring == 0)
            SDL_HapticStopEffect(hap, h->spring);
    }
}

void ffb_stop(void* ctx)
{
    if (SDL_Haptic* hap = device(static_cast<PsxJogconHaptic*>(ctx)))
        SDL_HapticStopAll(hap);
}

}  // namespace

int psx_jogcon_haptic_open(PsxJogconHaptic* h, HostGamepad* pad)
{
    if (!h)
        return PSX_JOGCON_HAPTIC_NO_DEVICE;
    // This also puts both ids back to -1, so an effect the new device lacks is skipped by
    // ffb_play.
    psx_jogcon_haptic_close(h);
    SDL_Joystick* joy = pad ? SDL_GameControllerGetJoystick(pad->gc) : nullptr;
    if (!joy)
        return PSX_JOGCON_HAPTIC_NO_DEVICE;
    if (!SDL_WasInit(SDL_INIT_HAPTIC) && SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0)
        return PSX_JOGCON_HAPTIC_NO_DEVICE;
    SDL_Haptic* hap = SDL_HapticOpenFromJoystick(joy);
    if (!hap)
        return PSX_JOGCON_HAPTIC_NOT_HAPTIC;
    const unsigned features = SDL_HapticQuery(hap);
    if (features & SDL_HAPTIC_CONSTANT) {
        SDL_HapticEffect e = ffb_effect(SDL_HAPTIC_CONSTANT, PSX_JOGCON_FFB_EFFECT_MS);
        h->constant = SDL_HapticNewEffect(hap, &e);
    }
    if (features & SDL_HAPTIC_SPRING) {
        SDL_HapticEffect e = ffb_effect(SDL_HAPTIC_SPRING, PSX_JOGCON_FFB_EFFECT_MS);
        h->spring = SDL_HapticNewEffect(hap, &e);
    }
    // A reported feature can still fail to give an effect, which leaves a negative id. h->haptic
    // is not set yet, so psx_jogcon_haptic_close would not find this device and it has to be
    // closed here.
    if (h->constant < 0 && h->spring < 0) {
        SDL_HapticClose(hap);
        h->constant = h->spring = -1;
        return PSX_JOGCON_HAPTIC_NO_EFFECTS;
    }
    h->haptic = hap;
    return PSX_JOGCON_HAPTIC_OPEN;
}

void psx_jogcon_haptic_close(PsxJogconHaptic* h)
{
    if (!h)
        return;
    if (SDL_Haptic* hap = device(h)) {
        SDL_HapticStopAll(hap);
        SDL_HapticClose(hap);
    }
    *h = PsxJogconHaptic{};
}

PsxJogconFfbBackend psx_jogcon_haptic_backend(PsxJogconHaptic* h) { return {h, ffb_play, ffb_stop}; }
