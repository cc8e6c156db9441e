// Loads inside straight-line runs of the fast path, at the places where a
// run stops or changes hands: a load on the last word of a page, a store
// into the instruction after a load, back-to-back loads, a load before a
// branch or in its slot, an instruction after a load that writes the same
// register, multiplies read inside their latency, loads from the I/O ports
// and clock samples on the words after loads.
// Each sequence has the value the load-delay rule gives, and the fast path
// must agree with the exact step on registers, clock, counts, the pending
// load and the executed-code evidence.
#include <cstring>
#include <functional>

#include "interp_fixture.h"
#include "machine/dirty_ram.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "machine/psx_irq_quiet.h"
#include "media/psx_video_timing.h"
#include "debug/debug_server_hooks.h"

namespace {

using namespace interp_test;
using namespace mips;

constexpr uint32_t kWord = 0x11111111u;  // at kData
constexpr uint32_t kOld = 0x0000BEEFu;   // t0 before the load

struct Edge {
    const char* name;
    uint32_t at;                     // where the sequence starts
    std::function<void(Asm&)> code;  // s0 = kData, t0 = kOld; ends by jumping to kStop
    std::vector<std::pair<Reg, uint32_t>> expect;
    uint32_t sample_period = 0;  // cycles between clock samples (each one a service deadline), 0: none
    bool watch_data_page = false;  // kData's page under the overlay watch
    bool watch_code_page = false;  // the page at `at` likewise
    // RAM words both runs must leave the same, and whether a pattern is
    // written over them before each run.
    uint32_t ram_at = 0, ram_bytes = 0;
    bool prefill = false;
};

constexpr uint32_t kFar = 0x80140000u;  // a data page nothing watches

// A block that branches onto its own head for 60 passes, six cycles each.
void self_loop_60(Asm& a)
{
    a.w(addiu(t9, zero, 60)).j("top").nop()
        .label("top").w(addiu(t1, t1, 1)).w(addu(t2, t2, t1)).w(sll(t3, t1, 1)).w(addiu(t9, t9, -1))
        .bgtz(t9, "top").w(addu(t4, t4, t3))
        .j_abs(kStop).nop();
}

// Where each pass stores: far away, but on the last pass into the running
// page, clearing the evidence of the block's later words.
void store_into_page_on_last_pass(Asm& a)
{
    a.li(a1, kFar + 0x800)
        .w(sw(a1, 0x10C, s0))
        .w(sw(a1, 0x108, s0))
        .w(sw(a1, 0x104, s0))
        .li(a1, kCode + 0x800)
        .w(sw(a1, 0x100, s0))
        .w(addiu(t9, zero, 3))
        .label("top").w(sll(t8, t9, 2))
        .w(addu(t8, t8, s0))
        .w(lw(a0, 0x100, t8))
        .w(lw(t1, 0, s0))
        .w(sw(t5, 0, a0))
        .w(lhu(t2, 4, s0))
        .w(addu(t3, t3, t1))
        .w(sw(t2, 12, s0))
        .w(addiu(t4, t4, 1))
        .bgtz(t9, "top")
        .w(addiu(t9, t9, -1))
        .j_abs(kStop).nop();
}

// Loads and stores on passes that find the loop held and recorded:
// back-to-back loads, a load's slot writing its register, two loads into
// one register, a misaligned word load on the odd passes (the handler
// resumes after it), and a load on the stretch's last word that the branch
// after it reads and its slot spends.
void loads_in_held_loop(Asm& a)
{
    a.w(addiu(t9, zero, 4))
        .label("top").w(lw(t1, 0, s0))
        .w(lw(t2, 4, s0))        // the first load's slot
        .w(addu(t3, t1, t2))     // the second's slot: t2 from before
        .w(lhu(t4, 4, s0))
        .w(addiu(t4, zero, 7))   // the slot writes the loaded register: it wins
        .w(sw(t3, 12, s0))
        .w(andi(t8, t9, 1))
        .w(sll(t8, t8, 1))
        .w(addu(t8, t8, s0))
        .w(lw(s2, 0, t8))        // misaligned on the odd passes
        .w(addu(s3, s3, s2))
        .w(lw(t6, 12, s0))
        .w(lw(t6, 0, s0))        // into the same register
        .w(addu(t7, t7, t6))     // the value from before both
        .w(addiu(t9, t9, -1))
        .w(lw(s1, 8, s0))        // the stretch's last word
        .bne(s1, zero, "on")     // its slot: s1 from before, 0 on the first pass
        .w(addu(s4, s4, s1))     // the loaded value
        .w(addiu(s5, s5, 1))
        .label("on").w(sb(s1, 16, s0))
        .bne(t9, zero, "top").nop()
        .j_abs(kStop).nop();
}

// Transfers with HI/LO and MULT/DIV words in their slots, right after
// loads: a branch in a load's slot whose own slot multiplies the loaded
// value, a jump after the load has landed (its credit live) with a move
// from LO waiting in the slot, a JR whose slot divides, a move to HI, the
// results read at the targets at once.
void muldiv_slots_after_loads(Asm& a)
{
    a.li(t1, 0x777).li(a2, kCode + 0x80).w(addiu(t9, zero, 4))
        .label("top").w(lw(t6, 0, s0))
        .bne(t6, zero, "one")    // the load's slot: t6 from before, 0 on the first pass
        .w(multu(t6, t1))        // the loaded value
        .w(addiu(s1, s1, 1))
        .label("one").w(mflo(t2))
        .w(lhu(t7, 4, s0))
        .w(mult(t7, t1))
        .nop()
        .beq(t7, t7, "two")
        .w(mflo(t3))             // waits out the multiply
        .w(addiu(s1, s1, 0x10))
        .label("two").w(lw(t8, 8, s0))
        .nop()
        .w(jr(a2))
        .w(div(t8, t1))
        .w(addiu(s1, s1, 0x100));
    while (a.here() < kCode + 0x80)
        a.nop();
    a.w(mfhi(t4))                // kCode + 0x80
        .w(addu(s2, s2, t4))
        .w(lw(s3, 0, s0))
        .w(addiu(t9, t9, -1))
        .bgtz(t9, "top")
        .w(mthi(s3))
        .j_abs(kStop).nop();
}

// Stores and loads inside a held stretch that leave it for the
// word-by-word path: a store into the running page (a data word), into
// the kernel area, to the I/O ports and the scratchpad, to the data page
// (watched in one row), loads from the scratchpad and the I/O ports, with
// unwatched stores between them.
void leaving_stores_in_held_loop(Asm& a)
{
    a.li(a0, kCode + 0x800).li(a1, kFar).li(a2, 0x80000E00u).w(lui(a3, 0x1F80))
        .w(addiu(t9, zero, 3))
        .label("top").w(lw(t1, 0, s0))
        .w(sw(t1, 0, a1))          // nothing watches it
        .w(sw(t1, 0, a0))          // the running page, the load's slot
        .w(lw(t2, 0, a0))
        .w(sw(t2, 0, a2))          // the kernel area, the load's slot
        .w(addiu(t3, t3, 1))
        .w(sw(t3, 0, a3))          // the scratchpad
        .w(lw(t4, 0, a3))          // and back
        .w(addu(t6, t6, t4))
        .w(lw(t7, 0x1074, a3))     // I_MASK
        .w(sw(zero, 0x1104, a3))   // counter 0's mode, in the load's slot
        .w(lhu(t8, 4, s0))
        .w(sh(t8, 16, s0))         // the data page, the load's slot
        .w(sw(t1, 4, a1))
        .w(lw(s1, 4, a1))
        .w(addu(s2, s2, s1))
        .w(addiu(t9, t9, -1))
        .bne(t9, zero, "top").nop()
        .j_abs(kStop).nop();
}

// A loop whose page code on the next page rewrites between passes: the
// stretch's second word becomes another operation after the first pass
// (the code there shares, and so evicts, the word's i-cache line).
void stretch_rewritten_between_passes(Asm& a)
{
    a.li(a0, kCode + 0x20).li(a1, addiu(t2, t2, 0x10)).w(addiu(t9, zero, 3));
    while (a.here() < kCode + 0x1C)
        a.nop();
    a.label("top").w(lw(t1, 0, s0))     // kCode + 0x1C
        .w(addiu(t2, t2, 1))            // kCode + 0x20: rewritten
        .w(sw(t1, 12, s0))
        .w(lhu(t3, 4, s0))
        .w(addu(t4, t4, t3))
        .w(addiu(t9, t9, -1))
        .bne(t9, zero, "far").nop()
        .j_abs(kStop).nop();
    while (a.here() < kCode + 0x1020)
        a.nop();
    a.label("far").w(sw(a1, 0, a0)).j("top").nop();  // kCode + 0x1020
}

// A walk over a buffer where each pass loads what the pass before stored,
// so every loaded value differs from the register's value before: the
// words after the loads see the old values (hidden and restored), a slot
// writes the loaded register, stores in slots store the old values, the
// stretch's last load is read by the branch after it, a scratchpad load
// charges its own cost, a load goes through a base register the load
// before it fills, and a store goes to a data word in a page that holds
// executed code (code there runs every pass).
void walk_changing_values(Asm& a)
{
    a.li(a0, kFar).li(a1, kCode + 0x1800).w(lui(a2, 0x1F80));
    for (int16_t off = 0; off < 0x30; off += 4)  // the same start for both runs
        a.w(sw(zero, off, a0));
    a.w(sw(zero, 0, a2))
        .w(move(t5, a0))
        .w(addiu(t9, zero, 6))
        .w(addiu(t1, zero, 0x155))
        .w(sw(t1, 0, a0))
        .label("top").w(lw(t1, 0, a0))  // what the pass before stored
        .w(addu(t2, t1, t9))            // t1 from before the load
        .w(lw(t3, 0, a0))
        .w(lw(t4, 0, a0))               // the first one's slot
        .w(sw(t3, 8, a0))               // the second's slot
        .w(lhu(t6, 0, a0))
        .w(sh(t6, 12, a0))              // the old t6
        .w(lbu(t7, 0, a0))
        .w(sb(t7, 13, a0))              // the old t7
        .w(lw(t8, 8, a0))
        .w(addiu(t8, t8, 3))            // the slot writes the loaded register
        .w(addu(s1, s1, t8))
        .w(lw(s2, 12, a0))
        .w(sw(s2, 4, a0))               // the old s2: what the next pass loads
        .w(sw(t2, 0, a1))               // a data word in the page of "far"
        .w(lw(s3, 0, a2))               // the scratchpad
        .w(addu(s4, s4, s3))            // the old s3
        .w(sw(t2, 0, a2))
        .w(addu(s5, s5, t2))
        .w(xor_(s6, s6, t4))
        .w(addu(s7, s7, t6))
        .w(sw(a0, 16, a0))              // loaded back at 12 by the next pass
        .w(lw(t5, 12, a0))
        .w(lw(t0, 0, t5))               // through t5 from before the load
        .w(addiu(a0, a0, 4))
        .w(addiu(t9, t9, -1))
        .w(lw(v0, -4, a0))              // the stretch's last word
        .beq(v0, zero, "skip")          // v0 from before the load
        .w(addu(v1, v1, v0))            // the loaded value
        .w(addiu(a3, a3, 1))
        .label("skip")
        .bne(t9, zero, "far").nop()
        .j_abs(kStop).nop();
    while (a.here() < kCode + 0x1000)
        a.nop();
    a.label("far").w(addiu(fp, fp, 1)).j("top").nop();  // kCode + 0x1000
}

// Word, half and byte stores to data words in the running loop's own page
// on every pass, read back by the loop: its code stays decoded, its
// evidence is cleared and recorded again each pass.
void data_beside_held_loop(Asm& a)
{
    a.li(a0, kCode + 0x800).w(addiu(t9, zero, 6))
        .label("top").w(addiu(t1, t1, 3))
        .w(sw(t1, 0, a0))
        .w(sh(t1, 6, a0))
        .w(sb(t1, 9, a0))
        .w(lw(t2, 4, a0))
        .w(addu(t3, t3, t2))  // t2 from before the load
        .w(lbu(t4, 9, a0))
        .w(addu(t6, t6, t4))  // likewise
        .w(addiu(t9, t9, -1))
        .bne(t9, zero, "top").nop()
        .j_abs(kStop).nop();
}

// A held loop whose first word's immediate is rewritten on every pass, by
// a byte store into its low byte on odd passes and a half store over its
// low half on even ones: 1, 0x40, 0x10, 0x41, 0x110, 0x142.
void partial_stores_into_held_loop(Asm& a)
{
    a.li(a0, kCode + 0x40).w(addiu(t9, zero, 6)).w(addiu(t2, zero, 0x10)).w(addiu(t3, zero, 0x40));
    while (a.here() < kCode + 0x40)
        a.nop();
    a.label("top").w(addiu(t1, t1, 1))  // kCode + 0x40: rewritten
        .w(addiu(t9, t9, -1))
        .w(andi(t8, t9, 1))
        .beq(t8, zero, "even").nop()
        .w(sb(t3, 0, a0))
        .w(addiu(t3, t3, 1))
        .j("next").nop()
        .label("even").w(sh(t2, 0, a0))
        .w(addiu(t2, t2, 0x100))
        .label("next").bne(t9, zero, "top").nop()
        .j_abs(kStop).nop();
}

const Edge kEdges[] = {
    {"load on the last word of a page, read on the next page", kCode + 0xFF8,
     [](Asm& a) {
         a.w(addiu(t3, zero, 3))
             .w(lw(t0, 0, s0))      // kCode + 0xFFC: the page's last word
             .w(move(t1, t0))       // next page: still the old value
             .w(move(t2, t0))       // the loaded value
             .j_abs(kStop).nop();
     },
     {{t1, kOld}, {t2, kWord}, {t3, 3}}},
    {"independent instruction after a load, then the reader",
     kCode,
     [](Asm& a) {
         a.w(lw(t0, 0, s0)).w(addiu(t1, zero, 5)).w(addu(t2, t0, t1)).j_abs(kStop).nop();
     },
     {{t1, 5}, {t2, kWord + 5}}},
    {"store over the instruction after a load",
     kCode,
     [](Asm& a) {
         a.li(a0, kCode + 0x1C).li(a1, addiu(t1, zero, 7))
             .w(sw(a1, 0, a0))   // kCode + 0x10: rewrites kCode + 0x1C
             .w(lw(t0, 0, s0))
             .w(addiu(t2, zero, 2))
             .w(addiu(t1, zero, 1))  // kCode + 0x1C, replaced before it runs
             .w(move(t3, t0))
             .j_abs(kStop).nop();
     },
     {{t1, 7}, {t2, 2}, {t3, kWord}}},
    {"back-to-back loads into one register",
     kCode,
     [](Asm& a) {
         a.w(lw(t0, 0, s0)).w(lhu(t0, 4, s0)).w(move(t1, t0)).w(move(t2, t0)).j_abs(kStop).nop();
     },
     {{t1, kOld}, {t2, 0x2222u}}},  // the second load's slot sees the value from before the first
    {"load before a branch that compares the register",
     kCode,
     [](Asm& a) {
         // The branch still sees the old value and is taken; its slot sees the loaded one.
         a.li(t6, kOld).w(lbu(t0, 0, s0)).beq(t0, t6, "out").w(move(t1, t0)).w(addiu(t4, zero, 1))
             .label("out").w(move(t2, t0)).j_abs(kStop).nop();
     },
     {{t1, 0x11u}, {t2, 0x11u}, {t4, 0}}},
    {"instruction after a load writes the same register",
     kCode,
     [](Asm& a) { a.w(lw(t0, 0, s0)).w(addiu(t0, zero, 9)).w(move(t1, t0)).j_abs(kStop).nop(); },
     {{t0, 9}, {t1, 9}}},
    {"signed byte and half loads between stores",
     kCode,
     [](Asm& a) {
         a.w(lb(t0, 8, s0)).w(sw(t5, 12, s0)).w(lh(t1, 10, s0)).w(sb(t5, 16, s0)).w(move(t2, t0))
             .w(move(t3, t1)).j_abs(kStop).nop();
     },
     {{t2, 0xFFFFFF80u}, {t3, 0xFFFF8001u}}},
    {"straight run across a page end into a branch on the next page", kCode + 0xFF0,
     [](Asm& a) {
         a.w(addiu(t1, zero, 1))
             .w(sll(t2, t1, 4))
             .w(addu(t3, t2, t1))
             .w(ori(t4, t3, 0xF0))    // kCode + 0xFFC: the page's last word
             .w(subu(t6, t4, t1))     // next page
             .beq(t6, zero, "out")
             .w(addiu(t7, zero, 3))   // the slot
             .w(addiu(t8, zero, 4))
             .label("out")
             .j_abs(kStop).nop();
     },
     {{t3, 17}, {t4, 0xF1}, {t6, 0xF0}, {t7, 3}, {t8, 4}}},
    {"load just before a jump that ends the run",
     kCode,
     [](Asm& a) {
         a.w(addiu(t1, zero, 1))
             .w(lw(t0, 0, s0))
             .j("on")               // the load's delay slot
             .w(move(t2, t0))       // the jump's slot: the loaded value
             .w(addiu(t1, zero, 9))
             .label("on")
             .w(move(t3, t0))
             .j_abs(kStop).nop();
     },
     {{t1, 1}, {t2, kWord}, {t3, kWord}}},
    {"store in a straight run over a word further on in it",
     kCode,
     [](Asm& a) {
         a.li(a0, kCode + 0x1C).li(a1, ori(t1, zero, 0x77))
             .w(sw(a1, 0, a0))       // kCode + 0x10
             .w(addiu(t2, zero, 2))
             .w(sll(t3, t2, 2))
             .w(addiu(t1, zero, 1))  // kCode + 0x1C, replaced before it runs
             .w(addu(t4, t1, t3))
             .j_abs(kStop).nop();
     },
     {{t1, 0x77}, {t3, 8}, {t4, 0x7F}}},
    {"ADD overflowing inside a straight run, then the run goes on past the handler",
     kCode,
     [](Asm& a) {
         a.li(t1, 0x7FFFFFFFu)
             .w(addiu(t2, zero, 1))
             .w(sll(t3, t2, 3))
             .w(add(t4, t1, t2))     // raises; the handler resumes after it
             .w(addiu(t5, zero, 5))
             .w(add(t6, t3, t2))
             .j_abs(kStop).nop();
     },
     {{t4, 0}, {t5, 5}, {t6, 9}}},
    {"straight run entered in its middle on the second pass",
     kCode,
     [](Asm& a) {
         a.w(addiu(t9, zero, 2))
             .w(addiu(t1, t1, 3))
             .w(sll(t2, t1, 2))
             .label("mid")
             .w(addu(t3, t3, t2))    // the second pass starts here
             .w(xor_(t4, t3, t1))
             .w(sra(t6, t4, 1))
             .w(addiu(t9, t9, -1))
             .bne(t9, zero, "mid")
             .nop()
             .j_abs(kStop).nop();
     },
     {{t3, 24}, {t4, 27}, {t6, 13}, {t9, 0}}},
    {"straight run whose middle line another page evicted from the i-cache",
     kCode,
     [](Asm& a) {
         a.w(addiu(t9, zero, 2))
             .label("top")       // kCode + 0x04: eight plain words over three lines
             .w(addiu(t1, t1, 1))
             .w(sll(t2, t1, 1))
             .w(addu(t3, t3, t2))
             .w(ori(t4, t3, 0x100))  // kCode + 0x10: the line the far code shares
             .w(subu(t6, t4, t1))
             .w(xor_(t7, t6, t2))
             .w(addiu(t8, t8, 2))
             .w(addu(s1, s1, t8))    // kCode + 0x20
             .j_abs(kCode + 0x1010).nop();
         for (uint32_t at = kCode + 0x2C; at < kCode + 0x1010; at += 4)
             a.nop();
         a                       // kCode + 0x1010: same i-cache line as kCode + 0x10
             .w(addiu(t9, t9, -1))
             .bne(t9, zero, "top")
             .nop()
             .j_abs(kStop).nop();
     },
     {{t3, 6}, {t4, 0x106}, {t6, 0x104}, {t7, 0x100}, {s1, 6}}},
    {"timer 0 reaching its target in the middle of a long straight run",
     kCode,
     [](Asm& a) {
         a.li(a0, 0x1F801100u)
             .w(addiu(t1, zero, 30))
             .w(sw(t1, 8, a0))        // target 30
             .w(addiu(t1, zero, 0x58))
             .w(sw(t1, 4, a0));       // reset and interrupt at the target, repeated; counts from 0
         for (int i = 0; i < 48; ++i)
             a.w(addiu(t2, t2, 1));
         a.w(lw(t3, 0, a0))           // where the counter is after the run
             .w(lui(a1, 0x1F80))
             .w(lw(t4, 0x1070, a1))   // I_STAT: the target's interrupt request
             .nop()
             .w(andi(t4, t4, 0x10))
             .w(sw(zero, 4, a0))      // the counter's interrupts off again
             .j_abs(kStop).nop();
     },
     {{t2, 48}, {t4, 0x10}},
     13},
    {"clock samples due inside straight runs and at a store between them",
     kCode,
     [](Asm& a) {
         // Runs of 11 to 15 words between stores: with samples every 7
         // cycles, runs and stores meet a sample at every offset. The later
         // passes find the code in the i-cache.
         a.w(addiu(t9, zero, 3)).label("top");
         for (int len = 11; len <= 15; ++len) {
             for (int i = 0; i < len; ++i)
                 a.w(addiu(t1, t1, 1));
             a.w(sw(t1, 12, s0));
         }
         for (int i = 0; i < 24; ++i)
             a.w(xor_(t2, t2, t1));
         a.w(sw(t2, 16, s0)).w(sh(t1, 18, s0)).w(sb(t1, 12, s0)).w(addiu(t9, t9, -1)).bne(t9, zero, "top").nop()
             .w(addiu(t3, zero, 1)).j_abs(kStop).nop();
     },
     {{t1, 195}, {t2, 0}, {t3, 1}},
     7},
    {"loads back to back, each read by the next word, one through the other's old base",
     kCode,
     [](Asm& a) {
         a.w(addiu(t6, s0, 4))
             .w(lw(t1, 0, s0))
             .w(lw(t2, 4, s0))      // the first load's slot
             .w(addu(t3, t1, zero)) // the second's slot: the first has landed
             .w(addu(t4, t2, zero))
             .w(lw(t6, 0, s0))
             .w(lw(t7, 0, t6))      // its base is still kData + 4
             .w(sw(t6, 12, s0))     // the loaded value
             .w(lhu(t8, 2, s0))
             .w(sb(t8, 16, s0))     // the slot stores the old t8 (0)
             .w(lw(s1, 16, s0))
             .w(lbu(s2, 12, s0))
             .w(addu(s3, s1, s2))   // s2 still hidden
             .w(addu(s4, s2, zero))
             .j_abs(kStop).nop();
     },
     {{t3, kWord}, {t4, 0x33332222u}, {t7, 0x33332222u}, {s1, 0}, {s3, 0}, {s4, 0x11u}}},
    {"load at a run's end, read by the branch after it",
     kCode,
     [](Asm& a) {
         a.w(addiu(t2, zero, 5))
             .w(lw(t1, 4, s0))
             .beq(t1, zero, "out")  // sees t1 before the load: taken
             .w(move(t2, t1))       // the branch's slot: the loaded value
             .w(addiu(t3, zero, 1))
             .label("out")
             .w(move(t4, t1))
             .j_abs(kStop).nop();
     },
     {{t2, 0x33332222u}, {t3, 0}, {t4, 0x33332222u}}},
    {"load in a taken branch's slot, its register read at the target",
     kCode,
     [](Asm& a) {
         a.w(addiu(t3, zero, 1))
             .beq(zero, zero, "target")
             .w(lw(t1, 4, s0))
             .w(addiu(t3, zero, 2))
             .label("target")
             .w(addu(t2, t1, zero))  // still hidden
             .w(addu(t4, t1, t3))
             .w(lw(t6, 0, s0))
             .w(sll(t7, t6, 1))
             .j_abs(kStop).nop();
     },
     {{t2, 0}, {t3, 1}, {t4, 0x33332223u}, {t7, 0}}},
    {"multiply and divide: the result read inside the latency, before and after loads",
     kCode,
     [](Asm& a) {
         a.li(t1, 0x12345)
             .li(t2, 0x777)
             .w(mult(t1, t2))
             .w(mflo(t3))            // waits out the multiply
             .w(lw(t4, 0, s0))
             .w(div(t4, t1))         // the load's slot: 0 / t1
             .w(mfhi(t6))            // waits out the divide
             .w(mflo(t7))
             .w(divu(t4, t2))
             .w(addiu(t8, zero, 3))
             .w(mflo(s1))            // part of the divide left
             .w(lw(s2, 4, s0))
             .w(mthi(s2))            // the slot moves the old s2 (0)
             .w(mfhi(s3))
             .w(lhu(s4, 4, s0))
             .w(multu(s4, s4))       // the slot: 0 * 0
             .w(mflo(s5))
             .w(lhu(s6, 4, s0))
             .w(mfhi(s6))            // the slot writes the register the load fills: it wins
             .w(move(s7, s6))
             .j_abs(kStop).nop();
     },
     {{t3, 0x087E4813u}, {t6, 0}, {t7, 0}, {s1, 0x24949u}, {s3, 0}, {s5, 0}, {s6, 0}, {s7, 0}}},
    {"HI/LO and MULT/DIV slots of transfers right after loads", kCode, muldiv_slots_after_loads,
     {{t2, 0x777u * kWord}, {t3, 0x777u * 0x2222u}, {t4, (uint32_t)-(int32_t)(0x7FFE7F80u % 0x777u)}}},  // the signed remainder
    {"HI/LO and MULT/DIV slots of transfers right after loads, clock samples every 3 cycles", kCode,
     muldiv_slots_after_loads, {{t2, 0x777u * kWord}, {t3, 0x777u * 0x2222u}}, 3},
    {"HI/LO and MULT/DIV slots of transfers right after loads, clock samples every 5 cycles", kCode,
     muldiv_slots_after_loads, {{t2, 0x777u * kWord}, {t3, 0x777u * 0x2222u}}, 5},
    {"HI/LO and MULT/DIV slots of transfers right after loads, clock samples every 11 cycles", kCode,
     muldiv_slots_after_loads, {{t2, 0x777u * kWord}, {t3, 0x777u * 0x2222u}}, 11},
    {"moves from HI and LO into r0, read right after",
     kCode,
     [](Asm& a) {
         a.li(t1, 0x12345)
             .w(mult(t1, t1))
             .w(mflo(zero))
             .w(addu(t2, zero, zero))
             .w(mfhi(zero))
             .w(or_(t3, zero, t1))
             .j_abs(kStop).nop();
     },
     {{t2, 0}, {t3, 0x12345u}}},
    {"clock samples due on the words after loads and around multiplies",
     kCode,
     [](Asm& a) {
         // Word, half and byte loads with their readers right after them,
         // stores of the loaded values and a multiply, over passes of
         // different lengths: the samples fall on every kind of word.
         a.w(addiu(t9, zero, 9)).label("top")
             .w(lw(t1, 0, s0))
             .w(addu(t2, t1, t2))
             .w(lhu(t3, 4, s0))
             .w(sw(t2, 12, s0))
             .w(lbu(t4, 1, s0))
             .w(addu(t6, t3, t4))
             .w(lw(t7, 12, s0))
             .w(sh(t7, 16, s0))
             .w(multu(t1, t3))
             .w(andi(t8, t9, 3))
             .w(mflo(s1))
             .beq(t8, zero, "skip")
             .w(lw(s2, 8, s0))       // a load in the slot
             .w(addiu(s3, s3, 1))
             .label("skip")
             .w(addiu(t9, t9, -1))
             .bne(t9, zero, "top").nop()
             .j_abs(kStop).nop();
     },
     {{t6, 0x2233u}, {t9, 0}},
     5},
    {"store over a later word that an earlier pass decoded, the page unwatched",
     kCode,
     [](Asm& a) {
         // The first pass skips the store and runs the words after it; the
         // second stores over one of them before it runs again.
         a.w(addiu(t9, zero, 2))
             .li(a0, kCode + 0x28)
             .li(a1, addiu(t1, zero, 7))
             .label("top")             // kCode + 0x14
             .w(addiu(t9, t9, -1))
             .bne(t9, zero, "skip")
             .nop()
             .w(sw(a1, 0, a0))         // the second pass only
             .label("skip")
             .w(addiu(t2, t2, 1))
             .w(addiu(t1, zero, 1))    // kCode + 0x28
             .w(addu(t3, t3, t1))
             .bne(t9, zero, "top")
             .nop()
             .j_abs(kStop).nop();
     },
     {{t1, 7}, {t2, 2}, {t3, 8}}},
    {"loads from the I/O ports inside a run, each read by the next word",
     kCode,
     [](Asm& a) {
         a.w(lui(a0, 0x1F80))
             .w(sw(zero, 0x1104, a0))  // counter 0 from 0
             .w(lw(t1, 0x1074, a0))    // I_MASK
             .w(addu(t2, t1, t1))
             .w(lhu(t3, 0x1100, a0))   // counter 0
             .w(addiu(t4, t3, 1))
             .w(lw(t6, 0, s0))
             .w(lw(t7, 0x1070, a0))    // I_STAT, in the slot of a RAM load
             .w(or_(t8, t6, t7))
             .w(lbu(s1, 0x1104, a0))
             .w(sw(s1, 12, s0))
             .j_abs(kStop).nop();
     },
     {{t6, kWord}}},
    {"branches the run follows itself, with clock samples every 5 cycles across them",
     kCode,
     [](Asm& a) {
         // Short blocks that end in taken and untaken branches, so samples
         // fall on branches, slots and the words at their targets.
         a.w(addiu(t9, zero, 12))
             .label("top").w(andi(t1, t9, 1)).beq(t1, zero, "even").w(addiu(t2, t2, 1))
             .w(addiu(t3, t3, 1))
             .label("even").w(addiu(t9, t9, -1)).bgtz(t9, "top").w(sll(t4, t2, 1))
             .j_abs(kStop).nop();
     },
     {{t2, 12}, {t3, 6}, {t4, 24}},
     5},
    {"followed branch with a store in its slot, then a load at the target",
     kCode,
     [](Asm& a) {
         a.w(addiu(t9, zero, 4))
             .label("top").w(lw(t1, 12, s0)).w(addu(t2, t2, t1)).w(addiu(t1, t1, 3))
             .bne(t9, zero, "next").w(sw(t1, 12, s0))
             .label("next").w(addiu(t9, t9, -1)).bgez(t9, "top").nop()
             .j_abs(kStop).nop();
     },
     {{t2, 30}, {t1, 15}}},
    {"calls into a function whose first word loads, returning through ra",
     kCode,
     [](Asm& a) {
         a.w(addiu(t9, zero, 3))
             .label("top").jal("fn").w(addiu(a0, t9, 0)).w(addu(t3, t3, v0))
             .w(addiu(t9, t9, -1)).bne(t9, zero, "top").nop()
             .j_abs(kStop).nop()
             // The load's slot writes v0 itself: the load's value never lands.
             .label("fn").w(lw(v0, 0, s0)).w(addu(v0, v0, a0)).w(jr(ra)).w(addiu(t4, t4, 1));
     },
     {{t3, 3 + 5 + 6}, {t4, 3}}},
    {"followed branch onto an ADD that overflows",
     kCode,
     [](Asm& a) {
         a.li(t1, 0x7FFFFFFFu).w(addiu(t2, zero, 1))
             .beq(zero, zero, "over").w(addiu(t5, zero, 5))
             .w(addiu(t5, zero, 9))
             .label("over").w(add(t4, t1, t2))  // raises; the handler resumes after it
             .w(addiu(t6, zero, 6)).j_abs(kStop).nop();
     },
     {{t4, 0}, {t5, 5}, {t6, 6}}},
    {"block on its own head for 60 passes, clock samples every 7 cycles",
     kCode,
     self_loop_60,  // six cycles a pass: the samples land on every word of it in turn
     {{t1, 60}, {t2, 60 * 61 / 2}, {t4, 60 * 61}},
     7},
    {"block on its own head for 60 passes, clock samples every 6 cycles",
     kCode,
     self_loop_60,  // a sample on the same word of every pass
     {{t1, 60}, {t2, 60 * 61 / 2}, {t4, 60 * 61}},
     6},
    {"block on its own head for 60 passes, clock samples every 61 cycles",
     kCode,
     self_loop_60,
     {{t1, 60}, {t2, 60 * 61 / 2}, {t4, 60 * 61}},
     61},
    {"jump through a register a load just filled: the jump takes the value before the load",
     kCode,
     [](Asm& a) {
         a.li(t1, kCode + 0x40)     // the value before the load
             .li(t6, kCode + 0x60)
             .w(sw(t6, 12, s0))
             .w(lw(t1, 12, s0))
             .w(jr(t1))             // the load's slot: kCode + 0x40
             .w(move(t2, t1));      // the jump's slot: the loaded value
         while (a.words().size() < 0x40 / 4)
             a.nop();
         a.w(addiu(t3, zero, 1)).w(addu(t4, t1, zero)).j_abs(kStop).nop();
         while (a.words().size() < 0x60 / 4)
             a.nop();
         a.w(addiu(t3, zero, 2)).j_abs(kStop).nop();
     },
     {{t1, kCode + 0x60}, {t2, kCode + 0x60}, {t3, 1}, {t4, kCode + 0x60}}},
    {"call in the slot of a load into ra: the loaded value lands over the link",
     kCode,
     [](Asm& a) {
         a.w(addiu(t9, zero, 2))
             .li(t6, kCode + 0x80)
             .w(sw(t6, 12, s0))
             .label("top").w(lw(ra, 12, s0))
             .jal("fn")              // the load's slot: the value lands before the call's slot runs
             .w(addiu(t2, t2, 1))
             .w(addiu(t3, t3, 100))  // the link's address: not returned to
             .w(addiu(t9, t9, -1))
             .bne(t9, zero, "top").nop()
             .j_abs(kStop).nop()
             .label("fn").w(addiu(t4, t4, 5)).w(jr(ra)).nop();
         while (a.words().size() < 0x80 / 4)
             a.nop();
         a.w(addiu(t3, t3, 1)).j_abs(kStop).nop();  // where the loaded value returns
     },
     {{ra, kCode + 0x80}, {t2, 1}, {t3, 1}, {t4, 5}}},
    {"branch right after a load that it does not read, the loaded register read in its slot and at the target",
     kCode,
     [](Asm& a) {
         a.w(addiu(t9, zero, 3))
             .label("top").w(lw(t1, 0, s0))
             .bne(t9, zero, "next")  // the load's slot
             .w(addu(t2, t2, t1))    // the loaded value
             .label("next").w(addu(t3, t3, t1))
             .w(lhu(t4, 4, s0))
             .w(addiu(t9, t9, -1))   // does not read t4
             .bgez(t9, "top")
             .w(addu(t6, t6, t4))
             .j_abs(kStop).nop();
     },
     {{t2, 0x44444444u}, {t3, 0x44444444u}, {t6, 4 * 0x2222u}},
     3},
    {"load-use credit live across followed branches",
     kCode,
     [](Asm& a) {
         // The loads' credits are still unspent at the branches; the words
         // at the targets spend them, name the registers or run on.
         a.w(addiu(t9, zero, 4))
             .label("top").w(lw(t1, 4, s0))
             .w(addiu(t2, t2, 1))       // the load's slot: its credit lands
             .b("on")
             .w(addiu(t4, t4, 1))
             .w(addiu(t4, t4, 9))
             .label("on").w(addu(t3, t3, t1))
             .w(lbu(t6, 0, s0))
             .w(ori(t7, t9, 1))
             .bne(t9, zero, "mid")
             .w(addiu(t9, t9, -1))
             .label("mid").w(addiu(t8, t8, 1))
             .bgtz(t9, "top")
             .w(addu(s1, s1, t6))
             .j_abs(kStop).nop();
     },
     {{t2, 4}, {t3, 4 * 0x33332222u}, {t4, 4}, {t8, 4}, {s1, 4 * 0x11u}},
     4},
    {"store right after a load over a word of the running page further on",
     kCode,
     [](Asm& a) {
         a.li(a0, kCode + 0x24).li(a1, addiu(t1, zero, 7))
             .w(lw(t6, 0, s0))       // kCode + 0x10
             .w(sw(a1, 0, a0))       // its slot, not naming t6
             .w(addiu(t2, t6, 0))
             .w(addiu(t3, zero, 3))
             .w(addu(t4, t6, zero))
             .w(addiu(t1, zero, 1))  // kCode + 0x24, replaced before it runs
             .w(move(t7, t1))
             .j_abs(kStop).nop();
     },
     {{t1, 7}, {t2, kWord}, {t4, kWord}, {t7, 7}}},
    {"stores to a watched page right after loads, between stores to a page nothing watches",
     kCode,
     [](Asm& a) {
         a.li(a2, kFar)
             .w(sw(t5, 0, a2))       // unwatched
             .w(lw(t1, 0, s0))
             .w(sw(t5, 12, s0))      // the load's slot, to the watched page
             .w(sw(t1, 4, a2))       // unwatched again
             .w(lw(t2, 4, s0))
             .w(sh(t1, 16, s0))      // watched, not naming t2
             .w(sb(t2, 8, a2))       // the loaded value
             .w(lhu(t3, 0, s0))
             .w(sw(t3, 12, s0))      // watched, the value before the load (0)
             .w(lw(t4, 12, s0))
             .w(lw(t6, 4, a2))
             .w(lbu(t7, 8, a2))
             .w(addu(s1, t4, t6))
             .j_abs(kStop).nop();
     },
     {{t1, kWord}, {t2, 0x33332222u}, {t4, 0}, {t6, kWord}, {t7, 0x22u}, {s1, kWord}},
     0,
     true},
    {"store into the running page inside a block already held and recorded",
     kCode,
     store_into_page_on_last_pass,
     {{t1, kWord}, {t2, 0x2222u}, {t3, 4 * kWord}, {t4, 4}}},
    {"store into the running page through the overlay watch inside a block already held and recorded",
     kCode,
     store_into_page_on_last_pass,
     {{t1, kWord}, {t2, 0x2222u}, {t3, 4 * kWord}, {t4, 4}},
     0,
     false,
     true},
    {"i-cache fill in the middle of a block of loads and stores",
     kCode,
     [](Asm& a) {
         // The block's middle line is evicted on each pass by the code
         // one page on that shares its cache line.
         a.w(addiu(t9, zero, 3)).nop().nop().nop()
             .label("top").w(lw(t1, 0, s0))  // kCode + 0x10
             .w(addiu(t2, t2, 1))
             .w(sw(t1, 12, s0))
             .w(lhu(t3, 4, s0))
             .w(addu(t4, t4, t3))  // kCode + 0x20: the evicted line
             .w(sw(t4, 16, s0))
             .w(lbu(t6, 0, s0))
             .w(addiu(t7, t7, 2))
             .bgtz(t9, "evict")
             .w(addiu(t9, t9, -1))
             .j_abs(kStop).nop();
         for (uint32_t k = 0x40; k < 0x1020; k += 4)
             a.nop();
         a.label("evict").w(addiu(s1, s1, 1)).j("top").nop();  // kCode + 0x1020
     },
     {{t1, kWord}, {t2, 4}, {t4, 3 * 0x2222u}, {t6, 0x11u}, {t7, 8}, {s1, 3}}},  // the first pass adds t3 from before its load
    {"loads back to back, slots and a stretch-ending load in a held loop",
     kCode, loads_in_held_loop,
     {{t4, 7}, {t7, 3 * kWord}, {s3, 3 * kWord}, {s4, 4 * 0x80018080u}, {s5, 1}}},
    {"loads back to back, slots and a stretch-ending load in a held loop, clock samples every 3 cycles",
     kCode, loads_in_held_loop,
     {{t4, 7}, {t7, 3 * kWord}, {s3, 3 * kWord}},
     3},
    {"loads back to back, slots and a stretch-ending load in a held loop, clock samples every 7 cycles",
     kCode, loads_in_held_loop,
     {{t4, 7}, {t7, 3 * kWord}, {s3, 3 * kWord}},
     7},
    {"stores leaving a held stretch: the running page, the kernel area, the scratchpad, I/O",
     kCode, leaving_stores_in_held_loop,
     {{t3, 3}, {t6, 3}, {s2, 2 * kWord}}},
    {"stores leaving a held stretch, the data page watched, clock samples every 5 cycles",
     kCode, leaving_stores_in_held_loop,
     {{t3, 3}, {t6, 3}, {s2, 2 * kWord}},
     5,
     true},
    {"held stretch rewritten by code on the next page between passes",
     kCode, stretch_rewritten_between_passes,
     {{t2, 0x21}, {t4, 2 * 0x2222u}}},
    {"walk where each pass loads what the last one stored", kCode, walk_changing_values, {{t9, 0}, {fp, 5}}},
    {"walk where each pass loads what the last one stored, clock samples every 3 cycles", kCode,
     walk_changing_values, {{t9, 0}, {fp, 5}}, 3},
    {"walk where each pass loads what the last one stored, clock samples every 11 cycles", kCode,
     walk_changing_values, {{t9, 0}, {fp, 5}}, 11},
    {"data stores of every width beside a held loop in its own page", kCode, data_beside_held_loop,
     {{t1, 18}, {t2, 18u << 16}, {t3, 45u << 16}, {t4, 18}, {t6, 45}}},
    {"data stores of every width beside a held loop in its own page, clock samples every 4 cycles", kCode,
     data_beside_held_loop, {{t1, 18}, {t3, 45u << 16}, {t6, 45}}, 4},
    {"byte and half stores rewriting a held loop's first word", kCode, partial_stores_into_held_loop,
     {{t1, 0x2E4}, {t2, 0x310}, {t3, 0x43}}},
    {"load through the register the load before it fills, misaligned as the slot sees it",
     kCode,
     [](Asm& a) {
         a.w(addiu(t6, s0, 1))      // misaligned before the load
             .w(lw(t6, 8, s0))      // an aligned RAM address
             .w(lw(t7, 0, t6))      // its base from before: raises, the handler resumes after it
             .w(move(t8, t6))
             .j_abs(kStop).nop();
     },
     {{t6, 0x80018080u}, {t7, 0}, {t8, 0x80018080u}}},
};

// Loops of loads and stores that branch back onto their own head, which
// the fast path runs pass after pass without leaving its stretch, with
// every load and store width, back-to-back loads and a load's register
// read by the word after it. The access at one position goes elsewhere on
// the third pass from the end (or on every odd pass): the scratchpad, the
// I/O ports, the expansion region, a misaligned address (the handler
// resumes after it), the kernel area, the running page, a page that holds
// code, the loop's own slot, or a RAM word of another page; with and
// without clock samples landing inside the stretch.
struct Away {
    const char* name;
    uint32_t load_at, store_at;  // where the access goes: a load's address and a store's
    bool odd_passes = false;     // every odd pass, not just the one
};

constexpr uint32_t kLoopBuf = kFar + 0x100;
constexpr uint32_t kLoopPasses = 12;

const Away kAways[] = {
    {"stays in RAM", kLoopBuf, kLoopBuf},
    {"another RAM page", kFar + 0x2000, kFar + 0x2000},
    {"the scratchpad", 0x1F800010u, 0x1F800010u},
    {"the I/O ports", 0x1F801070u, 0x1F801108u},  // I_STAT; counter 0's target
    {"the expansion region", 0x1F000010u, 0x1F000010u},
    {"a misaligned address", kLoopBuf + 1, kLoopBuf + 1},
    {"the kernel area", 0x80000E00u, 0x80000E00u},
    {"the running page", kCode + 0x800, kCode + 0x800},
    {"a page holding code", kCode + 0x1800, kCode + 0x1800},  // code there ran before the loop
    {"the scratchpad on every odd pass", 0x1F800010u, 0x1F800010u, true},
};

// The loop's accesses: loads and stores of every width off a0 (kLoopBuf),
// one of them (at `away`) through s7, which is a0 but on the chosen passes
// the away address less its offset.
struct Access {
    uint32_t (*emit)(Reg, int32_t, Reg);
    Reg rt;
    int16_t off;
    bool store;
};
const Access kAccesses[] = {
    {lw, t1, 0, false},  {lw, t2, 4, false},   {lhu, t3, 2, false}, {sw, t4, 8, true},
    {lbu, t6, 1, false}, {sh, t3, 14, true},   {sb, t6, 12, true},  {lh, s1, 6, false},
    {lb, s2, 3, false},  {sw, t1, 16, true},
};

void emit_loop(Asm& a, size_t away, const Away& to)
{
    const Access& x = kAccesses[away];
    const uint32_t target = (x.store ? to.store_at : to.load_at) - (uint32_t)(int32_t)x.off;
    a.li(a0, kLoopBuf).li(s6, target - kLoopBuf).li(a1, kCode + 0x1800);
    for (int16_t off = 0; off < 0x20; off += 4)  // the same start for both runs
        a.w(sw(zero, off, a0));
    a.li(t1, 0x81828384u).w(sw(t1, 0, a0)).li(t1, 0x05060708u).w(sw(t1, 4, a0))
        .w(jalr(ra, a1)).nop()  // runs code in the page at a1 first
        .w(addiu(t9, zero, (int32_t)kLoopPasses))
        .w(move(s7, a0))
        .label("top");  // a load: the head of the stretch
    for (size_t i = 0; i < std::size(kAccesses); ++i) {
        const Access& c = kAccesses[i];
        a.w(c.emit(c.rt, c.off, i == away ? s7 : a0));
        if (i == 2)
            a.w(addu(t4, t1, t2));  // the second load's register, the word after the third load
        if (i == 7)
            a.w(addu(s3, s3, s1));  // the word after the load: s1 from before it
    }
    a.w(addu(s4, s4, t1)).w(xor_(s5, s5, s2)).w(addiu(t9, t9, -1));
    // s7 for the next pass: a0, or a0 + s6 on the chosen passes.
    if (to.odd_passes)
        a.w(andi(t8, t9, 1));
    else
        a.w(i_type(14, t9, t8, 3)).w(i_type(11, t8, t8, 1));  // xori, sltiu: t9 == 3
    a.w(subu(t8, zero, t8)).w(and_(t8, t8, s6)).w(addu(s7, a0, t8))
        .bne(t9, zero, "top").w(addu(fp, fp, t3))
        .j_abs(kStop).nop();
    while (a.here() < kCode + 0x1800)
        a.nop();
    a.w(jr(ra)).nop();
}

// The loop whose fifth pass stores an ADDIU over its own slot (the
// i-cache may still hold the old word there).
void loop_storing_its_slot(Asm& a)
{
    a.li(a0, kLoopBuf).li(a2, addiu(fp, fp, 1));
    for (int16_t off = 0; off < 0x20; off += 4)
        a.w(sw(zero, off, a0));
    const uint32_t top = a.here() + 4 * 3;  // past li s6 and the count
    const uint32_t slot = top + 4 * 13;
    a.li(s6, slot - 8 - kLoopBuf).w(addiu(t9, zero, (int32_t)kLoopPasses))
        .label("top").w(lw(t1, 0, a0))
        .w(lw(t2, 4, a0))
        .w(addu(t3, t1, t2))
        .w(i_type(14, t9, t8, 3)).w(i_type(11, t8, t8, 1))  // t9 == 3
        .w(subu(t8, zero, t8)).w(and_(t8, t8, s6)).w(addu(s7, a0, t8))
        .w(sw(a2, 8, s7))  // into kLoopBuf, or over the slot
        .w(lhu(t4, 2, a0))
        .w(addu(t6, t6, t4))
        .w(addiu(t9, t9, -1))
        .bne(t9, zero, "top");
    EXPECT_EQ(a.here(), slot);
    a.nop().j_abs(kStop).nop();
}

// A loop whose branch and slot still find a load's credit live: the slot
// names the register, so its credit goes there.
// scratch_odd: the last load reads the same word from the scratchpad on
// odd passes, leaving another credit at the branch.
void loop_with_credit_at_its_branch(Asm& a, uint32_t passes = kLoopPasses, bool scratch_odd = false)
{
    a.li(a0, kLoopBuf).li(t1, 0x01020304u).w(sw(t1, 0, a0)).w(sw(t1, 4, a0))
        .li(a1, 0x1F800000u).w(sw(t1, 0, a1)).li(s6, scratch_odd ? 0x1F800000u - kLoopBuf : 0)
        .w(move(s7, a0))
        .li(t9, passes)
        .label("top").w(lw(t2, 4, a0))
        .w(sh(t2, 8, a0))
        .w(lw(t1, 0, s7))
        .w(addiu(t9, t9, -1))
        .w(andi(t8, t9, 1)).w(subu(t8, zero, t8)).w(and_(t8, t8, s6)).w(addu(s7, a0, t8))
        .bne(t9, zero, "top")
        .w(addu(fp, fp, t1))
        .j_abs(kStop).nop();
}

// Fill loops as a boot clears and fills RAM: word stores off a0, then a0
// advanced past them, until a1. `offsets` and `regs` give each store
// (regs[i % regs.size()]); the stride is 4 * offsets.size() unless given.
// With `run_code`, the code at kCode + 0x1800 runs first.
void emit_fill(Asm& a, uint32_t from, uint32_t to, const std::vector<int16_t>& offsets, const std::vector<Reg>& regs,
               int32_t stride = 0, bool run_code = false)
{
    a.li(a0, from).li(a1, to);
    if (run_code)
        a.li(a2, kCode + 0x1800).w(jalr(ra, a2)).nop();
    a.label("top");
    for (size_t i = 0; i < offsets.size(); ++i)
        a.w(sw(regs[i % regs.size()], offsets[i], a0));
    a.w(addiu(a0, a0, stride ? stride : 4 * (int32_t)offsets.size())).bne(a0, a1, "top").nop().j_abs(kStop).nop();
    if (run_code) {
        while (a.here() < kCode + 0x1800)
            a.nop();
        a.w(jr(ra)).nop();
    }
}

std::vector<int16_t> words_from_0(int n)
{
    std::vector<int16_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back((int16_t)(4 * i));
    return v;
}

constexpr uint32_t kFill = 0x80150000u;  // data pages nothing watches or runs

std::vector<Edge> fill_edges()
{
    std::vector<Edge> v;
    // Each ends with a0 at `to`.
    const auto add = [&v](const char* name, uint32_t to, std::function<void(Asm&)> code,
                          uint32_t period = 0, uint32_t ram_at = kFill, uint32_t ram_bytes = 0x10000, bool prefill = true,
                          bool watch_data = false) {
        Edge e{name, kCode, std::move(code), {{a0, to}}, period, watch_data};
        e.ram_at = ram_at;
        e.ram_bytes = ram_bytes;
        e.prefill = prefill;
        v.push_back(e);
    };
    const uint32_t u = kFill - 0x80000000u + 0xA0000000u;  // the same pages uncached
    add("clear, 32 stores a pass, through the uncached segment", u + 0x10000,
        [u](Asm& a) { emit_fill(a, u, u + 0x10000, words_from_0(32), {zero}); });
    add("clear, 32 stores a pass, clock samples every 97 cycles", u + 0x10000,
        [u](Asm& a) { emit_fill(a, u, u + 0x10000, words_from_0(32), {zero}); }, 97);
    add("fill of a register, 8 stores a pass", kFill + 0x4000,
        [](Asm& a) { emit_fill(a, kFill, kFill + 0x4000, words_from_0(8), {t5}); });
    add("two registers out of order with gaps, 6 stores every 32 bytes", kFill + 0x4000,
        [](Asm& a) { emit_fill(a, kFill, kFill + 0x4000, {8, 0, 4, 20, 12, 28}, {t5, zero}, 32); });
    add("stores crossing a page every 64 passes", kFill + 0x4FE0,
        [](Asm& a) { emit_fill(a, kFill + 0xFE0, kFill + 0x4FE0, words_from_0(16), {t5}); });
    add("one store a pass, past the interrupt check's maintenance period", kFill + 0x10000,
        [](Asm& a) { emit_fill(a, kFill, kFill + 0x10000, words_from_0(1), {t5}); }, 1009);
    add("clear from a misaligned base (the handler resumes after each store)", kFill + 2 + 0x80,
        [](Asm& a) { emit_fill(a, kFill + 2, kFill + 2 + 0x80, words_from_0(8), {zero}); });
    add("clear across a page that holds code", kCode + 0x2000,
        [](Asm& a) { emit_fill(a, kCode + 0x1000, kCode + 0x2000, words_from_0(16), {t5}, 0, true); }, 0, kCode,
        0x2000, false);
    add("clear into the running page", kCode + 0x1000,
        [](Asm& a) { emit_fill(a, kCode + 0xC00, kCode + 0x1000, words_from_0(16), {t5}); }, 0, kCode, 0x2000,
        false);
    add("clear across the watched data page", kData + 0x2000,
        [](Asm& a) { emit_fill(a, kData - 0x1000, kData + 0x2000, words_from_0(32), {zero}); }, 0, kData - 0x1000,
        0x3000, true, true);
    return v;
}

std::vector<Edge> loop_edges()
{
    std::vector<Edge> v;
    static std::vector<std::string> names;
    names.reserve((std::size(kAccesses) * std::size(kAways) + 2) * 4 + 16);
    for (uint32_t period : {0u, 5u, 13u, 97u}) {
        for (const Away& to : kAways) {
            for (size_t i = 0; i < std::size(kAccesses); ++i) {
                if (period && i % 3 != 0 && to.load_at != kLoopBuf)
                    continue;  // the samples on a few positions each
                names.push_back(std::string("loop, access ") + std::to_string(i) + " to " + to.name +
                                (period ? ", clock samples every " + std::to_string(period) + " cycles" : ""));
                v.push_back({names.back().c_str(), kCode, [i, &to](Asm& a) { emit_loop(a, i, to); }, {{t9, 0}},
                             period});
            }
        }
        if (period > 13)
            continue;  // the two short loops see too few samples
        names.push_back(std::string("loop storing over its own slot") +
                        (period ? ", clock samples every " + std::to_string(period) + " cycles" : ""));
        v.push_back({names.back().c_str(), kCode, loop_storing_its_slot, {{t9, 0}}, period});
        names.push_back(std::string("loop with a load's credit live at its branch") +
                        (period ? ", clock samples every " + std::to_string(period) + " cycles" : ""));
        v.push_back({names.back().c_str(), kCode, [](Asm& a) { loop_with_credit_at_its_branch(a); },
                     {{t9, 0}, {fp, kLoopPasses * 0x01020304u}}, period});
    }
    // Past the interrupt check's maintenance period, the dispatcher's
    // instruction guard and its debug polls.
    constexpr uint32_t kLong = PSX_IRQ_MAINTENANCE_PERIOD + 116;
    v.push_back({"loop past the maintenance period", kCode,
                 [](Asm& a) { loop_with_credit_at_its_branch(a, kLong); }, {{t9, 0}, {fp, kLong * 0x01020304u}}});
    v.push_back({"loop whose last load reads the scratchpad on odd passes", kCode,
                 [](Asm& a) { loop_with_credit_at_its_branch(a, kLoopPasses, true); },
                 {{t9, 0}, {fp, kLoopPasses * 0x01020304u}}});
    // Long enough for passes far from the samples to run by the memo.
    constexpr uint32_t kSampled = 3000;
    v.push_back({"loop of 3000 passes, clock samples every 401 cycles", kCode,
                 [](Asm& a) { loop_with_credit_at_its_branch(a, kSampled); }, {{t9, 0}, {fp, kSampled * 0x01020304u}},
                 401});
    // Long loops across many service cycles that meet the vertical blank
    // part way, with and without samples.
    for (uint32_t passes : {16500u, 16700u}) {
        for (uint32_t period : {0u, 211u, 1009u}) {
            names.push_back("loop of " + std::to_string(passes) + " passes" +
                            (period ? ", clock samples every " + std::to_string(period) + " cycles" : ""));
            v.push_back({names.back().c_str(), kCode,
                         [passes](Asm& a) { loop_with_credit_at_its_branch(a, passes); },
                         {{t9, 0}, {fp, passes * 0x01020304u}}, period});
        }
    }
    return v;
}

const std::vector<Edge>& all_loop_edges()
{
    static const std::vector<Edge> v = [] {
        std::vector<Edge> all = loop_edges();
        for (Edge& e : fill_edges())
            all.push_back(std::move(e));
        return all;
    }();
    return v;
}

// Where each run starts in the frame: this far before the vertical blank.
constexpr uint32_t kToVblank = 150000;

// The cycles (from the start) at which the clock sampled, in order.
std::vector<uint64_t> g_samples;
uint64_t g_sample_base;
void record_sample(uint64_t cycle, uint32_t) { g_samples.push_back(cycle - g_sample_base); }

struct Outcome {
    uint32_t gpr[32];
    uint64_t cycles, insns, blocks;
    DirtyRamLoadDelay ld;
    uint64_t evidence;
    int dispatches;
    std::vector<uint64_t> samples;
    uint64_t services;
    uint64_t vblank_services;  // services the vertical blank was due at
    uint64_t muldiv_done;
    uint8_t absorb[33], absorb_which, fudge, ld_which;
    uint32_t ld_absorb;
    uint64_t watched_stores;  // the overlay watch's page counts moved by the run
    uint32_t last_store_pc;   // the debugger's last store address
    uint64_t ram;             // a hash of the edge's RAM words
};

class RunEdges : public InterpMachine, public ::testing::WithParamInterface<size_t> {
protected:
    // The edge run by the exact step and by the fast path: the same outcome.
    void expect_agreement(const Edge& e);

