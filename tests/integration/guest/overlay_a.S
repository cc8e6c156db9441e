# The first overlay: one page loaded at 0x80140000. Its routine returns
# 0xA11A0000 + a0, then jumps nowhere else; the rest of the page is data
# (an LCG's words) so the page's bytes are its own.
	.set	noreorder
	.text
	.globl	overlay_a
overlay_a:
	lui	$v0, 0xA11A
	jr	$ra
	addu	$v0, $v0, $a0
	.set	x, 0x1234567
	.rept	1021
	.set	x, (x * 1103515245 + 12345) & 0xFFFFFFFF
	.word	x
	.endr
