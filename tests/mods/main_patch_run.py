#!/usr/bin/env python3
"""Executable patches of a mod plan through the real program.

  main_patch_run.py TARNWHEEL NM ELF EXE CUE WORK XDELTA3

The guest's patch_probe_value returns with "ori v0, zero, 0x1234" in the
delay slot of its "jr ra" (its address from the cross toolchain's nm, its bytes from the PS-X EXE). A package in
the mods folder beside the program replaces that word by the encoding of
"ori v0, zero, 0x5678" (Python's struct): with the right guard the program
prints 5678 once its entry is reached; with a wrong guard RAM stays as
loaded, the program prints 1234 and "guarded mod transaction rejected" is
logged. A derived disc made by xdelta3 -e from a copy of the disc whose
EXE says 0x4321 is built, cached and mounted instead of the stock disc.
A plan that cannot be resolved, and selections that cannot be read,
refuse the start ("mods").
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys

TARNWHEEL, NM, ELF, EXE, CUE, WORK, XDELTA3 = sys.argv[1:8]
ORIGINAL = 0x34021234  # ori v0, zero, 0x1234
PATCHED = 0x34025678   # ori v0, zero, 0x5678
DERIVED = 0x34024321   # ori v0, zero, 0x4321


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def probe_address():
    out = subprocess.run([NM, ELF], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == "patch_probe_value":
            return int(parts[0], 16) & 0xFFFFFFFF
    fail("no patch_probe_value in the ELF")


def exe_word(address):
    data = open(EXE, "rb").read()
    t_addr = struct.unpack_from("<I", data, 0x18)[0]
    return struct.unpack_from("<I", data, 0x800 + address - t_addr)[0]


def place_program(app):
    os.makedirs(os.path.join(app, "bios"))
    for rel in ("tarnwheel", os.path.join("bios", "openbios.bin")):
        src, to = os.path.join(os.path.dirname(TARNWHEEL), rel), os.path.join(app, rel)
        try:
            os.link(src, to)
        except OSError:
            shutil.copy2(src, to)
    return os.path.join(app, "tarnwheel")


def package(mods, pid, body, legacy=False):
    d = os.path.join(mods, "installed", pid, "1.0.0")
    os.makedirs(d)
    features = "" if legacy else '\n[[feature]]\nid = "probe"\nname = "Probe"\ndefault_enabled = true\n'
    with open(os.path.join(d, "manifest.toml"), "w") as f:
        f.write(f'format_version = 15\nid = "{pid}"\nversion = "1.0.0"\nname = "{pid}"\n'
                f'\n[[target]]\ngame_id = "*"\n{features}{body}')
    return d


def patch(address, expected, replacement):
    return (f'\n[[patch]]\nfeature = "probe"\ntarget = "main_exe"\naddress = 0x{address:08X}\n'
            f'expected = "{struct.pack("<I", expected).hex()}"\nreplace = "{struct.pack("<I", replacement).hex()}"\n')


def run(name, body, state_dir=False, setup=None):
    d = os.path.join(WORK, name)
    shutil.rmtree(d, ignore_errors=True)
    exe = place_program(os.path.join(d, "app"))
    if body is not None:
        package(os.path.join(d, "app", "mods"), "probe.patch", body)
    if setup:
        setup(os.path.join(d, "app", "mods"))
    if state_dir:
        os.makedirs(os.path.join(d, "app", "mods", "state.toml"))
    game = os.path.join(d, "game.toml")
    with open(game, "w") as f:
        f.write(f'[game]\nname = "probe"\nid = "SLUS-99002"\nexe = "{EXE}"\n[durureiler]\nseeds = "seeds.txt"\n'
                f'[runtime]\nbios_hle = false\nfast_boot = false\n')
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env["SDL_AUDIODRIVER"] = "dummy"
    r = subprocess.run([exe, "--no-launcher", "--headless", "--disc", CUE, "--game", game, "--memcard-dir",
                        os.path.join(d, "cards"), "--exit-at-frame", "300"], cwd=d, env=env, capture_output=True,
                       text=True, errors="replace", timeout=300)
    return r


def value_line(r):
    lines = [l[l.index("patch_probe:"):] for l in (r.stdout + r.stderr).splitlines() if "patch_probe: value" in l]
    return lines[0] if lines else None


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def derived_disc_setup(address, work):
    """A legacy package whose derived disc is the stock BIN with the probe's
    word changed in the EXE file on it."""
    stock = os.path.splitext(CUE)[0] + ".bin"
    data = bytearray(open(stock, "rb").read())
    exe_lba = next(l for l in range(len(data) // 2352) if data[l * 2352 + 24:l * 2352 + 32] == b"PS-X EXE")
    t_addr = struct.unpack_from("<I", open(EXE, "rb").read(), 0x18)[0]
    off = 0x800 + address - t_addr
    at = (exe_lba + off // 2048) * 2352 + 24 + off % 2048
    if struct.unpack_from("<I", data, at)[0] != ORIGINAL:
        fail("the probe's word is not where the EXE puts it on the disc")
    struct.pack_into("<I", data, at, DERIVED)
    os.makedirs(work, exist_ok=True)
    modded = os.path.join(work, "derived.bin")
    open(modded, "wb").write(data)

    def setup(mods):
        d = package(mods, "probe.disc", "", legacy=True)
        delta = os.path.join(d, "disc.vcdiff")
        subprocess.run([XDELTA3, "-e", "-s", stock, modded, delta], check=True)
        with open(os.path.join(d, "manifest.toml"), "a") as f:
            f.write(f'\n[[derived_disc]]\nkind = "vcdiff"\npatch = "disc.vcdiff"\npatch_sha256 = "{sha256(delta)}"\n'
                    f'output_size = {len(data)}\noutput_sha256 = "{sha256(modded)}"\n')
        with open(os.path.join(mods, "state.toml"), "w") as f:
            f.write('format_version = 2\n\n[[package]]\nid = "probe.disc"\nversion = "1.0.0"\nenabled = true\n')
    return setup


def main():
    address = probe_address() + 4  # the ori sits in the delay slot of jr ra
    if exe_word(address) != ORIGINAL:
        fail(f"the EXE holds {exe_word(address):08x} at {address:08x}, not the probe's ori")
    cases = [
        ("no mods", None, "patch_probe: value 00001234", None),
        ("guard holds", patch(address, ORIGINAL, PATCHED), "patch_probe: value 00005678",
         "tarnwheel: applied mod plan "),
        ("guard differs", patch(address, 0x34029999, PATCHED), "patch_probe: value 00001234",
         "tarnwheel: guarded mod transaction rejected: Expected-byte guard failed"),
    ]
    bad = 0
    for name, body, want, log in cases:
        r = run(name.replace(" ", "_"), body)
        got = value_line(r)
        problems = []
        if r.returncode != 0:
            problems.append(f"status {r.returncode}")
        if got != want:
            problems.append(f"guest printed {got!r}, want {want!r}")
        if log and log not in r.stdout + r.stderr:
            problems.append(f"no {log!r} in the log")
        if body is None and "mod plan" in r.stdout + r.stderr:
            problems.append("a plan was applied without mods")
        for p in problems:
            print(f"{name}: {p}")
        if problems:
            bad += 1
            print(r.stdout[-2000:], r.stderr[-2000:])

    # A feature that requires a package nobody installed: the plan cannot
    # be resolved and the start is refused before the guest runs.
    r = run("unresolved", '\n[[requirement]]\nfeature = "probe"\npackage = "absent.pack"\nrequires_feature = "x"\n')
    if r.returncode == 0 or "tarnwheel: cannot launch with selected mods: " not in r.stderr or value_line(r):
        bad += 1
        print(f"unresolved plan: status {r.returncode}\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}")
    r = run("derived_disc", None, setup=derived_disc_setup(address, os.path.join(WORK, "derived_inputs")))
    out = r.stdout + r.stderr
    if r.returncode != 0 or value_line(r) != "patch_probe: value 00004321" or \
            "tarnwheel: building derived disc for probe.disc..." not in out or \
            "; mounting private mod cache " not in out:
        bad += 1
        print(f"derived disc: status {r.returncode}, guest {value_line(r)!r}\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}")

    # Selections that cannot be read: the start is refused rather than run
    # without the player's mods.
    r = run("unreadable_state", patch(address, ORIGINAL, PATCHED), state_dir=True)
    if r.returncode == 0 or "tarnwheel: mods unavailable: " not in r.stderr or value_line(r) or \
            "tarnwheel: cannot launch with selected mods: the mods could not be read: " not in r.stderr:
        bad += 1
        print(f"unreadable state: status {r.returncode}\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}")
    print("ok" if not bad else f"{bad} failures")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