    Outcome run_edge(const Edge& e, bool plain)
    {
        for (uint32_t off = 0; off < 0x2000; off += 4)
            poke(kCode + off, NOP);
        install_recording_handler();
        Asm a(e.at);
        e.code(a);
        load(a);
        if (e.prefill)
            for (uint32_t off = 0; off < e.ram_bytes; off += 4)
                poke(e.ram_at + off, (e.ram_at + off) * 2654435761u ^ 0xC3A5C3A5u);
        poke(kData, kWord);
        poke(kData + 4, 0x33332222u);
        poke(kData + 8, 0x80018080u);
        for (uint32_t off = 12; off < 20; off += 4)
            poke(kData + off, 0);
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[s0] = kData;
        cpu.gpr[t0] = kOld;
        cpu.gpr[t5] = 0x5A5A5A5Au;
        cpu.gpr[sp] = kStackTop;
        psx_icache_reset();
        std::memset(cpu.read_absorb, 0, sizeof cpu.read_absorb);
        cpu.read_absorb_which = 0;
        cpu.read_fudge = 32;
        cpu.ld_which_t = 32;
        cpu.ld_absorb = 0;
        cpu.muldiv_ts_done = psx_get_cycle_count();
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        overlay_watch_clear_range(0, 0x200000u);
        if (e.watch_data_page)
            overlay_watch_set_range(kData & PSX_PHYS_MASK, 0x1000u);
        if (e.watch_code_page)
            overlay_watch_set_range(e.at & PSX_PHYS_MASK & ~0xFFFu, 0x1000u);
        const uint64_t watch_gen = overlay_watch_pagegen_sum64(0, 0x200000u);
        dirty_ram_interp_set_plain_step(plain ? 1 : 0);
        g_debug_last_store_pc = 0;
        // Both runs start at the same point of the frame, so that a run long enough meets the
        // vertical blank at the same cycle on either path (the second run would otherwise start
        // where the first left the frame).
        psx_devices_service_to_now();
        interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - kToVblank);
        if (e.sample_period) {
            psx_cycle_sample_hook = record_sample;
            psx_cycle_sample_period = e.sample_period;
            psx_next_cycle_sample = 0;
        }
        // Both runs start with the devices synced (and the first sample planned), and from the same
        // lazy-service state: as after a device access, whatever the run before left.
        psx_devices_mmio_sync();
        psx_devices_service_to_now();
        const uint64_t cycles = psx_get_cycle_count(), insns = g_dirty_ram_insns_run, blocks = g_dirty_ram_blocks_run;
        Outcome o{};
        g_samples.clear();
        g_sample_base = cycles;
        const uint64_t services = psx_device_service_calls;
        const uint64_t vblank_services = psx_hr_service_deadlines[PSX_HR_DEADLINE_VBLANK];
        o.dispatches = run(e.at);
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
        o.samples = g_samples;
        o.services = psx_device_service_calls - services;
        o.vblank_services = psx_hr_service_deadlines[PSX_HR_DEADLINE_VBLANK] - vblank_services;
        dirty_ram_interp_set_plain_step(0);
        std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
        o.cycles = psx_get_cycle_count() - cycles;
        o.insns = g_dirty_ram_insns_run - insns;
        o.blocks = g_dirty_ram_blocks_run - blocks;
        o.muldiv_done = cpu.muldiv_ts_done - cycles;
        std::memcpy(o.absorb, cpu.read_absorb, sizeof o.absorb);
        o.absorb_which = cpu.read_absorb_which;
        o.fudge = cpu.read_fudge;
        o.ld_which = cpu.ld_which_t;
        o.ld_absorb = cpu.ld_absorb;
        o.watched_stores = overlay_watch_pagegen_sum64(0, 0x200000u) - watch_gen;
        o.last_store_pc = g_debug_last_store_pc;
        overlay_watch_clear_range(0, 0x200000u);
        dirty_ram_ld_delay_save(&o.ld);
        o.ld.seq = 0;  // the step counter runs on across runs
        uint64_t h = 1469598103934665603ull;
        for (uint32_t w : g_dirty_ram_exec_pc_bitmap)
            h = (h ^ w) * 1099511628211ull;
        o.evidence = h;
        h = 1469598103934665603ull;
        for (uint32_t off = 0; off < e.ram_bytes; off += 4)
            h = (h ^ peek(e.ram_at + off)) * 1099511628211ull;
        o.ram = h;
        return o;
    }
};

