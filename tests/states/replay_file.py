"""A reader and writer of playable replay files (".psxrpl"), written from
the documented byte tables alone: header, tagged extension entries, 12-byte
input records. Used to check the program's reader and writer against an
implementation it does not share any code with.

  read(data) -> dict            the fields, or raises Refused(message)
  write(fields, entries=None)   bytes of a file; entries overrides the
                                extension area as (tag, payload) pairs
  entries_of(fields)            the entries write() would use, to edit
"""

import struct

MAGIC = b"TARNTI3\0"
VERSION = 3
RECORD = 12
MAX_FRAMES = 1000000
MAX_EXT = 16777216

TAG_BUILD = 0x80000101
TAG_SERIAL = 0x80000102
TAG_DIGEST = 0x80000103
TAG_BIOS = 0x80000104
TAG_BOOT = 0x80000105
TAG_MARKER = 0x80000110
TAG_CHECKPOINT = 0x80000111
TAG_ANCHOR = 0x00000301
TAG_SETTINGS = 0x00000302
TAG_DIGESTS = 0x00000303
TAG_POWER_ON = 0x00000306
TAG_CARDS = 0x00000307
TAG_THUMB = 0x80000304
TAG_NAME = 0x80000305
TAG_PRODUCT = 0x80000308
TAG_CODE_SET = 0x80000309
TAG_CODE_LOG = 0x8000030A

CARD = 131072
BOOT_MODES = ("hle", "lle", "hle-calls", "hle-boot")


class Refused(Exception):
    pass


def pad4(n):
    return (n + 3) & ~3


def checkpoint_payload(cp):
    return struct.pack("<IIQ", cp["frame"], 0, cp["cycle"]) + cp["ram_sha256"] + struct.pack("<512Q", *cp["pages"])


def entries_of(f):
    """The extension entries in the program writer's order."""
    e = [(TAG_BUILD, f["build"].encode()), (TAG_SERIAL, f["disc_serial"].encode()),
         (TAG_BIOS, f["bios_stem"].encode()), (TAG_BOOT, f["boot_mode"].encode()),
         (TAG_DIGEST, struct.pack("<I", f["disc_digest_kind"]) + f["disc_digest"])]
    if f.get("anchor") is not None:
        e.append((TAG_ANCHOR, f["anchor"]))
    if f.get("power_on"):
        e.append((TAG_POWER_ON, struct.pack("<I", 0)))
    if f.get("power_on") or f.get("cards") is not None:
        e.append((TAG_CARDS, struct.pack("<I", f.get("cards_mask", 0)) + (f.get("cards") or b"")))
    for tag, key in ((TAG_PRODUCT, "product"), (TAG_CODE_SET, "code_set"), (TAG_CODE_LOG, "code_log"),
                     (TAG_SETTINGS, "settings")):
        if f.get(key):
            e.append((tag, f[key].encode()))
    if f.get("digests"):
        d = f["digests"]
        e.append((TAG_DIGESTS, struct.pack("<I", len(d)) + b"".join(struct.pack("<5I", *x) for x in d)))
    if f.get("thumb") is not None:
        w, h, px = f["thumb"]
        e.append((TAG_THUMB, struct.pack("<HH", w, h) + struct.pack("<%dI" % len(px), *px)))
    if f.get("name"):
        e.append((TAG_NAME, f["name"].encode()))
    e.append((TAG_MARKER, struct.pack("<IB3x", f["frames"], 3)))
    e.append((TAG_CHECKPOINT, checkpoint_payload(f["end"])))
    return e


def write(f, entries=None, records=None):
    """A whole file. records: (buttons, ly, lx, ry, rx, analog) per frame."""
    if entries is None:
        entries = entries_of(f)
    ext = b""
    for tag, payload in entries:
        ext += struct.pack("<II", tag, len(payload)) + payload + b"\0" * (pad4(len(payload)) - len(payload))
    head = MAGIC + struct.pack("<IIIII", VERSION, RECORD, f["frames"], 0, len(ext))
    recs = records if records is not None else f["records"]
    body = b"".join(struct.pack("<IH4BBB", i + 1, r[0], r[1], r[2], r[3], r[4], r[5] if len(r) > 5 else 0, 0)
                    for i, r in enumerate(recs))
    return head + ext + body


def _lines_ok(b):
    return all(c == 10 or 32 <= c <= 126 for c in b)


