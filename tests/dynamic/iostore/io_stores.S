# Device register stores of every width, pass after pass: GPU ports, the
# interrupt controller, root counter 1, DMA (an ordering-table clear into
# RAM), SPU voice and main registers, the CD-ROM index port and open-bus
# addresses. a0 = passes. Ends by jumping to 0x80180000.
    .set noreorder
    .set noat
    .text
    .globl _start
_start:
    lui     $s0, 0x1F80            # the I/O window
    move    $s1, $a0               # passes left
    move    $s2, $zero             # what the reads saw
    lui     $s3, 0x8012            # data: the ordering table at 0x80120000
    li      $t0, 0x01000000        # GP1: reset the command buffer
    sw      $t0, 0x1814($s0)
loop:
    # GP0: draw mode, then a fill whose last word comes after other stores.
    li      $t0, 0xE1000400
    sw      $t0, 0x1810($s0)
    sll     $t1, $s1, 3
    andi    $t1, $t1, 0xFF
    lui     $t0, 0x0200
    or      $t0, $t0, $t1          # fill colour from the pass
    sw      $t0, 0x1810($s0)
    sll     $t2, $s1, 20           # y = pass * 16
    sw      $t2, 0x1810($s0)
    lw      $t3, 0x1814($s0)       # GPUSTAT mid-command
    li      $t0, 0x00100020        # 32 x 16
    addu    $s2, $s2, $t3
    sw      $t0, 0x1810($s0)
    sh      $t1, 0x1812($s0)       # a halfword into GP0: the whole shifted word
    # GP1: display mode, then the display area.
    li      $t0, 0x08000001
    sw      $t0, 0x1814($s0)
    li      $t0, 0x05000000
    or      $t0, $t0, $t1
    sw      $t0, 0x1814($s0)
    # The interrupt controller: acknowledge by word, mask by halfword and byte.
    sw      $zero, 0x1070($s0)
    li      $t0, 0x0029            # VBlank, DMA, root counter 1
    sh      $t0, 0x1074($s0)
    sb      $t0, 0x1075($s0)       # the byte lane: the whole shifted word
    sh      $t0, 0x1074($s0)
    lhu     $t4, 0x1070($s0)
    sw      $zero, 0x1070($s0)     # a store in the load's delay slot
    addu    $s2, $s2, $t4
    # Root counter 1: target and mode by halfword, a byte, the count read.
    addiu   $t0, $t1, 40
    sh      $t0, 0x1118($s0)
    li      $t0, 0x0058            # reset at the target, interrupt at it, repeated
    sh      $t0, 0x1114($s0)
    sb      $t1, 0x1110($s0)
    lhu     $t4, 0x1110($s0)
    sh      $t1, 0x111C($s0)       # unused counter slot, in the delay slot
    addu    $s2, $s2, $t4
    # DMA: DPCR and DICR by word, channel 6 clears an ordering table.
    li      $t0, 0x0F000000
    sw      $t0, 0x10F0($s0)
    lui     $t0, 0x00C0
    sw      $t0, 0x10F4($s0)
    addiu   $t0, $s3, 0x3C
    sw      $t0, 0x10E0($s0)
    li      $t0, 16
    sh      $t0, 0x10E4($s0)       # block control by halfword
    sb      $zero, 0x10E6($s0)
    li      $t0, 0x11000002
    sw      $t0, 0x10E8($s0)
    lw      $t4, 0x10E8($s0)
    sw      $t0, 0x10F4($s0)       # DICR from the delay slot: flags acknowledged
    addu    $s2, $s2, $t4
    # SPU: a voice's volumes and pitch, main volume, control; a word and a byte.
    sh      $t1, 0x1C00($s0)
    sh      $t2, 0x1C02($s0)
    sh      $s1, 0x1C04($s0)
    li      $t0, 0x3FFF
    sh      $t0, 0x1D80($s0)
    sh      $t0, 0x1D82($s0)
    li      $t0, 0xC000
    sh      $t0, 0x1DAA($s0)
    sw      $t2, 0x1C10($s0)       # two halfwords
    sb      $t1, 0x1C20($s0)       # a byte: open bus
    lhu     $t4, 0x1DAE($s0)
    sh      $t2, 0x1C06($s0)       # a voice register from the delay slot
    addu    $s2, $s2, $t4
    # CD-ROM: the index port by byte, a status read; the expansion port.
    andi    $t0, $s1, 3
    sb      $t0, 0x1800($s0)
    lbu     $t4, 0x1800($s0)
    nop
    addu    $s2, $s2, $t4
    sh      $t0, 0x1802($s0)       # a halfword: open bus
    sb      $t0, 0x2041($s0)       # expansion 2
    sw      $t0, 0x1040($s0)       # the pad port's data
    addiu   $s1, $s1, -1
    bnez    $s1, loop
    addu    $s2, $s2, $t3
    lui     $t9, 0x8018
    jr      $t9
    nop
