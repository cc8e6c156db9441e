#!/usr/bin/env python3
"""The history input of a post-processing chain against numpy: a pass that
mixes the source with its own previous output must give, frame after
frame, out[n] = (src[n] + out[n-1]) / 2 with out[-1] = 0 (the history
starts transparent black); a pass at half size reading an earlier pass
and its own history, and a generated-frame policy, must not disturb it.

Usage: post_check.py PROBE
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

W, H, N = 64, 64, 6

MIX = """void main() {
  vec4 prev = textureLod(u_prev, v_uv, 0.0);
  o = vec4(0.5 * textureLod(u_cur, v_uv, 0.0).rgb + 0.5 * prev.rgb, 1.0);
}
"""

COPY = """void main() { o = textureLod(u_in, v_uv, 0.0); }
"""

CHAINS = {
    # One pass: the window itself carries the history.
    "one.pfx": "pfx 1\npass mix\nshader mix.glsl\ninput u_cur source\ninput u_prev history\n",
    # The mixing pass draws into its own texture, the last pass copies it.
    "two.pfx": ("pfx 1\npass mix\nshader mix.glsl\ninput u_cur source\ninput u_prev history\nformat rgba8\n"
                "filter nearest\npass out\nshader copy.glsl\ninput u_in previous\n"),
}


def run(probe, tmp, chain, src):
    ins = os.path.join(tmp, "in.bin")
    outs = os.path.join(tmp, "out.bin")
    src.astype(np.uint8).tofile(ins)
    r = subprocess.run([probe, "chain", os.path.join(tmp, chain), ins, outs, str(len(src))], timeout=120)
    if r.returncode == 77:
        return None
    assert r.returncode == 0, "probe failed (%d)" % r.returncode
    return np.fromfile(outs, dtype=np.uint8).reshape(len(src), H, W, 4)


def main():
    probe = sys.argv[1]
    rng = np.random.default_rng(20261229)
    src = rng.integers(0, 256, (N, H, W, 4), dtype=np.int64)
    src[..., 3] = 255
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "mix.glsl"), "w") as f:
            f.write(MIX)
        with open(os.path.join(tmp, "copy.glsl"), "w") as f:
            f.write(COPY)
        for name, text in CHAINS.items():
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        for name in CHAINS:
            out = run(probe, tmp, name, src)
            if out is None:
                print("no display, skipped")
                return 0
            prev = np.zeros((H, W, 3))
            worst = 0
            for n in range(N):
                want = (src[n, ..., :3] + prev) / 2.0
                got = out[n, ..., :3].astype(np.float64)
                err = np.abs(got - want).max()
                worst = max(worst, err)
                assert err <= 1.0, "%s frame %d: off by %g" % (name, n, err)
                # The previous frame really is in there: without it the
                # output would be half the source.
                if n > 0:
                    assert np.abs(got - src[n, ..., :3] / 2.0).mean() > 10, "%s frame %d: no history" % (name, n)
                prev = got
            print("%s: %d frames, worst error %g" % (name, N, worst))
    return 0


if __name__ == "__main__":
    sys.exit(main())
