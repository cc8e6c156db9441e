# ROM-resident code: the reset vector, the boot exception vector, the cache
# flush (it must run uncached) and the template of the low-RAM vectors.
#include "hw.h"
#include "klayout.h"

	.set	noreorder
	.set	noat

# ---------------------------------------------------------------- 0xBFC00000
	.section .text.reset, "ax", @progbits
	.globl	_start
	.type	_start, @function
_start:
	# Boot vectors, interrupts off, until the kernel is in RAM.
	lui	$t0, 0x0040
	mtc0	$t0, $12
	mtc0	$zero, $13
	# Memory control: the usual bus timings and a 2 MiB RAM.
	lui	$t0, 0x1F80
	li	$t1, 0x0013243F
	sw	$t1, 0x1010($t0)		# BIOS ROM delay/size
	li	$t1, 0x00000B88
	sw	$t1, 0x1060($t0)		# RAM size
	li	$t1, 0x1F000000
	sw	$t1, 0x1000($t0)		# expansion 1 base
	li	$t1, 0x1F802000
	sw	$t1, 0x1004($t0)		# expansion 2 base
	li	$t1, 0x0013243F
	sw	$t1, 0x1008($t0)		# expansion 1 delay/size
	li	$t1, 0x00003022
	sw	$t1, 0x100C($t0)		# expansion 3 delay/size
	li	$t1, 0x200931E1
	sw	$t1, 0x1014($t0)		# SPU delay
	li	$t1, 0x00020843
	sw	$t1, 0x1018($t0)		# CD-ROM delay
	li	$t1, 0x00070777
	sw	$t1, 0x101C($t0)		# expansion 2 delay/size
	li	$t1, 0x00031125
	sw	$t1, 0x1020($t0)		# common delay
	# Cache control: code cache and scratchpad on.
	li	$t0, CACHE_CONTROL
	li	$t1, 0x0001E988
	sw	$t1, 0($t0)
	j	reset_continue
	nop
	.size	_start, . - _start

# ---------------------------------------------------------------- 0xBFC00180
	.section .text.bev, "ax", @progbits
	.globl	bev_exception
bev_exception:
	# An exception before the kernel took over: say where, then stop.
	la	$a0, msg_early
	jal	rom_puts
	nop
	mfc0	$a0, $14
	jal	rom_puthex
	nop
	la	$a0, msg_cause
	jal	rom_puts
	nop
	mfc0	$a0, $13
	jal	rom_puthex
	nop
	la	$a0, msg_newline
	jal	rom_puts
	nop
1:	b	1b
	nop

# ------------------------------------------------------------------ ROM code
	.section .text.rom, "ax", @progbits
reset_continue:
	# The clear and the copy below run through the cached segment, where
	# the loops come from the code cache instead of waiting on the ROM for
	# every word; the cache is emptied first so that no stale line can match.
	la	$t0, rom_flush_cache
	jalr	$t0
	nop
	la	$t0, 0f
	li	$t1, 0xDFFFFFFF
	and	$t0, $t0, $t1
	jr	$t0
	nop
	# Clear the 2 MiB of RAM through the uncached segment, 128 bytes a pass.
0:	lui	$t0, 0xA000
	lui	$t1, 0xA020
1:	.irp	o, 0,4,8,12,16,20,24,28,32,36,40,44,48,52,56,60,64,68,72,76,80,84,88,92,96,100,104,108,112,116,120,124
	sw	$zero, \o($t0)
	.endr
	addiu	$t0, $t0, 128
	bne	$t0, $t1, 1b
	nop
	# Copy the kernel (code and data) to low RAM; its bss is now zero.
	la	$t0, __kernel_load
	la	$t1, __kernel_start
	la	$t2, __kernel_data_end
	beq	$t1, $t2, 3f
	nop
2:	lw	$t3, 0($t0)
	addiu	$t0, $t0, 4
	sw	$t3, 0($t1)
	addiu	$t1, $t1, 4
	bne	$t1, $t2, 2b
	nop
3:	la	$t0, rom_flush_cache		# through its uncached address
	jalr	$t0
	nop
	li	$sp, K_BOOT_STACK_TOP
	move	$fp, $sp
	move	$gp, $zero
	la	$t0, kernel_main
	jr	$t0
	nop

