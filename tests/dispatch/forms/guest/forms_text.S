/* Guest text of the second hand-translated fixture game, linked at
   0x80010000: the forms that reach outside the block form (alias entries,
   BIOS calls, system calls, the context save and restore, the entry-hook
   gate). fixture/forms_full.cpp holds their translations.

   Delay slots are written out (noreorder); no instruction reads a loaded
   register in its load delay slot. */

        .option pic0
        .set    noreorder
        .set    noat
        .text

#define FUNC(name) .globl name; .type name, @function; name:
#define END(name) .size name, . - name

#ifndef XLAT_REFERENCE
        .globl  _start
_start:
#endif

/* int op3(int op, int a, int b): a + b, (a - b) * 2 or a * b, plus 1; -1 + 1
   for any other op. The cases are reached only through the jump table, so
   each case label is an inner entry of its own. */
        .org    0x000
FUNC(func_80010000)
        sltiu   $t0, $a0, 3             /* 80010000 */
        beq     $t0, $zero, 4f          /* 80010004 */
        sll     $t0, $a0, 2             /* 80010008 delay slot */
        lui     $t1, %hi(op3_table)     /* 8001000C */
        addu    $t1, $t1, $t0           /* 80010010 */
        lw      $t0, %lo(op3_table)($t1) /* 80010014 */
        nop                             /* 80010018 */
        jr      $t0                     /* 8001001C */
        nop                             /* 80010020 */
op3_case0:
        addu    $v0, $a1, $a2           /* 80010024 inner entry */
        b       5f                      /* 80010028 */
        nop                             /* 8001002C */
op3_case1:
        subu    $v0, $a1, $a2           /* 80010030 inner entry */
        b       5f                      /* 80010034 */
        sll     $v0, $v0, 1             /* 80010038 delay slot */
op3_case2:
        mult    $a1, $a2                /* 8001003C inner entry */
        mflo    $v0                     /* 80010040 */
        b       5f                      /* 80010044 */
        nop                             /* 80010048 */
4:      addiu   $v0, $zero, -1          /* 8001004C out of range */
5:      jr      $ra                     /* 80010050 shared tail */
        addiu   $v0, $v0, 1             /* 80010054 delay slot */
END(func_80010000)

/* A BIOS call stub: TestEvent, B0 function 0x0B. */
        .org    0x100
FUNC(func_80010100)
        addiu   $t2, $zero, 0xB0        /* 80010100 */
        jr      $t2                     /* 80010104 */
        addiu   $t1, $zero, 0x0B        /* 80010108 delay slot */
END(func_80010100)

/* int bios_call(void): A0 function 0x39 called inline, its result plus 1. */
        .org    0x180
FUNC(func_80010180)
        addiu   $sp, $sp, -24           /* 80010180 */
        sw      $ra, 16($sp)            /* 80010184 */
        addiu   $t2, $zero, 0xA0        /* 80010188 */
        jalr    $t2                     /* 8001018C */
        addiu   $t1, $zero, 0x39        /* 80010190 delay slot */
        lw      $ra, 16($sp)            /* 80010194 return site */
        addiu   $v0, $v0, 1             /* 80010198 */
        jr      $ra                     /* 8001019C */
        addiu   $sp, $sp, 24            /* 800101A0 delay slot */
END(func_80010180)

/* System-call wrappers: enter and leave a critical section. */
        .org    0x200
FUNC(func_80010200)
        addiu   $a0, $zero, 1           /* 80010200 */
        syscall 0                       /* 80010204 */
        jr      $ra                     /* 80010208 */
        nop                             /* 8001020C */
END(func_80010200)

        .org    0x280
FUNC(func_80010280)
        addiu   $a0, $zero, 2           /* 80010280 */
        syscall 0                       /* 80010284 */
        jr      $ra                     /* 80010288 */
        nop                             /* 8001028C */
END(func_80010280)

/* int save_ctx(u32* buf): ra, sp, fp, gp, s0-s7 into buf; returns 0. */
        .org    0x300
FUNC(func_80010300)
        sw      $ra, 0($a0)             /* 80010300 */
        sw      $sp, 4($a0)             /* 80010304 */
        sw      $fp, 8($a0)             /* 80010308 */
        sw      $gp, 12($a0)            /* 8001030C */
        sw      $s0, 16($a0)            /* 80010310 */
        sw      $s1, 20($a0)            /* 80010314 */
        sw      $s2, 24($a0)            /* 80010318 */
        sw      $s3, 28($a0)            /* 8001031C */
        sw      $s4, 32($a0)            /* 80010320 */
        sw      $s5, 36($a0)            /* 80010324 */
        sw      $s6, 40($a0)            /* 80010328 */
        sw      $s7, 44($a0)            /* 8001032C */
        jr      $ra                     /* 80010330 */
        move    $v0, $zero              /* 80010334 delay slot */
END(func_80010300)

/* void restore_ctx(const u32* buf, int v): back into the saved context,
   returning v there. */
        .org    0x380
FUNC(func_80010380)
        lw      $ra, 0($a0)             /* 80010380 */
        lw      $sp, 4($a0)             /* 80010384 */
        lw      $fp, 8($a0)             /* 80010388 */
        lw      $gp, 12($a0)            /* 8001038C */
        lw      $s0, 16($a0)            /* 80010390 */
        lw      $s1, 20($a0)            /* 80010394 */
        lw      $s2, 24($a0)            /* 80010398 */
        lw      $s3, 28($a0)            /* 8001039C */
        lw      $s4, 32($a0)            /* 800103A0 */
        lw      $s5, 36($a0)            /* 800103A4 */
        lw      $s6, 40($a0)            /* 800103A8 */
        lw      $s7, 44($a0)            /* 800103AC */
        jr      $ra                     /* 800103B0 */
        move    $v0, $a1                /* 800103B4 delay slot */
END(func_80010380)

/* int times(int a, int n): a added n times (once for n <= 0); its entry
   carries the entry-hook gate. */
        .org    0x400
FUNC(func_80010400)
        move    $v0, $zero              /* 80010400 */
1:      addu    $v0, $v0, $a0           /* 80010404 loop */
        addiu   $a1, $a1, -1            /* 80010408 */
        bgtz    $a1, 1b                 /* 8001040C */
        nop                             /* 80010410 */
        jr      $ra                     /* 80010414 */
        nop                             /* 80010418 */
END(func_80010400)

/* op3's jump table: data, not code. */
        .org    0xF00
op3_table:
        .word   op3_case0, op3_case1, op3_case2
