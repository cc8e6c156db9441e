"""Regional builds of one package, with the real program: a build given
another edition's disc starts that build by an argument vector (a stub
backend records the words it got, compared here with what was passed),
two real copies hand over to each other, the remembered choice is read back
with tomllib, the disc check answers with the hand-off, and a bad catalogue
stops every start."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib

BINARY = os.path.abspath(sys.argv[1])
FAILS = []
ENV = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", PSX_NO_LAUNCHER="1")
GAME = ('[game]\nname = "Regional"\nid = "{id}"\nexe = "T.EXE"\nload_address = "80010000"\n'
        'entry_pc = "80010000"\ntext_size = "1000"\nstack_base = "801FFFF0"\n{discs}'
        '[durureiler]\nseeds = "seeds.txt"\n')
STUB = '''#!{py}
import json, sys
with open({out!r}, "w") as f:
    json.dump(sys.argv, f)
print("stub backend ran")
'''


def fail(case, why):
    FAILS.append(f"{case}: {why}")
    print(f"FAIL {case}: {why}", flush=True)


def make_disc(folder, boot):
    """An ISO whose SYSTEM.CNF boots boot (a name like SLES_123.45)."""
    os.makedirs(folder, exist_ok=True)
    cnf = os.path.join(folder, "SYSTEM.CNF")
    with open(cnf, "wb") as f:
        f.write(f"BOOT = cdrom:\\{boot};1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FFFF0\r\n".encode())
    exe = os.path.join(folder, boot)
    with open(exe, "wb") as f:
        f.write(b"PS-X EXE" + bytes(4088) + boot.encode())
    iso = os.path.join(folder, "disc.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-iso-level", "1", "--norock", "-V", "REGIONAL", "-sysid",
                    "PLAYSTATION", "-graft-points", "-o", iso, f"SYSTEM.CNF={cnf}", f"{boot}={exe}"],
                   check=True, capture_output=True)
    with open(iso, "rb") as f:
        data = f.read()
    return iso, len(data), hashlib.sha256(data).hexdigest()


def serial_of(boot):
    return boot.replace("_", "-").replace(".", "").split(";")[0]


def catalogue(root, entries, locked=False):
    text = f"disc_selection_locked = {'true' if locked else 'false'}\n"
    for e in entries:
        text += "\n[[profile]]\n" + "".join(f'{k} = {json.dumps(v)}\n' for k, v in e.items())
    with open(os.path.join(root, "regional-launch.toml"), "w") as f:
        f.write(text)


def install(folder, name="tarnwheel"):
    os.makedirs(folder, exist_ok=True)
    dest = os.path.join(folder, name)
    shutil.copy2(BINARY, dest)
    return dest


def run(argv, cwd, timeout=60):
    return subprocess.run(argv, cwd=cwd, env=ENV, capture_output=True, text=True, timeout=timeout)


def wait_for(path, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return True
        time.sleep(0.05)
    return False


def main():
    top = tempfile.mkdtemp(prefix="regional_")
    try:
        discs = os.path.join(top, "discs")
        eu_iso, eu_size, eu_sha = make_disc(os.path.join(discs, "eu"), "SLES_123.45")
        us_iso, us_size, us_sha = make_disc(os.path.join(discs, "us"), "SLUS_987.65")
        eu_id, us_id = serial_of("SLES_123.45"), serial_of("SLUS_987.65")

        # Build A runs the European disc, a stub stands for build B.
        pkg = os.path.join(top, "pkg")
        a = install(os.path.join(pkg, "eu"))
        record = os.path.join(top, "argv.json")
        stub = os.path.join(pkg, "us", "backend")
        os.makedirs(os.path.dirname(stub))
        with open(stub, "w") as f:
            f.write(STUB.format(py=sys.executable, out=record))
        os.chmod(stub, 0o755)
        catalogue(pkg, [{"id": eu_id, "sha256": eu_sha, "size": eu_size, "backend": "eu/tarnwheel"},
                        {"id": us_id, "sha256": us_sha, "size": us_size, "backend": "us/backend"}])
        words = ["--renderer", "software", "two words", 'a "quoted" word', "back\\slash\\", "\\\\\"",
                 "--game", "dropped.toml"]
        r = run([a, "--disc", us_iso, *words], top)
        if r.returncode != 0 or not wait_for(record):
            fail("hand-off to another build", f"status {r.returncode}\n{r.stdout}\n{r.stderr[-2000:]}")
        else:
            with open(record) as f:
                got = json.load(f)
            want = [os.path.realpath(stub), "--disc", os.path.abspath(us_iso)] + words[:6]
            if got != want:
                fail("hand-off argv", f"{got!r} != {want!r}")
            sel_path = os.path.join(pkg, "europe-selection.toml")
            with open(sel_path, "rb") as f:
                sel = tomllib.load(f)
            if sel != {"profile": us_id, "disc": os.path.abspath(us_iso)}:
                fail("remembered choice", repr(sel))
            if [n for n in os.listdir(pkg) if n.endswith(".tmp")]:
                fail("remembered choice", "a temporary file was left")

        # A choice that cannot be remembered after the other build started
        # is only a warning: the start happened.
        os.remove(record)
        sel_path = os.path.join(pkg, "europe-selection.toml")
        os.remove(sel_path)
        os.makedirs(os.path.join(sel_path, "in-the-way"))
        r = run([a, "--disc", us_iso], top)
        if r.returncode != 0 or not wait_for(record) or \
                "regional launcher: Cannot commit regional selection; the disc is not remembered" not in r.stderr:
            fail("remember after the start", f"status {r.returncode}\n{r.stderr[-1500:]}")
        shutil.rmtree(sel_path)
        if [n for n in os.listdir(pkg) if n.endswith(".tmp")]:
            fail("remember after the start", "a temporary file was left")
        with open(sel_path, "w") as f:
            f.write("")

        # Probe mode: the route is told, nothing started, nothing remembered.
        os.remove(record)
        os.remove(os.path.join(pkg, "europe-selection.toml"))
        r = run([a, "--regional-probe", "--disc", us_iso], top)
        if r.returncode != 0 or r.stdout.splitlines() != [f"regional profile={us_id} backend=backend"]:
            fail("probe", f"status {r.returncode} stdout {r.stdout!r}")
        time.sleep(0.3)
        if os.path.exists(record) or os.path.exists(os.path.join(pkg, "europe-selection.toml")):
            fail("probe", "something was started or remembered")

        # A retired variable stops the start before the catalogue is read,
        # also when the disc belongs to another build.
        r = subprocess.run([a, "--regional-probe", "--headless", "--disc", us_iso], cwd=top,
                           env=dict(ENV, PSX_PGXP_DATAFLOW="disabled"), capture_output=True, text=True, timeout=60)
        want = ("Deprecated PGXP method: PSX_PGXP_DATAFLOW is DEPRECATED and disabled. Use PSX_PGXP_DEMAND_REGIONS "
                "only with regenerated, qualified ENHANCED sources, or leave the deprecated options OFF for full "
                "precision tracking and REFERENCE builds.")
        if r.returncode != 1 or want not in r.stderr.splitlines() or "regional profile=" in r.stdout:
            fail("retired variable before the hand-off", f"status {r.returncode} stdout {r.stdout!r}\n{r.stderr}")

        # The launcher's route: the disc check prepares the hand-off, the
        # hand-off starts the other build with the probe word in its place.
        r = run([a, "--disc", us_iso, "--regional-ui-route-probe"], top)
        if r.returncode != 0 or not wait_for(record):
            fail("route through the launcher's check", f"status {r.returncode}\n{r.stderr[-2000:]}")
        else:
            with open(record) as f:
                got = json.load(f)
            want = [os.path.realpath(stub), "--disc", os.path.abspath(us_iso), "--regional-exec-probe"]
            if got != want:
                fail("route argv", f"{got!r} != {want!r}")
            os.remove(record)

        # The disc check from the game description's roster: the disc belongs
        # to the other build, so it is accepted for the hand-off and the
        # check says no; this build's own disc passes.
        for disc, status, fields in ((us_iso, 1, f"expected={eu_id} serial= verdict=1 iso=0 handoff=1"),
                                     (eu_iso, 0, f"expected={eu_id} serial={eu_id} verdict=1 iso=1 handoff=0")):
            game = os.path.join(pkg, "eu", "game.toml")
            with open(game, "w") as f:
                f.write(GAME.format(id=eu_id, discs=f"discs = [{json.dumps(disc)}]\n"))
            if os.path.exists(os.path.join(pkg, "europe-selection.toml")):
                os.remove(os.path.join(pkg, "europe-selection.toml"))
            r = run([a, "--headless", "--launcher-disc-check", "--exit-at-frame", "5"], top)
            lines = [l for l in r.stdout.splitlines() if l.startswith("launcher-disc-check ")]
            want = f"launcher-disc-check {fields} crc_required=0 config={game}"
            if r.returncode != status or lines != [want]:
                fail(f"disc check {os.path.basename(os.path.dirname(disc))}",
                     f"status {r.returncode} lines {lines} want {want!r}\n{r.stderr[-1500:]}")
        time.sleep(0.3)
        if os.path.exists(record):
            fail("disc check", "the check started the other build")

        # No disc named: the remembered one of this build is the disc, read
        # through the game description beside the build; without that
        # description the start stops.
        with open(os.path.join(pkg, "europe-selection.toml"), "w") as f:
            f.write(f'profile = "{eu_id}"\ndisc = {json.dumps(os.path.abspath(eu_iso))}\n')
        with open(os.path.join(pkg, "eu", "game.toml"), "w") as f:
            f.write(GAME.format(id=eu_id, discs=""))
        r = run([a, "--headless", "--launcher-disc-check", "--exit-at-frame", "5"], top)
        lines = [l for l in r.stdout.splitlines() if l.startswith("launcher-disc-check ")]
        if r.returncode != 0 or len(lines) != 1 or f"serial={eu_id} verdict=1 iso=1 handoff=0" not in lines[0]:
            fail("remembered disc", f"status {r.returncode} lines {lines}\n{r.stderr[-1500:]}")
        os.remove(os.path.join(pkg, "eu", "game.toml"))
        r = run([a, "--headless", "--launcher-disc-check"], top)
        if r.returncode != 1 or "Missing regional backend game.toml" not in r.stderr.splitlines():
            fail("no game description", f"status {r.returncode}\n{r.stderr[-1500:]}")
        # An unreadable record is set aside with its line.
        with open(os.path.join(pkg, "europe-selection.toml"), "w") as f:
            f.write("disc = [unclosed\n")
        r = run([a, "--help"], top)
        if r.returncode != 0 or "Ignoring unreadable European selection record" not in r.stderr.splitlines():
            fail("unreadable record", f"status {r.returncode}\n{r.stderr[-1500:]}")

        # Two real builds: A given B's disc starts B, which says it runs it.
        pkg2 = os.path.join(top, "pkg2")
        a2 = install(os.path.join(pkg2, "eu"))
        install(os.path.join(pkg2, "us"))
        catalogue(pkg2, [{"id": eu_id, "sha256": eu_sha, "size": eu_size, "backend": "eu/tarnwheel"},
                         {"id": us_id, "sha256": us_sha, "size": us_size, "backend": "us/tarnwheel"}])
        r = run([a2, "--disc", us_iso, "--regional-exec-probe"], top)
        if r.returncode != 0 or f"regional entered={us_id}" not in r.stdout.splitlines():
            fail("real hand-off", f"status {r.returncode}\n{r.stdout}\n{r.stderr[-2000:]}")

        # Refusals: the reasons stop the start with status 1.
        bad = os.path.join(top, "bad")
        b = install(os.path.join(bad, "eu"))
        cases = [
            ("not declared", [{"id": us_id, "sha256": us_sha, "size": us_size, "backend": "us/backend"}],
             [b, "--disc", eu_iso], "regional launcher: Executable not declared in regional catalog"),
            ("escapes", [{"id": eu_id, "sha256": eu_sha, "size": eu_size, "backend": "../x"}],
             [b, "--disc", eu_iso], "regional launcher: Profile backend escapes package"),
            ("absolute", [{"id": eu_id, "sha256": eu_sha, "size": eu_size, "backend": b}],
             [b, "--disc", eu_iso], "regional launcher: Profile backend must be relative"),
            ("no size", [{"id": eu_id, "sha256": eu_sha, "size": -1, "backend": "eu/tarnwheel"}],
             [b, "--disc", eu_iso], "regional launcher: Invalid regional identity"),
            ("duplicate", [{"id": eu_id, "sha256": eu_sha, "size": eu_size, "backend": "eu/tarnwheel"},
                           {"id": eu_id, "sha256": us_sha, "size": us_size, "backend": "eu/../eu/tarnwheel"}],
             [b, "--disc", eu_iso], "regional launcher: Duplicate regional profile"),
            ("upper-case digest", [{"id": eu_id, "sha256": eu_sha.upper(), "size": eu_size,
                                    "backend": "eu/tarnwheel"}],
             [b, "--disc", eu_iso], "Unsupported European disc or missing backend"),
        ]
        # A FIFO without a writer or a folder named as the disc: no wait, and
        # the line says which file and why.
        fifo, folder = os.path.join(bad, "pipe.iso"), os.path.join(bad, "folder.iso")
        os.mkfifo(fifo)
        os.makedirs(folder)
        good = [{"id": eu_id, "sha256": eu_sha, "size": eu_size, "backend": "eu/tarnwheel"}]
        for path, why in ((fifo, "is not a regular file (a FIFO)"), (folder, "is a directory")):
            cases.append((os.path.basename(path), good, [b, "--disc", path],
                          "Unsupported European disc or missing backend: Could not open the disc image or its "
                          f"CUE-referenced BIN file: {os.path.abspath(path)} {why}."))
        for name, entries, argv, line in cases:
            catalogue(bad, entries)
            r = run(argv, top)
            if r.returncode != 1 or line not in r.stderr.splitlines():
                fail(f"refusal {name}", f"status {r.returncode}\n{r.stderr[-1500:]}")

        # Four levels up is too far: the program starts as usual.
        far = os.path.join(top, "far")
        f_bin = install(os.path.join(far, "1", "2", "3", "4"))
        catalogue(far, [{"id": us_id, "sha256": us_sha, "size": us_size, "backend": "x"}])
        r = run([f_bin, "--help"], top)
        if r.returncode != 0 or "regional launcher" in r.stderr:
            fail("catalogue four levels up", f"status {r.returncode}\n{r.stderr[-1500:]}")
    finally:
        shutil.rmtree(top, True)
    if FAILS:
        print(f"{len(FAILS)} failure(s)")
        return 1
    print("regional cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