# Invalidate the code cache: with the cache isolated and tag test mode on,
# a store to each 16-byte line clears its tag. Runs from ROM, uncached, so
# a pass stores to 32 lines to fetch fewer words from the ROM.
	.globl	rom_flush_cache
	.type	rom_flush_cache, @function
rom_flush_cache:
	mfc0	$t0, $12
	li	$t1, CACHE_CONTROL
	mtc0	$zero, $12
	lw	$t2, 0($t1)
	li	$t3, 0x00000804
	sw	$t3, 0($t1)
	lui	$t3, 0x0001			# SR.IsC
	mtc0	$t3, $12
	nop
	nop
	move	$t3, $zero
	li	$t4, 0x1000
1:	.irp	o, 0,16,32,48,64,80,96,112,128,144,160,176,192,208,224,240,256,272,288,304,320,336,352,368,384,400,416,432,448,464,480,496
	sw	$zero, \o($t3)
	.endr
	addiu	$t3, $t3, 512
	bne	$t3, $t4, 1b
	nop
	mtc0	$zero, $12
	nop
	nop
	sw	$t2, 0($t1)
	mtc0	$t0, $12
	nop
	jr	$ra
	nop
	.size	rom_flush_cache, . - rom_flush_cache

# uint32_t rom_wait_cd_line(uint32_t polls): reads I_STAT until its CD-ROM
# bit is set or polls reads were made; returns the polls left (0: nothing
# came in time). The kernel runs it through the cached segment: with only
# relative branches it runs from either address.
	.globl	rom_wait_cd_line
	.type	rom_wait_cd_line, @function
rom_wait_cd_line:
	lui	$t0, 0x1F80
1:	beqz	$a0, 2f
	nop
	lw	$t1, 0x1070($t0)
	nop
	andi	$t1, $t1, IRQ_CDROM
	beqz	$t1, 1b
	addiu	$a0, $a0, -1
2:	jr	$ra
	move	$v0, $a0
	.size	rom_wait_cd_line, . - rom_wait_cd_line

# Console output usable before the kernel runs.
rom_puts:
	li	$t1, TTY_TX_PORT
1:	lbu	$t0, 0($a0)
	addiu	$a0, $a0, 1
	beqz	$t0, 2f
	nop
	b	1b
	sb	$t0, 0($t1)
2:	jr	$ra
	nop

rom_puthex:
	li	$t1, TTY_TX_PORT
	li	$t2, 28
1:	srlv	$t0, $a0, $t2
	andi	$t0, $t0, 15
	sltiu	$t3, $t0, 10
	bnez	$t3, 2f
	addiu	$t0, $t0, 0x30
	addiu	$t0, $t0, 7			# 'A' - '0' - 10
2:	sb	$t0, 0($t1)
	bnez	$t2, 1b
	addiu	$t2, $t2, -4
	jr	$ra
	nop

# --------------------------------------------------------------- ROM constants
	.section .rodata.rom, "a", @progbits
	.balign	4
# Copied to 0x80..0xCF. The exception stub is the lui/addiu/jr form and the
# call stubs the addiu/jr/nop form, with a zero word after each.
	.globl	rom_vector_template
rom_vector_template:
	lui	$k0, %hi(exc_handler)
	addiu	$k0, $k0, %lo(exc_handler)
	jr	$k0
	nop
	.word	0, 0, 0, 0
	addiu	$t0, $zero, %lo(a0_dispatch)
	jr	$t0
	nop
	.word	0
	addiu	$t0, $zero, %lo(b0_dispatch)
	jr	$t0
	nop
	.word	0
	addiu	$t0, $zero, %lo(c0_dispatch)
	jr	$t0
	nop
	.word	0
	.size	rom_vector_template, . - rom_vector_template

	.globl	rom_id
rom_id:
	.asciz	"OpenBIOS for tarnwheel"
msg_early:
	.asciz	"openbios: exception before the kernel started, EPC "
msg_cause:
	.asciz	" cause "
msg_newline:
	.asciz	"\n"
