/* A guest whose device registers a debug client compares with what it
   wrote. With interrupts off in the CPU it clears a 16-entry ordering
   table through DMA channel 6, then times root counter 2 (target 5000,
   reset at target, IRQ at target, repeat, system clock / 8) with root
   counter 1 (system clock), polling the timer bit of I_STAT:
     0x800F0400  root counter 1 at the last timer IRQ the guest saw
     0x800F0404  timer IRQs seen
     0x800F0408  the DPCR value written
     0x800F040C  0xC0DEC0DE once the registers are set
     0x800F1000  the ordering table channel 6 clears
   After each IRQ it stores back, unchanged, the byte at 0x80009F3F and the
   word at 0x80009F40 (the kernel's, untouched while interrupts are off). */
#include "hw.h"

#define T_COUNT(n) IO32(0x1F801100 + 0x10 * (n))
#define T_MODE(n) IO32(0x1F801104 + 0x10 * (n))
#define T_TARGET(n) IO32(0x1F801108 + 0x10 * (n))
#define D6_MADR IO32(0x1F8010E0)
#define D6_BCR IO32(0x1F8010E4)
#define D6_CHCR IO32(0x1F8010E8)

static void cpu_irq_off(void)
{
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr &= ~1u;
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr));
}

int main(void)
{
    volatile uint32_t *out = (volatile uint32_t *)0x800F0400;
    gpu_setup();
    bios_printf("dbg_devices: start\n");
    cpu_irq_off();
    I_MASK = 0x40;
    I_STAT = ~0x40u;
    uint32_t dpcr = DPCR | 0x08000000u;
    DPCR = dpcr;
    D6_MADR = 0x000F1000u + 15u * 4u;
    D6_BCR = 16;
    D6_CHCR = 0x11000002u;
    while (D6_CHCR & 0x01000000u)
        ;
    T_MODE(1) = 0;
    T_TARGET(2) = 5000;
    T_MODE(2) = 0x0258;
    out[0] = out[1] = 0;
    out[2] = dpcr;
    out[3] = 0xC0DEC0DEu;
    for (;;) {
        I_STAT = ~0x40u;
        T_COUNT(2) = 0;
        T_COUNT(1) = 0;
        while (!(I_STAT & 0x40u))
            ;
        out[0] = T_COUNT(1) & 0xFFFFu;
        out[1] = out[1] + 1;
        volatile uint8_t *b = (volatile uint8_t *)0x80009F3F;
        volatile uint32_t *w = (volatile uint32_t *)0x80009F40;
        *b = *b;
        *w = *w;
    }
    return 0;
}
