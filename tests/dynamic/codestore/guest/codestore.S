# Loops and straight words that store into their own code page: count-downs
# of a word beside the loop or in the page's other half (word, halfword and
# byte), one whose stretch reads an I/O port after its store, a stretch
# storing beside its code and elsewhere, loops that rewrite a later word of
# their own, straight words that write words run after them, and a
# count-down a root counter interrupt meets. See codestore_layout.h.
#include "codestore_layout.h"

	.set	noreorder
	.set	noat
	.text

	# Stores n at a0, then counts the word there down to zero.
	.macro	count_down load, store
	\store	$a1, 0($a0)
1:	\load	$t0, 0($a0)
	nop
	addiu	$t0, $t0, -1
	\store	$t0, 0($a0)
	bnez	$t0, 1b
	nop
	j	CS_STOP
	nop
	.endm

	.globl	_start
_start:
	.org	CS_COUNT_W
cs_count_w:
	count_down lw, sw

	.org	CS_COUNT_H
	count_down lhu, sh

	.org	CS_COUNT_B
	count_down lbu, sb

	.org	CS_COUNT_IO
	lui	$t6, 0x1F80
	sw	$a1, 0($a0)
1:	lw	$t0, 0($a0)
	nop
	addiu	$t0, $t0, -1
	sw	$t0, 0($a0)
	lw	$t1, 0x1070($t6)	# I_STAT: the stretch leaves here
	addu	$t2, $t2, $t0
	bnez	$t0, 1b
	addu	$t3, $t3, $t1
	j	CS_STOP
	nop

	.org	CS_STRETCH
	move	$s0, $a2
1:	addiu	$s0, $s0, -1		# a plain head: the stretch does not loop
	addiu	$t9, $t9, 3
	lw	$t1, 0($a0)
	addiu	$t2, $t9, 5
	sw	$t2, 4($a0)		# this page
	addu	$t3, $t1, $t2
	sw	$t3, 0($a1)		# elsewhere
	lhu	$t4, 4($a0)
	sll	$t5, $t3, 3
	sh	$t5, 10($a0)		# this page again
	xor	$t6, $t4, $t5
	sb	$t6, 13($a0)
	lw	$t7, 8($a0)
	addiu	$t8, $t6, 1
	sw	$t8, 0($a0)
	addu	$t7, $t7, $t8
	sw	$t7, 4($a1)
	multu	$t7, $t9		# ends the stretch
	mflo	$v0
	addu	$v1, $v1, $v0
	bnez	$s0, 1b
	addu	$s1, $s1, $t7
	j	CS_STOP
	nop

	# Each pass writes "addiu $t3, $t3, <pass>" over 2f, then runs it.
	.org	CS_SMC_HEAD
	lui	$t0, 0x256B
	ori	$t0, $t0, 1
	lui	$a0, %hi(2f)
	addiu	$a0, $a0, %lo(2f)
1:	sw	$t0, 0($a0)
	addiu	$t9, $t9, 1
	addiu	$t1, $t1, 3
2:	addiu	$t3, $t3, 0
	addiu	$t0, $t0, 1
	bne	$t9, $a1, 1b
	nop
	j	CS_STOP
	nop

	.org	CS_SMC_MID
	lui	$t0, 0x256B
	lui	$a0, %hi(2f)
	addiu	$a0, $a0, %lo(2f)
1:	addiu	$t9, $t9, 1
	or	$t2, $t0, $t9
	sw	$t2, 0($a0)
	addiu	$t1, $t1, 3
2:	addiu	$t3, $t3, 0
	bne	$t9, $a1, 1b
	nop
	j	CS_STOP
	nop

	# Writes two words after the jump (never run before), which add 7
	# and 40 to t3; the results go to CS_SMC_COUNT.
	.org	CS_SMC_AHEAD
	lui	$t0, 0x256B
	ori	$t1, $t0, 7
	lui	$a0, %hi(3f)
	addiu	$a0, $a0, %lo(3f)
	sw	$t1, 0($a0)
	ori	$t2, $t0, 40
	sw	$t2, 4($a0)
	addiu	$t4, $t4, 1
	j	3f
	nop
3:	nop
	nop
	lui	$a1, %hi(CS_BASE + CS_SMC_COUNT)
	sw	$t3, %lo(CS_BASE + CS_SMC_COUNT)($a1)
	j	CS_STOP
	nop

	.org	CS_IRQ
	lui	$t6, 0x1F80
	sw	$a2, 0x1108($t6)	# root counter 0 target
	addiu	$t5, $zero, 0x10
	sw	$t5, 0x1074($t6)	# I_MASK: counter 0
	addiu	$t5, $zero, 0x18
	sw	$t5, 0x1104($t6)	# reset and interrupt at the target
	sw	$a1, 0($a0)
1:	lw	$t0, 0($a0)
	nop
	addiu	$t0, $t0, -1
	sw	$t0, 0($a0)
	bnez	$t0, 1b
	nop
	j	CS_STOP
	nop

	.org	CS_B_ENTRY
	j	cs_count_w
	nop

	.org	CS_B_DATA
	.space	16
