# Routines run both by qemu-mipsel and by the interpreter from the same
# registers and data buffer; the test compares registers, HI/LO and the
# buffer afterwards. Every register but sp, k0 and ra is an input (k0 holds
# the entry address, ra the return). None reads a loaded register in the
# next instruction (qemu has no load delay), none divides by zero or
# overflows a trapping add (qemu and the R3000A differ there).
#include "diff_layout.h"

	.set	noreorder
	.set	noat

#define BUF_HI (DIFF_BUF_BASE >> 16)

	.section .diff_header, "a"
	.globl	diff_header
diff_header:
	.word	DIFF_MAGIC
	.word	(header_end - header_entries) / 8
header_entries:
	.word	alu_reg, n_alu_reg
	.word	alu_imm, n_alu_imm
	.word	add_sub_trapping, n_add_sub_trapping
	.word	shifts, n_shifts
	.word	branches, n_branches
	.word	links_and_jumps, n_links_and_jumps
	.word	loads, n_loads
	.word	stores, n_stores
	.word	unaligned_loads, n_unaligned_loads
	.word	unaligned_stores, n_unaligned_stores
	.word	muldiv, n_muldiv
	.word	memloop, n_memloop
	.word	slot_loads, n_slot_loads
	.word	byte_shuffle, n_byte_shuffle
	.word	c_crc32, n_c_crc32
	.word	c_sort, n_c_sort
	.word	c_packed, n_c_packed
	.word	c_switch, n_c_switch
	.word	c_mul64, n_c_mul64
	.word	c_fib, n_c_fib
	.word	c_bits, n_c_bits
	.word	c_calls, n_c_calls
	.word	run_buffer_code, n_run_buffer_code
header_end:

	.section .rodata.names, "a"
n_alu_reg:		.asciz "alu_reg"
n_alu_imm:		.asciz "alu_imm"
n_add_sub_trapping:	.asciz "add_sub_trapping"
n_shifts:		.asciz "shifts"
n_branches:		.asciz "branches"
n_links_and_jumps:	.asciz "links_and_jumps"
n_loads:		.asciz "loads"
n_stores:		.asciz "stores"
n_unaligned_loads:	.asciz "unaligned_loads"
n_unaligned_stores:	.asciz "unaligned_stores"
n_muldiv:		.asciz "muldiv"
n_memloop:		.asciz "memloop"
n_slot_loads:		.asciz "slot_loads"
n_byte_shuffle:		.asciz "byte_shuffle"
n_c_crc32:		.asciz "c_crc32"
n_c_sort:		.asciz "c_sort"
n_c_packed:		.asciz "c_packed"
n_c_switch:		.asciz "c_switch"
n_c_mul64:		.asciz "c_mul64"
n_c_fib:		.asciz "c_fib"
n_c_bits:		.asciz "c_bits"
n_c_calls:		.asciz "c_calls"
n_run_buffer_code:	.asciz "run_buffer_code"

	.section .rodata.jtab, "a"
	.align	2
jump_table:
	.word	jt0, jt1, jt2, jt3

	.text

alu_reg:
	addu	$v0, $a0, $a1
	subu	$v1, $a2, $a3
	and	$t0, $a0, $a2
	or	$t1, $a1, $a3
	xor	$t2, $t4, $t5
	nor	$t3, $t6, $t7
	slt	$t8, $a0, $a1
	sltu	$t9, $a0, $a1
	slt	$s0, $a2, $s4
	sltu	$s1, $a3, $s5
	addu	$s2, $s6, $s7
	subu	$s3, $s6, $gp
	xor	$at, $at, $fp
	nor	$fp, $zero, $fp
	slt	$gp, $gp, $zero
	addu	$zero, $a0, $a1
	subu	$s5, $zero, $s5
	and	$s4, $s4, $s4
	or	$s7, $s7, $zero
	xor	$a0, $a0, $a0
	sltu	$a1, $zero, $a1
	jr	$ra
	addu	$s6, $v0, $v1

