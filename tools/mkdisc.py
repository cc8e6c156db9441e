#!/usr/bin/env python3
"""Make a bootable test disc from a PS-X EXE: an ISO9660 image, a cue/bin
(raw Mode 2 Form 1 sectors plus an optional CD-DA track) and a CHD.

Layout: one .bin holding both tracks. Track 1 (MODE2/2352) is the ISO,
each 2048-byte sector wrapped as Mode 2 Form 1 with sync, BCD header,
subheader, EDC and ECC per ECMA-130. Track 2 (AUDIO), when asked for,
starts with a 150-frame pregap stored as silence (cue INDEX 00), then the
audio (INDEX 01).

Subheader: file 0, channel 0, coding 0, submode 0x08 (data). The last
sector of the volume descriptor set, of every directory and file extent,
and of the volume also carry EOR|EOF (submode 0x89).
"""

import argparse
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import outfile  # noqa: E402

ISO_SECTOR = 2048
RAW_SECTOR = 2352
PREGAP_FRAMES = 150
SAMPLES_PER_FRAME = RAW_SECTOR // 4
MAX_FRAMES = 100 * 60 * 75 - PREGAP_FRAMES
SUBMODE_DATA, SUBMODE_EOR, SUBMODE_EOF = 0x08, 0x01, 0x80
DEFAULT_DATE = 946684800  # 2000-01-01, so repeated builds are identical
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


class DiscError(Exception):
    pass


# ---- EDC: CRC-32 with polynomial 0x8001801B, bit-reflected, init 0 ----

def _edc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ (0xD8018001 if c & 1 else 0)
        table.append(c)
    return table


EDC_TABLE = _edc_table()


def edc(data):
    crc = 0
    for b in data:
        crc = (crc >> 8) ^ EDC_TABLE[(crc ^ b) & 0xFF]
    return crc


# ---- ECC: RSPC over GF(2^8), x^8 + x^4 + x^3 + x^2 + 1 ----
# Each parity pair (s0, s1) closes a code word v with sum(v) = 0 and
# sum(alpha^(n-1-i) v[i]) = 0. Horner gives a = sum(alpha^(n-2-i) v[i])
# over the data; then s0 = (alpha*a + sum) / (alpha + 1), s1 = s0 + sum.

GF_MUL2 = [((x << 1) ^ (0x11D if x & 0x80 else 0)) & 0xFF for x in range(256)]
GF_DIV3 = [0] * 256  # y -> y / (alpha + 1)
for _x in range(256):
    GF_DIV3[_x ^ GF_MUL2[_x]] = _x


def _parity(sector, indices):
    a = s = 0
    for i in indices:
        d = sector[i]
        a = GF_MUL2[a ^ d]
        s ^= d
    p0 = GF_DIV3[GF_MUL2[a] ^ s]
    return p0, p0 ^ s


# The 2340 bytes from offset 12 are 1170 16-bit words; word n has its LSB
# at 12 + 2n and its MSB at 13 + 2n, and each byte plane is coded alone.
P_VECTORS = [[12 + 2 * (43 * m + (major >> 1)) + (major & 1) for m in range(24)]
             for major in range(86)]
Q_VECTORS = [[12 + 2 * ((44 * m + 43 * (major >> 1)) % 1118) + (major & 1) for m in range(43)]
             for major in range(52)]


def ecc(sector):
    """Write P (offset 2076) and Q (offset 2248) parity into the sector."""
    for major, vec in enumerate(P_VECTORS):
        p0, p1 = _parity(sector, vec)
        sector[2076 + major] = p0
        sector[2076 + 86 + major] = p1
    for major, vec in enumerate(Q_VECTORS):
        q0, q1 = _parity(sector, vec)
        sector[2248 + major] = q0
        sector[2248 + 52 + major] = q1


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def msf(frames):
    return frames // (60 * 75), (frames // 75) % 60, frames % 75


def mode2_form1(lba, user, submode):
    s = bytearray(RAW_SECTOR)
    s[0:12] = SYNC
    m, sec, f = msf(lba + PREGAP_FRAMES)
    s[12:16] = bytes([bcd(m), bcd(sec), bcd(f), 2])
    s[16:24] = bytes([0, 0, submode, 0]) * 2
    s[24:2072] = user
    struct.pack_into("<I", s, 2072, edc(s[16:2072]))
    # Mode 2 leaves the header out of the ECC: compute it as zero.
    s[12:16] = bytes(4)
    ecc(s)
    s[12:16] = bytes([bcd(m), bcd(sec), bcd(f), 2])
    return bytes(s)


# ---- ISO9660 walk: which sectors end a record ----

