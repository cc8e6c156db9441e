/* Kernel memory layout and the control blocks the runtime reads.
   Plain C (no hardware access) so that host tests and a MIPS probe object
   can include it. Addresses are KUSEG: the kernel runs from low RAM. */
#ifndef OPENBIOS_KLAYOUT_H
#define OPENBIOS_KLAYOUT_H

/* Constants carry a u suffix in C only: the assembler includes this too. */
#ifdef __ASSEMBLER__
#define KU(x) x
#else
#include <stdint.h>
#define KU(x) x##u
#endif

/* Low RAM. */
#define K_VEC_EXCEPTION KU(0x00000080) /* four-word stub: lui/addiu k0, jr k0, nop */
#define K_VEC_A0 KU(0x000000A0)        /* three-word stubs: addiu t0,zero,f / jr t0 / nop */
#define K_VEC_B0 KU(0x000000B0)
#define K_VEC_C0 KU(0x000000C0)
#define K_VEC_TEMPLATE_BASE KU(0x00000080) /* the template covers 0x80..0xCF */
#define K_VEC_TEMPLATE_SIZE KU(0x50)

/* Kernel table words: a pointer to each block and the block's size. */
#define K_EXCB_PTR KU(0x00000100) /* interrupt chain heads (ours: 4 x 8 bytes) */
#define K_EXCB_SIZE KU(0x00000104)
#define K_PCB_PTR KU(0x00000108) /* process control block; word 0 = current TCB */
#define K_PCB_SIZE KU(0x0000010C)
#define K_TCB_PTR KU(0x00000110) /* TCB array */
#define K_TCB_SIZE KU(0x00000114) /* bytes */
#define K_EVCB_PTR KU(0x00000120) /* event control block array */
#define K_EVCB_SIZE KU(0x00000124) /* bytes */

/* The A0 jump table, where the console's kernel keeps it: 0xC0 words up to
   the kernel image. Programs patch entries here, A(40h) among them. */
#define K_A0_TABLE KU(0x00000200)

/* The kernel image (code, data, bss) starts here; its heap follows it. */
#define K_IMAGE_BASE KU(0x00000500)
#define K_HEAP_END KU(0x0000C000)
#define K_EXC_STACK_TOP KU(0x0000DFF0)    /* exception handler stack, 0xC000..0xDFFF */
#define K_NESTED_STACK_TOP KU(0x0000E7F0) /* exception raised inside a handler, 0xE000..0xE7FF */
#define K_BOOT_STACK_TOP KU(0x0000FFF0)   /* boot code, 0xE800..0xFFFF */
#define K_USER_BASE KU(0x00010000)        /* programs load at or above this */

/* Thread control block: 192 bytes. */
#define TCB_STATUS_FREE KU(0x1000)
#define TCB_STATUS_USED KU(0x4000)
#define TCB_HANDLE_BASE KU(0xFF000000)

/* TCB field offsets (the structs below are checked against them). */
#define TCB_SIZE 192
#define TCB_REG(n) (0x08 + 4 * (n))
#define TCB_EPC 0x88
#define TCB_HI 0x8C
#define TCB_LO 0x90
#define TCB_SR 0x94
#define TCB_CAUSE 0x98
#define EVCB_SIZE 28
#define K_INT_PRIORITIES 4

/* Sizes of the call tables (function numbers 0 .. count-1). */
#define A0_COUNT 0xC0
#define B0_COUNT 0x60
#define C0_COUNT 0x20

#ifndef __ASSEMBLER__
struct tcb {
    uint32_t status;  /* 0x00 */
    uint32_t mode;    /* 0x04, unused */
    uint32_t reg[32]; /* 0x08 + 4 * i; reg[0] is never written */
    uint32_t epc;     /* 0x88 resume address */
    uint32_t hi;      /* 0x8C */
    uint32_t lo;      /* 0x90 */
    uint32_t sr;      /* 0x94, as read inside the handler (pushed form) */
    uint32_t cause;   /* 0x98 */
    uint32_t spare[9];
};

/* Event control block: 28 bytes. */
#define EVCB_STATUS_FREE KU(0x0000)
#define EVCB_STATUS_DISABLED KU(0x1000)
#define EVCB_STATUS_ENABLED KU(0x2000) /* waiting for delivery */
#define EVCB_STATUS_READY KU(0x4000)   /* delivered, not yet taken */
#define EVCB_MODE_CALLBACK KU(0x1000)  /* delivery calls func, stays enabled */
#define EVCB_MODE_FLAG KU(0x2000)      /* delivery marks the event ready */
#define EVCB_HANDLE_BASE KU(0xF1000000)

struct evcb {
    uint32_t ev_class; /* 0x00 */
    uint32_t status; /* 0x04 */
    uint32_t ev_kind;   /* 0x08 */
    uint32_t mode;   /* 0x0C */
    uint32_t func;   /* 0x10 */
    uint32_t spare[2];
};

/* Process control block. */
struct pcb {
    uint32_t current_tcb;
};

/* One interrupt chain element (C0:02 SysEnqIntRP). */
struct int_elem {
    uint32_t next;  /* next element, 0 = end */
    uint32_t func2; /* called with func1's result when that is non-zero */
    uint32_t func1; /* called first */
    uint32_t spare;
};

/* Exec structure (A0:43): the PS-X EXE header from offset 0x10 on, then
   the caller's registers saved across the call. */
struct exec_hdr {
    uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    uint32_t sp, fp, gp, ret, base;
};

/* setjmp buffer (A0:13), also used by SetCustomExitFromException. */
struct kjmp_buf {
    uint32_t ra, sp, fp, s[8], gp;
};

#endif /* __ASSEMBLER__ */

#endif
