# Runs the ImGui menu's picture tests against a private Xvfb with Mesa's
# llvmpipe, the test asserting that llvmpipe is the renderer it drew with.
# Usage: runtime_ui_imgui_xvfb.py TEST_BINARY
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb import Xvfb  # noqa: E402

x = Xvfb("1280x1024x24")
try:
    env = dict(os.environ, DISPLAY=x.display, SDL_VIDEODRIVER="x11", LIBGL_ALWAYS_SOFTWARE="1",
               GALLIUM_DRIVER="llvmpipe", MENU_GL_RENDERER="llvmpipe", SDL_AUDIODRIVER="dummy")
    r = subprocess.run([sys.argv[1], "--gtest_filter=GlFrame.*"], env=env, timeout=240)
    sys.exit(r.returncode)
finally:
    x.close()
