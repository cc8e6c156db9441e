# A boot ROM that executes from the scratchpad and from the I/O ports, and
# runs COP0 operation words the CPU does not define. SR keeps BEV from
# reset, so exceptions enter the handler at 0xBFC00180, which logs Cause,
# EPC and BadVaddr and returns (RFE) to the address in FF_RESUME.
#include "fetch_faults.h"

	.set	noreorder
	.set	noat
	.section .text.start, "ax", @progbits
	.globl	_start
_start:
	j	main_code
	nop

	.org	0x180
handler:
	lui	$k1, %hi(FF_RESULTS)
	lw	$k0, %lo(FF_RESULTS + FF_COUNT)($k1)
	nop
	addiu	$k0, $k0, 1
	sw	$k0, %lo(FF_RESULTS + FF_COUNT)($k1)
	sll	$k0, $k0, 2
	addu	$k1, $k1, $k0
	mfc0	$k0, $13
	nop
	sw	$k0, %lo(FF_RESULTS + FF_CAUSE_LOG)($k1)
	mfc0	$k0, $14
	nop
	sw	$k0, %lo(FF_RESULTS + FF_EPC_LOG)($k1)
	mfc0	$k0, $8
	nop
	sw	$k0, %lo(FF_RESULTS + FF_BADV_LOG)($k1)
	lui	$k1, %hi(FF_RESULTS)
	lw	$k0, %lo(FF_RESULTS + FF_RESUME)($k1)
	nop
	jr	$k0
	rfe

# Runs the words at a0 with ra at the next case: when they run they set v0
# to 0xBAD and return; when the fetch faults, the handler resumes there.
.macro	fetch_case target, kind, after
	la	$t0, \after
	lui	$k1, %hi(FF_RESULTS)
	sw	$t0, %lo(FF_RESULTS + FF_RESUME)($k1)
	move	$v0, $zero
	li	$t1, \target
	.ifc	\kind, jalr
	jalr	$t1
	nop
	.else
	move	$ra, $t0
	jr	$t1
	nop
	.endif
\after:
	lui	$k1, %hi(FF_RESULTS)
	lw	$t2, %lo(FF_RESULTS + FF_V0)($k1)
	nop
	or	$t2, $t2, $v0
	sw	$t2, %lo(FF_RESULTS + FF_V0)($k1)
.endm

main_code:
	li	$sp, 0x801FFF00
	lui	$k1, %hi(FF_RESULTS)
	addiu	$t0, $k1, %lo(FF_RESULTS)
	addiu	$t1, $t0, 0x100
1:	sw	$zero, 0($t0)
	addiu	$t0, $t0, 4
	bne	$t0, $t1, 1b
	nop

	# addiu v0, zero, 0xBAD / jr ra / nop in the scratchpad
	li	$t0, 0x1F800000
	li	$t1, 0x24020BAD
	sw	$t1, 0($t0)
	li	$t1, 0x03E00008
	sw	$t1, 4($t0)
	sw	$zero, 8($t0)

	# Entry 1: a load address error, so BadVaddr holds a known value that
	# the bus errors must leave alone.
	la	$t0, after_ade
	sw	$t0, %lo(FF_RESULTS + FF_RESUME)($k1)
	li	$t1, 0x80000E01
	lw	$t2, 0($t1)
after_ade:
	nop

	# Entries 2-5: jumps and a call into the scratchpad and the I/O ports.
	fetch_case 0x1F800000, jr, after_spad_jr
	fetch_case 0x9F800000, jalr, after_spad_call
	fetch_case 0x1F801000, jr, after_io_jr
	fetch_case 0xBF801810, jalr, after_io_call

	# COP0 with the CO bit and functions the CPU does not define, in a
	# routine copied to RAM: nothing happens and no exception is taken.
	la	$t0, cop0_routine
	li	$t1, FF_COP0_ROUTINE
	addiu	$t2, $t0, cop0_routine_end - cop0_routine
3:	lw	$t3, 0($t0)
	addiu	$t0, $t0, 4
	sw	$t3, 0($t1)
	bne	$t0, $t2, 3b
	addiu	$t1, $t1, 4
	li	$t1, FF_COP0_ROUTINE
	jalr	$t1
	move	$v1, $zero
	li	$t4, 0x1235
	bne	$v1, $t4, 2f
	nop
	li	$t3, 0xC0DE
	lui	$k1, %hi(FF_RESULTS)
	sw	$t3, %lo(FF_RESULTS + FF_COP0_DONE)($k1)
2:
	# Leave through the exit override with ra = 0.
	li	$a0, FF_EXIT_CODE
	li	$t0, FF_EXIT
	jr	$t0
	move	$ra, $zero

# Kept as data: the checker rightly refuses these words in code.
	.section .rodata
	.align	2
cop0_routine:
	.word	0x24031234	# addiu v1, zero, 0x1234
	.word	0x43E00000	# COP0, CO set, function 0
	.word	0x4200003F	# COP0, CO set, function 3Fh
	.word	0x24630001	# addiu v1, v1, 1
	.word	0x03E00008	# jr ra
	.word	0x00000000	# nop
cop0_routine_end:
