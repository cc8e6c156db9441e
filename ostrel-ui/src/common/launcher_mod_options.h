#pragma once
// Values of mod options as the option controls commit them.
#include <cstdint>

// The integer an edit commits: clamped to [min, max], then rounded down to
// min plus a whole number of steps (a step below 1 counts as 1).
int64_t mod_integer_commit_value(int64_t value, int64_t min, int64_t max, int64_t step);
