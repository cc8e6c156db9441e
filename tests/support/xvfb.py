"""A private X server for the tests that open real windows: Xvfb picks a
free display number and reports it on a pipe, so parallel tests never meet.
It never resets when its last client leaves: a reset refuses connections
for a moment, and a test that closes its window and opens the next one
would meet it on a loaded machine."""
import os
import subprocess


class Xvfb:
    def __init__(self, screen="1280x1024x24"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten",
                                      "tcp", "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        num = b""
        with os.fdopen(r, "rb") as f:
            while not num.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    break
                num += c
        self.display = ":" + num.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


def start_xvfb(screen):
    """A private server of that screen size: (its process, the display)."""
    x = Xvfb(screen)
    return x.proc, x.display
