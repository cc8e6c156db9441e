"""The render option commands against a real program drawing through
Vulkan (Mesa lavapipe, the Khronos validation layer forced on by the
loader) in a window on a private Xvfb, over real sockets on 127.0.0.1.

  debug_vk_run.py TARNWHEEL DISC WORK

Each option is switched while the guest draws, a few frames are drawn
with it, and its reply reads back normalised; the texture filter, which
the Vulkan renderer takes itself, is on or off. The validation layer says
nothing over the whole run (the loader is asked to name the layers it
loads, so a run without the layer fails too).
"""

import os
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import debug_server_run as ds  # noqa: E402
from debug_server_run import check, cmd  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

ds.PORT = 4373

# (command, arguments, reply fields wanted)
OPTIONS = [
    ("texture_filter", {"mode": 2}, {"mode": 1}),  # Vulkan: on or off
    ("texture_filter", {"mode": -1}, {"mode": 1}),  # only reports
    ("post_aa", {"mode": 2}, {"mode": 2}),
    ("post_aa", {"mode": 5}, {"mode": 0}),
    ("dithering", {"mode": 3}, {"mode": 0}),
    ("dithering", {"mode": 1}, {"mode": 1}),
    ("texture_lod", {"mode": 1, "aniso": 64}, {"mode": 1, "aniso": 16}),
    ("texture_lod", {"aniso": 0}, {"mode": 1, "aniso": 1}),
    ("accurate_blending", {"on": 7}, {"on": 1}),
    ("gl_ws_ablate", {"mode": 9}, {"mode": 0}),
    ("gl_wide_fast", {"on": 1}, {"on": 1}),
    ("gl_texwin_batch", {"on": 3}, {"on": 1}),
    ("fmv_chroma", {"on": 1}, {"on": 1}),
    ("bloom", {"strength": 1.5, "threshold": 0.25}, {"strength": 1.5, "threshold": 0.25}),
    ("post_shader", {}, {"loaded": 0}),
    ("texture_filter", {"mode": 0}, {"mode": 0}),
]


def frames():
    return cmd("frame").get("frame", 0)


def option_checks():
    for name, args, want in OPTIONS:
        before = frames()
        r = cmd(name, **args)
        got = {k: r.get(k) for k in want}
        check(r.get("ok") is True and got == want, "%s %r on Vulkan: %r" % (name, args, r))
        # A few frames drawn with the option in force.
        ds.wait_for(lambda: frames() >= before + 3, "frames after %s" % name, 30)


def main():
    tw, disc, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    xvfb, display = start_xvfb("1024x768x24")
    env = ds.env_for({"PSX_DEBUG_SERVER": "1", "DISPLAY": display, "SDL_VIDEODRIVER": "x11",
                      "VK_ICD_FILENAMES": "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                      "VK_INSTANCE_LAYERS": "VK_LAYER_KHRONOS_validation", "VK_LOADER_DEBUG": "layer",
                      "XDG_RUNTIME_DIR": os.environ.get("XDG_RUNTIME_DIR", "/tmp")})
    out = os.path.join(work, "stdout.txt")
    err = os.path.join(work, "stderr.txt")
    p = subprocess.Popen([tw, "--no-launcher", "--disc", disc, "--renderer", "vulkan", "--memcard-dir",
                          os.path.join(work, "cards"), "--debug-port", str(ds.PORT)],
                         cwd=work, stdout=open(out, "w"), stderr=open(err, "w"), env=env)
    try:
        ds.wait_for(lambda: "LISTENING on 127.0.0.1:%d" % ds.PORT in ds.read_text(out), "the LISTENING line", 60)
        check("tarnwheel: renderer = vulkan (" in ds.read_text(out), "the session is not on Vulkan:\n" +
              ds.read_text(out)[-2000:])
        drawn = ds.wait_for(lambda: struct.unpack("<I", ds.read_bytes(0x800F0400, 4) or b"\0\0\0\0")[0] == 0xC0DEC0DE,
                            "the guest's picture", 90)
        if drawn:
            option_checks()
        cmd("quit")
        p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        xvfb.terminate()
        xvfb.wait(10)
    text = ds.read_text(out) + ds.read_text(err)
    check("libVkLayer_khronos_validation.so" in text, "the loader did not load the validation layer")
    said = [l for l in text.splitlines() if ("Validation" in l or "VUID-" in l) and "LAYER:" not in l]
    check(not said, "the validation layer reported:\n" + "\n".join(said)[:3000])
    if ds.FAILS:
        print("%d failures" % len(ds.FAILS))
        print(text[-3000:])
        return 1
    print("render options on Vulkan: every reply normalised, frames drawn with each, no validation message")
    return 0


if __name__ == "__main__":
    sys.exit(main())
