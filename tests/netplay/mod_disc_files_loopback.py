#!/usr/bin/env python3
"""Two netplay peers over TCP on 127.0.0.1 whose package targets a file on
the disc by its SHA-256 (taken with hashlib from the file xorriso put on
the disc).

With byte-identical trees and discs, host and guest commit the package
and agree on one portable fingerprint, and the host's offer applies on the
guest. A guest whose disc holds that file with one byte changed refuses
the same offer, naming the file, the digest the package expects and the
one its disc gives (hashlib of the changed file); its session stays as it
was.

usage: mod_disc_files_loopback.py NETPLAY_MOD_PEER XORRISO"""
import hashlib
import os
import socket
import subprocess
import sys
import tempfile

PEER, XORRISO = sys.argv[1], sys.argv[2]
FAILS = []
TIMEOUT = 60


def check(ok, what):
    if not ok:
        FAILS.append(what)
        print("FAIL:", what)


def make_disc(root, level):
    src = os.path.join(root, "disc")
    os.makedirs(os.path.join(src, "DATA"))
    with open(os.path.join(src, "SYSTEM.CNF"), "wb") as f:
        f.write(b"BOOT = cdrom:\\SLUS_000.01;1\r\n")
    with open(os.path.join(src, "DATA", "LEVEL.BIN"), "wb") as f:
        f.write(level)
    # Discs of the same files must be the same bytes whenever they are made:
    # fixed file times, and xorriso's own dates from SOURCE_DATE_EPOCH.
    for d, _, names in os.walk(src):
        for n in names + [""]:
            os.utime(os.path.join(d, n), (1000000000, 1000000000))
    iso = os.path.join(root, "game.iso")
    subprocess.run([XORRISO, "-as", "mkisofs", "-quiet", "-V", "LOOP", "-o", iso, src], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, SOURCE_DATE_EPOCH="1000000000"))
    return iso


def make_mods(root, level_digest):
    d = os.path.join(root, "mods", "installed", "psx.level", "1.0.0")
    os.makedirs(d)
    with open(os.path.join(d, "manifest.toml"), "w") as f:
        f.write('format_version = 15\nid = "psx.level"\nversion = "1.0.0"\nname = "Level"\n\n'
                '[[target]]\ngame_id = "*"\n\n[target.disc_files]\n"DATA/LEVEL.BIN" = "%s"\n\n'
                '[[feature]]\nid = "lvl"\nname = "Level"\ndefault_enabled = false\n' % level_digest)
    return os.path.join(root, "mods")


def lines(out, key):
    return [l.split(" ", 1)[1] if " " in l else "" for l in out.splitlines() if l.split(" ", 1)[0] == key]


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    s.settimeout(TIMEOUT)
    return s


def accept_from(lis, proc):
    """The peer's connection; None when it ended without one."""
    lis.settimeout(0.2)
    for _ in range(int(TIMEOUT / 0.2)):
        try:
            conn, _ = lis.accept()
            conn.settimeout(TIMEOUT)
            return conn
        except socket.timeout:
            if proc.poll() is not None:
                return None
    return None


def run_guest(mods, iso, records, selection):
    lis = listener()
    guest = subprocess.Popen([PEER, "guest", mods, iso, str(lis.getsockname()[1])] + selection,
                             stdout=subprocess.PIPE, text=True)
    conn = accept_from(lis, guest)
    if conn:
        conn.sendall(records)
        conn.close()
    lis.close()
    out = guest.communicate(timeout=TIMEOUT)[0]
    check(guest.returncode == 0, "guest exits 0: " + out)
    return out


def main():
    level = bytes((i * 37 + (i >> 9)) & 0xFF for i in range(70000))
    changed = bytearray(level)
    changed[69999] ^= 0x01
    want = hashlib.sha256(level).hexdigest()
    found = hashlib.sha256(bytes(changed)).hexdigest()
    with tempfile.TemporaryDirectory() as tmp:
        peers = {}
        for name, data in (("host", level), ("guest", level), ("other", bytes(changed))):
            root = os.path.join(tmp, name)
            os.makedirs(root)
            peers[name] = (make_mods(root, want), make_disc(root, data))
        with open(peers["host"][1], "rb") as a, open(peers["guest"][1], "rb") as b:
            check(a.read() == b.read(), "host and guest hold the same disc")

        lis = listener()
        host = subprocess.Popen([PEER, "host", peers["host"][0], peers["host"][1], str(lis.getsockname()[1]),
                                 "--enable", "psx.level/lvl"], stdout=subprocess.PIPE, text=True)
        conn = accept_from(lis, host)
        data = b""
        while conn:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        if conn:
            conn.close()
        lis.close()
        host_out = host.communicate(timeout=TIMEOUT)[0]
        check(host.returncode == 0, "host exits 0: " + host_out)
        fps = lines(host_out, "fp")
        check(len(fps) == 2 and len(fps[0]) == 64 and fps[0] == fps[1], "the host commits the package: " + host_out)
        check(len(data) % 2 == 0 and data, "two whole records")
        if FAILS:
            return
        fp = fps[0]
        first = data[:len(data) // 2]

        out = run_guest(peers["guest"][0], peers["guest"][1], first, ["--enable", "psx.level/lvl"])
        check(lines(out, "own") == [fp], "identical trees and discs: one portable fingerprint: " + out)
        check(lines(out, "offer") == ["ok %s %s" % (fp, fp)], "the host's offer applies: " + out)

        out = run_guest(peers["other"][0], peers["other"][1], first, [])
        offers = lines(out, "offer")
        reason = ("package does not target this game/image: psx.level (DATA/LEVEL.BIN differs; expected SHA-256 %s; "
                  "found %s)" % (want, found))
        check(len(offers) == 1 and offers[0].startswith("refused") and reason in offers[0],
              "a changed disc file refuses the offer with both digests: %r" % offers)
        check(lines(out, "session") == lines(out, "own"), "the refusal leaves the session as it was: " + out)


if __name__ == "__main__":
    # After main, so that an early return with failures still fails.
    main()
    print("%d passed, %d failed" % (0 if FAILS else 1, 1 if FAILS else 0))
    sys.exit(1 if FAILS else 0)
