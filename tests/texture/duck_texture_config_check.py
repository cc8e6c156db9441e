#!/usr/bin/env python3
"""config.yaml fixtures of the named pack layout: every option the pack
reads equals what PyYAML reads from the same file (the defaults where a
key is absent), and every alias whose target exists becomes an entry."""
import os
import shutil
import subprocess
import sys
import tempfile

import yaml

tool, fixtures = sys.argv[1], sys.argv[2]
MiB = 1 << 20
U16 = ["MaxVRAMWriteSplits", "MaxVRAMWriteCoalesceWidth", "MaxVRAMWriteCoalesceHeight",
       "DumpTextureWidthThreshold", "DumpTextureHeightThreshold", "DumpVRAMWriteWidthThreshold",
       "DumpVRAMWriteHeightThreshold"]
FLAGS = ["DumpTexturePages", "DumpFullTexturePages", "DumpTextureForceAlphaChannel",
         "DumpVRAMWriteForceAlphaChannel", "DumpC16Textures", "ReducePaletteRange", "ConvertCopiesToWrites",
         "ReplacementScaleLinearFilter"]
DEFAULTS = {"DumpTextureWidthThreshold": 16, "DumpTextureHeightThreshold": 16,
            "DumpVRAMWriteWidthThreshold": 128, "DumpVRAMWriteHeightThreshold": 128,
            "DumpVRAMWriteForceAlphaChannel": 1, "ReducePaletteRange": 1,
            "MaxHashCacheEntries": 256, "MaxHashCacheVRAMUsageMB": 64 * MiB, "MaxReplacementCacheVRAMUsage": 64 * MiB}
failures = []


def flag(v):
    # PyYAML reads yes/on/true as booleans; a quoted "yes" stays a string.
    if isinstance(v, bool):
        return int(v)
    return {"true": 1, "1": 1, "yes": 1, "on": 1, "false": 0, "0": 0, "no": 0, "off": 0}[str(v).lower()]


def expected(doc):
    want = {k: DEFAULTS.get(k, 0) for k in U16 + FLAGS + list(DEFAULTS)}
    for k, v in doc.items():
        if k in U16:
            want[k] = int(v)
        elif k in FLAGS:
            want[k] = flag(v)
        elif k == "MaxHashCacheEntries":
            want[k] = min(int(v), 4096)
        elif k in ("MaxHashCacheVRAMUsageMB", "MaxReplacementCacheVRAMUsage"):
            want[k] = min(int(v), 64) * MiB
    return want


names = sorted(n for n in os.listdir(fixtures) if n.endswith(".yaml"))
if not names:
    sys.exit("no fixtures")
for name in names:
    with tempfile.TemporaryDirectory() as root:
        shutil.copy(os.path.join(fixtures, name), os.path.join(root, "config.yaml"))
        shared = os.path.join(root, "replacements", "shared")
        os.makedirs(shared)
        for image in ("a.png", "b c.png"):
            open(os.path.join(shared, image), "wb").close()
        with open(os.path.join(root, "config.yaml")) as f:
            doc = yaml.safe_load(f) or {}
        out = subprocess.run([tool, "config", root], capture_output=True, text=True, timeout=60)
        got = dict(line.split("=", 1) for line in out.stdout.splitlines())
        for key, value in expected(doc).items():
            if got.get(key) != str(value):
                failures.append(f"{name}: {key} is {got.get(key)}, PyYAML reads {value}")
        aliases = doc.get("Aliases") or {}
        want_entries = sum(1 for target in aliases.values() if os.path.isfile(os.path.join(root, "replacements",
                                                                                          target.strip())))
        if got.get("entries") != str(want_entries):
            failures.append(f"{name}: {got.get('entries')} entries, PyYAML reads {want_entries} aliases")
        if got.get("diagnostic"):
            failures.append(f"{name}: notes: {got.get('diagnostic')}")
for f in failures:
    print("FAIL", f)
print(f"{len(names)} fixtures, {len(failures)} failures")
sys.exit(1 if failures else 0)
