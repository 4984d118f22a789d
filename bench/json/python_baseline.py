#!/usr/bin/env python3
"""Times Python's json.loads and json.dumps on the document bench_json wrote.

    bench_json --write=/tmp/catalogue.json
    python3 python_baseline.py /tmp/catalogue.json

Each figure is the best and the median of 15 runs of 3 calls. json.loads is
also timed with the garbage collector enabled, as a running program has it
(timeit switches it off by default).
"""
import gc
import json
import statistics
import sys
import timeit


def figures(fn, setup="pass"):
    runs = [t / 3 * 1000 for t in timeit.repeat(fn, setup=setup, number=3, repeat=15, globals={"gc": gc})]
    return min(runs), statistics.median(runs)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    doc = json.loads(text)
    print("document: %d bytes" % len(text.encode("utf-8")))
    runs = [
        ("json.loads", lambda: json.loads(text), "pass"),
        ("json.loads (gc enabled)", lambda: json.loads(text), "gc.enable()"),
        ("json.dumps (default)", lambda: json.dumps(doc), "pass"),
        ("json.dumps (compact, ensure_ascii=False)",
         lambda: json.dumps(doc, separators=(",", ":"), ensure_ascii=False), "pass"),
        ("json.dumps (indent=2, ensure_ascii=False)",
         lambda: json.dumps(doc, indent=2, ensure_ascii=False), "pass"),
    ]
    for name, fn, setup in runs:
        best, median = figures(fn, setup)
        print("%-45s best %7.2f ms   median %7.2f ms" % (name, best, median))


main()
