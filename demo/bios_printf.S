# The kernel's printf: t2 = vector, jump, t1 = function number in the
# delay slot; ra returns to the caller.
	.set	noreorder
	.text
	.globl	bios_printf
	.type	bios_printf, @function
bios_printf:
	li	$t2, 0xA0
	jr	$t2
	li	$t1, 0x3F
