"""The bezel artwork through the real program on a private Xvfb.

A mods folder beside the program holds a package whose feature runs the
built-in bezel plug-in with an "artwork" resource: a solid-colour PNG
written here with zlib and struct. With --renderer opengl the program says
which image it loaded, and a 1920x1080 capture of the finished window shows
that colour in the pillars beside the 4:3 picture (x < 240 and x >= 1680).
A resource that is not an image is refused in one line naming it, and the
pillars stay black.
usage: bezel_runs.py TARNWHEEL DISC WORKDIR
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from bars import load_png  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

tw, disc, work = sys.argv[1:4]
COLOUR = (200, 40, 120)


def png(path, w, h, rgb):
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    raw = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def app_with_bezel(name, make_art):
    app = os.path.join(work, name)
    os.makedirs(app)
    exe = os.path.join(app, "tarnwheel")
    try:
        os.link(tw, exe)
    except OSError:
        shutil.copy2(tw, exe)
    os.makedirs(os.path.join(app, "bios"))
    bios = os.path.join(os.path.dirname(tw), "bios", "openbios.bin")
    try:
        os.link(bios, os.path.join(app, "bios", "openbios.bin"))
    except OSError:
        shutil.copy2(bios, os.path.join(app, "bios", "openbios.bin"))
    pkg = os.path.join(app, "mods", "installed", "test.frame", "1.0.0")
    os.makedirs(pkg)
    art = os.path.join(pkg, "frame.png")
    make_art(art)
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write('format_version = 15\nid = "test.frame"\nversion = "1.0.0"\nname = "Frame"\n'
                '\n[[target]]\ngame_id = "*"\n'
                '\n[[feature]]\nid = "frame"\nname = "Frame"\ndefault_enabled = true\n'
                '\n[[plugin]]\nfeature = "frame"\nid = "psx.bezel"\n'
                '\n[[resource]]\nfeature = "frame"\nid = "artwork"\nlabel = "Artwork"\ndefault = "frame.png"\n')
    return app, exe, art


def run(env, app, exe):
    out = os.path.join(app, "shots")
    os.makedirs(out)
    p = subprocess.run([exe, "--no-launcher", "--disc", disc, "--renderer", "opengl", "--capture-size", "1920x1080",
                        "--capture-out", out, "--capture-format", "png", "--capture-from", "30",
                        "--exit-at-frame", "30", "--memcard-dir", os.path.join(app, "cards")],
                       env=env, cwd=app, capture_output=True, text=True, errors="replace", timeout=240)
    return p, os.path.join(out, "frame_000030.png")


def pillars(shot):
    w, h, rows = load_png(shot)
    if (w, h) != (1920, 1080):
        return None, f"capture is {w}x{h}"
    px = lambda x, y: tuple(rows[y][3 * x:3 * x + 3])
    return [px(x, y) for x in (0, 100, 239, 1680, 1800, 1919) for y in (0, 540, 1079)], ""


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    xvfb, disp = start_xvfb("1920x1080x24")
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env.update(DISPLAY=disp, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="x11")
    fails = []
    try:
        app, exe, art = app_with_bezel("good", lambda p: png(p, 96, 54, COLOUR))
        p, shot = run(env, app, exe)
        line = f"tarnwheel: bezel artwork 96x54 from {art}\n"
        if p.returncode != 0:
            fails.append(f"run ended {p.returncode}")
        if "OpenGL presents in the game window" not in p.stdout:
            fails.append("the OpenGL renderer did not take the game window")
        if line not in p.stdout:
            fails.append("no line " + repr(line))
        if os.path.exists(shot):
            got, why = pillars(shot)
            if got is None:
                fails.append(why)
            elif any(c != COLOUR for c in got):
                fails.append(f"pillars {got}, want {COLOUR}")
        else:
            fails.append("no capture " + shot)
        if fails:
            fails.append(p.stdout[-3000:] + p.stderr[-3000:])

        app, exe, art = app_with_bezel("text", lambda p: open(p, "w").write("not a picture\n"))
        p, shot = run(env, app, exe)
        line = f"tarnwheel: bezel artwork not loaded: {art} is not a PNG or JPEG image\n"
        if line not in p.stdout:
            fails.append("no line " + repr(line) + "\n" + p.stdout[-3000:])
        if os.path.exists(shot):
            got, why = pillars(shot)
            if got is None:
                fails.append(why)
            elif any(c != (0, 0, 0) for c in got):
                fails.append(f"refused artwork: pillars {got}, want black")
        else:
            fails.append("no capture " + shot)
    finally:
        xvfb.terminate()
        xvfb.wait()
    for f in fails:
        print("FAIL:", f)
    print("ok" if not fails else f"{len(fails)} failures")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
