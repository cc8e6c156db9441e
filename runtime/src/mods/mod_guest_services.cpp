// A guest call runs through the dispatch loop like any other call and
// returns when control reaches the return address; the caller's registers
// are put back so the plug-in's guest state is as it left it.
#include "mods/mod_guest_services.h"

#include <cstring>

#include "bus/dma.h"
#include "cpu_state.h"
#include "gpu/gpu.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"
#include "machine/psx_mod_arena.h"
#include "machine/psx_mod_state.h"
#include "media/cdrom.h"
#include "media/spu.h"
#include "mods/mod_host_services.h"
#include "mods/mod_peek.h"
#include "psx_bios_registry.h"
#include "psx_memory.h"

namespace {

// Lets plug-ins call guest functions, reach guest memory, feed the CD, SPU and GPU, and put host
// callbacks in place of guest functions. Inside the host output scope reads go to the peek
// functions, while guest calls and the memory, CD, SPU and GPU calls that change the machine
// return 0 or do nothing. Function replacements live in one fixed table; sync_replacement_count
// publishes its size and pages to the core, so each change to the set of addresses must end there.
// The dispatch side then finds the callback through psx_mod_try_function_replacement_table.
constexpr uint32_t kPhys = 0x1FFFFFFFu;
constexpr int kMaxReplacements = 64;

struct Replacement {
    // Physical address, already masked with kPhys, so 0x80012340 and 0xA0012340 share the entry
    // 0x00012340.
    uint32_t address;
    TarnModFunctionReplacement callback;
};
// The first s_replacement_count entries are in use, without gaps and with no address twice; their
// order means nothing, since a removal moves the last one.
Replacement s_replacements[kMaxReplacements];
uint32_t s_replacement_count;

// The CPU pipeline timing an uncharged call puts back.
struct CallerTiming {
    uint64_t muldiv_ts_done;
    uint64_t gte_ts_done;
    uint8_t read_absorb[33];
    uint8_t read_absorb_which;
    uint8_t read_fudge;
    uint8_t ld_which_t;
    uint32_t ld_absorb;
};

// Must copy the same fields as restore_timing; one added to CallerTiming but missing from either
// function would leak the called function's timing into the caller.
CallerTiming save_timing(const CPUState* cpu)
{
    CallerTiming t;
    t.muldiv_ts_done = cpu->muldiv_ts_done;
    t.gte_ts_done = cpu->gte_ts_done;
    std::memcpy(t.read_absorb, cpu->read_absorb, sizeof t.read_absorb);
    t.read_absorb_which = cpu->read_absorb_which;
    t.read_fudge = cpu->read_fudge;
    t.ld_which_t = cpu->ld_which_t;
    t.ld_absorb = cpu->ld_absorb;
    return t;
}

void restore_timing(CPUState* cpu, const CallerTiming& t)
{
    cpu->muldiv_ts_done = t.muldiv_ts_done;
    cpu->gte_ts_done = t.gte_ts_done;
    std::memcpy(cpu->read_absorb, t.read_absorb, sizeof t.read_absorb);
    cpu->read_absorb_which = t.read_absorb_which;
    cpu->read_fudge = t.read_fudge;
    cpu->ld_which_t = t.ld_which_t;
    cpu->ld_absorb = t.ld_absorb;
}

// True when the whole span lies in live RAM. Addresses from 0xC0000000 up are refused first,
// because the mask would fold them onto low RAM. Subtracting from live avoids the overflow of phys
// + bytes: with 2 MiB live, 4 bytes at 0x801FFFFC pass and 8 do not.
bool ram_span(uint32_t address, uint32_t bytes)
{
    const uint32_t phys = address & kPhys;
    const uint32_t live = psx_ram_live_bytes();
    return address <= 0xBFFFFFFFu && phys < live && live - phys >= bytes;
}

// The count the core gates on and the pages the interpreter stops at.
void sync_replacement_count()
{
    // Rebuilt from nothing because several replacements can share a page, so removing one does not
    // tell whether its bit may go.
    for (uint32_t& w : g_psx_mod_replacement_pages)
        w = 0;
    // One bit per 4 KiB page, words 0 to 63 covering the first 8 MiB: 0x00012340 is page 18, bit
    // 18 of word 0. Word 64 is a single flag for all addresses above.
    for (uint32_t i = 0; i < s_replacement_count; ++i)
        if (const uint32_t p = s_replacements[i].address; p < 0x800000u)
            g_psx_mod_replacement_pages[p >> 17] |= 1u << ((p >> 12) & 31);
        else
            g_psx_mod_replacement_pages[64] = 1;
    g_psx_mod_function_replacements = s_replacement_count;
}

}  // namespace

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3)
{
    if (!cpu || psx_mod_host_output_scope())
        return 0;
    // Only the general registers, pc, hi and lo are kept; what the function does to memory or to
    // other CPU state stays.
    uint32_t gpr[32];
    std::memcpy(gpr, cpu->gpr, sizeof gpr);
    const uint32_t pc = cpu->pc, hi = cpu->hi, lo = cpu->lo;
    // The MIPS calling convention: arguments in registers 4 to 7 and the return address in 31. The
    // stack pointer remains the caller's, so the function builds its frame on that stack.
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    cpu->gpr[31] = return_address;
    // Paired with the end call below, which comes only once the caller's registers are back in
    // place.
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, function, return_address);
    // The result has to be taken out before the copy below overwrites register 2 with the caller's
    // value.
    const uint32_t v0 = cpu->gpr[2];
    std::memcpy(cpu->gpr, gpr, sizeof gpr);
    cpu->pc = pc;
    cpu->hi = hi;
    cpu->lo = lo;
    psx_snapshot_host_call_end();
    return v0;
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t function, uint32_t return_address,
                                              uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                              uint32_t budget_cycles, int* charged, uint64_t* counted_cycles)
{
    // Both outputs are set before any return, so a refused call leaves them at 0.
    if (charged)
        *charged = 0;
    if (counted_cycles)
        *counted_cycles = 0;
    if (!cpu || psx_mod_host_output_scope())
        return 0;
    // Taken before the function can disturb the pipeline state.
    const CallerTiming timing = save_timing(cpu);
    PsxCycleFreeze region{};
    // When the region does not open, the function still runs, and both outputs keep their 0.
    const bool opened = psx_cycle_uncharged_begin(&region, budget_cycles) != 0;
    const uint32_t v0 = psx_mod_call_guest(cpu, function, return_address, a0, a1, a2, a3);
    if (opened) {
        // Read while the region is still open.
        if (counted_cycles)
            *counted_cycles = psx_cycle_uncharged_counted();
        // The caller's timing goes back only together with the clock. If the clock was not
        // restored, *charged becomes 1 and the pipeline state the function left stays.
        const bool restored = psx_cycle_uncharged_end(&region) != 0;
        if (restored)
            restore_timing(cpu, timing);
        if (charged)
            *charged = restored ? 0 : 1;
    }
    return v0;
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget_cycles, int* charged)
{
    return psx_mod_call_guest_uncharged_counted(cpu, function, return_address, a0, a1, a2, a3, budget_cycles,
                                                charged, nullptr);
}

