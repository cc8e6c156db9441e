#!/usr/bin/env python3
"""tarnwheel --prepare-disc against a PPF 3.0 patch written here from the
published format, on sparse images of the original's size. The expected
digests come from hashlib over the image patched here, and the built image
is checked with sha1sum. Usage: ppf_run.py TARNWHEEL WORKDIR"""
import hashlib, os, shutil, struct, subprocess, sys, time

SIZE = 522226320
CHUNK = 1 << 20
tw, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work + "/app/assets")
app_tw = work + "/app/tarnwheel"
try:
    os.link(tw, app_tw)
except OSError:
    shutil.copy2(tw, app_tw)

failed = []
def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failed.append(what)

def ppf(records, block_check=False, undo=False, trailing=b""):
    out = b"PPF30" + bytes([2]) + b"tarnwheel test patch".ljust(50, b" ")
    out += bytes([0, 1 if block_check else 0, 1 if undo else 0, 0])
    if block_check:
        out += bytes(1024)
    for off, data in records:
        out += struct.pack("<QB", off, len(data)) + data
        if undo:
            out += bytes(len(data))
    return out + trailing

def sparse(path, marks):
    subprocess.run(["truncate", "-s", str(SIZE), path], check=True)
    with open(path, "r+b") as f:
        for off, data in marks:
            f.seek(off)
            f.write(data)

def patched_digests(path, records):
    hin, hout = hashlib.sha1(), hashlib.sha1()
    with open(path, "rb") as f:
        pos = 0
        while pos < SIZE:
            buf = bytearray(f.read(min(CHUNK, SIZE - pos)))
            hin.update(buf)
            for off, data in records:
                a, b = max(off, pos), min(off + len(data), pos + len(buf))
                if a < b:
                    buf[a - pos:b - pos] = data[a - off:b - off]
            hout.update(buf)
            pos += len(buf)
    return hin.hexdigest(), hout.hexdigest()

def run(args, data_dir):
    env = dict(os.environ, OSTRELLAUNCHER_DATA=data_dir)
    t = time.time()
    p = subprocess.run([app_tw, "--prepare-disc"] + args, env=env, capture_output=True, text=True, timeout=300)
    return p.returncode, p.stdout.splitlines(), time.time() - t

records = [(0, b"\x01\x02\x03"), (CHUNK - 3, bytes(range(10))), (5 * CHUNK + 77, bytes(range(255))),
           (SIZE - 5, b"ENDED"), (300 * CHUNK, b"PT-BR")]
orig = work + "/orig.bin"
sparse(orig, [(16 * 2352, b"SLUS_091.73"), (SIZE - 100, b"tail")])
d_orig, d_tr = patched_digests(orig, records)
with open(work + "/app/assets/ptbr.ppf", "wb") as f:
    f.write(ppf(records, block_check=True, undo=True))
with open(work + "/app/assets/ptbr.toml", "w") as f:
    f.write('original_sha1 = "%s"\ntranslated_sha1 = "%s"\n' % (d_orig, d_tr))

BIN = "Morvane - Ember Road (PT-BR).bin"
CUE = "Morvane - Ember Road (PT-BR).cue"

# Refusals first, each in a fresh disc folder.
rc, out, _ = run([], work + "/d0/")
check(rc == 2 and out == ["Escolha o seu disco de Morvane: Ember Road (USA)."], "no disc: exit 2")
rc, out, _ = run(["--prepare-disc", "--disc"], work + "/d0/")
check(rc == 2, "a trailing --disc leaves the disc unset: exit 2")
short = work + "/short.bin"
subprocess.run(["truncate", "-s", str(SIZE - 1), short], check=True)
rc, out, _ = run(["--disc", short], work + "/d0/")
check(rc == 3 and len(out) == 1 and out[0].startswith("wrong-input game Não é o .bin") , "one byte short: exit 3")
for name, body in (("climb.cue", 'FILE "../orig.bin" BINARY\r\n'), ("abs.cue", 'FILE "%s" BINARY\r\n' % orig),
                   ("none.cue", "TRACK 01 MODE2/2352\r\n")):
    with open(work + "/" + name, "w") as f:
        f.write(body)
    rc, out, _ = run(["--disc=" + work + "/" + name], work + "/d0/")
    check(rc == 3 and out == ["wrong-input game Este .cue não aponta para um .bin. Escolha o .bin do jogo."],
          name + " refused: exit 3")
