#pragma once
// JogCon force feedback without a device: the game's motor command and
// strength bytes become one force (a constant push for the two turning
// commands, a spring for the others), and a driver plays it through a
// backend, re-arming a 120 ms effect every frame a force is asked for and
// stopping once when the game stops asking.
#include <stdint.h>

struct PsxJogconFfb {
    int16_t constant;  // -32767 ... 32767, 0 none
    uint16_t spring;   // coefficient, 0 none
};

struct PsxJogconFfbBackend {
    void* ctx;
    void (*play)(void* ctx, const PsxJogconFfb* force, uint32_t ms);
    void (*stop)(void* ctx);
};

struct PsxJogconFfbDriver {
    PsxJogconFfb last;  // the force last sent
    int active;         // an effect is playing
};

enum { PSX_JOGCON_FFB_EFFECT_MS = 120 };

inline PsxJogconFfb psx_jogcon_ffb_map(uint8_t command, uint8_t strength, int invert)
{
    PsxJogconFfb f{0, 0};
    const int level = (strength & 0x0F) * 32767 / 15;
    const int c = command & 0x0F;
    if (c == 0 || level == 0)
        return f;
    if (c == 1 || c == 2) {
        const int v = c == 1 ? level : -level;
        f.constant = (int16_t)(invert ? -v : v);
    } else {
        f.spring = (uint16_t)level;
    }
    return f;
}

inline void psx_jogcon_ffb_tick(PsxJogconFfbDriver* d, const PsxJogconFfbBackend* b, int enabled, uint8_t command,
                                uint8_t strength, int invert)
{
    if (!d || !b)
        return;
    const PsxJogconFfb force = enabled ? psx_jogcon_ffb_map(command, strength, invert) : PsxJogconFfb{0, 0};
    if (force.constant || force.spring) {
        if (b->play)
            b->play(b->ctx, &force, PSX_JOGCON_FFB_EFFECT_MS);
        d->active = 1;
    } else if (d->active) {
        if (b->stop)
            b->stop(b->ctx);
        d->active = 0;
    }
    d->last = force;
}

inline void psx_jogcon_ffb_neutral(PsxJogconFfbDriver* d, const PsxJogconFfbBackend* b)
{
    if (!d)
        return;
    if (d->active && b && b->stop)
        b->stop(b->ctx);
    d->active = 0;
    d->last = PsxJogconFfb{0, 0};
}
