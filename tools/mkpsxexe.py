#!/usr/bin/env python3
"""Wrap a linked guest ELF into a PS-X EXE.

Layout: a 2048-byte header ("PS-X EXE" magic, pc0 at 0x10, gp0 at 0x14,
t_addr at 0x18, t_size at 0x1C, s_addr at 0x30, s_size at 0x34, region
marker at 0x4C), then the loaded image padded to a multiple of 2048.
"""

import argparse
import os
import struct
import sys

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf32  # noqa: E402
import outfile  # noqa: E402

HEADER_SIZE = 2048
MARKER_OFFSET = 0x4C
DEFAULT_MARKER = "Sony Computer Entertainment Inc. for North America area"
DEFAULT_STACK = 0x801FFFF0
RAM_START, RAM_END = 0x80000000, 0x80200000


def u32(text):
    try:
        v = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}")
    if not 0 <= v <= 0xFFFFFFFF:
        raise argparse.ArgumentTypeError(f"out of 32-bit range: {text!r}")
    return v


def build(elf, marker, stack, stack_size):
    if elf.type != elf32.ET_EXEC:
        raise elf32.ElfError("not a linked executable (relocatable object or shared file?)")
    for name in ("__text_start", "_gp"):
        if name not in elf.symbols:
            raise elf32.ElfError(f"symbol {name} missing (link with the guest linker script)")
    t_addr = elf.symbols["__text_start"]
    pc0, gp0 = elf.entry, elf.symbols["_gp"]
    if t_addr % 4:
        raise elf32.ElfError(f"load address 0x{t_addr:08X} is not word aligned")
    if any(s.paddr != s.vaddr for s in elf.segments if s.data):
        raise elf32.ElfError("segments load at a different address than they run (a ROM layout?)")
    payload = elf32.image(elf.segments, t_addr)
    if not payload:
        raise elf32.ElfError("nothing to load")
    t_end = t_addr + len(payload)
    if t_addr < RAM_START or t_end > RAM_END:
        raise elf32.ElfError(f"image 0x{t_addr:08X}-0x{t_end:08X} is outside main RAM")
    if not t_addr <= pc0 < t_end:
        raise elf32.ElfError(f"entry point 0x{pc0:08X} is outside the image")
    payload += bytes(-len(payload) % HEADER_SIZE)

    m = marker.encode("ascii")
    if len(m) > HEADER_SIZE - MARKER_OFFSET - 1:
        raise elf32.ElfError("region marker too long")
    header = bytearray(HEADER_SIZE)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<IIII", header, 0x10, pc0, gp0, t_addr, len(payload))
    struct.pack_into("<II", header, 0x30, stack, stack_size)
    header[MARKER_OFFSET:MARKER_OFFSET + len(m)] = m
    # A slice of the wrong length would silently resize the header.
    assert len(header) == HEADER_SIZE
    return bytes(header) + payload


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("elf", help="linked guest ELF")
    ap.add_argument("exe", help="PS-X EXE to write")
    ap.add_argument("--region", default=DEFAULT_MARKER, help="marker text at 0x4C")
    ap.add_argument("--stack", type=u32, default=DEFAULT_STACK, help="s_addr (initial sp)")
    ap.add_argument("--stack-size", type=u32, default=0, help="s_size")
    args = ap.parse_args(argv)
    try:
        if not args.region.isascii() or not args.region.isprintable():
            raise elf32.ElfError("region marker must be printable ASCII")
        data = build(elf32.Elf32(args.elf), args.region, args.stack, args.stack_size)
    except elf32.ElfError as e:
        print(f"mkpsxexe: {args.elf}: {e}", file=sys.stderr)
        return 1
    try:
        outfile.replace_file(args.exe, data)
    except OSError as e:
        print(f"mkpsxexe: cannot write {args.exe}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
