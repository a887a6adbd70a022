#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Figures and verdict of a soak run, from the files its run script left in WORK:
clean.json and noisy.json (kzmaster --json poll output, one or many runs), rss (seconds
and VmRSS in KiB of the host), host.log (the host's log lines), bursts (garbage bursts
sent), host_rc (the host's exit status)."""
import argparse
import json
import re
import sys
from pathlib import Path


def poll_totals(path):
    """Sums the statistics of every poll run in the file: each run's counts are
    cumulative, so its last cycle line holds them; a new run starts at cycle 1."""
    totals = dict(runs=0, requests=0, replies=0, timeouts=0, malformed=0, unexpected=0)
    last = None

    def add(stats):
        totals["runs"] += 1
        for k in ("requests", "replies", "timeouts", "malformed", "unexpected"):
            totals[k] += stats.get(k, 0)

    if not path.exists():
        return totals
    for line in path.read_text().splitlines():
        try:
            obj = json.loads(line)
        except json.JSONDecodeError:
            continue
        if obj.get("type") != "cycle":
            continue
        if obj.get("cycle") == 1 and last is not None:
            add(last)
        last = obj.get("stats", {})
    if last is not None:
        add(last)
    return totals


def log_counts(path):
    """Warnings and errors of the host's log, by channel."""
    counts = {}
    pattern = re.compile(r"^\S+ \S+ (warn|warning|error)\s+chan=(\S+) ")
    for line in path.read_text(errors="replace").splitlines() if path.exists() else []:
        m = pattern.match(line)
        if m:
            key = (m.group(2), "error" if m.group(1) == "error" else "warn")
            counts[key] = counts.get(key, 0) + 1
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work", type=Path)
    ap.add_argument("--seconds", type=int, required=True)
    ap.add_argument("--warmup", type=int, required=True)
    ap.add_argument("--growth-limit-kib", type=int, required=True)
    a = ap.parse_args()

    clean = poll_totals(a.work / "clean.json")
    noisy = poll_totals(a.work / "noisy.json")
    rss = [tuple(map(int, l.split())) for l in (a.work / "rss").read_text().splitlines()
           if len(l.split()) == 2]
    after = [kib for t, kib in rss if t >= a.warmup] or [kib for _, kib in rss]
    growth = after[-1] - after[0] if after else 0
    logs = log_counts(a.work / "host.log")
    bursts = (a.work / "bursts").read_text().strip() if (a.work / "bursts").exists() else "?"
    host_rc = int((a.work / "host_rc").read_text().strip())

    lost = clean["requests"] - clean["replies"]
    print(f"soak: {a.seconds} s, zelhost with two channels and the simulation on")
    for name, t in (("clean", clean), ("noisy", noisy)):
        print(f"  {name} channel: {t['replies']} of {t['requests']} polls answered in "
              f"{t['runs']} poll runs, {t['timeouts']} timeouts, {t['malformed']} malformed, "
              f"{t['unexpected']} unexpected")
    print(f"  noisy channel: {bursts} garbage bursts")
    for chan in sorted({c for c, _ in logs}):
        print(f"  host log, chan={chan}: {logs.get((chan, 'error'), 0)} errors, "
              f"{logs.get((chan, 'warn'), 0)} warnings")
    if rss:
        print(f"  zelhost resident memory: {rss[0][1]} KiB at start, {after[0]} KiB after "
              f"{a.warmup} s, {rss[-1][1]} KiB at the end (max {max(k for _, k in rss)} KiB), "
              f"growth after the warm-up {growth} KiB")
    print(f"  zelhost exit status {host_rc}")

    problems = []
    if clean["requests"] == 0:
        problems.append("no poll on the clean channel")
    if lost or clean["timeouts"] or clean["malformed"] or clean["unexpected"]:
        problems.append("polls lost on the clean channel")
    if logs.get(("1", "error"), 0) or logs.get(("1", "warn"), 0):
        problems.append("warnings or errors on the clean channel")
    if noisy["replies"] == 0:
        problems.append("no poll answered on the noisy channel")
    if growth > a.growth_limit_kib:
        problems.append(f"memory grew by {growth} KiB after the warm-up")
    if host_rc != 0:
        problems.append("zelhost did not stop cleanly")
    for p in problems:
        print(f"soak: FAILED: {p}")
    if not problems:
        print("soak: passed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
