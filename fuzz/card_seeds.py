#!/usr/bin/env python3
"""Seeds for the memcard_file and durureiler_files fuzz targets.

Cards are laid out from the card format as documented (header frame "MC",
15 directory frames and 20 spare-sector frames, each closed by the XOR of
its first 127 bytes, a save's own "SC" block), not by the runtime.

usage: card_seeds.py CARD_DIR DURUREILER_DIR EXE... [-- SETTINGS_OR_GAME_TOML...]
A .toml whose name holds "game" is a game.toml seed, any other a settings.toml seed."""
import os
import struct
import sys

FRAME = 128
CARD = 128 * 1024


def closed(frame):
    x = 0
    for b in frame[:127]:
        x ^= b
    frame[127] = x
    return frame


def dir_frame(state, size=0, link=0xFFFF, name=b""):
    f = bytearray(FRAME)
    struct.pack_into("<IIH", f, 0, state, size, link)
    f[10:10 + len(name)] = name
    return closed(f)


def card(saves=()):
    img = bytearray(b"\xff" * CARD)
    head = closed(bytearray(b"MC" + bytes(FRAME - 2)))
    img[0:FRAME] = head
    frames = [dir_frame(0xA0) for _ in range(15)]
    block = 0
    for name, blocks in saves:
        for i in range(blocks):
            state = 0x51 if i == 0 else (0x53 if i == blocks - 1 else 0x52)
            link = block + 1 if i < blocks - 1 else 0xFFFF
            frames[block] = dir_frame(state, blocks * 8192 if i == 0 else 0, link, name if i == 0 else b"")
            sc = bytearray(8192)
            if i == 0:
                sc[0:4] = b"SC\x11" + bytes([blocks])
                sc[4:4 + 8] = "TEST".encode("ascii").ljust(8, b"\0")
            img[(block + 1) * 8192:(block + 2) * 8192] = sc
            block += 1
    for n, f in enumerate(frames):
        img[(n + 1) * FRAME:(n + 2) * FRAME] = f
    spare = closed(bytearray(b"\xff\xff\xff\xff" + bytes(4) + b"\xff\xff" + bytes(FRAME - 10)))
    for n in range(16, 36):
        img[n * FRAME:(n + 1) * FRAME] = spare
    img[36 * FRAME:63 * FRAME] = bytes(27 * FRAME)
    img[63 * FRAME:64 * FRAME] = head
    return bytes(img)


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    args = sys.argv[1:]
    texts = []
    if "--" in args:
        texts = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    card_dir, dr_dir, exes = args[0], args[1], args[2:]
    os.makedirs(card_dir, exist_ok=True)
    os.makedirs(dr_dir, exist_ok=True)
    saved = card([(b"BESLES-00000GAME0", 1), (b"BASLUS-00000SAVE1", 3)])
    # Verbatim (first byte even): a card with two saves. The layouts with a
    # header come built, which keeps the corpus small.
    write(card_dir, "raw_two_saves", b"\x00\x05\x00" + saved)
    # Built (first byte odd): [layout|flags] [tail lo] [tail hi] [short]
    # then the card's first frames.
    dirs = saved[:64 * FRAME]
    for name, head in [("built_raw", b"\x00\x00\x00\x00"), ("built_dex", b"\x01\x00\x00\x00"),
                       ("built_vgs", b"\x02\x00\x00\x00"), ("built_pmv", b"\x03\x00\x00\x00"),
                       ("built_blank_dex", b"\x04\x00\x00\x00"), ("built_other_header", b"\x05\x00\x00\x00"),
                       ("built_tail_small", b"\x00\x10\x00\x00"), ("built_tail_one_image", b"\x00\x80\xff\x00"),
                       ("built_tail_over", b"\x00\x81\xff\x00"), ("built_codec_tail", b"\x10\x40\x00\x00"),
                       ("built_short", b"\x00\x00\x00\x01"), ("built_zero_image", b"\x20\x00\x00\x00")]:
        write(card_dir, name, b"\x01\x07\x00" + head + dirs)
    for path in exes:
        with open(path, "rb") as f:
            write(dr_dir, "exe_" + os.path.basename(path), b"\x00" + f.read())
    for path in texts:
        with open(path, "rb") as f:
            text = f.read()
        kind = b"\x02" if "game" in os.path.basename(path) else b"\x01"
        write(dr_dir, ("game_" if kind == b"\x02" else "settings_") + os.path.basename(path), kind + text)
    for n, text in enumerate([b"0x80010000", b"  0X1f", b"FFFFFFFF", b"0x100000000", b"0x", b"12O4"]):
        write(dr_dir, "hex_%d" % n, b"\x03" + text)


main()
