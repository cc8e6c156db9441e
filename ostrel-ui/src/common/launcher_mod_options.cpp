#include "launcher_mod_options.h"

int64_t mod_integer_commit_value(int64_t value, int64_t min, int64_t max, int64_t step)
{
    if (max < min) max = min;
    if (step < 1) step = 1;
    if (value < min) value = min;
    if (value > max) value = max;
    // Unsigned distance: min and max may span the whole 64-bit range.
    const uint64_t span = (uint64_t)value - (uint64_t)min;
    return (int64_t)((uint64_t)min + span - span % (uint64_t)step);
}