alu_imm:
	addiu	$v0, $a0, -32768
	addiu	$v1, $a1, 32767
	slti	$t0, $a2, -1
	slti	$t1, $a3, 100
	sltiu	$t2, $a0, -1
	sltiu	$t3, $a1, 0x7FFF
	sltiu	$t4, $a2, -32768
	andi	$t5, $a3, 0xFFFF
	andi	$t6, $t6, 0x8001
	ori	$t7, $t7, 0x8000
	ori	$s0, $zero, 0xFFFF
	xori	$s1, $s1, 0xFFFF
	xori	$s2, $s2, 0
	lui	$s3, 0x8000
	lui	$s4, 0xFFFF
	lui	$s5, 0
	addiu	$s6, $s6, 1
	slti	$s7, $s7, 0
	addiu	$t8, $zero, -1
	slti	$at, $at, -32768
	sltiu	$gp, $gp, 1
	addiu	$zero, $zero, 5
	jr	$ra
	sltiu	$t9, $t9, 1

# ADD, ADDI and SUB on halved inputs, so that they never overflow.
add_sub_trapping:
	sra	$t0, $a0, 1
	sra	$t1, $a1, 1
	add	$v0, $t0, $t1
	sub	$v1, $t0, $t1
	sra	$t2, $a2, 2
	addi	$t3, $t2, 32767
	addi	$t4, $t2, -32768
	sub	$t5, $zero, $t2
	add	$t6, $t2, $t2
	addi	$t8, $t0, 0
	sub	$t9, $t1, $t0
	jr	$ra
	addi	$t7, $zero, -5

shifts:
	sll	$v0, $a0, 0
	sll	$v1, $a0, 1
	sll	$t0, $a1, 31
	srl	$t1, $a1, 1
	srl	$t2, $a2, 31
	srl	$t3, $a2, 16
	sra	$t4, $a3, 1
	sra	$t5, $a3, 31
	sra	$t6, $a0, 17
	sllv	$t7, $a0, $a1
	srlv	$t8, $a1, $a2
	srav	$t9, $a2, $a3
	sllv	$s0, $s0, $s0
	srlv	$s1, $s2, $s1
	srav	$s2, $s3, $s2
	srav	$s3, $s3, $zero
	sll	$zero, $a0, 4
	srl	$s5, $s5, 0
	sra	$s6, $s6, 0
	jr	$ra
	srl	$s4, $s4, 4

# Taken and not-taken branches of every kind; delay slots always run and
# may change the register the branch has already compared.
branches:
	move	$v0, $zero
	move	$v1, $zero
	beq	$a0, $a1, 1f
	addiu	$v1, $v1, 1
	ori	$v0, $v0, 0x1
1:	bne	$a0, $a0, 2f
	addiu	$v1, $v1, 2
	ori	$v0, $v0, 0x2
2:	beq	$a2, $a2, 3f
	sll	$v1, $v1, 1
	ori	$v0, $v0, 0x4
3:	blez	$a0, 4f
	addiu	$v1, $v1, 3
	ori	$v0, $v0, 0x8
4:	bgtz	$a1, 5f
	xor	$v1, $v1, $a1
	ori	$v0, $v0, 0x10
5:	bltz	$a2, 6f
	addu	$v1, $v1, $a2
	ori	$v0, $v0, 0x20
6:	bgez	$a3, 7f
	subu	$v1, $v1, $a3
	ori	$v0, $v0, 0x40
7:	move	$t0, $a0
	beq	$t0, $a0, 8f
	addiu	$t0, $t0, 1
	ori	$v0, $v0, 0x80
8:	bne	$t0, $a0, 9f
	move	$t0, $zero
	ori	$v0, $v0, 0x100
9:	andi	$t1, $a1, 7
	move	$t2, $zero
