#!/usr/bin/env python3
"""Prints each command of a hyperfine JSON export with its mean time and its
ratio to the named reference command.

Usage: bench/ratios.py RESULTS.json REFERENCE
"""
import json
import sys

results = json.load(open(sys.argv[1]))["results"]
reference = next(r["mean"] for r in results if r["command"] == sys.argv[2])
for r in results:
    print(f"  {r['command']:<18} {r['mean'] * 1000:8.1f} ms ± {r['stddev'] * 1000:5.1f}"
          f"  {r['mean'] / reference:5.2f}x {sys.argv[2]}")
