# Long straight stretches of loads, stores and ALU words over precise
# values, as packet-building code moves GTE results around: st_gte
# projects the eight vertices at buffer+0x100 (VXY, VZ pairs) and stores
# each SXY2 to buffer+0x200 with SWC2, and its MFC2 copy to buffer+0x220;
# st_cpu then runs, per vertex, stretches of word, half and byte loads
# (some in another load's slot, one overwritten there), moves, additions
# and 16-bit shifts of the tracked words, stores of every width over
# tracked words and over the scratchpad, loads of what it stored, and LWC2
# of its stored words back into the GTE with SWC2 and MFC2 out again;
# then a loop of ALU words alone moves a tracked value round, and two
# stretches loop onto themselves.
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
	.word	st_gte, n_st_gte
	.word	st_cpu, n_st_cpu
header_end:

	.section .rodata
n_st_gte:	.asciz	"st_gte"
n_st_cpu:	.asciz	"st_cpu"

	.text
st_gte:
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
	mfc2	$t5, $14
	addiu	$t4, $t4, -1
	sw	$t5, 0x20($t3)
	addiu	$t2, $t2, 8
	bne	$t4, $zero, 1b
	addiu	$t3, $t3, 4
	jr	$ra
	nop

st_cpu:
	lui	$a0, BUF_HI
	addiu	$a1, $a0, 0x400		# the records, 64 bytes each
	addiu	$a0, $a0, 0x200		# the screen words
	lui	$s0, 0x1F80		# the scratchpad
	li	$a2, 8
2:	lw	$t1, 0($a0)		# a screen word
	lw	$t2, 0x20($a0)		# its MFC2 copy, in the first load's slot
	addiu	$t3, $t1, 16		# moved right by 16
	sll	$t4, $t1, 16		# x into the high half
	sra	$t4, $t4, 16		# and back, sign-extended
	addu	$t5, $t2, $zero		# a move
	or	$t6, $t1, $zero		# another
	sw	$t1, 0($a1)
	sw	$t3, 4($a1)
	sw	$t4, 8($a1)
	sw	$t5, 12($a1)
	sh	$t1, 16($a1)		# the x half
	sh	$t6, 18($a1)
	sh	$t3, 20($a1)
	srl	$t7, $t1, 16
	sh	$t7, 22($a1)		# the y half, shifted down
	sb	$t1, 24($a1)
	sb	$t4, 25($a1)
	lhu	$t8, 0($a0)		# half loads of the tracked word
	lh	$t9, 2($a0)
	addiu	$v0, $t8, -3
	addu	$v1, $t9, $t8
	sw	$v0, 28($a1)
	sw	$v1, 32($a1)
	lbu	$at, 1($a0)
	lb	$t0, 3($a0)
	sw	$t1, 0($s0)		# through the scratchpad
	sw	$t3, 4($s0)
	lw	$s1, 0($s0)
	lw	$s2, 4($s0)
	addiu	$s3, $s1, 0
	sw	$s1, 36($a1)
	sw	$s2, 40($a1)
	sw	$s3, 44($a1)
	lw	$s4, 0($a1)		# what it stored, back
	lw	$s4, 4($a1)		# overwritten in its own slot
	sb	$at, 48($a1)
	sb	$t0, 49($a1)
	sw	$s4, 52($a1)
	sw	$zero, 8($a1)		# an exact word over a tracked one
	sh	$zero, 12($a1)		# half of one
	lw	$s5, 12($a1)
	lw	$s6, 16($a1)
	addu	$s7, $s5, $zero
	subu	$s7, $s7, $t2
	sw	$s6, 56($a1)
	sw	$s7, 60($a1)
	lw	$v1, 36($a1)		# the stretch's last word, a load
	lwc2	$12, 0($a1)		# SXY0 to SXY2 from the stored words
	lwc2	$13, 4($a1)
	lwc2	$14, 36($a1)
	nop
	swc2	$12, 0x300($a1)
	swc2	$13, 0x304($a1)
	mfc2	$v0, $14
	addiu	$a0, $a0, 4
	sw	$v0, 0x308($a1)
	sw	$v1, 0x30C($a1)
	addiu	$a2, $a2, -1
	bne	$a2, $zero, 2b
	addiu	$a1, $a1, 64
	lui	$a0, BUF_HI		# a loop of ALU words alone on tracked values
	lw	$t1, 0x204($a0)
	lw	$t2, 0x208($a0)
	li	$a2, 6
	li	$s5, 16
3:	addiu	$t3, $t1, 4
	sllv	$t8, $t2, $s5		# by a register holding 16
	srav	$t9, $t8, $s5
	sll	$t4, $t2, 16
	sra	$t4, $t4, 16
	addu	$t5, $t3, $t4
	or	$t6, $t5, $zero
	andi	$t7, $t1, 0xFFFF
	addiu	$a2, $a2, -1
	bne	$a2, $zero, 3b
	addu	$t1, $t6, $zero		# its slot moves the result round
	sw	$t1, 0xA00($a0)
	sw	$t3, 0xA04($a0)
	sw	$t4, 0xA08($a0)
	sw	$t5, 0xA0C($a0)
	sw	$t7, 0xA10($a0)
	sw	$t8, 0xA14($a0)
	sw	$t9, 0xA18($a0)
	li	$a2, 8			# a stretch looping onto itself
4:	lw	$t1, 0x200($a0)
	lw	$t2, 0x220($a0)
	addiu	$t3, $t1, 8
	sw	$t1, 0xB00($a0)
	sw	$t3, 0xB20($a0)
	sh	$t2, 0xB40($a0)
	sll	$t4, $t1, 16
	sw	$t4, 0xB60($a0)
	addiu	$a2, $a2, -1
	bne	$a2, $zero, 4b
	addiu	$a0, $a0, 4
	lui	$a0, BUF_HI
	li	$a2, 8			# and one ending at a store
5:	lw	$t1, 0xB00($a0)
	lhu	$t2, 0xB40($a0)
	addiu	$a2, $a2, -1
	addu	$t3, $t1, $t2
	sw	$t3, 0xB80($a0)
	bne	$a2, $zero, 5b
	addiu	$a0, $a0, 4
	jr	$ra
	nop
