/* The call loops as one blob at the interpreter tests' code address: run
   at its start, seen_last a page on. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(run)

SECTIONS
{
  . = 0x80100000;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  .bss (NOLOAD) : { *(.sbss .sbss.*) *(.scommon) *(.bss .bss.*) *(COMMON) }
  ASSERT(SIZEOF(.bss) == 0, "the loops keep their state at fixed addresses")
  ASSERT(. <= 0x80101000, "the loops fit their page")
  . = 0x80101000;
  .far : { KEEP(*(.far)) }
  ASSERT(. <= 0x80102000, "the far callee fits its page")

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes)
    *(.note*) *(.mdebug*) *(.eh_frame*) *(.gcc_except_table*)
  }
}