int psx_mod_host_write_ram(uint32_t address, const uint8_t* data, uint32_t bytes)
{
    // The whole span is checked first, so a refusal writes nothing. Null data is accepted only
    // with zero bytes.
    if (psx_mod_host_output_scope() || (!data && bytes) || !ram_span(address, bytes))
        return 0;
    uint32_t i = 0;
    // Single bytes up to a word boundary, then words, then the remaining bytes: 8 bytes at
    // 0x80010001 become 3 bytes, one word at 0x80010004 and 1 byte at 0x80010008.
    for (; i < bytes && ((address + i) & 3); ++i)
        psx_host_write_byte(address + i, data[i]);
    // Put together byte by byte in the guest's little-endian order, so data needs no alignment and
    // the host's byte order does not matter: 78 56 34 12 becomes 0x12345678.
    for (; bytes - i >= 4; i += 4)
        psx_host_write_word(address + i, uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 |
                                             uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24);
    for (; i < bytes; ++i)
        psx_host_write_byte(address + i, data[i]);
    return 1;
}

namespace {

// Inside the scope, and under a netplay view plan for a plug-in that
// writes the host's output, guest writes are dropped.
bool writes_blocked() { return psx_mod_host_output_scope() || mod_guest_writes_blocked_by_plan(); }

}  // namespace

