# Word fills as a looping stretch with the pointer bumped last and an
# empty delay slot: one register over the span, and four.
	.set	noreorder
	.text

	.globl	fill_one
fill_one:
	addu	$a1, $a0, $a1
1:	sw	$a2, 0($a0)
	sw	$a2, 4($a0)
	sw	$a2, 8($a0)
	sw	$a2, 12($a0)
	addiu	$a0, $a0, 16
	bne	$a0, $a1, 1b
	nop
	jr	$ra
	nop

	.globl	fill_four
fill_four:
	addu	$a1, $a0, $a1
	addiu	$t0, $a2, 1
	addiu	$t1, $a2, 2
	addiu	$t2, $a2, 3
1:	sw	$a2, 8($a0)
	sw	$t0, 0($a0)
	sw	$t1, 12($a0)
	sw	$t2, 4($a0)
	addiu	$a0, $a0, 16
	bne	$a0, $a1, 1b
	nop
	jr	$ra
	nop
