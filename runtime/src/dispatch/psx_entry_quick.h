#pragma once
// The entry hook's quick answer, worked out inline where the interpreter
// follows a call itself, before it asks the hook's pass (PsxEntryPass's
// quiet): a few loads a register instead of a call. The hook's owner keeps
// the record; the interpreter only reads it.
#include <cstdint>
#include <cstring>

#include "psx_memory.h"

// What the hook found nothing to do for at one argument register: the
// address, its fold into RAM's storage under the RAM mask rmask (kept so
// that a memo is asked without the fold) and the record's bytes there (at
// most 8, masked; the record and what ends it).
struct PsxEntryMemo {
    uint32_t va = ~0u, pa = 0, rmask = 0;  // va ~0u: none (never a RAM address)
    uint64_t word = 0, mask = 0;
};

// A call found quiet fewer than `left` turns ahead of the hook's count
// (as quiet's ahead) is quiet when each of a0..a3 is one of: not a RAM
// address; a RAM address whose first two bytes (b0 | b1 << 8, at its fold)
// are not marked in `firsts`, unless it folds to RAM's last byte (whose
// next byte folds elsewhere); the address of its register's memo, whose
// bytes there are still those kept. left 0: no quick answer.
struct PsxEntryQuick {
    uint64_t left = 0;
    const uint8_t* firsts = nullptr;  // 65,536 marks
    PsxEntryMemo memo[4];
};

// The one the interpreter asks, kept by the entry hook's owner (left 0
// while it offers none). A global, so the interpreter's inline check
// reaches it without a pointer to load and test.
extern PsxEntryQuick g_psx_entry_quick;

// 1 when r (a0..a3 at r[0..3]) leaves the hook nothing to do by q alone.
inline __attribute__((always_inline)) unsigned psx_entry_quick_reg(const PsxEntryQuick& q, const uint8_t* ram,
                                                                    uint32_t rmask, uint32_t va,
                                                                    const PsxEntryMemo& m)
{
    // The fold is read whatever va is (it lies in RAM's storage): a register
    // past RAM is asked about only when its fold's bytes are marked.
    const uint32_t pa = va & rmask;
    if (__builtin_expect(pa != rmask, 1)) {
        uint16_t w;
        std::memcpy(&w, ram + pa, 2);
        if (!q.firsts[w])
            return 1;
    }
    if (va & 0x1F800000u)  // past RAM and its mirrors
        return 1;
    if (m.va != va || m.rmask != rmask)  // then pa is m.pa
        return 0;
    uint64_t v;
    std::memcpy(&v, ram + m.pa, 8);  // the keeper leaves 8 bytes of storage there
    return (v & m.mask) == m.word;
}

// Bit k set: register a(k) (at a[k]) is not settled by q's marks and memos.
inline __attribute__((always_inline)) unsigned psx_entry_quick_open(const PsxEntryQuick& q, const uint32_t* a)
{
    const uint8_t* const ram = g_psx_ram;
    const uint32_t rmask = 0x7FFFFFu & g_psx_ram_mask;
    return (psx_entry_quick_reg(q, ram, rmask, a[0], q.memo[0]) ^ 1u) |
           (psx_entry_quick_reg(q, ram, rmask, a[1], q.memo[1]) ^ 1u) << 1 |
           (psx_entry_quick_reg(q, ram, rmask, a[2], q.memo[2]) ^ 1u) << 2 |
           (psx_entry_quick_reg(q, ram, rmask, a[3], q.memo[3]) ^ 1u) << 3;
}

// Whether a call entered with the registers gpr, `ahead` turns found quiet
// before it, is quiet by q alone.
inline __attribute__((always_inline)) bool psx_entry_quick_quiet_in(const PsxEntryQuick& q, const uint32_t* gpr,
                                                                    uint64_t ahead)
{
    if (ahead >= q.left)
        return false;
    const uint8_t* const ram = g_psx_ram;
    const uint32_t rmask = 0x7FFFFFu & g_psx_ram_mask;
    return psx_entry_quick_reg(q, ram, rmask, gpr[4], q.memo[0]) &&
           psx_entry_quick_reg(q, ram, rmask, gpr[5], q.memo[1]) &&
           psx_entry_quick_reg(q, ram, rmask, gpr[6], q.memo[2]) &&
           psx_entry_quick_reg(q, ram, rmask, gpr[7], q.memo[3]);
}

// The same through a pointer; null: no quick answer.
inline __attribute__((always_inline)) bool psx_entry_quick_quiet(const PsxEntryQuick* q, const uint32_t* gpr,
                                                                 uint64_t ahead)
{
    return q && psx_entry_quick_quiet_in(*q, gpr, ahead);
}

// The interpreter's check: g_psx_entry_quick's answer.
inline __attribute__((always_inline)) bool psx_entry_quick_quiet_now(const uint32_t* gpr, uint64_t ahead)
{
    return psx_entry_quick_quiet_in(g_psx_entry_quick, gpr, ahead);
}