// The scope is asked on every read, so the same plug-in code can run inside and outside it; the
// wider reads do likewise.
uint8_t psx_mod_read_byte(uint32_t address)
{
    return psx_mod_host_output_scope() ? mod_guest_peek_byte(address) : psx_read_byte(address);
}
uint16_t psx_mod_read_half(uint32_t address)
{
    return psx_mod_host_output_scope() ? mod_guest_peek_half(address) : psx_read_half(address);
}
uint32_t psx_mod_read_word(uint32_t address)
{
    return psx_mod_host_output_scope() ? mod_guest_peek_word(address) : psx_read_word(address);
}
void psx_mod_write_byte(uint32_t address, uint8_t value)
{
    if (!writes_blocked()) psx_host_write_byte(address, value);
}
void psx_mod_write_half(uint32_t address, uint16_t value)
{
    if (!writes_blocked()) psx_host_write_half(address, value);
}
void psx_mod_write_word(uint32_t address, uint32_t value)
{
    if (!writes_blocked()) psx_host_write_word(address, value);
}
void psx_mod_write_code_word(uint32_t address, uint32_t value)
{
    // Returning here also skips the mark below, so memory that was not written is not marked as
    // changed code.
    if (writes_blocked()) return;
    psx_host_write_word(address, value);
    // Code there is taken from RAM again.
    dirty_ram_mark_executable_range(address & kPhys, 4);
}
uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment)
{
    // 0 is the refusal here, so callers must test for it before using the address.
    return psx_mod_host_output_scope() ? 0 : psx_mod_memory_alloc(size, alignment);
}
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment)
{
    return psx_mod_host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(size, alignment);
}

namespace {

// Lives on the stack of psx_mod_resident_cd_read, so resident_commit must not be called after
// cdrom_resident_complete_read has returned.
struct ResidentCDCopy {
    uint32_t address;
    uint32_t bytes;
    uint32_t lba;
    const uint8_t* data;
};

// Hands the copy to RAM as a CD transfer and passes its result back, so a refused write is seen by
// cdrom_resident_complete_read.
int resident_commit(void* context)
{
    const ResidentCDCopy* c = static_cast<const ResidentCDCopy*>(context);
    return psx_mod_dma_write_ram(c->address, c->data, c->bytes, (int)c->lba);
}

constexpr uint32_t kSpuTransferAddress = 0x1F801DA6u;
constexpr uint32_t kSpuControl = 0x1F801DAAu;

}  // namespace

int psx_mod_resident_cd_read(uint32_t address, const uint8_t* data, uint32_t lba, uint32_t sectors)
{
    // The sector limit keeps the byte count within 32 bits: 0x1FFFFF sectors are 0xFFFFF800 bytes,
    // and one more would wrap to 0.
    if (psx_mod_host_output_scope() || !data || sectors == 0 || sectors > 0x1FFFFFu || (address & 3))
        return 0;
    ResidentCDCopy copy{address, sectors * 2048u, lba, data};
    // The third argument points at the last sector of the data: for 3 sectors, copy.bytes is 6144
    // and the pointer is data + 4096.
    return cdrom_resident_complete_read(lba, sectors, data + copy.bytes - 2048u, resident_commit, &copy);
}

int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* user_data)
{
    return psx_mod_host_output_scope() || !user_data ? 0 : cdrom_resident_feed_sector(lba, user_data);
}

int psx_mod_resident_cd_sector_held(uint32_t lba, const uint8_t* user_data)
{
    return psx_mod_host_output_scope() || !user_data ? 0 : cdrom_resident_feed_sector_held(lba, user_data);
}

void psx_mod_resident_cd_release(void)
{
    if (!psx_mod_host_output_scope()) cdrom_resident_release_stream();
}