10:	blez	$t1, 11f
	nop
	addiu	$t2, $t2, 5
	b	10b
	addiu	$t1, $t1, -1
11:	bgtz	$zero, 12f
	nop
	ori	$v0, $v0, 0x200
12:	bltz	$zero, 13f
	nop
	ori	$v0, $v0, 0x400
13:	bgez	$zero, 14f
	nop
	ori	$v0, $v0, 0x800
14:	blez	$zero, 15f
	nop
	ori	$v0, $v0, 0x1000
15:	slt	$t3, $a0, $a1
	bne	$t3, $zero, 16f
	sra	$t4, $a2, 31
	ori	$v0, $v0, 0x2000
16:	bgtz	$t4, 17f
	nop
	ori	$v0, $v0, 0x4000
17:	bltz	$t4, 18f
	subu	$t5, $a1, $a0
	ori	$v0, $v0, 0x8000
18:	jr	$ra
	nop

# Links (BLTZAL/BGEZAL write ra taken or not), JAL/JALR into local
# subroutines, JALR linking into another register, JR through a jump table.
links_and_jumps:
	addiu	$sp, $sp, -16
	sw	$ra, 12($sp)
	move	$v0, $zero
	bltzal	$a0, 1f
	nop
	ori	$v0, $v0, 1
1:	move	$t0, $ra
	bgezal	$a0, 2f
	addiu	$v0, $v0, 0x10
	ori	$v0, $v0, 2
2:	move	$t1, $ra
	bltzal	$zero, 3f
	ori	$v0, $v0, 0x20
	move	$s1, $ra
3:	jal	sub_double
	move	$a0, $a1
	move	$t2, $ra
	move	$t3, $v1
	la	$t4, sub_via_t5
	jalr	$t5, $t4
	move	$a2, $a3
	la	$t6, 4f
	jr	$t6
	addiu	$v0, $v0, 0x100
	ori	$v0, $v0, 4
4:	andi	$t7, $s0, 3
	sll	$t7, $t7, 2
	la	$t8, jump_table
	addu	$t8, $t8, $t7
	lw	$t8, 0($t8)
	nop
	jr	$t8
	nop
jt0:	b	5f
	ori	$v0, $v0, 0x1000
jt1:	b	5f
	ori	$v0, $v0, 0x2000
jt2:	b	5f
	ori	$v0, $v0, 0x4000
jt3:	ori	$v0, $v0, 0x8000
5:	j	6f
	addiu	$v0, $v0, 0x7000
	ori	$v0, $v0, 8
6:	la	$t9, sub_double
	jalr	$t9
	addu	$a0, $v0, $zero
	move	$s2, $v1
	lw	$ra, 12($sp)
	addiu	$sp, $sp, 16
	jr	$ra
	nop
sub_double:
	jr	$ra
	addu	$v1, $a0, $a0
sub_via_t5:
	jr	$t5
	addu	$s0, $a2, $a3

# Loads of every width and sign from the buffer at addresses taken from
# the inputs.
loads:
	lui	$at, BUF_HI
	andi	$t0, $a0, 0xFFC
	addu	$t0, $t0, $at
	lw	$v0, 0($t0)
	lb	$v1, 1($t0)
	lbu	$t1, 2($t0)
	lh	$t2, 2($t0)
	lhu	$t3, 0($t0)
	andi	$t4, $a1, 0xFFF
	addu	$t4, $t4, $at
	lb	$t5, 0($t4)
	lbu	$t6, 0($t4)
	andi	$t7, $a2, 0xFFE
	addu	$t7, $t7, $at
	lh	$t8, 0($t7)
	lhu	$t9, 0($t7)
	lw	$s0, 0xFFC($at)
	lw	$s1, 0($at)
	addiu	$s3, $at, 0x800
	lw	$s4, -4($s3)
	lb	$s5, -1($s3)
	lhu	$s6, -2($s3)
	lh	$s2, -0x800($s3)
	lw	$zero, 0($at)
	lb	$a3, 0x7FF($at)
	jr	$ra
	lbu	$s7, 5($at)

