#pragma once
// The capture freeze of the diagnostic-ring views.

extern "C" {
// 1 from the capture-freeze frame on: the range write trace and the MMIO
// traces record nothing then.
int capture_frozen(void);
}
