#!/usr/bin/env python3
"""Layer check over the #include lines of runtime/src.

A unit may include its own folder, the folders of its own level or lower
ones, and runtime/include. Each include that reaches a higher level is
printed as file:line -> target. Inside a folder, units (a .cpp and its .h
share one name) must not include each other round in a circle.

Usage: check_layers.py [RUNTIME_DIR]   (default: runtime/ beside scripts/)
Exit status 0 when every upward include and circle is in the lists below,
1 otherwise (also when a listed one has gone: the lists only shrink).
"""
import os
import re
import sys

# The one statement of the order, bottom up. Folders on one row are one
# level and may include each other.
LEVELS = [
    ("host", "diagnostics"),  # OS services, the stderr writer, rings and stamps
    ("machine",),  # the core the devices use
    ("gpu", "gl", "vk", "texture", "geometry", "media", "controllers"),  # the devices, the GL and Vulkan renderers, texture replacement
    ("bus",),  # the wiring: I/O routing to the devices, the DMA channels
    ("dispatch", "dynamic", "input"),
    ("frame", "presentation", "states", "mods", "debug", "netplay", "xlate"),
    ("startup",),
]

# Upward includes left in folders whose owners fix them later, file by
# file, as file: [targets]. Empty now; never add to it: a lower unit that
# must call up offers a hook in its own header for the upper one to fill.
KNOWN_UPWARD = {}

# Circles of units inside a folder left for the folder's owner, each as its
# units (paths from runtime/src without the extension).
KNOWN_CYCLES = []

SOURCE = re.compile(r"\.(h|hpp|c|cc|cpp|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def level_of():
    out = {}
    for i, row in enumerate(LEVELS):
        for folder in row:
            out[folder] = i
    return out


def resolve(src_dir, target, src_root):
    """Where the compiler finds a quoted include inside runtime/src: beside
    the file, then from runtime/src. None for anything else (runtime/include,
    libraries)."""
    beside = os.path.normpath(os.path.join(src_dir, target))
    if os.path.isfile(beside) and beside.startswith(src_root + os.sep):
        return os.path.relpath(beside, src_root)
    top = os.path.join(src_root, target)
    if os.path.isfile(top):
        return os.path.relpath(os.path.normpath(top), src_root)
    return None


def scan(src_root):
    """Every include inside runtime/src as (file, line, target), paths from
    runtime/src."""
    edges = []
    for d, dirs, files in os.walk(src_root):
        dirs.sort()
        for f in sorted(files):
            if not SOURCE.search(f):
                continue
            path = os.path.join(d, f)
            rel = os.path.relpath(path, src_root)
            with open(path, encoding="utf-8", errors="replace") as fh:
                for n, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    t = resolve(d, m.group(1), src_root)
                    if t is not None:
                        edges.append((rel, n, t))
    return edges


def folder(rel):
    # A file at the top of runtime/src has no folder: it sits below every
    # level and may include nothing of runtime/src but its like.
    return rel.split("/")[0] if "/" in rel else ""


def unit(rel):
    return os.path.splitext(rel)[0]


def cycles(edges, src_root):
    """Circles of units within each folder (strongly connected sets of two or
    more), as sorted tuples. A header without a source of its name (a
    folder's private header) is no unit: its includes count as its
    includers'."""
    direct = {}
    for src, _, dst in edges:
        if folder(src) == folder(dst):
            direct.setdefault(src, set()).add(dst)

    def header_only(rel):
        base = os.path.join(src_root, unit(rel))
        return not any(os.path.isfile(base + ext) for ext in (".cpp", ".cc", ".c"))

    def reach(rel, seen):
        for dst in direct.get(rel, ()):
            if dst in seen:
                continue
            seen.add(dst)
            if header_only(dst):
                reach(dst, seen)
        return seen

    graph = {}
    for src in direct:
        if header_only(src):
            continue
        for dst in reach(src, set()):
            if header_only(dst) or unit(dst) == unit(src):
                continue
            graph.setdefault(unit(src), set()).add(unit(dst))
            graph.setdefault(unit(dst), set())
    # Tarjan, iterative.
    index, low, on, stack, out = {}, {}, set(), [], []
    counter = [0]
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on.add(start)
        while work:
            v, it = work[-1]
            nxt = next(it, None)
            if nxt is not None:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                elif nxt in on:
                    low[v] = min(low[v], index[nxt])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                if len(comp) > 1:
                    out.append(tuple(sorted(comp)))
    return sorted(out)


def main(argv):
    runtime = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runtime")
    src_root = os.path.normpath(os.path.join(runtime, "src"))
    levels = level_of()
    edges = scan(src_root)
    failed = False

    known = {(f, t) for f, ts in KNOWN_UPWARD.items() for t in ts}
    seen_known = set()
    for src, line, dst in edges:
        fs, fd = folder(src), folder(dst)
        for f, rel in ((fs, src), (fd, dst)):
            if f and f not in levels:
                print(f"{rel}: folder {f}/ has no level in LEVELS")
                failed = True
                levels[f] = -1
        if fs == fd or not fd:
            continue
        if levels[fd] <= (levels[fs] if fs else -1):
            continue
        if (src, dst) in known:
            seen_known.add((src, dst))
            print(f"{src}:{line} -> {dst} (listed)")
        else:
            print(f"{src}:{line} -> {dst}")
            failed = True
    for f, t in sorted(known - seen_known):
        print(f"listed but gone: {f} -> {t} (take it off KNOWN_UPWARD)")
        failed = True

    found = cycles(edges, src_root)
    listed = {tuple(sorted(c)) for c in KNOWN_CYCLES}
    for c in found:
        if c in listed:
            print("circle (listed): " + " <-> ".join(c))
        else:
            print("circle: " + " <-> ".join(c))
            failed = True
    for c in sorted(listed - set(found)):
        print("listed circle gone: " + " <-> ".join(c) + " (take it off KNOWN_CYCLES)")
        failed = True

    print(("FAIL" if failed else "ok") + f": {len(edges)} includes, {len(seen_known)} listed upward, "
          f"{len(listed & set(found))} listed circles")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
