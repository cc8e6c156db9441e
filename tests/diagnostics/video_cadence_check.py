#!/usr/bin/env python3
"""Runs video_cadence_threads and checks its cadence figures against numpy.

Usage: video_cadence_check.py PROGRAM

The ring holds the newest 4096 intervals; the program's p50 is the sample
at index count / 2 of the sorted intervals (numpy's "higher" at 50), p95
and p99 the samples at (count - 1) * q / 100 rounded down ("lower"), the
mean the integer mean and the maximum the largest.
"""
import subprocess
import sys

import numpy

r = subprocess.run([sys.argv[1]], capture_output=True, text=True, timeout=100)
if r.returncode != 0:
    print(r.stdout, r.stderr)
    sys.exit(1)
lines = {l.split()[0]: l.split()[1:] for l in r.stdout.splitlines() if l}
valid, count, mean, p50, p95, p99, mx = (int(v) for v in lines["cadence"])
iv = numpy.array([int(v) for v in lines["intervals"]], dtype=numpy.int64)
want = {
    "count": len(iv),
    "mean": int(iv.sum() // len(iv)),
    "p50": int(numpy.percentile(iv, 50, method="higher")),
    "p95": int(numpy.percentile(iv, 95, method="lower")),
    "p99": int(numpy.percentile(iv, 99, method="lower")),
    "max": int(iv.max()),
}
got = {"count": count, "mean": mean, "p50": p50, "p95": p95, "p99": p99, "max": mx}
reads, nvalid = int(lines["reads"][0]), int(lines["reads"][2])
if valid != 1 or got != want or nvalid == 0:
    print(f"got {got} (valid {valid}, {nvalid} of {reads} reads valid), numpy {want}")
    sys.exit(1)
print(f"cadence over {count} intervals equals numpy ({reads} reads while writing, {nvalid} valid)")
