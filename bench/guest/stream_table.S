# 768 KiB of initialised data linked into the cube program, so that its
# executable is about 800 KiB and the BIOS streams it from the disc at boot
# as a large game's does. The words follow a linear congruential sequence:
# no run of equal sectors for a reader to shortcut.
    .section .rodata
    .globl stream_table
    .balign 4
stream_table:
    .set v, 1
    .rept 196608
    .word v
    .set v, (v * 69069 + 1) & 0xffffffff
    .endr
