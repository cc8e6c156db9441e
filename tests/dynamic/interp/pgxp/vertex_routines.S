# A screen vertex from the GTE through the CPU: vertex_gte projects the
# vertex at buffer+0x100 (VXY0, VZ0) with RTPS and stores SXY2 to buffer+0;
# vertex_cpu then moves that word the way game code builds a packet. Only
# vertex_cpu runs under qemu (it has no coprocessor 2); its registers and
# buffer are compared there.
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
	.word	vertex_gte, n_vertex_gte
	.word	vertex_cpu, n_vertex_cpu
header_end:

	.section .rodata
n_vertex_gte:	.asciz	"vertex_gte"
n_vertex_cpu:	.asciz	"vertex_cpu"

	.text
vertex_gte:
	lui	$t0, BUF_HI
	# rotation about Y by about 30 degrees, translation (100, -50, 2000)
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
	# screen offset (160, 120) and projection distance 300
	lui	$t1, 160
	ctc2	$t1, $24
	lui	$t1, 120
	ctc2	$t1, $25
	li	$t1, 300
	ctc2	$t1, $26
	lwc2	$0, 0x100($t0)
	lwc2	$1, 0x104($t0)
	nop
	.word	0x4A180001		# RTPS
	nop
	nop
	swc2	$14, 0($t0)
	jr	$ra
	nop

vertex_cpu:
	lui	$t0, BUF_HI
	lw	$t1, 0($t0)		# the projected vertex
	nop
	sw	$t1, 4($t0)		# a copy into the packet
	addiu	$t2, $t1, 16		# moved right by 16
	sw	$t2, 8($t0)
	sll	$t3, $t1, 16		# its x into the high half
	sw	$t3, 12($t0)
	sw	$t1, 24($t0)		# a second copy, whose y then changes
	li	$t4, 0x5A
	sb	$t4, 26($t0)
	lw	$t5, 24($t0)
	nop
	sw	$t5, 16($t0)
	lw	$s0, 0($t0)		# a load whose delay slot writes its register
	addiu	$s0, $zero, 7
	sw	$s0, 20($t0)
	jr	$ra
	nop
