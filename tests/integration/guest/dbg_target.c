/* A guest for a debug client: lays a known pattern in RAM, waits for a
   word the client writes, answers with a byte of its own, and per VBlank
   counts the pad words it sees and stores a short stream into RAM and the
   scratchpad. Fixed addresses, so the client needs no symbol table:
     0x800F0000  64 pattern bytes, (i * 7 + 3) & 0xFF
     0x800F00FC  0xC0DEC0DE once the pattern is laid
     0x800F0100  the client writes 0x12345678 here
     0x800F0200  the guest then stores 0xA5 here
     0x800F0300  VBlanks counted; 0x800F0304 those whose pad word was FFBFh
     0x800F0308  the last pad word seen */
#include "hw.h"

int bios_pad_init_and_start(uint32_t type, volatile uint32_t *dest, uint32_t unused1, uint32_t unused2);

static volatile uint32_t s_word;

int main(void)
{
    volatile uint8_t *pat = (volatile uint8_t *)0x800F0000;
    volatile uint32_t *mark = (volatile uint32_t *)0x800F00FC;
    volatile uint32_t *mail = (volatile uint32_t *)0x800F0100;
    volatile uint8_t *answer = (volatile uint8_t *)0x800F0200;
    volatile uint32_t *counts = (volatile uint32_t *)0x800F0300;
    volatile uint32_t *scratch = (volatile uint32_t *)0x1F800000;
    gpu_setup();
    for (int i = 0; i < 64; i++)
        pat[i] = (uint8_t)(i * 7 + 3);
    *mail = 0;
    *answer = 0;
    counts[0] = counts[1] = counts[2] = 0;
    *mark = 0xC0DEC0DEu;
    bios_printf("dbg_target: pattern laid\n");
    bios_pad_init_and_start(0x20000001u, &s_word, 0, 0);
    int answered = 0;
    for (uint32_t f = 0;; f++) {
        s_word = 0;
        while (s_word == 0)
            ;
        /* Port 1 is the low half, the pad's two button bytes in the order
           they arrive: the first (bits 0-7) above the second. */
        uint32_t raw = s_word & 0xFFFFu;
        uint32_t buttons = (raw >> 8) | ((raw & 0xFFu) << 8);
        counts[0] = counts[0] + 1;
        if (buttons == 0xFFBFu)
            counts[1] = counts[1] + 1;
        counts[2] = buttons;
        for (int k = 0; k < 4; k++) {
            scratch[k] = f * 4u + (uint32_t)k;
            pat[128 + k] = (uint8_t)(f + (uint32_t)k);
        }
        if (!answered && *mail == 0x12345678u) {
            *answer = 0xA5;
            answered = 1;
            bios_printf("dbg_target: mail %08x\n", (unsigned)*mail);
        }
    }
    return 0;
}
