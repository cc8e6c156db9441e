#!/usr/bin/env python3
"""The texture image decoder against ImageMagick and dwebp: PNG, JPEG and
WebP files made by ImageMagick and cwebp decode to the RGBA that
ImageMagick (PNG, JPEG within 2 levels) and dwebp -pam give; the fixed
limits refuse with their sentences, an animated WebP and a 65535 x 65535
PNG header before any pixel memory (the tool runs with 256 MiB of address
space)."""
import os
import resource
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

tool = sys.argv[1]
no_limit = "--no-limit" in sys.argv[2:]
failures = []


def sh(*args):
    subprocess.run(list(map(str, args)), check=True, capture_output=True, timeout=120)


def limited():
    if no_limit:
        return
    resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))


def decode(path, out, budget=None, limit=False):
    args = [tool, "decode", path, out] + ([str(budget)] if budget is not None else [])
    r = subprocess.run(args, capture_output=True, text=True, timeout=60, preexec_fn=limited if limit else None)
    return r.stdout.strip(), r.returncode


def probe(path, budget=None):
    args = [tool, "probe", path] + ([str(budget)] if budget is not None else [])
    return subprocess.run(args, capture_output=True, text=True, timeout=60).stdout.strip()


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what} {detail}")


def magick_rgba(path, w, h):
    raw = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True, capture_output=True, timeout=60).stdout
    return np.frombuffer(raw, np.uint8).reshape(h, w, 4)


def pam_rgba(path):
    data = open(path, "rb").read()
    end = data.index(b"ENDHDR\n") + 7
    head = dict(line.split(b" ", 1) for line in data[:end].split(b"\n")[1:-2])
    w, h, d = int(head[b"WIDTH"]), int(head[b"HEIGHT"]), int(head[b"DEPTH"])
    return np.frombuffer(data[end:], np.uint8).reshape(h, w, d)


def png_header(w, h):
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IEND", b"")


with tempfile.TemporaryDirectory() as t:
    def p(name):
        return os.path.join(t, name)

    w, h = 37, 23
    sh("convert", "-size", f"{w}x{h}", "gradient:red-blue", "-alpha", "set", "-channel", "A", "-fx", "(i+j)/60",
       "+channel", "PNG32:" + p("alpha.png"))
    sh("convert", "-size", f"{w}x{h}", "plasma:fractal", "-seed", "3", "PNG24:" + p("opaque.png"))
    sh("convert", "-size", f"{w}x{h}", "gradient:yellow-navy", "-quality", "95", p("photo.jpg"))
    sh("convert", "-size", f"{w}x{h}", "gradient:green-white", "-alpha", "set", "-channel", "A", "-fx", "i/40",
       "+channel", "PNG32:" + p("src.png"))
    sh("cwebp", "-quiet", "-lossless", p("src.png"), "-o", p("lossless.webp"))
    sh("cwebp", "-quiet", "-q", "80", p("opaque.png"), "-o", p("lossy.webp"))
    for name, ref, tol in (("alpha.png", "magick", 0), ("opaque.png", "magick", 0), ("photo.jpg", "magick", 2),
                           ("lossless.webp", "dwebp", 0), ("lossy.webp", "dwebp", 0)):
        out, rc = decode(p(name), p(name + ".rgba"))
        check(name, out.startswith(f"ok {w} {h}"), out)
        if not out.startswith("ok"):
            continue
        got = np.fromfile(p(name + ".rgba"), np.uint8).reshape(h, w, 4)
        if ref == "magick":
            want = magick_rgba(p(name), w, h)
        else:
            sh("dwebp", "-quiet", p(name), "-pam", "-o", p(name + ".pam"))
            want = pam_rgba(p(name + ".pam"))
        diff = int(np.abs(got.astype(int) - want.astype(int)).max())
        check(name, diff <= tol, f"differs by {diff} levels")
        if name in ("opaque.png", "photo.jpg", "lossy.webp"):
            check(name + " alpha", bool((got[..., 3] == 255).all()))

    # An animated WebP is refused even though its first frame would decode.
    sh("convert", "-size", "8x8", "xc:red", p("f1.png"))
    sh("convert", "-size", "8x8", "xc:blue", p("f2.png"))
    sh("img2webp", "-loop", "0", "-lossless", p("f1.png"), p("f2.png"), "-o", p("anim.webp"))
    out, _ = decode(p("anim.webp"), p("anim.rgba"))
    check("animated", out == "refused: animated WebP texture images are unsupported", out)

    # Headers that claim too much are refused before any pixel memory.
    open(p("huge.png"), "wb").write(png_header(65535, 65535))
    out, rc = decode(p("huge.png"), p("huge.rgba"), limit=True)
    check("65535 x 65535", rc == 0 and out == "refused: texture image dimensions exceed 8192 pixels per side", out)
    rows = [
        ("4096x4096.png", png_header(4096, 4096), None, "ok 4096 4096 0"),
        ("4097x4096.png", png_header(4097, 4096), None, "refused: texture image exceeds decoded RGBA budget (maximum 64 MiB)"),
        ("8193x1.png", png_header(8193, 1), None, "refused: texture image dimensions exceed 8192 pixels per side"),
        ("8192x2048.png", png_header(8192, 2048), None, "ok 8192 2048 0"),
        ("budget0.png", png_header(2, 2), 0, "refused: texture image exceeds decoded RGBA budget (maximum 64 MiB)"),
        ("budget16.png", png_header(2, 2), 16, "ok 2 2 0"),
        ("empty.bin", b"", None, "refused: texture image is empty"),
        ("seven.bin", b"\x89PNG\r\n\x1a", None, "refused: texture image must be PNG, JPEG, or WebP"),
        ("ffd8.bin", b"\xff\xd8", None, "refused: malformed JPEG texture image header"),
        ("riff.bin", b"RIFF\0\0\0\0WAVEfmt ", None, "refused: texture image must be PNG, JPEG, or WebP"),
        ("badpng.bin", b"\x89PNG\r\n\x1a\n" + b"\0" * 30, None, "refused: malformed PNG texture image header"),
        ("badwebp.bin", b"RIFF\x10\0\0\0WEBPVP8 " + b"\0" * 8, None, "refused: malformed WebP texture image header"),
        ("header-only.png", png_header(4, 4), None, "refused: malformed PNG/JPEG texture image payload"),
    ]
    for name, data, budget, want in rows:
        open(p(name), "wb").write(data)
        got = probe(p(name), budget) if want.startswith("ok") or "payload" not in want else decode(p(name), p("x"), budget)[0]
        check(name, got == want, f"got {got!r}")
    big = p("big.bin")
    with open(big, "wb") as f:
        f.write(png_header(4, 4))
        f.truncate(64 << 20)
    check("64 MiB exactly", probe(big) == "refused: malformed PNG texture image header" or probe(big).startswith("ok"),
          probe(big))
    with open(big, "ab") as f:
        f.write(b"\0")
    check("64 MiB + 1", probe(big) == "refused: texture image exceeds 64 MiB encoded limit", probe(big))

for f in failures:
    print("FAIL", f)
print("ok" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
