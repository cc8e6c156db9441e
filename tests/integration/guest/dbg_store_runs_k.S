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

# One store a turn, the loop's head, its address stepping unevenly: the
# k-th store of n at p + 4 * ((37 * k + (k >> 4)) & 1023), value v + k.
	.globl	scatter_hash
scatter_hash:
	move	$t0, $zero
	move	$t1, $a0
1:	sw	$a2, 0($t1)
	addiu	$t0, $t0, 1
	sll	$t2, $t0, 5
	sll	$t3, $t0, 2
	addu	$t2, $t2, $t3
	addu	$t2, $t2, $t0
	srl	$t3, $t0, 4
	addu	$t2, $t2, $t3
	andi	$t2, $t2, 1023
	sll	$t2, $t2, 2
	addu	$t1, $a0, $t2
	bne	$t0, $a1, 1b
	addiu	$a2, $a2, 1
	jr	$ra
	nop

# The same with the address wrapping back every eight: p + 4 * (k & 7).
	.globl	scatter_wrap
scatter_wrap:
	move	$t0, $zero
	move	$t1, $a0
1:	sw	$a2, 0($t1)
	addiu	$t0, $t0, 1
	andi	$t2, $t0, 7
	sll	$t2, $t2, 2
	addu	$t1, $a0, $t2
	bne	$t0, $a1, 1b
	addiu	$a2, $a2, 3
	jr	$ra
	nop
