/* Entry points of the test kernel, at fixed addresses from its load
   address 0x80010000: the event test that the B0 table names, the set-up
   routine, the A0 dispatcher, and the B0 dispatcher's code that set-up
   copies to 0x2AA0. */
        .option pic0
        .set    noreorder
        .set    noat

        .section .text.start, "ax"
        .globl  _start
_start:                                 /* 80010000: B0:0B */
        j       k_test_event_c
        nop
        .globl  k_init_entry
k_init_entry:                           /* 80010008 */
        j       k_init
        nop

        .globl  k_a0_dispatch
k_a0_dispatch:                          /* 80010010 */
        sll     $t1, $t1, 2
        lui     $t0, %hi(k_a0_table)
        addu    $t0, $t0, $t1
        lw      $t0, %lo(k_a0_table)($t0)
        nop
        jr      $t0
        nop

/* Eight words, run at 0x2AA0: the B0 table sits at 0x49CC. */
        .globl  k_b0_dispatcher
k_b0_dispatcher:
        sll     $t1, $t1, 2
        lui     $t0, 0
        addu    $t0, $t0, $t1
        lw      $t0, 0x49CC($t0)
        nop
        jr      $t0
        nop
        nop
