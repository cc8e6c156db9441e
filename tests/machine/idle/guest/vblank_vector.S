# The interrupt side of the VBlank-waiting program: a vector stub the
# program copies to 0x80000080, a handler that counts VBlanks and
# acknowledges every line, and a register count-down loop.
	.set	noreorder
	.set	noat
	.text

	.globl	idle_vector, idle_vector_end
idle_vector:
	lui	$k0, %hi(idle_irq_handler)
	addiu	$k0, $k0, %lo(idle_irq_handler)
	jr	$k0
	nop
idle_vector_end:

idle_irq_handler:
	lui	$k0, %hi(vsync_count)
	lw	$k1, %lo(vsync_count)($k0)
	nop
	addiu	$k1, $k1, 1
	sw	$k1, %lo(vsync_count)($k0)
	lui	$k0, 0x1F80
	sw	$zero, 0x1070($k0)
	mfc0	$k0, $14
	nop
	jr	$k0
	rfe

# spin_down(n), n >= 1: t0 counts from n down to 0.
	.globl	spin_down
spin_down:
	move	$t0, $a0
1:	addiu	$t0, $t0, -1
	bnez	$t0, 1b
	nop
	jr	$ra
	nop

# mem_spin_down(p, n), n >= 1: the word at p counts from n down to 0, the
# loop reading it back each time (a counter in memory).
	.globl	mem_spin_down, mem_spin_loop
mem_spin_down:
	sw	$a1, 0($a0)
mem_spin_loop:
	lw	$t0, 0($a0)
	nop
	addiu	$t0, $t0, -1
	sw	$t0, 0($a0)
	bnez	$t0, mem_spin_loop
	nop
	jr	$ra
	nop

# Ends the program at the host's stop address (never executed).
	.globl	idle_program_stop
idle_program_stop:
	j	0x80180000
	nop
