#define STATE_FUZZ_ENTRY state_fuzz_pst
#include "fuzz/pst_fuzz.cpp"