wrong = work + "/wrong.bin"
sparse(wrong, [(1234, b"x")])
rc, out, _ = run(["--disc", wrong], work + "/d1")
check(rc == 3 and out[-1].startswith("wrong-input game Este disco não é"), "another disc of that size: exit 3")
check(sorted(os.listdir(work + "/d1/disc")) == [], "nothing left behind after a wrong disc")

# A record reaching past the image refuses the patch.
good_patch = open(work + "/app/assets/ptbr.ppf", "rb").read()
with open(work + "/app/assets/ptbr.ppf", "wb") as f:
    f.write(ppf(records + [(SIZE - 2, b"abc")]))
rc, out, _ = run(["--disc", orig], work + "/d2")
check(rc == 4 and out[-1] == "A tradução não foi aplicada (código 4).", "patch writing outside the image: exit 4")
with open(work + "/app/assets/ptbr.ppf", "wb") as f:
    f.write(ppf(records, trailing=b"junk"))
rc, out, _ = run(["--disc", orig], work + "/d2")
check(rc == 4, "trailing bytes after the records: exit 4")
os.remove(work + "/app/assets/ptbr.ppf")
rc, out, _ = run(["--disc", orig], work + "/d2")
check(rc == 4 and out[-1].startswith("O arquivo da tradução (assets/ptbr.ppf)"), "no patch: exit 4")
with open(work + "/app/assets/ptbr.ppf", "wb") as f:
    f.write(good_patch)

# The build, through a cue sheet naming the image in its own folder.
with open(work + "/orig.cue", "w") as f:
    f.write('FILE "orig.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n')
data = work + "/data\\"  # a trailing backslash: no "/" is inserted
rc, out, secs = run(["--disc=" + work + "/orig.cue"], data)
disc = data + "disc"
check(rc == 0, "build: exit 0")
check(out[0] == "progress 0.02 Conferindo o disco" and out[-1] == "progress 1.00 Disco traduzido para PT-BR",
      "first and last progress lines")
mid = [l for l in out if l.endswith(" Aplicando a tradução PT-BR")]
fr = [float(l.split()[1]) for l in mid]
check(len(mid) == 51 and fr[0] == 0.05 and fr[-1] == 0.95 and fr == sorted(fr), "51 apply lines from 0.05 to 0.95")
got = subprocess.run(["sha1sum", disc + "/" + BIN], capture_output=True, text=True).stdout.split()[0].lstrip("\\")
check(got == d_tr, "sha1sum of the built image equals the image patched by Python")
cue = open(disc + "/" + CUE, "rb").read()
check(cue == b'FILE "' + BIN.encode() + b'" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n', "cue text")
check(not os.path.exists(disc + "/" + BIN + ".tmp"), "no temporary file left")
print("prepare-disc: %.1f MB/s" % (SIZE / secs / 1e6))

rc, out, _ = run([], data)
check(rc == 0 and out == ["progress 1 Already built"], "second run: Already built")
os.remove(disc + "/" + CUE)
rc, out, _ = run([], data)
check(rc == 0 and os.path.getsize(disc + "/" + CUE) > 0, "a deleted cue is written again")

# A foreign file of the right size in its place is rebuilt, not trusted.
os.remove(disc + "/" + BIN)
subprocess.run(["truncate", "-s", str(SIZE), disc + "/" + BIN], check=True)
rc, out, _ = run(["--disc", orig], data)
check(rc == 0 and "progress 1 Already built" not in out, "a foreign image of that size is rebuilt")
got = subprocess.run(["sha1sum", disc + "/" + BIN], capture_output=True, text=True).stdout.split()[0].lstrip("\\")
check(got == d_tr, "rebuilt image digest")

# The translated image as input is copied and accepted.
os.replace(disc + "/" + BIN, work + "/tr.bin")
rc, out, _ = run(["--disc", work + "/tr.bin"], data)
check(rc == 0, "the translated image as input: exit 0")

shutil.rmtree(work, ignore_errors=True)
print("%d failed" % len(failed))
sys.exit(1 if failed else 0)
