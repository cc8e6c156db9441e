/* Known control transfers and stores for the parity trace: a worker thread
   entered twice with ChangeThread and back, and a watched word stored at a
   labelled instruction with known values. The program prints the TCB
   addresses the two switches go to, as the kernel's table (word 0x110)
   lays them out, 192 bytes a thread. */
#include "hw.h"

uint32_t bios_open_thread(void (*pc)(void), uint32_t sp, uint32_t gp);
int bios_close_thread(uint32_t h);
int bios_change_thread(uint32_t h);

volatile uint32_t trace_word;
/* Watched too, never stored to. */
volatile uint32_t trace_quiet = 0x5A5A5A5Au;
static uint32_t worker_stack[256];
static volatile uint32_t worker;
static volatile int steps;

/* The one store to the watched word, at the global label trace_store. */
__attribute__((noinline)) static void store_mark(uint32_t value)
{
    __asm__ volatile(".set push\n.set noreorder\n.globl trace_store\ntrace_store:\n\tsw %0, 0(%1)\n\tnop\n.set pop"
                     :
                     : "r"(value), "r"(&trace_word)
                     : "memory");
}

static void worker_main(void)
{
    for (;;) {
        steps++;
        store_mark(0x57000000u | (uint32_t)steps);
        bios_change_thread(0xFF000000u);
    }
}

int main(void)
{
    uint32_t gp;
    __asm__ volatile("move %0, $gp" : "=r"(gp));
    const uint32_t table = IO32(0x80000110);
    worker = bios_open_thread(worker_main, (uint32_t)&worker_stack[252], gp);
    bios_printf("trace_marks: main tcb %08x worker tcb %08x\n", (unsigned)table,
                (unsigned)(table + 192u * (worker & 0xFFFFu)));
    store_mark(0x11111111u);
    bios_change_thread(worker);
    bios_change_thread(worker);
    store_mark(0x22222222u);
    bios_printf("trace_marks: steps %d word %08x\n", steps, (unsigned)trace_word);
    for (;;)
        wait_vblank();
    return 0;
}
