#!/usr/bin/env python3
"""Turn a guest ELF linked at 0xBFC00000 into a raw 512 KiB boot ROM image."""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf32  # noqa: E402
import outfile  # noqa: E402

ROM_BASE = 0xBFC00000
ROM_SIZE = 512 * 1024


def build(elf, fill):
    if elf.type != elf32.ET_EXEC:
        raise elf32.ElfError("not a linked executable")
    if elf.entry != ROM_BASE:
        raise elf32.ElfError(f"entry point 0x{elf.entry:08X} is not the reset vector 0x{ROM_BASE:08X}")
    # Load addresses: .data is stored in ROM but runs from RAM.
    data = elf32.image(elf.segments, ROM_BASE, use_paddr=True)
    if len(data) > ROM_SIZE:
        raise elf32.ElfError(f"image is {len(data)} bytes, more than the {ROM_SIZE}-byte ROM")
    return data + bytes([fill]) * (ROM_SIZE - len(data))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("elf")
    ap.add_argument("rom")
    ap.add_argument("--fill", type=lambda t: int(t, 0), default=0, help="padding byte")
    args = ap.parse_args(argv)
    try:
        data = build(elf32.Elf32(args.elf), args.fill & 0xFF)
    except elf32.ElfError as e:
        print(f"mkpsxrom: {args.elf}: {e}", file=sys.stderr)
        return 1
    try:
        outfile.replace_file(args.rom, data)
    except OSError as e:
        print(f"mkpsxrom: cannot write {args.rom}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
