#!/usr/bin/env python3
"""Reads each case file with configparser and checks that the key map the
program loads from it (printed by keymap_dump) binds what the file says.

usage: keymap_configparser.py KEYMAP_DUMP CASE.ini...
Key names the test files mean to be unknown begin with "Nosuch"."""
import configparser
import subprocess
import sys

DEFAULTS = {
    "Fullscreen": "Alt+Return, Ctrl+F", "Turbo": "Tab", "VolumeUp": "Keypad +",
    "VolumeDown": "Keypad -", "DisplayPerf": "F", "Rewind": "F8", "SaveStateMenu": "F7",
    "Scanlines": "F6", "TurboToggle": "F9", "CaptureMark": "Ctrl+M", "OpenLauncher": "Ctrl+L, F10",
    "QuickSave": "F5", "QuickLoad": "Shift+F5", "AnalogMode": "F3", "MouseCapture": "Ctrl+F10",
    "SwapControllerPorts": "Ctrl+F6",
}
PREFIXES = (("shift+", "S"), ("ctrl+", "C"), ("alt+", "A"))


def parse(value):
    """(bindings as (mods set, lowercase name), any unknown, any unbinding)"""
    binds, unknown, unbound = [], False, False
    for token in value.split(","):
        token = token.strip()
        if not token:
            continue
        if token.lower() in ("none", "(unbound)"):
            unbound = True
            continue
        mods = set()
        again = True
        while again:
            again = False
            for prefix, flag in PREFIXES:
                if token.lower().startswith(prefix):
                    token, again = token[len(prefix):], True
                    mods.add(flag)
        name = token.strip()
        if not name or name.lower().startswith("nosuch"):
            unknown = True
            continue
        binds.append((frozenset(mods), name.lower()))
    return binds[:4], unknown, unbound


def expected(path):
    cp = configparser.ConfigParser(strict=False, delimiters=("=",), comment_prefixes=("#", ";"),
                                   allow_no_value=True, interpolation=None)
    cp.read(path, encoding="utf-8")
    values = {}
    for section in cp.sections():
        if section.lower() != "keymap":
            continue
        for key, value in cp.items(section):
            values[key.lower()] = value
    out = {}
    for action, default in DEFAULTS.items():
        value = values.get(action.lower())
        if value is None:
            out[action] = (parse(default)[0], 0)
            continue
        binds, unknown, unbound = parse(value)
        if binds:
            out[action] = (binds, 0)
        elif unbound and not unknown:
            out[action] = ([], 1)
        else:
            out[action] = (parse(default)[0], 0)
    return out


def loaded(dump, path):
    text = subprocess.run([dump, path], check=True, capture_output=True, text=True).stdout
    out = {}
    for line in text.splitlines():
        name, unbound, binds = line.split("|", 2)
        got = []
        for b in binds.split(";") if binds else []:
            mods, key = b.split(":", 1)
            got.append((frozenset(mods), key.lower()))
        out[name] = (got, int(unbound))
    return out


def main():
    dump, files = sys.argv[1], sys.argv[2:]
    bad = 0
    for path in files:
        want, got = expected(path), loaded(dump, path)
        if set(want) != set(got):
            print(f"{path}: actions differ: {sorted(set(want) ^ set(got))}")
            bad += 1
        for action in want:
            if want[action] != got.get(action):
                print(f"{path}: {action}: configparser gives {want[action]}, the program {got.get(action)}")
                bad += 1
    print(f"{len(files)} files, {bad} differences")
    return 1 if bad or not files else 0


if __name__ == "__main__":
    sys.exit(main())
