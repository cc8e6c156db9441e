/* The division loops as one blob in the chain tests' second code page:
   div_loop at its start, div_loop_mul 0x400 bytes on. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(div_loop)

SECTIONS
{
  . = 0x80101000;
  .text : { KEEP(*(.text.entry)) }
  . = 0x80101400;
  .text.second : { KEEP(*(.text.second)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  .bss (NOLOAD) : { *(.sbss .sbss.*) *(.scommon) *(.bss .bss.*) *(COMMON) }
  ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0 && SIZEOF(.rodata) == 0, "the loops own no data")
  ASSERT(. <= 0x80102000, "the loops fit their page")

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes)
    *(.note*) *(.mdebug*) *(.eh_frame*) *(.gcc_except_table*)
  }
}
