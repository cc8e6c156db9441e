#!/usr/bin/env python3
"""The frame-trace exports as Python's json and csv modules read them.

Usage: frame_trace_check.py PROGRAM

PROGRAM (frame_trace_exports) records 100 records into a ring of 64 and
writes the JSON document, the CSV and the Chrome trace-event JSON. Each
must load; each record carries the 33 named stages; the CSV and JSON agree
record by record; the trace events of a record lie end to end from its
open time.
"""
import csv
import json
import os
import subprocess
import sys
import tempfile

STAGES = ["guest_sim", "pair_total", "eye_begin_l", "eye_guest_l", "eye_end_l", "eye_restore_l", "eye_begin_r",
          "eye_guest_r", "eye_end_r", "eye_restore_r", "xr_wait_frame", "xr_begin_frame", "xr_acquire",
          "xr_wait_image", "xr_copy", "xr_release", "xr_end_frame", "pose_age", "hud_capture", "hud_draw",
          "hud_readback", "game_env", "game_world", "game_text", "game_traverse", "game_icon", "game_submit",
          "game_laser", "game_select", "snapshot_extract", "snapshot_publish", "xr_locate", "host_prep"]
failures = []

with tempfile.TemporaryDirectory(prefix="tw_ftrace_") as d:
    r = subprocess.run([sys.argv[1], d], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        print("exporter failed", r.returncode, r.stderr)
        sys.exit(1)
    with open(os.path.join(d, "trace.json"), encoding="utf-8") as f:
        doc = json.load(f)
    with open(os.path.join(d, "trace.csv"), newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    with open(os.path.join(d, "chrome.json"), encoding="utf-8") as f:
        chrome = json.load(f)

if len(STAGES) != 33:
    failures.append("the stage list of this check")
if (doc["capacity"], doc["count"], doc["dropped"]) != (64, 100, 36):
    failures.append(f"capacity/count/dropped {doc['capacity']} {doc['count']} {doc['dropped']}")
if doc["runtime"] != 'test "runtime"\\\n\x01':
    failures.append(f"runtime name {doc['runtime']!r}")
recs = doc["records"]
if [r["seq"] for r in recs] != list(range(37, 101)):
    failures.append("records are not 37..100 in order")
for r in recs:
    if list(r["stages_us"].keys()) != STAGES:
        failures.append(f"record {r['seq']}: stages {list(r['stages_us'].keys())}")
        break
header, body = rows[0], rows[1:]
if header[27:60] != STAGES or header[-2:] != ["failure", "note"] or len(header) != 62:
    failures.append(f"csv header {header}")
if len(body) != len(recs):
    failures.append(f"{len(body)} csv rows for {len(recs)} records")
for row, r in zip(body, recs):
    rec = dict(zip(header, row))
    i = r["seq"] - 1
    if int(rec["seq"]) != r["seq"] or [int(rec[s]) for s in STAGES] != [r["stages_us"][s] for s in STAGES]:
        failures.append(f"csv row {rec['seq']} differs from the JSON record")
    if rec["note"] != r["note"] or rec["failure"] != r["failure"]:
        failures.append(f"record {r['seq']}: csv note/failure {rec['note']!r} {rec['failure']!r}")
    want_flags = ("published" if i % 4 else "stale") + ("|shed" if i % 7 == 0 else "")
    if i % 8 == 4:
        want_flags = "stale|" + ("shed|" if i % 7 == 0 else "") + "failed"
    if rec["flags"] != want_flags:
        failures.append(f"record {r['seq']}: flags {rec['flags']} want {want_flags}")
events = chrome["traceEvents"]
by_seq = {}
for e in events:
    if e["ph"] != "X" or e["name"] not in STAGES:
        failures.append(f"event {e}")
    by_seq.setdefault(e["args"]["seq"], []).append(e)
for r in recs:
    ev = by_seq.get(r["seq"], [])
    ts = r["open_ms"] * 1000
    want = [(s, r["stages_us"][s]) for s in STAGES if r["stages_us"][s]]
    if [(e["name"], e["dur"]) for e in ev] != want:
        failures.append(f"record {r['seq']}: events {[(e['name'], e['dur']) for e in ev]}")
        continue
    for e in ev:
        if e["ts"] != ts:
            failures.append(f"record {r['seq']}: {e['name']} at {e['ts']}, want {ts}")
        ts += e["dur"]

for f in failures[:20]:
    print("FAIL", f)
if failures:
    sys.exit(1)
print(f"frame trace: {len(recs)} records, 33 stages each, json, csv and trace events agree")
