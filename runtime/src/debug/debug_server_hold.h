#pragma once
// The debug server's hold of the guest at VBlank: the switch that allows
// it, whether the guest is held and how many VBlanks may still pass.
extern "C" {
int pause_enabled(void);
extern volatile int s_paused;
extern int s_step_count;
}