stores:
	lui	$at, BUF_HI
	andi	$t0, $a0, 0xFFC
	addu	$t0, $t0, $at
	sw	$a1, 0($t0)
	sb	$a2, 1($t0)
	sh	$a3, 2($t0)
	andi	$t1, $a1, 0xFFF
	addu	$t1, $t1, $at
	sb	$a0, 0($t1)
	andi	$t2, $a2, 0xFFE
	addu	$t2, $t2, $at
	sh	$a1, 0($t2)
	sw	$zero, 0x10($at)
	sb	$t5, 0x20($at)
	sh	$t6, 0x22($at)
	addiu	$t3, $at, 0x800
	sw	$s0, -4($t3)
	sh	$s1, -6($t3)
	sb	$s2, -7($t3)
	lw	$v0, 0($t0)
	lbu	$v1, 0($t1)
	lh	$t4, 0($t2)
	jr	$ra
	lw	$t7, 0x20($at)

# LWL/LWR at every alignment: pairs (an unaligned word) and single
# instructions that merge with the register's old value.
unaligned_loads:
	lui	$at, BUF_HI
	andi	$t0, $a0, 0x7FF
	addu	$t0, $t0, $at
	move	$v0, $a1
	lwl	$v0, 3($t0)
	lwr	$v0, 0($t0)
	move	$v1, $a2
	lwl	$v1, 0($t0)
	move	$t1, $a3
	lwr	$t1, 0($t0)
	move	$t2, $a1
	lwl	$t2, 1($t0)
	move	$t3, $a2
	lwr	$t3, 2($t0)
	move	$t4, $a3
	lwl	$t4, 2($t0)
	move	$t5, $a0
	lwr	$t5, 3($t0)
	move	$t6, $a1
	lwr	$t6, 1($t0)
	lwl	$t6, 4($t0)
	lwl	$s0, 0x103($at)
	lwr	$s0, 0x100($at)
	lwl	$s1, 0x104($at)
	lwr	$s1, 0x101($at)
	lwl	$s2, 0x105($at)
	lwr	$s2, 0x102($at)
	lwl	$s3, 0x106($at)
	lwr	$s3, 0x103($at)
	lwr	$s4, 0x201($at)
	lwl	$s5, 0x202($at)
	lwr	$s6, 0x203($at)
	jr	$ra
	lwl	$s7, 0x200($at)

# SWL/SWR at every alignment, pairs and singles, then read back.
unaligned_stores:
	lui	$at, BUF_HI
	andi	$t0, $a0, 0x7FF
	addu	$t0, $t0, $at
	swl	$a1, 3($t0)
	swr	$a1, 0($t0)
	andi	$t1, $a2, 0x3FF
	addu	$t1, $t1, $at
	addiu	$t1, $t1, 0x800
	swl	$a3, 0($t1)
	swr	$a2, 5($t1)
	swl	$s0, 10($t1)
	swr	$s1, 15($t1)
	swl	$s0, 0xC00($at)
	swl	$s1, 0xC05($at)
	swl	$s2, 0xC0A($at)
	swl	$s3, 0xC0F($at)
	swr	$s4, 0xC10($at)
	swr	$s5, 0xC15($at)
	swr	$s6, 0xC1A($at)
	swr	$s7, 0xC1F($at)
	swr	$t5, 0xC22($at)
	swl	$t5, 0xC25($at)
	lw	$v0, 0xC00($at)
	lw	$v1, 0xC04($at)
	lw	$t2, 0xC10($at)
	jr	$ra
	lw	$t3, 0xC1C($at)

