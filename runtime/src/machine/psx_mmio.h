#pragma once
// The I/O window (physical 0x1F801000-0x1F803FFF) as the core and the
// devices see it: the interrupt registers, the access counts and the
// decoder's entries as a table bus/ fills. The decoder itself, and its
// entries by name, is bus/psx_mmio.
#include <cstdint>

extern "C" {

extern uint32_t i_stat;
extern uint32_t i_mask;
extern uint64_t g_mmio_access_count;
extern int g_shadow_mmio_watch;
extern uint64_t g_shadow_mmio_hits;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;

void psx_devices_mmio_sync_at(uint32_t addr, int write);

// The I/O registers an instruction fetch reaches: the DMA controller's
// (with DPCR and DICR) and the SPU's. The rest of the window answers a
// fetch with a bus error, as the scratchpad does.
inline int mmio_fetch_answers(uint32_t phys)
{
    return (phys >= 0x1F801080u && phys <= 0x1F8010FFu) || (phys >= 0x1F801C00u && phys <= 0x1F801FFFu);
}

// The decoder as the memory bus and the clock call it: the entries of
// bus/psx_mmio.h, filled by bus/ at start (bus_register_hooks). The core
// calls each slot directly; until the table is filled an access stops the
// program.
struct PsxIoPort {
    uint32_t (*read32)(uint32_t addr);
    uint16_t (*read16)(uint32_t addr);
    uint8_t (*read8)(uint32_t addr);
    void (*write32)(uint32_t addr, uint32_t value);
    void (*write16)(uint32_t addr, uint16_t value);
    void (*write8)(uint32_t addr, uint8_t value);
    void (*write8_reg)(uint32_t addr, uint32_t reg);
    void (*write16_reg)(uint32_t addr, uint32_t reg);
    void (*cpu_store)(uint32_t addr, uint32_t reg, uint32_t width);
    void (*reset)(void);  // the boot reset of the decoder's registers
    // The clock's kept polls: a word read of I_STAT, GPUSTAT or GPUREAD
    // once the devices are brought to the access (outside a render pass),
    // and the counts of n more reads of I_STAT or GPUSTAT that answer alike
    // (false, with nothing done, when one may not); the counts of n
    // accesses to the drive's ports that it answered from where it stood.
    uint32_t (*read_istat_synced)(void);
    bool (*istat_reads_synced)(uint64_t n);
    uint32_t (*read_gpustat_synced)(void);
    bool (*gpustat_reads_synced)(uint64_t n);
    uint32_t (*read_gpuread_synced)(void);
    void (*drive_accesses_counted)(uint64_t n);
    // A word read of a root counter's register (phys in 0x1F801100-0x1F80112F)
    // once the counters are brought to the access (outside a render pass).
    uint32_t (*read_counter_synced)(uint32_t phys);
};
extern PsxIoPort g_psx_io_port;

}
