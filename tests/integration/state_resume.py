"""A slot save through the real program and a later run started from it.

  state_resume.py resume TARNWHEEL DISC GAME WORK
    Runs the disc to frame 600 three times: without a save, with a slot
    save requested at frame 300 (PSX_TEST_SAVE_SLOT), and from that slot
    file (--load-state) for the remaining 300 frames. The last frame and
    the machine (clock, pc, RAM and VRAM hashes of PSX_TEST_STATE_OUT) must
    be the same in all three; the .pst, read by pst_file, must hold what
    the dump taken at the save showed.

  state_resume.py kill TARNWHEEL DISC GAME WORK [ROUNDS]
    Runs the disc saving the slot every 3 frames and kills it with SIGKILL
    at random moments; after every kill the slot file is a whole state
    (pst_file reads it), and the program loads the last one.
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pst_file  # noqa: E402

MACHINE_KEYS = ("cycles", "pc", "ram", "vram")


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def dump(path):
    out = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition(" ")
            out[key] = value
    return out


def run(tw, disc, game, work, name, last_frame, extra_env=None, extra_args=()):
    """Runs headless to capture frame last_frame; returns the run's folder."""
    d = os.path.join(work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", PSX_TEST_STATE_OUT=os.path.join(d, "state.txt"))
    env.pop("PSX_HEADLESS", None)
    env.update(extra_env or {})
    args = [tw, "--no-launcher", "--headless", "--disc", disc, "--game", game, "--memcard-dir",
            os.path.join(d, "cards"), "--capture-out", os.path.join(d, "frames"), "--capture-format", "png",
            "--capture-from", str(last_frame), "--exit-at-frame", str(last_frame), *extra_args]
    p = subprocess.run(args, cwd=d, env=env, capture_output=True, text=True, timeout=600)
    with open(os.path.join(d, "stderr.txt"), "w") as f:
        f.write(p.stderr)
    if p.returncode != 0:
        fail(f"{name}: status {p.returncode}\n{p.stdout[-3000:]}\n{p.stderr[-3000:]}")
    png = os.path.join(d, "frames", f"frame_{last_frame:06d}.png")
    if not os.path.exists(png):
        fail(f"{name}: no {png}\n{p.stdout[-2000:]}")
    return d, p


def slot_file(run_dir):
    folder = os.path.join(run_dir, "cards", "openbios")
    names = [n for n in os.listdir(folder) if n.endswith("_slot00.pst")] if os.path.isdir(folder) else []
    if len(names) != 1:
        fail(f"expected one slot 0 state in {folder}, found {names}")
    return os.path.join(folder, names[0])


def same_machine(a, b, what):
    for k in MACHINE_KEYS:
        if a.get(k) != b.get(k):
            fail(f"{what}: {k} {a.get(k)} != {b.get(k)}\n{a}\n{b}")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def resume(tw, disc, game, work):
    plain, _ = run(tw, disc, game, work, "plain", 599)
    saver, p = run(tw, disc, game, work, "saver", 599, {"PSX_TEST_SAVE_SLOT": "0@300"})
    if "savestate: SAVED slot 0 @ pc=0x" not in p.stderr:
        fail("the save at frame 300 was not made:\n" + p.stderr[-3000:])
    pst = slot_file(saver)
    at_save = dump(os.path.join(saver, "state.txt.slot00"))

    # The file read from outside holds the machine of the save.
    header, sections = pst_file.parse(read_bytes(pst))
    if header["entry_pc"] != 0x80010000:
        fail(f"entry pc {header['entry_pc']:08X}")
    got = pst_file.machine(sections)
    for k in MACHINE_KEYS:
        if got[k] != at_save.get(k):
            fail(f"the state's {k} is {got[k]}, the dump at the save shows {at_save.get(k)}")
    for ext, size in (("thumb", 49164),):
        side = pst[:-3] + ext
        if os.path.getsize(side) != size or read_bytes(side)[:4] != b"PSTH":
            fail(f"{side} is not a thumbnail")

    loaded, p = run(tw, disc, game, work, "loaded", 299, extra_args=("--load-state", pst))
    if "savestate: LOADED slot 0 -> resuming pc=0x" not in p.stderr:
        fail("the state was not loaded:\n" + p.stderr[-3000:])

    final = {n: dump(os.path.join(d, "state.txt")) for n, d in (("plain", plain), ("saver", saver),
                                                                 ("loaded", loaded))}
    same_machine(final["plain"], final["saver"], "a save changed the run")
    same_machine(final["plain"], final["loaded"], "the run from the state ends elsewhere")
    frames = {n: read_bytes(os.path.join(d, "frames", f"frame_{f:06d}.png"))
              for n, d, f in (("plain", plain, 599), ("saver", saver, 599), ("loaded", loaded, 299))}
    if frames["plain"] != frames["saver"] or frames["plain"] != frames["loaded"]:
        fail("the last frames differ")
    if at_save["cycles"] == final["plain"]["cycles"] or at_save["ram"] == final["plain"]["ram"]:
        fail("the saved moment equals the end: nothing ran after the load")
    refusals(tw, disc, game, work, pst)
    print("ok: frame 600 and the machine the same from the state as without it")


def refusals(tw, disc, game, work, pst):
    """A state that cannot be loaded ends the run with status 2 and says
    why, before the guest runs or at the load."""
    cut = os.path.join(work, "cut.pst")
    with open(cut, "wb") as f:
        f.write(read_bytes(pst)[:1000])
    for name, path, line in (("folder", work, "is a directory"),
                             ("cut", cut, "tarnwheel capture: cannot load --load-state '" + cut + "'")):
        d = os.path.join(work, "refused_" + name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        env = dict(os.environ, SDL_AUDIODRIVER="dummy")
        env.pop("PSX_HEADLESS", None)
        p = subprocess.run([tw, "--no-launcher", "--headless", "--disc", disc, "--game", game, "--memcard-dir",
                            os.path.join(d, "cards"), "--exit-at-frame", "50", "--load-state", path],
                           cwd=d, env=env, capture_output=True, text=True, timeout=300)
        if p.returncode != 2 or line not in p.stderr:
            fail(f"--load-state of the {name}: status {p.returncode}\n{p.stderr[-3000:]}")


def kill(tw, disc, game, work, rounds):
    seed = int(os.environ.get("PSX_KILL_SEED", str(int(time.time()))))
    rng = random.Random(seed)
    print(f"kill seed {seed}")
    d = os.path.join(work, "kill")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    cards = os.path.join(d, "cards")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", PSX_TEST_SAVE_SLOT="0@20+3")
    env.pop("PSX_HEADLESS", None)
    args = [tw, "--no-launcher", "--headless", "--disc", disc, "--game", game, "--memcard-dir", cards,
            "--exit-at-frame", "100000"]
    folder = os.path.join(cards, "openbios")
    checked = 0
    for r in range(rounds):
        with open(os.path.join(d, f"stderr{r}.txt"), "w") as err:
            p = subprocess.Popen(args, cwd=d, env=env, stdout=subprocess.DEVNULL, stderr=err)
            time.sleep(rng.uniform(0.4, 3.0))
            p.send_signal(signal.SIGKILL)
            p.wait()
        if not os.path.isdir(folder):
            continue
        for name in os.listdir(folder):
            if not name.endswith(".pst"):
                continue
            try:
                pst_file.parse(read_bytes(os.path.join(folder, name)))
            except pst_file.PstError as e:
                fail(f"round {r}: {name} is torn: {e} (seed {seed})")
            checked += 1
    if checked < rounds // 2:
        fail(f"only {checked} files to check in {rounds} rounds")
    last = slot_file(d)
    loaded, p = run(tw, disc, game, work, "kill_load", 5, extra_args=("--load-state", last))
    if "savestate: LOADED slot 0 -> resuming pc=0x" not in p.stderr:
        fail("the program did not load the file the kills left:\n" + p.stderr[-3000:])
    print(f"ok: {checked} files after {rounds} kills, each a whole state")


def main():
    mode, tw, disc, game, work = sys.argv[1:6]
    os.makedirs(work, exist_ok=True)
    if mode == "resume":
        resume(tw, disc, game, work)
    elif mode == "kill":
        kill(tw, disc, game, work, int(sys.argv[6]) if len(sys.argv) > 6 else 12)
    else:
        fail("mode is resume or kill")


if __name__ == "__main__":
    main()
