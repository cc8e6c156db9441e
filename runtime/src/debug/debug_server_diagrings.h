#pragma once
// The capture freeze of the diagnostic-ring views.

extern "C" {
// 1 from the capture-freeze frame on: the range write trace and the MMIO
// traces record nothing then.
int capture_frozen(void);
// The capture mark's hold: set by a mark, cleared by its release; the
// display ring captures nothing while it holds.
int capture_mark_frozen(void);
void capture_mark_set_frozen(int on);
}