int psx_mod_dma_write_ram(uint32_t address, const uint8_t* data, uint32_t bytes, int lba)
{
    if (psx_mod_host_output_scope() || (!data && bytes)) return 0;
    return dma_host_cdrom_write(address, data, bytes, lba);
}

int psx_mod_spu_sample_bank(uint32_t bank, const void* adpcm, uint32_t bytes)
{
    return psx_mod_host_output_scope() ? 0 : spu_register_sample_bank(bank, adpcm, bytes);
}
// A query that changes nothing, so it answers inside the output scope too, as do the active-voice
// and owner queries below.
uint32_t psx_mod_spu_sample_bank_epoch(void) { return spu_sample_bank_epoch(); }
int psx_mod_spu_bind_voice_bank(unsigned voice, uint32_t bank)
{
    return psx_mod_host_output_scope() ? 0 : spu_bind_next_voice_bank(voice, bank);
}
int psx_mod_spu_private_voice_play(unsigned slot, uint32_t bank, const uint16_t* regs, unsigned mode)
{
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_play(slot, bank, regs, mode);
}
void psx_mod_spu_private_voice_stop(uint32_t mask)
{
    if (!psx_mod_host_output_scope()) spu_private_voice_stop(mask);
}
int psx_mod_spu_private_voice_volume(unsigned slot, uint16_t left, uint16_t right)
{
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_volume(slot, left, right);
}
uint32_t psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }
int psx_mod_spu_private_voice_claim(uint64_t owner, uint32_t mask)
{
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_claim(owner, mask);
}
int psx_mod_spu_private_voice_release(uint64_t owner, uint32_t mask)
{
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_release(owner, mask);
}
uint64_t psx_mod_spu_private_voice_owner(unsigned slot) { return spu_private_voice_owner(slot); }
int psx_mod_spu_private_voice_play_owned(uint64_t owner, unsigned slot, uint32_t bank, const uint16_t* regs,
                                         unsigned mode)
{
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_play_owned(owner, slot, bank, regs, mode);
}
int psx_mod_spu_private_voice_stop_owned(uint64_t owner, uint32_t mask)
{
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_stop_owned(owner, mask);
}
int psx_mod_spu_private_voice_volume_owned(uint64_t owner, unsigned slot, uint16_t left, uint16_t right)
{
    return psx_mod_host_output_scope() ? 0 : spu_private_voice_volume_owned(owner, slot, left, right);
}

int psx_mod_spu_upload(uint32_t spu_address, uint32_t source, uint32_t bytes, int stop_after)
{
    // The transfer register holds the address divided by 8, so 0x1010 is written as 0x202 and a
    // lower bit set would be lost. The address must lie in the 512 KiB of SPU RAM, and source and
    // length are whole words because the loop sends words.
    if (psx_mod_host_output_scope() || (spu_address & 7) || spu_address >= 0x80000u || (source & 3) || (bytes & 3) ||
        bytes > 0x80000u || !ram_span(source, bytes))
        return 0;
    // As a DMA transfer to the SPU would: the transfer address, DMA-write
    // mode, the words, and the mode cleared when asked.
    psx_write_half(kSpuTransferAddress, (uint16_t)(spu_address / 8));
    const uint16_t cnt = psx_read_half(kSpuControl);
    // Bits 4 and 5 select the transfer mode and 2 is DMA write; the other bits are kept, so 0xC010
    // becomes 0xC020.
    psx_write_half(kSpuControl, (uint16_t)((cnt & ~0x30u) | (2u << 4)));
    for (uint32_t i = 0; i < bytes; i += 4)
        spu_dma_write(psx_mod_read_word(source + i));
    // Control is read again instead of reusing cnt, so other bits changed during the transfer
    // survive. Without stop_after the SPU stays in DMA-write mode.
    if (stop_after) psx_write_half(kSpuControl, (uint16_t)(psx_read_half(kSpuControl) & ~0x30u));
    return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t source)
{
    // The size limits also keep w * h at 524288 or less, so the word count and its byte length
    // cannot overflow.
    if (psx_mod_host_output_scope() || w < 1 || w > 1024 || h < 1 || h > 512 || x >= 1024 || y >= 512 || (source & 3))
        return 0;
    // Two 16-bit pixels to a word, rounded up: a 3 by 3 image has 9 pixels and takes 5 words, so
    // the source must be readable to the end of the last word.
    const uint32_t words = (w * h + 1) / 2;
    if (!ram_span(source, words * 4)) return 0;
    // The port writes of the PSY-Q library's image load.
    gpu_set_gp0_source(source);
    // DMA direction off, then texture cache clear, then the CPU-to-VRAM copy. The GPU takes the
    // next two words as position and size, so nothing may come between them.
    gpu_write_gp1(0x04000000u);
    gpu_write_gp0(0x01000000u);
    gpu_write_gp0(0xA0000000u);
    // The vertical value goes in the upper half: x 640 and y 256 give 0x01000280.
    gpu_write_gp0(x | y << 16);
    gpu_write_gp0(w | h << 16);
    for (uint32_t i = 0; i < words; ++i) {
        // Set again for each word, so the GPU code is told the RAM address that this very word
        // came from.
        gpu_set_gp0_source(source + 4 * i);
        gpu_write_gp0(psx_mod_read_word(source + 4 * i));
    }
    // Leaves the DMA direction at CPU to GP0, but only from 16 words on: a 6 by 5 image is 15
    // words and leaves it off.
    if (words >= 16) gpu_write_gp1(0x04000002u);
    return 1;
}

