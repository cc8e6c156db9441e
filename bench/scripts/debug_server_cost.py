#!/usr/bin/env python3
"""What the debug server costs a running guest.

Usage: debug_server_cost.py TARNWHEEL DISC [FRAMES [RUNS]] [--base OLD_TARNWHEEL] [--port N]
       [--guest-cpu N --others LIST]

Runs DISC headless for FRAMES frames (default 1200) RUNS times (default 5)
in rotating order: the server off, the server listening with nothing
armed (PSX_DEBUG_SERVER=1), and listening with a client that asks
"frame" 100 times a second. With --base, a program built without the
server is run as well (server off). Prints the median wall and CPU times
and their ratios to "off" with the goals: listening at least 0.95x the
speed of off, the 100 Hz client under 3 % slower; the fastest run's ratio
beside the median's (a run the machine's other work slowed moves the
median less than the mean, the fastest least). The load average is
printed before and after: on a busy machine the server's fingerprint
thread competes for a processor, and where it cannot keep up the guest's
thread takes its work. Every run must have executed the same guest
instructions and frames as every other (the exit lines), or the
comparison is refused. --port (default 4370) keeps the runs off a port
another program holds: a server that cannot bind it would measure as
free. --guest-cpu N --others LIST (processor numbers, comma-separated)
runs the guest's thread on N and moves every other thread of the program
to LIST as it appears, so that each way runs the guest on the same
processor (a virtual machine's processors can differ in speed by 2x, and
two of them may share a core: where the program's threads land otherwise
moves the figure more than the server does); the script itself then
keeps off both. The median of each round's ratio is printed beside the
medians' ratio: it cancels what drifts between rounds.
"""
import re
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

args = sys.argv[1:]
base = None
if "--base" in args:
    i = args.index("--base")
    base = args[i + 1]
    del args[i:i + 2]
port = 4370
if "--port" in args:
    i = args.index("--port")
    port = int(args[i + 1])
    del args[i:i + 2]
guest_cpu = None
others = None
if "--guest-cpu" in args:
    i = args.index("--guest-cpu")
    guest_cpu = int(args[i + 1])
    del args[i:i + 2]
if "--others" in args:
    i = args.index("--others")
    others = {int(c) for c in args[i + 1].split(",")}
    del args[i:i + 2]
if (guest_cpu is None) != (others is None):
    sys.exit("--guest-cpu and --others go together")
if guest_cpu is not None:
    if guest_cpu in others:
        sys.exit("--others must not hold the guest's processor")
    mine = os.sched_getaffinity(0) - others - {guest_cpu}
    if mine:
        os.sched_setaffinity(0, mine)
# The runs start in a directory of their own.
tw, disc = (os.path.abspath(a) for a in args[0:2])
if base:
    base = os.path.abspath(base)
frames = int(args[2]) if len(args) > 2 else 1200
runs = int(args[3]) if len(args) > 3 else 5


def environment(extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env.update(extra)
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    return env


def poller(stop):
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=1)
            s.sendall(b"frame\n")
            while s.recv(4096):
                pass
            s.close()
        except OSError:
            pass
        time.sleep(0.01)


def one(prog, extra, poll):
    with tempfile.TemporaryDirectory() as d:
        cmd = [prog, "--no-launcher", "--headless", "--disc", disc, "--memcard-dir", os.path.join(d, "cards"),
               "--exit-at-frame", str(frames), "--debug-port", str(port)]
        stop = threading.Event()
        t = threading.Thread(target=poller, args=(stop,)) if poll else None
        log = open(os.path.join(d, "log.txt"), "w")
        pin = (lambda: os.sched_setaffinity(0, {guest_cpu})) if guest_cpu is not None else None
        t0 = time.time()
        p = subprocess.Popen(cmd, cwd=d, env=environment(extra), stdout=log, stderr=subprocess.STDOUT,
                             preexec_fn=pin)
        if t:
            t.start()
        if guest_cpu is None:
            _, status, ru = os.wait4(p.pid, 0)
        else:
            # Every thread but the guest's to the others, as each appears
            # (it starts where its creator runs).
            moved = set()
            while True:
                done, status, ru = os.wait4(p.pid, os.WNOHANG)
                if done:
                    break
                try:
                    tids = [int(x) for x in os.listdir("/proc/%d/task" % p.pid)]
                except OSError:
                    tids = []
                for tid in tids:
                    if tid != p.pid and tid not in moved:
                        try:
                            os.sched_setaffinity(tid, others)
                            moved.add(tid)
                        except OSError:
                            pass
                time.sleep(0.002)
        wall = time.time() - t0
        stop.set()
        if t:
            t.join()
        log.close()
        # A run that failed would measure as free.
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("%s %s: exit status %d" % (prog, " ".join("%s=%s" % kv for kv in extra.items()),
                                                os.waitstatus_to_exitcode(status)))
        text = open(os.path.join(d, "log.txt"), errors="replace").read()
        insns = re.search(r"guest instructions native=(\d+) .*?interpreted=(\d+)", text)
        end = re.search(r"bios phase: end=\S+ frame=(\d+)", text)
        work = (insns.groups() if insns else None, end.group(1) if end else None)
        return wall, ru.ru_utime + ru.ru_stime, work


configs = [("off", tw, {}, False), ("listening", tw, {"PSX_DEBUG_SERVER": "1"}, False),
           ("poll100hz", tw, {"PSX_DEBUG_SERVER": "1"}, True)]
if base:
    configs.insert(0, ("base", base, {}, False))
res = {c[0]: ([], []) for c in configs}
works = {}
print("load average before: %.2f %.2f %.2f" % os.getloadavg())
for r in range(runs):
    for k in range(len(configs)):
        name, prog, extra, poll = configs[(k + r) % len(configs)]
        w, c, work = one(prog, extra, poll)
        res[name][0].append(w)
        res[name][1].append(c)
        works.setdefault(work, []).append(name)
print("load average after:  %.2f %.2f %.2f" % os.getloadavg())
work = next(iter(works))
if len(works) != 1 or work[0] is None or work[1] is None:
    sys.exit("the runs did not execute the same guest work (instructions native/interpreted, last frame): %r" % works)
(native, interp), last = work
print("every run: %s native + %s interpreted guest instructions, last frame %s" % (native, interp, last))
off_w = statistics.median(res["off"][0])
off_c = statistics.median(res["off"][1])
off_min = min(res["off"][0])
for name, _, _, _ in configs:
    w = statistics.median(res[name][0])
    c = statistics.median(res[name][1])
    print("%-10s wall %7.3f s (speed %.3fx of off)  cpu %7.3f s (%.3fx of off)  fastest %7.3f s (%.3fx)" %
          (name, w, off_w / w, c, c / off_c, min(res[name][0]), off_min / min(res[name][0])))
# Each round ran every way once: its own ratio cancels what drifts between rounds.
paired = statistics.median(o / l for o, l in zip(res["off"][0], res["listening"][0]))
print("listening speed, median of the rounds' ratios: %.3fx of off" % paired)
lw = statistics.median(res["listening"][0])
pw = statistics.median(res["poll100hz"][0])
print("goal: listening speed >= 0.95x of off: %.3f %s" % (off_w / lw, "ok" if off_w / lw >= 0.95 else "MISSED"))
print("goal: 100 Hz client slows the run by < 3%%: %.1f%% %s" % ((pw / lw - 1) * 100, "ok" if pw / lw < 1.03 else "MISSED"))
