# The second overlay, loaded over the first: returns 0xB22B0000 + 2 * a0.
	.set	noreorder
	.text
	.globl	overlay_b
overlay_b:
	sll	$a0, $a0, 1
	lui	$v0, 0xB22B
	jr	$ra
	addu	$v0, $v0, $a0
	.set	x, 0x7654321
	.rept	1020
	.set	x, (x * 22695477 + 1) & 0xFFFFFFFF
	.word	x
	.endr
