# Guest routines for the render-pass tests. A jump table at the load
# address: +0 a draw routine that scribbles RAM, the scratchpad, a root
# counter, the GPU's drawing state and VRAM outside the pass rectangle;
# +8 an endless loop; +16 a routine that writes RAM, then reads the SPU's
# status.
	.set	noreorder
	.set	noat
	.section .text.start, "ax"
	.globl	_start
_start:
	j	draw_view
	nop
	j	endless
	nop
	j	read_spu
	nop

draw_view:
	lui	$t0, 0x8015
	li	$t1, 0x12345678
	sw	$t1, 0($t0)
	sw	$t1, 4($t0)
	sh	$t1, 10($t0)
	sb	$t1, 13($t0)
	lui	$t2, 0x1F80
	sw	$t1, 0x10($t2)
	sb	$t1, 0x3FF($t2)
	# Root counter 1: mode, target and count.
	li	$t3, 0x0158
	sh	$t3, 0x1114($t2)
	sh	$t3, 0x1118($t2)
	sw	$zero, 0x1110($t2)
	# GP1(03h): display enable.
	lui	$t4, 0x0300
	sw	$t4, 0x1814($t2)
	# Drawing area and offset.
	lui	$t4, 0xE300
	sw	$t4, 0x1810($t2)
	li	$t4, 0xE4000000 | 100 | (80 << 10)
	sw	$t4, 0x1810($t2)
	li	$t4, 0xE5000000 | 5 | (3 << 11)
	sw	$t4, 0x1810($t2)
	# Four by two pixels uploaded at (600, 300), outside the rectangle.
	li	$t4, 0xA0000000
	sw	$t4, 0x1810($t2)
	li	$t4, (300 << 16) | 600
	sw	$t4, 0x1810($t2)
	li	$t4, (2 << 16) | 4
	sw	$t4, 0x1810($t2)
	li	$t4, 0x7C1F7C1F
	sw	$t4, 0x1810($t2)
	sw	$t4, 0x1810($t2)
	sw	$t4, 0x1810($t2)
	sw	$t4, 0x1810($t2)
	# A filled rectangle inside it.
	li	$t4, 0x020000FF
	sw	$t4, 0x1810($t2)
	li	$t4, (16 << 16) | 16
	sw	$t4, 0x1810($t2)
	sw	$t4, 0x1810($t2)
	li	$v0, 1
	jr	$ra
	nop

endless:
	b	endless
	nop

read_spu:
	lui	$t0, 0x8015
	li	$t1, 0x5A5A5A5A
	sw	$t1, 0($t0)
	lui	$t2, 0x1F80
	lhu	$v0, 0x1DAE($t2)
	nop
	li	$v0, 1
	jr	$ra
	nop
