# Kernel entry points that must be assembly: the A0/B0/C0 dispatchers, the
# exception entry and return (context kept in the TCBs), setjmp/longjmp,
# the thread-change system call, Exec's call into a program, COP0 access.
# Linked first in the kernel image, so the dispatchers sit below 0x8000
# where the three-word call stubs can reach them.
#include "klayout.h"

	.set	noreorder
	.set	noat
	.section .text.kentry, "ax", @progbits

# t1 = function number. a0-a3, the stack and ra are the caller's, so the
# table entry runs exactly as if it had been called directly.
	.macro	DISPATCH name, table, count, unimpl, vector
	.globl	\name
	.type	\name, @function
\name:
	sltiu	$t0, $t1, \count
	beqz	$t0, \unimpl
	sll	$t2, $t1, 2
	lui	$t0, %hi(\table)
	addu	$t0, $t0, $t2
	lw	$t0, %lo(\table)($t0)
	nop
	jr	$t0
	nop
	.globl	\unimpl
\unimpl:
	li	$a0, \vector
	j	k_unknown_call
	move	$a1, $t1
	.endm

	DISPATCH a0_dispatch, K_A0_TABLE, A0_COUNT, a0_unimplemented, 0xA0
	DISPATCH b0_dispatch, k_b0_table, B0_COUNT, b0_unimplemented, 0xB0
	DISPATCH c0_dispatch, k_c0_table, C0_COUNT, c0_unimplemented, 0xC0

# Exception entry; the vector stub left our address in k0. The interrupted
# registers go to the current TCB, or to k_nested_frame when the exception
# was raised inside a handler (a system call made by a callback).
	.globl	exc_handler
	.type	exc_handler, @function
exc_handler:
	lui	$k1, %hi(k_exc_depth)
	lw	$k1, %lo(k_exc_depth)($k1)
	nop
	bnez	$k1, 1f
	nop
	lw	$k0, K_PCB_PTR($zero)
	nop
	lw	$k0, 0($k0)
	b	2f
	nop
1:	lui	$k0, %hi(k_nested_frame)
	addiu	$k0, $k0, %lo(k_nested_frame)
2:
	.irp	r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,27,28,29,30,31
	sw	$\r, TCB_REG(\r)($k0)
	.endr
	mfhi	$k1
	sw	$k1, TCB_HI($k0)
	mflo	$k1
	sw	$k1, TCB_LO($k0)
	mfc0	$k1, $12
	nop
	sw	$k1, TCB_SR($k0)
	mfc0	$k1, $13
	nop
	sw	$k1, TCB_CAUSE($k0)
	mfc0	$k1, $14
	nop
	sw	$k1, TCB_EPC($k0)
	# Own stack for the handler; a nested one gets a second stack.
	lui	$t0, %hi(k_exc_depth)
	lw	$t1, %lo(k_exc_depth)($t0)
	li	$sp, K_EXC_STACK_TOP
	beqz	$t1, 3f
	addiu	$t2, $t1, 1
	li	$sp, K_NESTED_STACK_TOP
3:	sw	$t2, %lo(k_exc_depth)($t0)
	# gp stays the interrupted program's: chain functions are its code.
	move	$a0, $k0
	jal	k_exception
	addiu	$sp, $sp, -16
	# fall through: return from this exception

# Leave an exception: one level less; back at level 0 the current TCB
# (possibly another thread by now) is resumed, else the nested frame.
exc_leave:
	lui	$t0, %hi(k_exc_depth)
	lw	$t1, %lo(k_exc_depth)($t0)
	nop
	addiu	$t1, $t1, -1
	bgtz	$t1, 1f
	sw	$t1, %lo(k_exc_depth)($t0)
	sw	$zero, %lo(k_exc_depth)($t0)
	lw	$k0, K_PCB_PTR($zero)
	nop
	lw	$k0, 0($k0)
	b	2f
	nop
1:	lui	$k0, %hi(k_nested_frame)
	addiu	$k0, $k0, %lo(k_nested_frame)
