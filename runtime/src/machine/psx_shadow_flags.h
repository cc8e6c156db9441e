#pragma once
// The dynamic-code layer's shadow-run flags. They live in the core so its
// hot paths read the one variable directly; the dynamic layer sets them.
extern "C" {
extern int g_ls_mode;  // 0 off, 1 record, 2 replay-compare
extern int g_ls_replay_active;
// Interrupt checks under way that keep their accesses out of the record
// (the check raises and drops it).
extern int g_ls_suppress_record;
// Depth of native call units; an escape to the loop clears it.
extern int g_call_unit_depth;
}
