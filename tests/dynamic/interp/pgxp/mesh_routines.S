# A small mesh from the GTE through the CPU as game code builds packets:
# mesh_gte projects the eight vertices at buffer+0x100 (VXY, VZ pairs) with
# RTPS in a loop and stores each SXY2 to buffer+0x200; mesh_cpu then reads
# them back and builds a 40-byte record per vertex at buffer+0x300 with
# straight ALU stretches, stores of every width, partial loads, a product,
# a call whose return slot stores, a load overwritten in its delay slot and a
# loop branch with an ALU slot. Only mesh_cpu runs under qemu.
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
	.word	mesh_gte, n_mesh_gte
	.word	mesh_cpu, n_mesh_cpu
header_end:

	.section .rodata
n_mesh_gte:	.asciz	"mesh_gte"
n_mesh_cpu:	.asciz	"mesh_cpu"

	.text
mesh_gte:
	lui	$t0, BUF_HI
	li	$t1, 0x00000DDB
	ctc2	$t1, $0
	li	$t1, 0xF8000000
	ctc2	$t1, $1
	li	$t1, 0x00001000
	ctc2	$t1, $2
	li	$t1, 0x00000800
	ctc2	$t1, $3
	li	$t1, 0x00000DDB
	ctc2	$t1, $4
	li	$t1, 100
	ctc2	$t1, $5
	li	$t1, -50
	ctc2	$t1, $6
	li	$t1, 2000
	ctc2	$t1, $7
	lui	$t1, 160
	ctc2	$t1, $24
	lui	$t1, 120
	ctc2	$t1, $25
	li	$t1, 300
	ctc2	$t1, $26
	addiu	$t2, $t0, 0x100		# the vertices
	addiu	$t3, $t0, 0x200		# their screen words
	li	$t4, 8
1:	lwc2	$0, 0($t2)
	lwc2	$1, 4($t2)
	nop
	.word	0x4A180001		# RTPS
	nop
	nop
	swc2	$14, 0($t3)
	addiu	$t4, $t4, -1
	addiu	$t2, $t2, 8
	bne	$t4, $zero, 1b
	addiu	$t3, $t3, 4
	jr	$ra
	nop

mesh_cpu:
	lui	$a0, BUF_HI
	addiu	$a1, $a0, 0x300		# the records
	addiu	$a0, $a0, 0x200		# the screen words
	li	$a2, 8
	move	$s7, $ra
2:	lw	$t1, 0($a0)		# a screen word
	addiu	$a0, $a0, 4		# its delay slot names another register
	addiu	$t2, $t1, 16		# moved right by 16
	sll	$t3, $t1, 16		# x into the high half
	sra	$t4, $t3, 16		# and back, sign-extended
	addu	$t5, $t2, $zero
	or	$t6, $t1, $zero
	andi	$t7, $t1, 0xFFFF
	lui	$t8, 0x1234
	ori	$t8, $t8, 0x5678
	xor	$t9, $t8, $t1
	add	$v1, $t1, $t7
	addi	$at, $t2, -3
	slt	$s5, $t4, $t5
	sltu	$s6, $t1, $t2
	li	$s1, 4
	srav	$s1, $t1, $s1
	sllv	$s2, $t2, $s1
	subu	$s3, $t6, $t5
	nor	$s4, $t9, $zero
	sw	$t1, 0($a1)
	sw	$t2, 4($a1)
	sw	$t3, 8($a1)
	sh	$t1, 12($a1)
	sb	$t4, 14($a1)
	sb	$s5, 15($a1)
	mult	$t4, $t5
	mflo	$v0
	mfhi	$t0
	addu	$v0, $v0, $t0
	sw	$v0, 16($a1)
	jal	3f
	addu	$t0, $s3, $s4		# the call's slot
	lh	$s1, 0($a1)
	lhu	$s2, 2($a1)
	lb	$s3, 14($a1)
	addu	$s4, $s1, $s2
	addu	$s4, $s4, $s3
	sw	$s4, 24($a1)
	lw	$s0, 4($a1)		# a load whose delay slot writes its register
	addiu	$s0, $zero, 7
	sw	$s0, 28($a1)
	addiu	$a2, $a2, -1
	bne	$a2, $zero, 2b
	addiu	$a1, $a1, 40
	move	$ra, $s7
	jr	$ra
	nop

3:	addu	$v0, $t6, $t2
	xor	$v0, $v0, $at
	jr	$ra
	sw	$v0, 20($a1)		# the return's slot stores