int psx_mod_set_function_replacement(uint32_t address, TarnModFunctionReplacement callback)
{
    if (address == 0 || (address & 3))
        return 0;
    const uint32_t phys = address & kPhys;
    for (uint32_t i = 0; i < s_replacement_count; ++i) {
        if (s_replacements[i].address != phys)
            continue;
        // Only the callback changes, so the published count and pages still hold and no sync is
        // needed.
        if (callback) {
            s_replacements[i].callback = callback;
        } else {
            // The last entry fills the hole to keep the table without gaps. Removing entry 0 of 3
            // moves entry 2 there and clears slot 2; removing the last one copies it onto itself
            // before it is cleared.
            s_replacements[i] = s_replacements[--s_replacement_count];
            s_replacements[s_replacement_count] = Replacement{};
            sync_replacement_count();
        }
        return 1;
    }
    // Removing a replacement that is not there counts as success.
    if (!callback)
        return 1;
    // A full table refuses new addresses only; changing or removing an entry was handled above.
    if (s_replacement_count >= kMaxReplacements)
        return 0;
    s_replacements[s_replacement_count++] = {phys, callback};
    sync_replacement_count();
    return 1;
}

int psx_mod_try_function_replacement_table(CPUState* cpu, uint32_t address)
{
    if (!s_replacement_count || !cpu)
        return 0;
    const uint32_t phys = address & kPhys;
    for (uint32_t i = 0; i < s_replacement_count; ++i) {
        if (s_replacements[i].address != phys)
            continue;
        // Read before the callback runs, since it may change the registers.
        const uint32_t ra = cpu->gpr[31];
        ModFunctionEntryContext* c = psx_mod_context();
        // The old depth is kept and written back as it was, so whatever the callback does to the
        // counter is undone.
        const uint32_t depth = c->replacement_depth++;
        const int handled = s_replacements[i].callback(cpu, address);
        c->replacement_depth = depth;
        // The callback declined: pc is left alone and 0 tells the caller that the call was not
        // replaced.
        if (!handled)
            return 0;
        // Continues at the return address, as the guest function's own return would; results are
        // whatever the callback left in the registers.
        cpu->pc = ra;
        return 1;
    }
    return 0;
}

uint32_t psx_mod_function_replacement_depth(void) { return psx_mod_context()->replacement_depth; }

// Sets the depth outright to a value read earlier with the function above; it does not count down.
void psx_mod_function_replacement_restore_depth(uint32_t depth) { psx_mod_context()->replacement_depth = depth; }

void psx_mod_clear_function_replacements(void)
{
    s_replacement_count = 0;
    for (Replacement& r : s_replacements)
        r = Replacement{};
    // Without this the core would keep the old count and the interpreter would go on stopping at
    // pages that have no replacement left.
    sync_replacement_count();
}
