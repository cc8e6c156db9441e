#!/usr/bin/env python3
"""The identities peers compare, recomputed with hashlib over their byte
layouts: the selection identity of a host profile, the required content
identity and the mod netplay content identity (with its session number,
an FNV-1a hash). The domain labels are this system's own, fixed for every
machine of a session.

usage: identities.py NETPLAY_PROBE"""
import hashlib
import struct
import subprocess
import sys

PROBE = sys.argv[1]
SELECT_LABEL = b"tarnwheel.host-profile.select"
GATE_LABEL = b"tarnwheel.required.gate1"
CONTENT_LABEL = b"tarnwheel.mod-netplay.content1\0"
assert len(SELECT_LABEL) == 29 and len(GATE_LABEL) == 24 and len(CONTENT_LABEL) == 31
FAILS = []


def run(args, text=""):
    r = subprocess.run([PROBE] + args, input=text, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        FAILS.append(f"{args}: exit {r.returncode}: {r.stderr}")
    return dict(line.split(" ", 1) for line in r.stdout.splitlines() if " " in line)


def name32(n):
    return n.encode().ljust(32, b"\0")


# Selection: rules (name, revision, priority, flags, qualification) offered
# by every peer; the highest priority wins, then the first name.
def selection(session, build, rules, peers):
    common = [r for r in rules if all(r[0] in p for p in peers)]
    best = sorted(common, key=lambda r: (-r[2], name32(r[0])))[0]
    name, rev, _, flags, qual = best
    h = hashlib.sha256(SELECT_LABEL + session + build + name32(name) + struct.pack("<III", rev, flags, len(peers)) +
                       qual)
    return name, h.hexdigest()


def select_case(what, rules, peers, session_fill=0x5E, build_fill=0xB1):
    session, build = bytes([session_fill]) * 32, bytes([build_fill]) * 32
    text = f"session {session.hex()}\n"
    for name, rev, prio, flags, qual in rules:
        # A portable rule requires no features.
        text += f"rule {name} {rev} {prio} {flags} {qual.hex()} impl 2 4 {0 if flags & 1 else 1}\n"
    for i, offers in enumerate(peers):
        if i:
            text += "peer\n"
        text += f"cpu 2 1 1\nbackends 2 2\nbuild {build.hex()}\n"
        for name in offers:
            r = next(r for r in rules if r[0] == name)
            text += f"offer {name} {r[1]} 2 {r[4].hex()}\n"
    out = run(["select"], text)
    want_name, want_id = selection(session, build, rules, peers)
    if out.get("rc") != "1" or out.get("profile") != want_name or out.get("identity") != want_id:
        FAILS.append(f"select {what}: program {out}, hashlib {want_name} {want_id}")


q = lambda b: bytes([b]) * 32
select_case("two peers, one rule", [("core", 3, 1, 4, q(0x51))], [["core"], ["core"]])
select_case("priority, then name",
            [("beta", 7, 5, 0, q(0x11)), ("alpha", 2, 5, 1, q(0x22)), ("top", 1, 9, 0, q(0x33))],
            [["beta", "alpha", "top"], ["alpha", "beta"], ["top", "beta", "alpha"]])
select_case("nine peers", [("x", 0xFFFFFFFF, 0, 7, q(0xEE))], [["x"]] * 9, 0x01, 0xFE)

# Required content identity: the label, the 32 bytes of the prior digits,
# the artifact digest.
for prior, art in [("00" * 32, q(0x01)), ("AbCdEf" + "9" * 58, q(0x7F))]:
    out = run(["content", prior, art.hex()])
    want = hashlib.sha256(GATE_LABEL + bytes.fromhex(prior) + art).hexdigest()
    if out.get("identity") != want:
        FAILS.append(f"content {prior}: program {out}, hashlib {want}")


def fnv1a(text):
    h = 0x811C9DC5
    for c in text.encode():
        h = ((h ^ c) * 0x01000193) & 0xFFFFFFFF
    return h


def z(t):
    return (t or "").encode() + b"\0"


# Mod content identity: the label with its zero, the execution content,
# the ids, six policy bytes, the widescreen plug-in when an aspect other
# than 4:3 is chosen, then the settings or the loading fields.
def mod_identity(p, aspect, loading, options, execution):
    mask = p.get("fixed_aspect_mask", 0)
    a = aspect if mask else 0
    data = CONTENT_LABEL + z(execution.lower()) + z(p["plugin_id"]) + z(p["compatibility_id"])
    data += bytes([mask & 0xFF, a] + [1 if p.get(k, 0) else 0 for k in
                                      ("rollback_supported", "savestates_supported", "skip_bios_intro",
                                       "requires_retained_texture_banks")])
    data += z(p.get("widescreen_plugin_id") if a else None)
    if p.get("settings_package_id"):
        for k in ("settings_package_id", "settings_feature_id"):
            data += z(p[k])
        data += z(options) + z(p.get("widescreen_plugin_id")) + z(p.get("renderer_option_id")) + \
            z(p.get("renderer_option_value"))
    if p.get("loading_plugin_id"):
        data += bytes([loading]) + z(p["loading_package_id"]) + z(p["loading_feature_id"]) + \
            z(p["loading_plugin_id"]) + z(options)
    return hashlib.sha256(data).hexdigest()


def mod_session(p, aspect, loading, session):
    h = fnv1a(p["compatibility_id"])
    if p.get("fixed_aspect_mask", 0):
        h = ((h ^ aspect) * 0x01000193) & 0xFFFFFFFF
    if p.get("loading_plugin_id"):
        h = ((h ^ loading) * 0x01000193) & 0xFFFFFFFF
    return session ^ h


MODS = [
    ("plain", dict(plugin_id="plug", compatibility_id="compat-1", rollback_supported=1), 0, 0, "", "Ab" * 32),
    ("aspect and settings", dict(plugin_id="ws.plugin", compatibility_id="c2", fixed_aspect_mask=6,
                                 savestates_supported=1, widescreen_plugin_id="ws", settings_package_id="pkg",
                                 settings_feature_id="feat", renderer_option_id="renderer",
                                 renderer_option_value="gl"), 2, 0, "0F" * 32, "cd" * 32),
    ("loading", dict(plugin_id="p", compatibility_id="load", skip_bios_intro=1, requires_retained_texture_banks=1,
                     loading_package_id="lp", loading_feature_id="lf", loading_plugin_id="lplug"), 0, 1, "e" * 64,
     ""),
]
for what, p, aspect, loading, options, execution in MODS:
    text = "".join(f"{k} {v}\n" for k, v in p.items())
    if p.get("fixed_aspect_mask"):
        text += f"aspect {aspect}\n"
    text += f"loading {loading}\noptions {options}\nexec {execution}\nsessionid 305419896\n"
    out = run(["mod"], text)
    want = mod_identity(p, aspect, loading, options.lower(), execution)
    want_session = mod_session(p, aspect, loading, 305419896)
    if out.get("identity") != want or out.get("session") != str(want_session):
        FAILS.append(f"mod {what}: program {out}, hashlib {want} session {want_session}")

if FAILS:
    print("\n".join(FAILS))
    sys.exit(1)
print("identities: selection, required content and mod content identities match hashlib")
