"""A reader of save-state files (.pst) written from the documented layout
alone: a 36-byte little-endian header, then tagged section records, each
raw or a zlib stream behind its raw length. Used to check the program's
files from outside it."""

import struct
import zlib

MAGIC = 0x50535842
HEADER = struct.Struct("<IIIIIiIII")
RECORD = struct.Struct("<IIQ")
MAX_BYTES = 0x4000000
TAG_CPU, TAG_RAM, TAG_CLOCK, TAG_VRAM = 1, 2, 6, 8
# Sections every state holds: CPU to MDEC and the load-delay stage.
REQUIRED = set(range(1, 16)) | {23}


class PstError(Exception):
    pass


def parse(data):
    """The header fields and {tag: payload} of a whole state; raises
    PstError for anything torn, short or malformed."""
    if len(data) < HEADER.size:
        raise PstError(f"{len(data)} bytes, shorter than the header")
    if len(data) > MAX_BYTES:
        raise PstError(f"{len(data)} bytes, over the state limit")
    (magic, version, bios, entry, codegen, abi, codegen_ver, count, cookie) = HEADER.unpack_from(data, 0)
    if magic != MAGIC:
        raise PstError(f"magic {magic:08X}")
    if version not in (15, 16):
        raise PstError(f"version {version}")
    if not 1 <= count <= 256:
        raise PstError(f"section count {count}")
    at = HEADER.size
    sections = {}
    for n in range(count):
        if at + RECORD.size > len(data):
            raise PstError(f"record {n} header cut at {at}")
        tag, flags, length = RECORD.unpack_from(data, at)
        at += RECORD.size
        if length > MAX_BYTES or at + length > len(data):
            raise PstError(f"record {n} (tag {tag}) of {length} bytes runs past the end")
        payload = data[at:at + length]
        at += length
        if flags == 1:
            if length < 4:
                raise PstError(f"tag {tag}: compressed payload of {length} bytes")
            (raw_len,) = struct.unpack_from("<I", payload, 0)
            try:
                raw = zlib.decompress(payload[4:])
            except zlib.error as e:
                raise PstError(f"tag {tag}: {e}")
            if len(raw) != raw_len:
                raise PstError(f"tag {tag}: inflates to {len(raw)}, not {raw_len}")
            payload = raw
        elif flags != 0:
            raise PstError(f"tag {tag}: flags {flags}")
        sections[tag] = payload
    missing = REQUIRED - set(sections)
    if missing:
        raise PstError(f"sections missing: {sorted(missing)}")
    header = dict(version=version, bios_checksum=bios, entry_pc=entry, codegen_hash=codegen, abi_tag=abi,
                  codegen_ver=codegen_ver, section_count=count, layout_cookie=cookie)
    return header, sections


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def machine(sections):
    """What a test dump of the same moment shows: clock, pc, RAM and VRAM."""
    cpu = sections[TAG_CPU]
    (pc,) = struct.unpack_from("<I", cpu, 32 * 4)
    (cycles,) = struct.unpack_from("<Q", sections[TAG_CLOCK], 0)
    return {"cycles": str(cycles), "pc": f"{pc:08X}", "ram": f"{fnv1a64(sections[TAG_RAM]):016X}",
            "vram": f"{fnv1a64(sections[TAG_VRAM]):016X}"}
