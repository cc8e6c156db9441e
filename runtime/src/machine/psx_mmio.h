#pragma once
// The I/O window (physical 0x1F801000-0x1F803FFF) as the core and the
// devices see it: the interrupt registers, the access counts and the
// decoder entries they call by name. The decoder itself, and the rest of
// its interface, is bus/psx_mmio.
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

uint32_t mmio_read32(uint32_t addr);
// A word read of I_STAT, as mmio_read32 makes it, once the devices are
// brought to the access (outside a render pass).
uint32_t mmio_read_istat_synced(void);
// The counts of n such reads, where none of them raises a line: false,
// with nothing done, when one may (a counted serial interrupt pending).
bool mmio_istat_reads_synced(uint64_t n);
// The same for GPUSTAT; n reads of it answer alike while nothing writes
// the GPU, so the bus keeps the last one's word.
uint32_t mmio_read_gpustat_synced(void);
bool mmio_gpustat_reads_synced(uint64_t n);
// A word read of GPUREAD likewise.
uint32_t mmio_read_gpuread_synced(void);
// The counts of n accesses to the drive's ports that the drive answered
// from where it stood (its bus word the same each time).
void mmio_drive_accesses_counted(uint64_t n);
// The word a 32-bit read of a root counter's register that answers count
// gives: the upper lines as the bus last drove them.
uint32_t mmio_counter_word(uint16_t count);
uint16_t mmio_read16(uint32_t addr);
uint8_t mmio_read8(uint32_t addr);
void mmio_write32(uint32_t addr, uint32_t value);
void mmio_write16(uint32_t addr, uint16_t value);
void mmio_write8(uint32_t addr, uint8_t value);

void psx_devices_mmio_sync_at(uint32_t addr, int write);

// The I/O registers an instruction fetch reaches: the DMA controller's
// (with DPCR and DICR) and the SPU's. The rest of the window answers a
// fetch with a bus error, as the scratchpad does.
inline int mmio_fetch_answers(uint32_t phys)
{
    return (phys >= 0x1F801080u && phys <= 0x1F8010FFu) || (phys >= 0x1F801C00u && phys <= 0x1F801FFFu);
}
// The word such a fetch reads at phys (word-aligned): what the registers
// hold, as a read would give it, without the access count or the devices'
// catch-up (an instruction word is no register poll).
uint32_t mmio_fetch_word(uint32_t phys);

// The decoder as the memory bus calls it: the entries of bus/psx_mmio.h,
// filled by bus/ at start (bus_register_hooks). The bus calls each slot
// directly; until the table is filled an access stops the program.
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
};
extern PsxIoPort g_psx_io_port;

}