void RunEdges::expect_agreement(const Edge& e)
{
    SCOPED_TRACE(e.name);
    const Outcome plain = run_edge(e, true);
    const Outcome fast = run_edge(e, false);
    ASSERT_GT(plain.dispatches, 0);
    ASSERT_GT(fast.dispatches, 0);
    for (const auto& [reg, value] : e.expect) {
        EXPECT_EQ(plain.gpr[reg], value) << "exact step, register " << reg;
        EXPECT_EQ(fast.gpr[reg], value) << "fast path, register " << reg;
    }
    EXPECT_EQ(std::memcmp(plain.gpr, fast.gpr, sizeof plain.gpr), 0) << "registers";
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(plain.gpr[i], fast.gpr[i]) << "register " << i;
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(plain.gpr[i], fast.gpr[i]) << "register " << i;
    EXPECT_EQ(plain.cycles, fast.cycles);
    EXPECT_EQ(plain.insns, fast.insns);
    EXPECT_EQ(plain.blocks, fast.blocks);
    EXPECT_EQ(std::memcmp(&plain.ld, &fast.ld, sizeof plain.ld), 0) << "pending load";
    EXPECT_EQ(plain.evidence, fast.evidence) << "executed-code evidence";
    EXPECT_EQ(plain.samples, fast.samples) << "cycles of the clock samples";
    EXPECT_EQ(plain.services, fast.services) << "device services";
    EXPECT_EQ(plain.vblank_services, fast.vblank_services) << "services at the vertical blank";
    EXPECT_EQ(plain.vblank_services, plain.cycles >= kToVblank ? 1u : 0u) << "services at the vertical blank";
    EXPECT_EQ(plain.muldiv_done, fast.muldiv_done) << "mult/div ready cycle";
    EXPECT_EQ(std::memcmp(plain.absorb, fast.absorb, sizeof plain.absorb), 0) << "load-use credits";
    EXPECT_EQ(plain.absorb_which, fast.absorb_which) << "load-use credits";
    EXPECT_EQ(plain.fudge, fast.fudge) << "load-use credits";
    EXPECT_EQ(plain.ld_which, fast.ld_which) << "load-use credits";
    EXPECT_EQ(plain.ld_absorb, fast.ld_absorb) << "load-use credits";
    EXPECT_EQ(plain.watched_stores, fast.watched_stores) << "stores the overlay watch saw";
    EXPECT_EQ(plain.last_store_pc, fast.last_store_pc) << "the last store's address";
    EXPECT_EQ(plain.ram, fast.ram) << "RAM";
    if (e.sample_period) {
        EXPECT_GT(plain.samples.size(), 4u);
    }
    if (e.watch_data_page || e.watch_code_page) {
        EXPECT_GT(plain.watched_stores, 0u);
    }
}

TEST_P(RunEdges, FastPathAgreesWithTheExactStep) { expect_agreement(kEdges[GetParam()]); }

INSTANTIATE_TEST_SUITE_P(Table, RunEdges, ::testing::Range<size_t>(0, std::size(kEdges)));

class LoopEdges : public RunEdges {};

TEST_P(LoopEdges, FastPathAgreesWithTheExactStep) { expect_agreement(all_loop_edges()[GetParam()]); }

INSTANTIATE_TEST_SUITE_P(Table, LoopEdges, ::testing::Range<size_t>(0, all_loop_edges().size()));

}  // namespace
