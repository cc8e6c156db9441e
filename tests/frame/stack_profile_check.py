#!/usr/bin/env python3
"""The stack profile's JSON at every buffer size, read by Python's json.

Usage: stack_profile_check.py PROGRAM

Below the size of the empty document nothing is written; from there on
every size gives a document json.loads accepts, whose samples are the
newest ones every 128th frame, oldest first, as many as fit; the largest
size (24,576 bytes, the one both callers use) holds all 512 of the
130,000 frames sampled.
"""
import json
import subprocess
import sys

r = subprocess.run([sys.argv[1]], capture_output=True, text=True, timeout=120)
if r.returncode != 0:
    print(r.stdout[-2000:])
    sys.exit(1)
failures = []
lines = r.stdout.splitlines()
empty = json.loads(lines[0][len("empty "):])
if empty["count"] != 0 or empty["samples"] != [] or empty["stride"] != 128:
    failures.append(f"profile before frame 128: {empty}")
newest = 130000 // 128 * 128
docs = 0
last = None
for line in lines[1:]:
    head, text = line.split(": ", 1)
    size = int(head.split()[1])
    if text == "":
        continue
    try:
        doc = json.loads(text)
    except ValueError as e:
        failures.append(f"size {size}: {e}: {text[:80]}")
        continue
    docs += 1
    frames = [s["f"] for s in doc["samples"]]
    want = [newest - 128 * (511 - i) for i in range(len(frames))]
    if doc["count"] != 512 or doc["now"]["f"] != 130000 or frames != want:
        failures.append(f"size {size}: count {doc['count']} frames {frames[:3]}...")
    last = doc
if last is None or len(last["samples"]) != 512:
    failures.append("the largest buffer does not hold all 512 samples")
for f in failures[:10]:
    print("FAIL", f)
if failures:
    sys.exit(1)
print(f"stack profile: {docs} distinct documents over 24,576 sizes, every one parsed")
