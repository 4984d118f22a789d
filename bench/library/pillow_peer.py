#!/usr/bin/env python3
"""Library.add of the 2048 x 2048 generation PNG beside Pillow doing only the
picture work on the very same file: decode, a 384-pixel thumbnail and WebP at
quality 82; and the decoding of that PNG alone beside Pillow's
Image.open(...).load(). Runs bench_library's BM_AddGeneration2048 (which
saves its picture for this script) and BM_DecodeRgb2048, then Pillow on the
picture, in one run; prints the medians and the ratios.

    bench/library/pillow_peer.py [build folder=build/bench] [runs=15]

Needs Debian's python3-pil and a build of bench_library.
"""
import io
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def ours(build, picture, runs, name):
    out = subprocess.run(
        [os.path.join(build, "bench/library/bench_library"), "--benchmark_filter=^%s/" % name,
         "--benchmark_repetitions=%d" % runs, "--benchmark_min_time=0.01", "--benchmark_format=json"],
        env=dict(os.environ, VELMORA_BENCH_PICTURE=picture), check=True, capture_output=True, text=True).stdout
    rows = json.loads(out)["benchmarks"]
    return next(r["real_time"] for r in rows if r.get("aggregate_name") == "median")


def pillow(png, runs, whole_add):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        img = Image.open(io.BytesIO(png))
        img.load()
        if whole_add:
            img.thumbnail((384, 384))
            img.save(io.BytesIO(), "WEBP", quality=82)
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bench"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    with tempfile.TemporaryDirectory() as work:
        picture = os.path.join(work, "generation.png")
        add_ms = ours(build, picture, runs, "BM_AddGeneration2048")
        decode_ms = ours(build, picture, runs, "BM_DecodeRgb2048")
        with open(picture, "rb") as f:
            png = f.read()
    peer_ms = pillow(png, runs, True)
    peer_decode_ms = pillow(png, runs, False)
    print("picture: %.2f MB" % (len(png) / 1e6))
    print("Library.add      %8.1f ms median (files synced)" % add_ms)
    print("Pillow 9.4       %8.1f ms median (decode, thumbnail, WebP only)" % peer_ms)
    print("ratio            %8.2f x" % (peer_ms / add_ms))
    print("Image.decode     %8.1f ms median" % decode_ms)
    print("Pillow 9.4       %8.1f ms median (Image.open(...).load())" % peer_decode_ms)
    print("ratio            %8.2f x" % (peer_decode_ms / decode_ms))


if __name__ == "__main__":
    main()
