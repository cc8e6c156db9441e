#!/usr/bin/env python3
"""Host profile gates in separate processes, talking through a UDP relay on
127.0.0.1 that drops, duplicates and reorders their packets.

Three players and a spectator agree on one profile: every player and the
spectator end ready with the same selection identity, the one hashlib
gives over the session digest of their nonces and the selection's byte
layout. When one player offers no profile the others offer, every gate
fails with the no-common result: by its own selection, or by a refusal
that carries that result.

usage: gate_relay.py NETPLAY_PROBE"""
import hashlib
import random
import select
import socket
import struct
import subprocess
import sys
import threading
import time

PROBE = sys.argv[1]
MATCH_LABEL = b"tarnwheel.gate.nonces.v1"
SELECT_LABEL = b"tarnwheel.host-profile.select"
SESSION = bytes([0x5E]) * 32
FAILS = []


class Relay(threading.Thread):
    """Forwards each 'P' datagram to every other gate that said hello, with
    the sender's slot as the relay knows it; drops, duplicates and delays
    (so reorders) them at random."""

    def __init__(self, seed, drop=0.2, dup=0.15, delay_ms=25):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.rng = random.Random(seed)
        self.drop, self.dup, self.delay = drop, dup, delay_ms / 1000.0
        self.peers = {}  # address -> slot
        self.queue = []  # (due, address, datagram)
        self.stop = False
        self.forwarded = self.dropped = self.duplicated = 0

    def run(self):
        while not self.stop:
            ready, _, _ = select.select([self.sock], [], [], 0.001)
            if ready:
                data, addr = self.sock.recvfrom(64)
                if data[:1] == b"H" and len(data) == 2:
                    self.peers[addr] = data[1]
                elif data[:1] == b"P" and len(data) == 19 and addr in self.peers:
                    out = b"P" + bytes([self.peers[addr]]) + data[1:]
                    for to in self.peers:
                        if to == addr:
                            continue
                        if self.rng.random() < self.drop:
                            self.dropped += 1
                            continue
                        copies = 2 if self.rng.random() < self.dup else 1
                        self.duplicated += copies - 1
                        for _ in range(copies):
                            self.queue.append((time.monotonic() + self.rng.random() * self.delay, to, out))
            now = time.monotonic()
            due = [q for q in self.queue if q[0] <= now]
            self.queue = [q for q in self.queue if q[0] > now]
            for _, to, out in due:
                self.sock.sendto(out, to)
                self.forwarded += 1


RULES = [("core", 3, 5, 4, bytes([0x51]) * 32), ("fast", 2, 2, 0, bytes([0x52]) * 32),
         ("other", 1, 1, 0, bytes([0x53]) * 32)]


def config(slot, offers):
    text = f"session {SESSION.hex()}\noccupied 7\n" + ("observer\n" if slot is None else f"slot {slot}\n")
    for name, rev, prio, flags, qual in RULES:
        text += f"rule {name} {rev} {prio} {flags} {qual.hex()} impl 2 4 0\n"
    text += "cpu 2 1 1\nbackends 2 2\n"
    for name in offers:
        r = next(r for r in RULES if r[0] == name)
        text += f"offer {name} {r[1]} 2 {r[4].hex()}\n"
    return text


def run_gates(seed, offers):
    relay = Relay(seed)
    relay.start()
    procs = []
    for slot, o in offers:
        p = subprocess.Popen([PROBE, "gate", str(relay.port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        p.stdin.write(config(slot, o))
        p.stdin.close()
        procs.append((slot, p))
    results = {}
    for slot, p in procs:
        try:
            p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            FAILS.append(f"gate {slot}: no end within 60 s")
        out, err = p.stdout.read(), p.stderr.read()
        results[slot] = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
        if p.returncode != 0:
            FAILS.append(f"gate {slot}: exit {p.returncode}: {out} {err}")
    relay.stop = True
    relay.join()
    if relay.dropped == 0 or relay.duplicated == 0:
        FAILS.append(f"seed {seed}: the relay dropped {relay.dropped} and duplicated {relay.duplicated}")
    return results


def expected_identity(results, name):
    nonces = b"".join(bytes([s]) + bytes.fromhex(results[s]["nonce"]) for s in (0, 1, 2))
    match_session = hashlib.sha256(MATCH_LABEL + SESSION + struct.pack("<I", 7) + nonces).digest()
    _, rev, _, flags, qual = next(r for r in RULES if r[0] == name)
    build = bytes.fromhex(results[0]["build"])
    return hashlib.sha256(SELECT_LABEL + match_session + build + name.encode().ljust(32, b"\0") +
                          struct.pack("<III", rev, flags, 3) + qual).hexdigest()


# Agreement, with a spectator, over two relay seeds.
for seed in (1, 2):
    results = run_gates(seed, [(0, ["core", "fast"]), (1, ["fast", "core"]), (2, ["core"]), (None, ["core"])])
    if any("ready" not in r for r in results.values()):
        FAILS.append(f"seed {seed}: not every gate is ready: {results}")
        continue
    want = expected_identity(results, "core")
    for slot, r in results.items():
        if r["ready"] != want or r.get("profile") != "core":
            FAILS.append(f"seed {seed}, gate {slot}: {r.get('profile')} {r['ready']}, hashlib core {want}")

# No profile in common: slot 2 offers only "other".
for seed in (3, 4):
    results = run_gates(seed, [(0, ["core", "fast"]), (1, ["core"]), (2, ["other"])])
    direct = 0
    for slot, r in results.items():
        if r.get("error") == "host_profile_no_common":
            direct += 1
        # A gate refused by a peer refuses in turn with code 6, so the first
        # refusal a third gate hears may be either.
        elif not (r.get("error") == "host_profile_remote_rejected" and r.get("remote") in ("3", "6")):
            FAILS.append(f"seed {seed}, gate {slot}: {r}, not the no-common result")
    if direct == 0:
        FAILS.append(f"seed {seed}: no gate found the missing common profile itself: {results}")

if FAILS:
    print("\n".join(FAILS))
    sys.exit(1)
print("gates: three players and a spectator agree through a lossy relay; without a common profile all fail")