def record_ends(iso):
    """LBAs of the last sector of the descriptor set, each extent and the volume."""
    nsect = len(iso) // ISO_SECTOR
    ends = {nsect - 1}
    root = None
    lba = 16
    while True:
        if lba >= nsect:
            raise DiscError("ISO has no volume descriptor set terminator")
        d = iso[lba * ISO_SECTOR:(lba + 1) * ISO_SECTOR]
        if d[1:6] != b"CD001":
            raise DiscError(f"sector {lba} is not a volume descriptor")
        if d[0] == 1 and root is None:
            root = d[156:190]
        if d[0] == 255:
            ends.add(lba)
            break
        lba += 1
    if root is None:
        raise DiscError("ISO has no primary volume descriptor")

    def extent(rec):
        start, size = struct.unpack_from("<I", rec, 2)[0], struct.unpack_from("<I", rec, 10)[0]
        return start, size

    seen, todo = set(), [extent(root)]
    while todo:
        start, size = todo.pop()
        if start in seen:
            continue
        seen.add(start)
        ends.add(start + max(1, -(-size // ISO_SECTOR)) - 1)
        data = iso[start * ISO_SECTOR:start * ISO_SECTOR + size]
        pos = 0
        while pos < len(data):
            n = data[pos]
            if n == 0:  # records do not cross sectors
                pos = (pos // ISO_SECTOR + 1) * ISO_SECTOR
                continue
            rec = data[pos:pos + n]
            name_len = rec[32]
            name = rec[33:33 + name_len]
            if name not in (b"\x00", b"\x01"):
                s, z = extent(rec)
                if rec[25] & 2:
                    todo.append((s, z))
                elif z:
                    ends.add(s + -(-z // ISO_SECTOR) - 1)
            pos += n
    return ends


# ---- inputs ----

ISO_NAME = re.compile(r"[A-Z0-9_]{1,8}(\.[A-Z0-9_]{0,3})?")
ISO_DIR = re.compile(r"[A-Z0-9_]{1,8}")


def check_iso_path(path):
    parts = path.split("/")
    for d in parts[:-1]:
        if not ISO_DIR.fullmatch(d):
            raise DiscError(f"directory name {d!r} is not an ISO9660 level 1 name")
    if not ISO_NAME.fullmatch(parts[-1]):
        raise DiscError(f"file name {parts[-1]!r} is not an ISO9660 level 1 (8.3, A-Z 0-9 _) name")


def system_cnf(exe_name, stack):
    exe_name = exe_name.replace("/", "\\")
    return f"BOOT = cdrom:\\{exe_name};1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = {stack}\r\n"


def sine_pcm(frames, amplitude=8000, left_hz=441.0, right_hz=882.0):
    """Stereo 16-bit little-endian sines; the channels differ so a swap shows."""
    out = bytearray()
    for n in range(frames * SAMPLES_PER_FRAME):
        t = 2 * math.pi * n / 44100.0
        out += struct.pack("<hh", math.floor(amplitude * math.sin(left_hz * t) + 0.5),
                           math.floor(amplitude * math.sin(right_hz * t) + 0.5))
    return bytes(out)


def read(path, what):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise DiscError(f"cannot read {what} {path}: {e.strerror}") from e


def make_iso(args, out_iso, work):
    exe = read(args.exe, "EXE")
    if len(exe) < 2048 or exe[:8] != b"PS-X EXE":
        raise DiscError(f"{args.exe} is not a PS-X EXE")
    files = {}

    def add(name, path):
        check_iso_path(name)
        if name in files:
            raise DiscError(f"{name} given twice")
        files[name] = os.path.abspath(path)

    if args.system_cnf:
        read(args.system_cnf, "SYSTEM.CNF")
        add("SYSTEM.CNF", args.system_cnf)
    else:
        cnf = os.path.join(work, "SYSTEM.CNF")
        with open(cnf, "w", newline="") as f:
            f.write(system_cnf(args.exe_name, args.stack))
        add("SYSTEM.CNF", cnf)
    add(args.exe_name, args.exe)
    for entry in args.file:
        name, sep, path = entry.partition("=")
        if not sep or not path:
            raise DiscError(f"--file wants NAME=PATH, got {entry!r}")
        read(path, "file")
        add(name, path)
    env = dict(os.environ)
    env.setdefault("SOURCE_DATE_EPOCH", str(DEFAULT_DATE))
    cmd = [args.xorriso, "-as", "mkisofs", "-iso-level", "1", "--norock", "--no-emul-toc",
           "-no-pad", "--set_all_file_dates", "=" + env["SOURCE_DATE_EPOCH"],
           "-V", args.volume_id, "-sysid", "PLAYSTATION", "-graft-points", "-o", out_iso]
    # Graft points are NAME=PATH; a literal = or backslash in PATH needs escaping.
    cmd += [name + "=" + path.replace("\\", "\\\\").replace("=", "\\=")
            for name, path in files.items()]
    try:
        res = subprocess.run(cmd, capture_output=True, text=True, env=env)
    except OSError as e:
        raise DiscError(f"cannot run {args.xorriso}: {e.strerror}") from e
    if res.returncode != 0:
        # What xorriso left there is no image.
        if args.iso:
            try:
                os.remove(out_iso)
            except OSError:
                pass
        raise DiscError(f"xorriso failed:\n{res.stderr}")
    iso = read(out_iso, "ISO")
    if not iso or len(iso) % ISO_SECTOR:
        raise DiscError("xorriso wrote an image that is not whole 2048-byte sectors")
    return iso


def audio_track(args):
    if args.cdda_pcm:
        pcm = read(args.cdda_pcm, "PCM")
        if not pcm or len(pcm) % 4:
            raise DiscError(f"{args.cdda_pcm}: PCM must be 16-bit stereo frames (a non-zero multiple of 4 bytes)")
    elif args.cdda_sine is not None:
        if args.cdda_sine <= 0:
            raise DiscError("--cdda-sine wants a positive frame count")
        pcm = sine_pcm(args.cdda_sine)
    else:
        return None
    return pcm + bytes(-len(pcm) % RAW_SECTOR)


def cue_text(bin_name, data_frames, audio_frames):
    def t(frames):
        return "%02d:%02d:%02d" % msf(frames)
    lines = [f'FILE "{bin_name}" BINARY', "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00"]
    if audio_frames:
        lines += ["  TRACK 02 AUDIO", f"    INDEX 00 {t(data_frames)}",
                  f"    INDEX 01 {t(data_frames + PREGAP_FRAMES)}"]
    return "\n".join(lines) + "\n"


def write_cue_bin(iso, audio, cue_path):
    bin_path = os.path.splitext(cue_path)[0] + ".bin"
    nsect = len(iso) // ISO_SECTOR
    audio_frames = len(audio) // RAW_SECTOR if audio else 0
    if nsect + (PREGAP_FRAMES + audio_frames if audio else 0) > MAX_FRAMES:
        raise DiscError("disc is longer than 99:59:74")
    ends = record_ends(iso)

    def bin_data(f):
        for lba in range(nsect):
            sub = SUBMODE_DATA | (SUBMODE_EOR | SUBMODE_EOF if lba in ends else 0)
            f.write(mode2_form1(lba, iso[lba * ISO_SECTOR:(lba + 1) * ISO_SECTOR], sub))
        if audio:
            f.write(bytes(PREGAP_FRAMES * RAW_SECTOR))
            f.write(audio)

    write_whole(bin_path, "wb", bin_data)
    write_whole(cue_path, "w", lambda f: f.write(cue_text(os.path.basename(bin_path), nsect, audio_frames)))


def write_whole(path, mode, fill):
    """Through a temporary renamed over path: a failed write (a full disk)
    leaves no half file behind and is one DiscError naming the file."""
    try:
        outfile.replace_file(path, fill, mode)
    except OSError as e:
        raise DiscError(f"cannot write {path}: {e.strerror}") from e


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", required=True, help="PS-X EXE to boot")
    ap.add_argument("--exe-name", default="PSX.EXE", help="its name on the disc (8.3, upper case)")
    ap.add_argument("--system-cnf", help="SYSTEM.CNF to use instead of a generated one")
    ap.add_argument("--stack", default="801FFFF0", help="STACK line of a generated SYSTEM.CNF")
    ap.add_argument("--file", action="append", default=[], metavar="NAME=PATH",
                    help="extra file (NAME may have directories: DATA/X.BIN)")
    ap.add_argument("--volume-id", default="PSXTEST")
    audio = ap.add_mutually_exclusive_group()
    audio.add_argument("--cdda-pcm", help="raw 16-bit stereo 44.1 kHz little-endian PCM for track 2")
    audio.add_argument("--cdda-sine", type=int, metavar="FRAMES", help="generate FRAMES sine frames for track 2")
    ap.add_argument("--iso", help="ISO9660 image to write")
    ap.add_argument("--cue", help="cue sheet to write (the .bin goes beside it)")
    ap.add_argument("--chd", help="CHD to write (made from the cue/bin)")
    ap.add_argument("--xorriso", default="xorriso")
    ap.add_argument("--chdman", default="chdman")
    args = ap.parse_args(argv)
    if not (args.iso or args.cue or args.chd):
        ap.error("nothing to write: give --iso, --cue and/or --chd")
    if not re.fullmatch(r"[A-Z0-9_]{1,32}", args.volume_id):
        ap.error("--volume-id must be 1-32 characters of A-Z, 0-9 and _")
    work = tempfile.mkdtemp(prefix="mkdisc")
    try:
        iso_path = args.iso or os.path.join(work, "disc.iso")
        iso = make_iso(args, iso_path, work)
        audio = audio_track(args)
        cue = args.cue
        if args.chd and not cue:
            cue = os.path.join(work, "disc.cue")
        if cue:
            write_cue_bin(iso, audio, cue)
        if args.chd:
            cmd = [args.chdman, "createcd", "-f", "-i", cue, "-o", args.chd]
            try:
                res = subprocess.run(cmd, capture_output=True, text=True)
            except OSError as e:
                raise DiscError(f"cannot run {args.chdman}: {e.strerror}") from e
            if res.returncode != 0:
                raise DiscError(f"chdman failed:\n{res.stdout}{res.stderr}")
    except DiscError as e:
        print(f"mkdisc: {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
