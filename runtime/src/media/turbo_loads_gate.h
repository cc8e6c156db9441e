#pragma once
// The turbo-loads gate: from one bit per host frame (did the drive read
// data?) it decides whether the host should run unpaced through a load.
#include <cstdint>

struct TurboLoadsGate {
    uint64_t history;  // newest frame in bit 0, 60 frames kept
    int engaged;
    int release;  // idle frames left before disengaging
};

extern "C" {
// Engages once 40 of the last 60 frames read data; stays engaged while
// reads or a load hold continue, and release_frames idle frames after.
int turbo_loads_gate_step(TurboLoadsGate* gate, int data_read, int load_hold, int release_frames);
void turbo_loads_gate_reset(TurboLoadsGate* gate);
int turbo_loads_gate_window_reads(const TurboLoadsGate* gate);
void turbo_loads_set_engaged(int engaged);
int turbo_loads_engaged(void);
}
