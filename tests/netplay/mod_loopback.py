#!/usr/bin/env python3
"""Two netplay peers' mod runtimes in separate processes over TCP on
127.0.0.1, through a relay that decodes each offer with struct.

Host and guest hold byte-identical mods trees and discs (checked with
hashlib) and commit the same selection: one portable plan fingerprint. The
guest then changes its own selection and commits the host's offers: the
offer applies and the session agrees on the host's fingerprint; the host's
changed option is another fingerprint; an offer whose option was changed
under the old fingerprint, or that announces a stale one, is refused and
leaves the session as it was. At the end the guest has its selection
back and saved nothing.

usage: mod_loopback.py NETPLAY_MOD_PEER"""
import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile

PEER = sys.argv[1]
FAILS = []
# PsxLobbyMatchCaps: 17 ints, language[16], session_bios[16], crc u32,
# mod_plan_fp[72], mod_count, 12 x PsxLobbyModPkg (id[96] ver[32]
# name[64] feats[384] builtin size).
PKG = struct.Struct("<96s32s64s384siI")
HEAD = struct.Struct("<17i16s16sI72si")
RECORD = HEAD.size + 12 * PKG.size
TIMEOUT = 60


def check(ok, what):
    if not ok:
        FAILS.append(what)
        print("FAIL:", what)


def text(raw):
    return raw.split(b"\0", 1)[0].decode()


def decode(rec):
    head = HEAD.unpack_from(rec, 0)
    pkgs = []
    for i in range(head[-1]):
        p = PKG.unpack_from(rec, HEAD.size + i * PKG.size)
        pkgs.append((text(p[0]), text(p[1]), text(p[3])))
    return {"valid": head[0], "fp": text(head[20]), "pkgs": pkgs}


def with_fp(rec, fp):
    off = 17 * 4 + 16 + 16 + 4
    return rec[:off] + fp.encode().ljust(72, b"\0") + rec[off + 72:]


def with_feats(rec, index, feats):
    off = HEAD.size + index * PKG.size + 96 + 32 + 64
    return rec[:off] + feats.encode().ljust(384, b"\0") + rec[off + 384:]


def manifest(pid, ver, body):
    return ('format_version = 11\nid = "%s"\nversion = "%s"\nname = "%s"\n\n[[target]]\ngame_id = "*"\n'
            % (pid, ver, pid)) + body


def feature(fid, on=False):
    return '\n[[feature]]\nid = "%s"\nname = "%s"\ndefault_enabled = %s\n' % (fid, fid, "true" if on else "false")


def option(fid, oid):
    return ('\n[[option]]\nfeature = "%s"\nid = "%s"\nlabel = "%s"\ntype = "integer"\nmin = 1\nmax = 8\ndefault = 2\n'
            % (fid, oid, oid))


def make_peer(root, disc_bytes):
    speed = feature("fast") + feature("slow", True) + option("fast", "rate") + option("fast", "size")
    files = {("psx.speed", v): manifest("psx.speed", v, speed) for v in ("1.0.0", "2.0.0")}
    files[("psx.other", "1.0.0")] = manifest("psx.other", "1.0.0", feature("x", True))
    for (pid, ver), body in files.items():
        d = os.path.join(root, "mods", "installed", pid, ver)
        os.makedirs(d)
        with open(os.path.join(d, "manifest.toml"), "w") as f:
            f.write(body)
    with open(os.path.join(root, "game.iso"), "wb") as f:
        f.write(disc_bytes)


def tree_digest(root):
    h = hashlib.sha256()
    for d, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(d, name)
            h.update(os.path.relpath(path, root).encode() + b"\0")
            with open(path, "rb") as f:
                h.update(f.read())
    return h.hexdigest()


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    s.settimeout(TIMEOUT)
    return s


