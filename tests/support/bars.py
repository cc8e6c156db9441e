"""The colour-bars disc as the renderers' tests read it: the bars' colours,
the console DAC's widening of 5-bit levels, a PNG reader (8-bit RGB, the
captures' format) and the check of a 1920x1080 picture of the bars."""
import struct
import zlib

BARS = [0xC0C0C0, 0x00C0C0, 0xC0C000, 0x00C000, 0xC000C0, 0x0000C0, 0xC00000, 0x101010]


def dac(v8):
    k = v8 >> 3
    return k << 3 | k >> 2


def load_png(path):
    data = open(path, "rb").read()
    i, idat = 8, b""
    while i < len(data):
        n, t = struct.unpack(">I4s", data[i:i + 8])
        c = data[i + 8:i + 8 + n]
        if t == b"IHDR":
            w, h = struct.unpack(">II", c[:8])
        elif t == b"IDAT":
            idat += c
        i += 12 + n
    raw = zlib.decompress(idat)
    st = w * 3 + 1
    return w, h, [raw[y * st + 1:(y + 1) * st] for y in range(h)]


def bars_at_1920(px, w, h):
    """Problems with a 1920x1080 image of the bars, [] when it is right;
    px(y, x) gives a pixel's (r, g, b)."""
    bars = [tuple(dac((c >> s) & 0xFF) for s in (0, 8, 16)) for c in BARS]
    at = lambda x: px(300, x)
    got = [at(240 + 90 + 180 * i) for i in range(8)]
    if (w, h) != (1920, 1080) or got != bars or at(239) != (0, 0, 0) or at(1680) != (0, 0, 0) or \
            at(240) != bars[0] or at(1679) != bars[7]:
        return [f"{w}x{h}: want bars {bars} at x=240..1679, got {got}, "
                f"x239 {at(239)} x240 {at(240)} x1679 {at(1679)} x1680 {at(1680)}"]
    return []
