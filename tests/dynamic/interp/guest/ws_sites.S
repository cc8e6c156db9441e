# Screen-space cull idioms of game code, each a routine with its site
# labelled: an SLTI against the screen width, a BLTZ off the left edge and
# an AND fold of three packed screen words tested on bit 15. Every routine
# leaves its verdict in $v0 and returns. Beside them a scrolling backdrop's
# column window: the camera x over 80, a start column and an end column
# 21 further, returned in $v0 and $v1; and a backdrop's x stored as a
# half-word, from a register and straight after its load.
#include "diff_layout.h"

	.set	noreorder
	.set	noat

	.section .diff_header, "a"
	.globl	diff_header
diff_header:
	.word	DIFF_MAGIC
	.word	(header_end - header_entries) / 8
header_entries:
	.word	slti_cull, slti_site
	.word	bltz_cull, bltz_site
	.word	sxy_cull, sxy_fold0
	.word	sxy_fold1, sxy_fold2
	.word	sxy_consumer, 0
	.word	bd_window, bd_start
	.word	bd_end, 0
	.word	bd_x_store, bd_x_site
	.word	bd_x_delay, bd_x_delay_site
header_end:

	.text
# $v0 = 1 when x ($a0) is left of the right edge.
slti_cull:
slti_site:
	slti	$v0, $a0, 320
	jr	$ra
	nop

# $v0 = 1 when x ($a0) is off the left edge.
bltz_cull:
	move	$v0, $zero
bltz_site:
	bltz	$a0, 1f
	nop
	jr	$ra
	nop
1:	jr	$ra
	li	$v0, 1

# $v0 = 0x8000 when all three screen words ($a0-$a2) have a negative x.
sxy_cull:
	li	$t0, -1
sxy_fold0:
	and	$t0, $t0, $a0
sxy_fold1:
	and	$t0, $t0, $a1
sxy_fold2:
	and	$t0, $t0, $a2
sxy_consumer:
	andi	$v0, $t0, 0x8000
	jr	$ra
	nop

# The camera x (scratchpad half-word 0x1F800176) divided by 80 by the
# multiply-by-0x66666667 idiom; the window starts there and ends 21
# columns on.
bd_window:
	lui	$t2, 0x1F80
	lh	$t1, 0x176($t2)
	lui	$t0, 0x6666
	ori	$t0, $t0, 0x6667
	mult	$t1, $t0
	mfhi	$t3
	sra	$t4, $t3, 5
bd_start:
	addu	$t5, $t4, $zero
bd_end:
	addiu	$t6, $t4, 21
	move	$v0, $t5
	jr	$ra
	move	$v1, $t6

# The x in $a0 stored as a half-word at ($a1).
bd_x_store:
bd_x_site:
	sh	$a0, 0($a1)
	jr	$ra
	nop

# The same with $a0 first loaded from ($a2); then, at no site, stored
# again beside it.
bd_x_delay:
	lh	$a0, 0($a2)
	nop
bd_x_delay_site:
	sh	$a0, 0($a1)
	jr	$ra
	sh	$a0, 2($a1)
