// Display-rate slots. The grid puts every in-between picture on an absolute
// multiple of the display interval, so pictures of successive console
// frames fall on the same refresh grid; half an interval of margin on each
// side keeps a slot from colliding with the console frames themselves.
#include "gpu/present_slots.h"

extern "C" {

int psx_presentation_phase(uint64_t earlier, uint64_t newer, uint64_t ready, uint64_t now, double* alpha)
{
    if (!alpha || earlier >= newer || now < ready || now < earlier)
        return 0;
    *alpha = now < newer ? (double)(now - earlier) / (double)(newer - earlier) : 1.0;
    return 1;
}

int psx_presentation_grid_slot(uint64_t midpoint, uint64_t native, uint64_t display_interval, unsigned index,
                               PsxPresentationSlot* slot)
{
    const uint64_t iv = display_interval;
    if (!slot || midpoint >= native || iv <= 3 || index == 0 || iv >= native - midpoint)
        return 0;
    uint64_t first = midpoint + iv / 2;
    const uint64_t limit = native - iv / 2;
    if (first % iv) {
        const uint64_t step = iv - first % iv;
        if (first >= limit || step >= limit - first)
            return 0;
        first += step;
    }
    if (first >= limit || (limit - first - 1) / iv < (uint64_t)index - 1)
        return 0;
    const uint64_t t = first + iv * ((uint64_t)index - 1);
    slot->target_ns = t;
    slot->expires_ns = t + iv / 4;
    slot->alpha = 0.5 + (double)(t - midpoint) / (double)(native - midpoint) * 0.5;
    return 1;
}

int psx_presentation_extra_slot(uint64_t midpoint, uint64_t native, uint64_t display_interval, unsigned index,
                                PsxPresentationSlot* slot)
{
    const uint64_t iv = display_interval;
    if (!slot || midpoint >= native || iv == 0 || index == 0 || (native - midpoint) / iv < index)
        return 0;
    const uint64_t offset = iv * index;
    if (iv / 2 >= native - midpoint - offset)
        return 0;
    slot->target_ns = midpoint + offset;
    slot->expires_ns = slot->target_ns + iv / 4;
    slot->alpha = 0.5 + (double)offset / (double)(native - midpoint) * 0.5;
    return 1;
}

}  // extern "C"