2:	lw	$k1, TCB_HI($k0)
	nop
	mthi	$k1
	lw	$k1, TCB_LO($k0)
	nop
	mtlo	$k1
	.irp	r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,29,30,31
	lw	$\r, TCB_REG(\r)($k0)
	.endr
	lw	$k1, TCB_SR($k0)
	nop
	mtc0	$k1, $12
	lw	$k1, TCB_REG(27)($k0)
	lw	$k0, TCB_EPC($k0)
	nop
	jr	$k0
	rfe
	.size	exc_handler, . - exc_handler

# B0:17 ReturnFromException: resume the current thread (used by a custom
# exit after it has served the interrupt).
	.globl	k_return_from_exception
	.type	k_return_from_exception, @function
k_return_from_exception:
	lui	$t0, %hi(k_exc_depth)
	li	$t1, 1
	j	exc_leave
	sw	$t1, %lo(k_exc_depth)($t0)
	.size	k_return_from_exception, . - k_return_from_exception

# A0:13 setjmp / A0:14 longjmp: ra, sp, fp, s0-s7, gp.
	.globl	k_setjmp
	.type	k_setjmp, @function
k_setjmp:
	sw	$ra, 0($a0)
	sw	$sp, 4($a0)
	sw	$fp, 8($a0)
	sw	$s0, 12($a0)
	sw	$s1, 16($a0)
	sw	$s2, 20($a0)
	sw	$s3, 24($a0)
	sw	$s4, 28($a0)
	sw	$s5, 32($a0)
	sw	$s6, 36($a0)
	sw	$s7, 40($a0)
	sw	$gp, 44($a0)
	jr	$ra
	move	$v0, $zero
	.size	k_setjmp, . - k_setjmp

	.globl	k_longjmp
	.type	k_longjmp, @function
k_longjmp:
	lw	$ra, 0($a0)
	lw	$sp, 4($a0)
	lw	$fp, 8($a0)
	lw	$s0, 12($a0)
	lw	$s1, 16($a0)
	lw	$s2, 20($a0)
	lw	$s3, 24($a0)
	lw	$s4, 28($a0)
	lw	$s5, 32($a0)
	lw	$s6, 36($a0)
	lw	$s7, 40($a0)
	lw	$gp, 44($a0)
	jr	$ra
	move	$v0, $a1
	.size	k_longjmp, . - k_longjmp

# System call 3: change to the thread whose TCB is in a1.
	.globl	k_syscall_change_thread
	.type	k_syscall_change_thread, @function
k_syscall_change_thread:
	move	$a1, $a0
	li	$a0, 3
	syscall	0
	jr	$ra
	nop
	.size	k_syscall_change_thread, . - k_syscall_change_thread

# Exec's call into a program: the caller's sp, fp, gp, ra and s0 are kept
# in the exec structure; sp = s_addr + s_size when s_addr is set.
	.globl	k_exec_call
	.type	k_exec_call, @function
k_exec_call:
	sw	$sp, 0x28($a0)
	sw	$fp, 0x2C($a0)
	sw	$gp, 0x30($a0)
	sw	$ra, 0x34($a0)
	sw	$s0, 0x38($a0)
	move	$s0, $a0
	lw	$t0, 0x20($a0)
	lw	$t1, 0x24($a0)
	nop
	beqz	$t0, 1f
	addu	$t0, $t0, $t1
	move	$sp, $t0
	move	$fp, $t0
1:	lw	$gp, 0x04($s0)
	lw	$t2, 0x00($s0)
	move	$a0, $a1
	move	$a1, $a2
	jalr	$t2
	nop
	lw	$ra, 0x34($s0)
	lw	$sp, 0x28($s0)
	lw	$fp, 0x2C($s0)
	lw	$gp, 0x30($s0)
	lw	$s0, 0x38($s0)
	jr	$ra
	li	$v0, 1
	.size	k_exec_call, . - k_exec_call

	.globl	cop0_get_sr
	.type	cop0_get_sr, @function
cop0_get_sr:
	mfc0	$v0, $12
	jr	$ra
	nop
	.size	cop0_get_sr, . - cop0_get_sr

	.globl	cop0_set_sr
	.type	cop0_set_sr, @function
cop0_set_sr:
	mtc0	$a0, $12
	nop
	jr	$ra
	nop
	.size	cop0_set_sr, . - cop0_set_sr
