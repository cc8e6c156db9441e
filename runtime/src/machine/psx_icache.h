#pragma once
// The R3000A's 4 KiB direct-mapped instruction cache: 256 lines of four
// words, one tag word per instruction word. An entry equals the fetch
// address exactly when that word is cached; misses charge the line fill.
#include <cstdint>

struct CPUState;

extern "C" {

constexpr uint32_t PSX_ICACHE_WORDS = 1024;

// Per word: (line address & ~0xF) | (word index << 2) | (2 when not valid).
// Saved and restored whole by save states.
extern uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
// -1 until PSX_ICACHE has been read.
extern int g_psx_icache_active;
// Moves whenever a tag may have changed (fills, isolated stores, resets,
// the shadow copy), so tags once found to hold stay known until it moves.
extern uint64_t g_psx_icache_epoch;

// PSX_ICACHE, read once: off only when it starts with '0'.
int psx_icache_enabled(void);
// Session start: every entry invalid, re-decide whether the model is on.
void psx_icache_reset(void);
// Instruction fetch at addr through the cache; a hit charges nothing.
void psx_icache_fetch(CPUState* cpu, uint32_t addr);
void psx_icache_fetch_miss(CPUState* cpu, uint32_t addr);
// 1 for KSEG1/KSEG2 addresses, which bypass the cache.
int psx_fetch_uncached(uint32_t pc);
// A store while the cache is isolated; biu is the cache-control word.
void psx_icache_isc_store(uint32_t biu, uint32_t addr, uint32_t value);

// Shadow copy for the interpreter's replay of a recorded run:
// idle -> record_begin -> recorded -> replay_begin -> replaying -> end/abort -> idle.
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);
}