def lines(out, key):
    return [l.split(" ", 1)[1] if " " in l else "" for l in out.splitlines() if l.split(" ", 1)[0] == key]


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main():
    selection = ["--enable", "psx.speed/fast", "--option", "psx.speed/fast/rate=4"]
    with tempfile.TemporaryDirectory() as tmp:
        disc = os.urandom(2048 * 48)
        host_dir, guest_dir = os.path.join(tmp, "host"), os.path.join(tmp, "guest")
        make_peer(host_dir, disc)
        make_peer(guest_dir, disc)
        check(tree_digest(host_dir) == tree_digest(guest_dir), "identical trees and discs")

        # The host: its plan, then the same plan with one option changed.
        lis = listener()
        host = subprocess.Popen([PEER, "host", os.path.join(host_dir, "mods"), os.path.join(host_dir, "game.iso"),
                                 str(lis.getsockname()[1])] + selection +
                                ["--then", "--option", "psx.speed/fast/rate=5"],
                                stdout=subprocess.PIPE, text=True)
        conn, _ = lis.accept()
        conn.settimeout(TIMEOUT)
        data = recv_exact(conn, 2 * RECORD)
        extra = conn.recv(1)
        conn.close()
        lis.close()
        host_out = host.communicate(timeout=TIMEOUT)[0]
        check(host.returncode == 0, "host exits 0: " + host_out)
        check(len(data) == 2 * RECORD and extra == b"", "two whole records of %d bytes" % RECORD)
        fps = lines(host_out, "fp")
        check(len(fps) == 2, "host fingerprints: " + host_out)
        if FAILS:
            return
        fp1, fp2 = fps
        hexdigits = set("0123456789abcdef")
        check(all(len(f) == 64 and set(f) <= hexdigits for f in fps), "fingerprints are 64 hex digits")
        check(fp1 != fp2, "one changed option changes the fingerprint")
        r1, r2 = data[:RECORD], data[RECORD:]
        o1, o2 = decode(r1), decode(r2)
        check(o1["valid"] == 1 and o1["fp"] == fp1 and o2["fp"] == fp2, "the offers carry the host's fingerprints")
        want1 = [("psx.other", "1.0.0", "x"), ("psx.speed", "2.0.0", "fast=rate~4+size~2,slow")]
        check(o1["pkgs"] == want1, "offer 1 holds %r" % (o1["pkgs"],))
        check(o2["pkgs"] == [want1[0], ("psx.speed", "2.0.0", "fast=rate~5+size~2,slow")],
              "offer 2 holds %r" % (o2["pkgs"],))
        # Changed by the relay: an option under the old fingerprint, and
        # the changed plan announced with the stale one.
        r3 = with_feats(r1, 1, "fast=rate~6+size~2,slow")
        r4 = with_fp(r2, fp1)

        lis = listener()
        guest = subprocess.Popen([PEER, "guest", os.path.join(guest_dir, "mods"), os.path.join(guest_dir, "game.iso"),
                                  str(lis.getsockname()[1])] + selection +
                                 ["--then", "--option", "psx.speed/fast/rate=1", "--disable", "psx.other/x",
                                  "--version", "psx.speed=1.0.0"],
                                 stdout=subprocess.PIPE, text=True)
        conn, _ = lis.accept()
        conn.sendall(r1 + r2 + r3 + r4)
        conn.close()
        lis.close()
        guest_out = guest.communicate(timeout=TIMEOUT)[0]
        check(guest.returncode == 0, "guest exits 0: " + guest_out)
        own, diverged = lines(guest_out, "own"), lines(guest_out, "diverged")
        check(own == [fp1], "identical trees, disc and selection: one portable fingerprint (%r, %s)" % (own, fp1))
        check(len(diverged) == 1 and diverged[0] not in ("", fp1), "the guest's own change is another plan")
        offers, sessions = lines(guest_out, "offer"), lines(guest_out, "session")
        check(len(offers) == 4 and len(sessions) == 4, "four offers answered: " + guest_out)
        if len(offers) == 4 and len(sessions) == 4:
            check(offers[0] == "ok %s %s" % (fp1, fp1) and sessions[0] == fp1, "the host's offer applies: " + offers[0])
            check(offers[1] == "ok %s %s" % (fp2, fp2) and sessions[1] == fp2, "the changed option applies too")
            prefix = "refused this machine resolves the session's mods differently from the host (host %s, here " % fp1[:16]
            check(offers[2].startswith(prefix) and not offers[2].endswith(fp1[:16] + ")"),
                  "an option changed under the old fingerprint is refused: " + offers[2])
            check(offers[3] == prefix + fp2[:16] + ")", "a stale fingerprint is refused: " + offers[3])
            check(sessions[2] == fp2 and sessions[3] == fp2, "a refusal leaves the session's fingerprint")
        check(lines(guest_out, "end") == [fp1], "the guest's selection comes back at the end")
        check(lines(guest_out, "state_saved") == ["0"], "netplay saves no selection")


if __name__ == "__main__":
    # After main, so that an early return with failures still fails.
    main()
    print("%d passed, %d failed" % (0 if FAILS else 1, 1 if FAILS else 0))
    sys.exit(1 if FAILS else 0)
