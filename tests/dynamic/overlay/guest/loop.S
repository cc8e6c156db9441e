.set noreorder
.set noat
    .text
    .globl loop_start
# 0x80100000: calls the routine s0 times, then jumps to the stop address.
loop_start:
    li $s0, 200
    move $v0, $zero
1:  jal routine
    move $a0, $s0
    addiu $s0, $s0, -1
    bnez $s0, 1b
    move $a1, $v0
    lui $t9, 0x8018
    jr $t9
    nop
    .align 8
    .globl routine
# 0x80100100: 40 words of ALU work (with the return) on v0, a0, a1, t0.
routine:
    move $v0, $a0
    addu $v0, $v0, $a1
    sll $t0, $v0, 1
    xor $v0, $v0, $a0
    sll $t0, $v0, 2
    addu $v0, $v0, $a1
    sll $t0, $v0, 3
    xor $v0, $v0, $a0
    sll $t0, $v0, 4
    addu $v0, $v0, $a1
    sll $t0, $v0, 5
    xor $v0, $v0, $a0
    sll $t0, $v0, 6
    addu $v0, $v0, $a1
    sll $t0, $v0, 7
    xor $v0, $v0, $a0
    sll $t0, $v0, 1
    addu $v0, $v0, $a1
    sll $t0, $v0, 2
    xor $v0, $v0, $a0
    sll $t0, $v0, 3
    addu $v0, $v0, $a1
    sll $t0, $v0, 4
    xor $v0, $v0, $a0
    sll $t0, $v0, 5
    addu $v0, $v0, $a1
    sll $t0, $v0, 6
    xor $v0, $v0, $a0
    sll $t0, $v0, 7
    addu $v0, $v0, $a1
    sll $t0, $v0, 1
    xor $v0, $v0, $a0
    sll $t0, $v0, 2
    addu $v0, $v0, $a1
    sll $t0, $v0, 3
    xor $v0, $v0, $a0
    sll $t0, $v0, 4
    addu $v0, $v0, $a1
    jr $ra
    nop
    .align 8
    .globl stores
# 0x80100200: three stores and a load at a1: a0, a0 + 1, then a0 + 2 at
# a1 + 8; v0 reads the first word back.
stores:
    sw $a0, 0($a1)
    addiu $t1, $a0, 1
    sw $t1, 4($a1)
    lw $v0, 0($a1)
    addiu $t1, $t1, 1
    sw $t1, 8($a1)
    jr $ra
    nop
    .align 8
    .globl resumable
# 0x80100300: ALU work on v0, t0, t1 from a0 and a1 around a call to leaf,
# whose return site 0x80100314 starts the second block; returns through t7
# (the call takes ra).
resumable:
    move $t7, $ra
    addu $v0, $a0, $a1
    sll $t0, $v0, 3
    jal leaf
    xor $v0, $v0, $t0
    xor $v0, $v0, $a0
    sll $t0, $v0, 2
    addu $v0, $v0, $t0
    subu $v0, $v0, $a1
    sll $t1, $v0, 5
    xor $v0, $v0, $t1
    jr $t7
    nop
    .align 7
    .globl leaf
# 0x80100380: v0 = v0 * 4 + 3.
leaf:
    sll $v0, $v0, 2
    jr $ra
    addiu $v0, $v0, 3
