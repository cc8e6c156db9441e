"""--audit-mod-plugins on real trees: the registered ids come from a run
over an empty root; a manifest declaring all of them passes, leaving one
out fails with exit 1 and names it, no root at all fails, and a passing
report that cannot be written (a full disk) fails with a line on stderr."""
import os
import subprocess
import sys
import tempfile

tw = sys.argv[1]


def audit(*roots):
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    r = subprocess.run([tw, "--audit-mod-plugins", *roots], capture_output=True, text=True, env=env, timeout=60)
    return r.returncode, r.stdout.splitlines()


def audit_to_full_disk(*roots):
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    with open("/dev/full", "wb") as full:
        r = subprocess.run([tw, "--audit-mod-plugins", *roots], stdout=full, stderr=subprocess.PIPE, text=True,
                           env=env, timeout=60)
    return r.returncode, r.stderr.splitlines()


def manifest(ids):
    text = ('format_version = 15\nid = "audit.pkg"\nversion = "1.0.0"\nname = "Audit"\n\n'
            '[[target]]\ngame_id = "*"\n\n[[feature]]\nid = "main"\nname = "Main"\n')
    for i in ids:
        text += '\n[[plugin]]\nfeature = "main"\nid = "%s"\n' % i
    return text


def check(cond, what):
    if not cond:
        print("FAILED:", what)
        sys.exit(1)


with tempfile.TemporaryDirectory() as d:
    empty = os.path.join(d, "empty")
    os.makedirs(empty)
    code, out = audit(empty)
    undeclared = [l.split(": ", 1)[1] for l in out if l.startswith("  UNDECLARED (can never run): ")]
    check(undeclared, "a build with plug-ins reports them undeclared over an empty root: %r" % out)
    check(code == 1 and out[-1] == "mod plugin audit: FAIL", "empty root fails: %r" % out)
    check(out[0] == "mod plugin audit: 0 manifest(s), 0 declared id(s), %d registered id(s)" % len(undeclared),
          "first line: %r" % out)

    tree = os.path.join(d, "mods", "installed", "audit.pkg", "1.0.0")
    os.makedirs(tree)
    path = os.path.join(tree, "manifest.toml")
    with open(path, "w") as f:
        f.write(manifest(undeclared + ["not.registered"]))
    code, out = audit(os.path.join(d, "mods"))
    check(code == 0 and out[-1] == "mod plugin audit: PASS", "all declared passes: %r" % out)
    check(out[0] == "mod plugin audit: 1 manifest(s), %d declared id(s), %d registered id(s)"
          % (len(undeclared) + 1, len(undeclared)), "counts: %r" % out)
    # The report is the answer: a PASS nobody could read is no pass.
    code, err = audit_to_full_disk(os.path.join(d, "mods"))
    check(code == 1 and "tarnwheel: cannot write the answer to standard output: No space left on device" in err,
          "a passing report to a full disk: %r %r" % (code, err))

    with open(path, "w") as f:
        f.write(manifest(undeclared[1:]))
    code, out = audit(os.path.join(d, "mods"))
    check(code == 1 and "  UNDECLARED (can never run): " + undeclared[0] in out and out[-1] == "mod plugin audit: FAIL",
          "one left out fails naming it: %r" % out)

    with open(path, "w") as f:
        f.write("format_version = 15\nid = \"Bad\"\n")
    code, out = audit(os.path.join(d, "mods"), os.path.join(d, "missing"))
    check(code == 1 and any(l.startswith("  manifest error: " + path + ": ") for l in out)
          and "  manifest error: " + os.path.join(d, "missing") + ": not a directory" in out, "errors: %r" % out)

    code, out = audit()
    check(code == 1 and out[-1] == "mod plugin audit: FAIL", "no root fails: %r" % out)
print("ok")
