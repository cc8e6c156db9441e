#pragma once
// When display-rate in-between pictures are due: the refresh slots of the
// display grid between a console frame's midpoint and the next console
// frame, each with the picture's interpolation weight. Pure functions over
// nanoseconds on the presenter's clock; 1 = a slot or phase, 0 = none.
#include <cstdint>

#include "psx_presentation.h"

extern "C" {

// alpha = (now - earlier) / (newer - earlier) until newer, 1.0 from then;
// none when alpha is null, earlier >= newer, now < ready or now < earlier.
int psx_presentation_phase(uint64_t earlier, uint64_t newer, uint64_t ready, uint64_t now, double* alpha);
// The index-th (from 1) instant on absolute multiples of display_interval
// lying at least half an interval after midpoint and before native;
// expires a quarter interval later, alpha from 0.5 (midpoint) to 1.0 (native).
int psx_presentation_grid_slot(uint64_t midpoint, uint64_t native, uint64_t display_interval, unsigned index,
                               PsxPresentationSlot* slot);
// The index-th instant counted from the midpoint itself.
int psx_presentation_extra_slot(uint64_t midpoint, uint64_t native, uint64_t display_interval, unsigned index,
                                PsxPresentationSlot* slot);
}
