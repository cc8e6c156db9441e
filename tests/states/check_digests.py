#!/usr/bin/env python3
"""Recomputes the state digests with zlib.crc32 from the bytes a machine
wrote (RAM, VRAM, sound RAM, the scratchpad, the device sections, the CPU
record as values) and compares them with the values it computed itself.
   check_digests.py <dir with values.json and the .bin files>"""
import json
import struct
import sys
import zlib
from pathlib import Path


def main() -> int:
    d = Path(sys.argv[1])
    v = json.loads((d / "values.json").read_text())
    got = v["digests"]

    def b(name: str) -> bytes:
        return (d / name).read_bytes()

    def crc(*pieces: bytes) -> int:
        return zlib.crc32(b"".join(pieces))

    def words(*values: int) -> bytes:
        return struct.pack("<%dI" % len(values), *values)

    cop0 = v["cop0"]
    want = {}
    want["cpu"] = crc(words(*v["gpr"]), words(*v["pc_hi_lo"]), words(cop0[12], cop0[13], cop0[14]),
                      words(*v["gte_data"]), words(*v["gte_ctrl"]))
    # The interrupt section is status, mask, cycles since VBlank.
    irq = b("irq.bin")
    assert len(irq) == 12, len(irq)
    want["clock_irq"] = crc(struct.pack("<Q", v["cycles"]), irq, b("icache.bin"))
    # The root counters' section holds the fields in the digest's order.
    timers = b("timers.bin")
    assert len(timers) == 48, len(timers)
    want["timers"] = crc(timers)
    ram = b("ram.bin")
    assert len(ram) in (2 << 20, 8 << 20), len(ram)
    want["ram"] = crc(ram)
    want["dirty"] = crc(b("dirty.bin"))
    want["mod"] = 0
    want["core"] = crc(words(want["cpu"], want["clock_irq"], want["timers"], want["ram"], want["dirty"]))
    want["core_digest"] = want["core"]

    gpu, vram = b("gpu.bin"), b("vram.bin")
    assert len(vram) == 1024 * 512 * 2 and len(gpu) >= 12
    want["av"] = crc(gpu[:-12], bytes(12), vram)
    want["cdrom"] = crc(b("cdrom.bin"))
    want["spu_regs"] = crc(b("spu.bin"))
    spu_ram = b("spu_ram.bin")
    assert len(spu_ram) == 512 * 1024
    want["spu"] = crc(words(want["spu_regs"]), spu_ram)
    want["mdec"] = crc(b("mdec.bin"))
    want["aux"] = crc(words(want["spu"], want["mdec"]))
    pad = b("scratchpad.bin")
    assert len(pad) == 1024
    want["spad"] = crc(pad)
    want["dma"] = crc(b("dma.bin"))

    sio = b("sio.bin")
    ends = v["sio_ends"]
    assert ends[4] == len(sio) and ends == sorted(ends), ends
    want["sio"] = crc(sio[:ends[3]])
    bounds = [0] + ends
    for i, part in enumerate(("regs", "pads", "mc", "pace", "meta")):
        want["sio_" + part] = crc(sio[bounds[i]:bounds[i + 1]])
    want["ext"] = crc(words(want["aux"], want["cdrom"], want["spad"], want["dma"], want["sio"]))
    want["master"] = crc(words(want["core"], want["cdrom"]))

    bad = 0
    for name, value in want.items():
        if got.get(name) != value:
            print("%s: machine %s, zlib %08x" % (name, "%08x" % got[name] if name in got else "missing", value))
            bad += 1
    for name in got:
        if name not in want:
            print("%s: not recomputed" % name)
            bad += 1
    if bad:
        return 1
    print("%d digests agree" % len(want))
    return 0


if __name__ == "__main__":
    sys.exit(main())