def _identity(b):
    if not 1 <= len(b) <= 127:
        raise Refused("identity text length")
    if any(c < 32 or c > 126 for c in b):
        raise Refused("identity text byte")
    return b.decode()


def read(data):
    """The fields of a file, checked field by field; Refused(message)."""
    if len(data) < 28:
        raise Refused("short header")
    if data[:8] != MAGIC or struct.unpack_from("<I", data, 8)[0] != VERSION:
        raise Refused("not a replay file")
    rec, frames, flags, ext = struct.unpack_from("<IIII", data, 12)
    if rec != RECORD:
        raise Refused("record size")
    if frames == 0 or frames > MAX_FRAMES:
        raise Refused("frame count")
    if flags:
        raise Refused("flags")
    if ext % 4 or ext > MAX_EXT:
        raise Refused("extension size")
    if len(data) != 28 + frames * RECORD + ext:
        raise Refused("file size")
    out = {"frames": frames, "power_on": False, "anchor": None, "cards": None, "cards_mask": 0, "settings": "",
           "product": "", "code_set": "", "code_log": "", "digests": [], "thumb": None, "name": "", "unknown": []}
    seen = set()
    markers = []
    checkpoints = []
    pos, end = 28, 28 + ext
    while pos < end:
        if end - pos < 8:
            raise Refused("short extension entry")
        tag, n = struct.unpack_from("<II", data, pos)
        pos += 8
        if n > end - pos or pad4(n) > end - pos:
            raise Refused("extension length")
        p = data[pos:pos + n]
        if tag in (TAG_BUILD, TAG_SERIAL, TAG_BIOS, TAG_BOOT, TAG_DIGEST):
            if tag in seen:
                raise Refused("duplicate identity tag")
            seen.add(tag)
        if tag in (TAG_BUILD, TAG_SERIAL, TAG_BIOS, TAG_BOOT):
            text = _identity(p)
            if tag == TAG_BUILD:
                if len(text) != 40:
                    raise Refused("build length")
                if any(c not in "0123456789abcdef" for c in text):
                    raise Refused("build hex")
                out["build"] = text
            elif tag == TAG_SERIAL:
                out["disc_serial"] = text
            elif tag == TAG_BIOS:
                out["bios_stem"] = text
            else:
                if text not in BOOT_MODES:
                    raise Refused("boot mode")
                out["boot_mode"] = text
        elif tag == TAG_DIGEST:
            if n != 36:
                raise Refused("disc digest length")
            kind = struct.unpack_from("<I", p)[0]
            if kind not in (1, 2, 3):
                raise Refused("disc digest kind")
            out["disc_digest_kind"], out["disc_digest"] = kind, p[4:]
        elif tag == TAG_MARKER:
            if n != 8:
                raise Refused("marker length")
            frame, kind = struct.unpack_from("<IB", p)
            if kind not in (1, 2, 3) or p[5:8] != b"\0\0\0":
                raise Refused("marker kind")
            if frame > frames:
                raise Refused("marker frame")
            if markers and frame <= markers[-1][0]:
                raise Refused("marker order")
            if len(markers) == 256:
                raise Refused("marker capacity")
            markers.append((frame, kind))
        elif tag == TAG_CHECKPOINT:
            if n != 4144:
                raise Refused("checkpoint length")
            if len(checkpoints) == 256:
                raise Refused("checkpoint capacity")
            frame, reserved, cycle = struct.unpack_from("<IIQ", p)
            if reserved:
                raise Refused("checkpoint reserved")
            if frame > frames:
                raise Refused("checkpoint frame")
            if checkpoints and frame <= checkpoints[-1]["frame"]:
                raise Refused("checkpoint order")
            if not markers or markers[-1][0] != frame:
                raise Refused("checkpoint without marker")
            checkpoints.append({"frame": frame, "cycle": cycle, "ram_sha256": p[16:48],
                                "pages": list(struct.unpack_from("<512Q", p, 48))})
        elif tag == TAG_THUMB:
            if "thumb" in seen:
                raise Refused("duplicate replay thumbnail")
            seen.add("thumb")
            if n < 4 or n > 262148:
                raise Refused("replay thumbnail length")
            w, h = struct.unpack_from("<HH", p)
            if not w or not h or n != w * h * 4 + 4:
                raise Refused("replay thumbnail length")
            out["thumb"] = (w, h, list(struct.unpack_from("<%dI" % (w * h), p, 4)))
        elif tag == TAG_NAME:
            if "name" in seen:
                raise Refused("duplicate replay name")
            seen.add("name")
            if not 1 <= n <= 96:
                raise Refused("replay name length")
            if any(c < 32 or c == 127 for c in p):
                raise Refused("replay name byte")
            out["name"] = p.decode("utf-8", "surrogateescape")
        elif tag in (TAG_PRODUCT, TAG_CODE_SET, TAG_SETTINGS):
            key, cap, message = {TAG_PRODUCT: ("product", 1024, "replay product"),
                                 TAG_CODE_SET: ("code_set", 4096, "replay code set"),
                                 TAG_SETTINGS: ("settings", 4096, "replay settings")}[tag]
            if key in seen:
                raise Refused("duplicate replay settings" if tag == TAG_SETTINGS else message)
            seen.add(key)
            if not 1 <= n <= cap or not _lines_ok(p):
                raise Refused(message)
            out[key] = p.decode()
        elif tag == TAG_CODE_LOG:
            if "code_log" in seen:
                raise Refused("duplicate replay code log")
            seen.add("code_log")
            if not 1 <= n <= 4194304:
                raise Refused("replay code log length")
            out["code_log"] = p.decode("latin-1")
        elif tag == TAG_ANCHOR:
            if "anchor" in seen:
                raise Refused("duplicate replay anchor")
            seen.add("anchor")
            if n == 0:
                raise Refused("replay anchor length")
            out["anchor"] = p
        elif tag == TAG_DIGESTS:
            if "digests" in seen:
                raise Refused("duplicate replay digests")
            seen.add("digests")
            if n < 4:
                raise Refused("replay digests length")
            count = struct.unpack_from("<I", p)[0]
            if count > frames + 1 or n != count * 20 + 4:
                raise Refused("replay digests length")
            out["digests"] = [list(struct.unpack_from("<5I", p, 4 + 20 * i)) for i in range(count)]
        elif tag == TAG_POWER_ON:
            if "power" in seen:
                raise Refused("duplicate replay power-on")
            seen.add("power")
            if n != 4:
                raise Refused("replay power-on length")
            if struct.unpack_from("<I", p)[0]:
                raise Refused("replay power-on vblank")
            out["power_on"] = True
        elif tag == TAG_CARDS:
            if "cards" in seen:
                raise Refused("duplicate replay cards")
            seen.add("cards")
            if n < 4:
                raise Refused("replay cards length")
            mask = struct.unpack_from("<I", p)[0]
            if mask > 3 or n != 4 + CARD * (bin(mask).count("1")):
                raise Refused("replay cards length")
            out["cards_mask"], out["cards"] = mask, p[4:]
        elif not tag & 0x80000000:
            raise Refused("unsupported mandatory extension tag")
        elif tag & 0x7FFFFF00 == 0x100:
            raise Refused("unsupported identity or marker tag")
        else:
            out["unknown"].append(tag)
        pos += n
        if any(data[pos:pos + pad4(n) - n]):
            raise Refused("extension padding")
        pos += pad4(n) - n
    ids = seen & {TAG_BUILD, TAG_SERIAL, TAG_BIOS, TAG_BOOT, TAG_DIGEST}
    if not ids:
        raise Refused("replay identity missing")
    if len(ids) < 5:
        raise Refused("partial identity")
    if out["anchor"] is not None and out["power_on"]:
        raise Refused("replay has an anchor and a power-on start")
    if out["anchor"] is None and not out["power_on"]:
        raise Refused("replay anchor missing")
    if out["power_on"] and out["cards"] is None:
        raise Refused("replay cards missing")
    if not markers or markers[-1] != (frames, 3):
        raise Refused("replay END marker missing")
    if not checkpoints or checkpoints[-1]["frame"] != frames:
        raise Refused("replay END checkpoint missing")
    out["end"] = checkpoints[-1]
    records = []
    for i in range(frames):
        seq, buttons, ly, lx, ry, rx, analog, reserved = struct.unpack_from("<IH4BBB", data, end + RECORD * i)
        if seq != i + 1 or analog > 1 or reserved:
            raise Refused("record sequence/button/reserved")
        records.append((buttons, ly, lx, ry, rx, analog))
    out["records"] = records
    return out


def steps(records):
    """Runs of equal records as (frames, buttons, ly, lx, ry, rx, analog)."""
    out = []
    for r in records:
        if out and out[-1][1:] == tuple(r):
            out[-1] = (out[-1][0] + 1,) + out[-1][1:]
        else:
            out.append((1,) + tuple(r))
    return out