# MULT/MULTU/DIV/DIVU and the HI/LO moves; divisors are made odd so that
# none is zero.
muldiv:
	mult	$a0, $a1
	mflo	$v0
	mfhi	$v1
	addu	$s0, $a0, $a1
	xor	$s1, $a0, $a1
	multu	$a0, $a1
	mflo	$t0
	mfhi	$t1
	ori	$t2, $a1, 1
	ori	$t3, $a3, 1
	div	$zero, $a0, $t2
	mflo	$t4
	mfhi	$t5
	sra	$t8, $a0, 8
	sra	$t9, $a1, 20
	divu	$zero, $a2, $t3
	mflo	$t6
	mfhi	$t7
	ori	$t9, $t9, 1
	nop
	div	$zero, $t8, $t9
	mflo	$s2
	mfhi	$s3
	nop
	nop
	mult	$a2, $a2
	nop
	mthi	$a2
	mtlo	$a3
	mfhi	$s4
	mflo	$s5
	nop
	nop
	multu	$s6, $s7
	nop
	nop
	mfhi	$s6
	mflo	$s7
	nop
	nop
	mult	$a3, $zero
	jr	$ra
	nop

# A counted loop over the buffer: word loads, byte loads, byte and half
# stores.
memloop:
	lui	$at, BUF_HI
	andi	$t0, $a0, 63
	move	$v0, $zero
	move	$v1, $zero
	move	$t1, $at
1:	blez	$t0, 2f
	nop
	lw	$t2, 0($t1)
	lbu	$t3, 0x800($t1)
	addu	$v0, $v0, $t2
	xor	$v1, $v1, $t3
	sb	$t2, 0xC00($t1)
	sh	$v0, 0xE00($t1)
	addiu	$t1, $t1, 4
	b	1b
	addiu	$t0, $t0, -1
2:	jr	$ra
	nop

# Loads in branch and jump delay slots, taken and not.
slot_loads:
	addiu	$sp, $sp, -8
	sw	$ra, 4($sp)
	lui	$at, BUF_HI
	andi	$t5, $a0, 0xFFC
	addu	$t5, $t5, $at
	beq	$a0, $a0, 1f
	lw	$v0, 0x10($at)
	nop
1:	bne	$a0, $a0, 2f
	lw	$v1, 0($t5)
	nop
2:	j	3f
	lh	$t0, 0x18($at)
3:	addu	$t1, $v0, $v1
	addu	$t2, $t0, $zero
	beq	$a1, $a2, 4f
	lbu	$t3, 0x21($at)
	addiu	$t6, $zero, 9
4:	jal	5f
	lhu	$t4, 0x22($at)
5:	addu	$t7, $t3, $zero
	addu	$t8, $t4, $ra
	lw	$ra, 4($sp)
	addiu	$sp, $sp, 8
	jr	$ra
	nop

# Byte and halfword extraction and packing with shifts and masks.
byte_shuffle:
	srl	$t0, $a0, 24
	srl	$t1, $a0, 16
	andi	$t1, $t1, 0xFF
	srl	$t2, $a0, 8
	andi	$t2, $t2, 0xFF
	andi	$t3, $a0, 0xFF
	sll	$t3, $t3, 24
	sll	$t2, $t2, 16
	sll	$t1, $t1, 8
	or	$v0, $t0, $t1
	or	$v0, $v0, $t2
	or	$v0, $v0, $t3
	sll	$v1, $a1, 16
	sra	$v1, $v1, 16
	sll	$t4, $a1, 24
	sra	$t4, $t4, 24
	lui	$t5, 0xFF00
	ori	$t5, $t5, 0xFF
	and	$t6, $a2, $t5
	nor	$t5, $t5, $zero
	and	$t7, $a2, $t5
	srl	$t7, $t7, 8
	jr	$ra
	or	$t8, $t6, $t7

# Runs code the test generated into the second half of the data buffer,
# with gp pointing at the buffer; the code returns through ra.
run_buffer_code:
	lui	$gp, BUF_HI
	addiu	$at, $gp, 0x800
	jr	$at
	nop
