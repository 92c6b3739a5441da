#!/usr/bin/env python3
"""Prints each command of a hyperfine JSON export with its median time (and
mean and deviation) and its ratio to the reference command's median: the
command of that name, or with "bare" the fastest command named bare_*.

Usage: bench/ratios.py RESULTS.json REFERENCE
"""
import json
import sys

results = json.load(open(sys.argv[1]))["results"]
if sys.argv[2] == "bare":
    reference = min(r["median"] for r in results if r["command"].startswith("bare_"))
    label = "the fastest bare"
else:
    reference = next(r["median"] for r in results if r["command"] == sys.argv[2])
    label = sys.argv[2]
for r in results:
    print(f"  {r['command']:<22} {r['median'] * 1000:8.1f} ms (mean {r['mean'] * 1000:7.1f} ± {r['stddev'] * 1000:5.1f})"
          f"  {r['median'] / reference:5.2f}x {label}")
