# Measures a raw 640x480 ARGB8888 frame of the runtime menu with numpy:
# the bounding box of the accent outline (the panel) and of the selected
# row's fill. Prints "panel x y w h" and "selected x y w h".
import sys

import numpy as np

accent, selected = int(sys.argv[2], 16), int(sys.argv[3], 16)
img = np.fromfile(sys.argv[1], dtype='<u4').reshape(480, 640)


def box(color):
    ys, xs = np.nonzero(img == color)
    if len(xs) == 0:
        return "none"
    return "%d %d %d %d" % (xs.min(), ys.min(), xs.max() - xs.min() + 1, ys.max() - ys.min() + 1)


print("panel", box(accent))
print("selected", box(selected))
# The background outside the panel is only dimmed, never drawn on.
outside = np.concatenate([img[:, :76].ravel(), img[:, 564:].ravel(), img[:12, :].ravel(), img[468:, :].ravel()])
print("outside", len(np.unique(outside)))
