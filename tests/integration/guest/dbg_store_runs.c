/* Bursts of guest stores in the shapes the interpreter takes as runs, for
   a debug client that compares what the store hook saw: word, halfword
   and byte loops, a word and a byte into the same word, one word written
   again and again (often with the value it holds), word fills of one and
   of several registers, scratchpad stores, and stores beside and into
   code that runs, and loops of one store whose address steps unevenly
   (a stride that changes, one that wraps back). Each pass also bumps a counter at 0x800F8000. */
#include "hw.h"

void bios_flush_cache(void);
/* dbg_store_runs_k.S: n bytes from p, 16 bytes a turn (n a multiple of 16). */
void fill_one(volatile uint32_t *p, uint32_t n, uint32_t v);
void fill_four(volatile uint32_t *p, uint32_t n, uint32_t v);
/* n stores, one a turn, at uneven steps in the 4 KiB from p. */
void scatter_hash(volatile uint32_t *p, uint32_t n, uint32_t v);
void scatter_wrap(volatile uint32_t *p, uint32_t n, uint32_t v);

static uint32_t s_words[2048];
static uint32_t s_mixed[1024];
static uint32_t s_fill[1024];
static uint32_t s_same;
static uint32_t s_scatter[1024];
/* A page of its own: a routine copied to its start, data after it. */
static uint32_t s_code[1024] __attribute__((aligned(4096)));

typedef uint32_t (*Routine)(void);

int main(void)
{
    volatile uint32_t *counter = (volatile uint32_t *)0x800F8000;
    volatile uint32_t *scratch = (volatile uint32_t *)0x1F800100;
    volatile uint32_t *code = s_code;
    gpu_setup();
    *counter = 0;
    bios_printf("dbg_store_runs: start\n");
    for (uint32_t pass = 0;; pass++) {
        volatile uint32_t *w = s_words;
        volatile uint16_t *h = (volatile uint16_t *)s_words;
        volatile uint8_t *b = (volatile uint8_t *)s_words;
        for (uint32_t i = 0; i < 2048; i++)
            w[i] = i * 2654435761u + pass;
        for (uint32_t i = 0; i < 1024; i++)
            h[i * 2 + 1] = (uint16_t)(i ^ pass);
        for (uint32_t i = 0; i < 1024; i++)
            b[i * 4 + 3] = (uint8_t)(i + pass);
        volatile uint32_t *m = s_mixed;
        volatile uint8_t *mb = (volatile uint8_t *)s_mixed;
        for (uint32_t i = 0; i < 1024; i++) {
            m[i] = i + pass * 3u;
            mb[i * 4 + 1] = (uint8_t)(i * 5u);
        }
        scatter_hash(s_scatter, 1024, pass);
        scatter_wrap(s_scatter, 200, pass << 4);
        volatile uint32_t *same = &s_same;
        for (uint32_t i = 0; i < 600; i++)
            *same = (i >> 3) + pass;
        fill_one(s_fill, sizeof s_fill, pass & 1 ? 0u : 0x5A5A0000u + pass);
        fill_four(s_fill + 512, 2048, pass * 7u);
        for (uint32_t i = 0; i < 64; i++)
            scratch[i] = i ^ (pass << 8);
        /* li v0, pass & 0x7FFF; jr ra; nop -- then data after it. */
        code[0] = 0x24020000u | (pass & 0x7FFFu);
        code[1] = 0x03E00008u;
        code[2] = 0;
        bios_flush_cache();
        uint32_t got = ((Routine)(uintptr_t)code)();
        for (uint32_t i = 16; i < 1024; i++)
            code[i] = i + got;
        *counter = *counter + 1;
    }
    return 0;
}
