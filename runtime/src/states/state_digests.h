#pragma once
// CRC-32 fingerprints of the machine, device by device, computed on
// demand from the same byte streams save states carry: two machines in
// the same state give the same values, and the part that differs tells
// where they diverged. Computing one changes nothing in the machine.
// Main thread only: the scratch buffers behind them are shared.
#include <cstdint>

struct CPUState;

extern "C" {

struct NetplayCoreParts {
    uint32_t cpu;
    uint32_t clock_irq;
    uint32_t timers;
    uint32_t ram;
    uint32_t dirty;
    uint32_t mod;  // 0: this build has no mod netplay profile
    uint32_t core;
};

struct NetplaySioParts {
    uint32_t regs;
    uint32_t pads;
    uint32_t mc;
    uint32_t pace;
    uint32_t meta;  // rumble, JogCon, pad modes and peripherals
};

// A null out is allowed; a null cpu leaves out all zero.
void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreParts* out);
uint32_t netplay_core_digest(const CPUState* cpu);
// The GPU snapshot without its last 12 bytes, then VRAM.
uint32_t netplay_av_digest(void);
uint32_t netplay_cdrom_digest(void);
uint32_t netplay_spu_regs_digest(void);
// The SPU snapshot's digest, then sound RAM unless PSX_RB_SPU_DIG_REGS_ONLY=1.
uint32_t netplay_spu_digest(void);
uint32_t netplay_mdec_digest(void);
uint32_t netplay_aux_digest(void);
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
// The SIO snapshot up to the end of its pacing part.
uint32_t netplay_sio_digest(void);
// All zero when the section ends do not describe the snapshot.
void netplay_sio_digest_parts(NetplaySioParts* out);
uint32_t netplay_baseline_ext_digest(void);
// 0 for a null cpu.
uint32_t netplay_master_digest(const CPUState* cpu);
}
