# Screen-space cull idioms of game code, each a routine with its site
# labelled: an SLTI against the screen width, a BLTZ off the left edge and
# an AND fold of three packed screen words tested on bit 15. Every routine
# leaves its verdict in $v0 and returns.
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
