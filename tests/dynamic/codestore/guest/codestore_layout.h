/* Where the code-page store routines and their data words sit: every
   routine and most of its data share the 4 KiB page at CS_BASE (page A),
   as a small program's .text shares its last page with .data. Shared by
   guest/codestore.S and the test. Each routine ends with a jump to
   CS_STOP, which is never executed. */
#ifndef CODESTORE_LAYOUT_H
#define CODESTORE_LAYOUT_H

#define CS_BASE 0x80100000
#define CS_PAGE_B 0x80101000 /* the next page: a little code and data */
#define CS_STOP 0x80180000

/* Routines, at CS_BASE plus: */
#define CS_COUNT_W 0x000    /* a0 = counter, a1 = n >= 1: word count-down (lw/sw) */
#define CS_COUNT_H 0x040    /* the same with lhu/sh */
#define CS_COUNT_B 0x080    /* the same with lbu/sb (n < 256) */
#define CS_COUNT_IO 0x0C0   /* word count-down with an I_STAT read after the store */
#define CS_STRETCH 0x100    /* a0 = data in page A, a1 = data elsewhere, a2 = passes */
#define CS_SMC_HEAD 0x200   /* a1 = passes: the loop's first word rewrites a later one */
#define CS_SMC_MID 0x280    /* a1 = passes: a store inside the loop rewrites a later one */
#define CS_SMC_AHEAD 0x300  /* straight words whose stores write words run later */
#define CS_IRQ 0x380        /* a0, a1 as CS_COUNT_W, a2 = root counter 0 target */
#define CS_B_ENTRY 0x1000   /* in page B: into CS_COUNT_W (page B holds executed code) */

/* Data words, at CS_BASE plus: */
#define CS_NEAR 0x030        /* in the same 32-word evidence word as CS_COUNT_W */
#define CS_FAR 0x800         /* the page's other half */
#define CS_B_DATA 0x1800     /* page B's other half */
#define CS_SMC_COUNT 0x03C0  /* CS_SMC_AHEAD's result words (4) */

#endif
