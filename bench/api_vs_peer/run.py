#!/usr/bin/env python3
"""GET /api/status of the optimised server beside a FastAPI + uvicorn peer
that serves the very same record, built as a dict on every request. Both are
driven by wrk (64 keep-alive connections, 2 threads, 5 s by default) in one
run; prints requests per second, the 99th percentile and the ratios.

    bench/api_vs_peer/run.py [build folder=build/optimised] [seconds=5]

Needs Debian's wrk, python3-fastapi and python3-uvicorn, and a build of
VelmoraStudio and engine_standin in the build folder.
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_answer(url, seconds=20):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            with urllib.request.urlopen(url, timeout=2) as r:
                return r.read()
        except OSError:
            time.sleep(0.1)
    raise SystemExit("no answer from " + url)


def wrk(url, seconds):
    out = subprocess.run(["wrk", "-t2", "-c64", "-d%ds" % seconds, "--latency", url],
                         check=True, capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    value, unit = re.search(r"\s99%\s+([\d.]+)(us|ms|s)\b", out).groups()
    p99_ms = float(value) * {"us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
    return rate, p99_ms


PEER = """
from fastapi import FastAPI
from fastapi.responses import JSONResponse

app = FastAPI()


@app.get("/api/status")
def status():
    return JSONResponse(%s)
"""


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "optimised"))
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    procs = []
    with tempfile.TemporaryDirectory() as work:
        try:
            engine_port, port, peer_port = free_port(), free_port(), free_port()
            # A build with the tests has the stand-in among them; a benchmark-only build beside them.
            standin = next(p for p in (os.path.join(build, "tests/support/engine_standin/engine_standin"),
                                       os.path.join(build, "bench_engine_standin/engine_standin"))
                           if os.path.exists(p))
            procs.append(subprocess.Popen(
                [standin,
                 "--host", "127.0.0.1", "--port", str(engine_port)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            env = dict(os.environ, VELMORA_DATA_DIR=os.path.join(work, "data"), VELMORA_COMFY_MANAGED="0",
                       VELMORA_COMFY_URL="http://127.0.0.1:%d" % engine_port)
            procs.append(subprocess.Popen(
                [os.path.join(build, "src/VelmoraStudio"), "--server", "--host", "127.0.0.1", "--port", str(port)],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            url = "http://127.0.0.1:%d/api/status" % port
            wait_answer(url)
            time.sleep(1)  # the engine's first poll has answered
            record = json.loads(wait_answer(url))

            # The record as a Python literal in the handler: built anew per request.
            with open(os.path.join(work, "peer.py"), "w", encoding="utf-8") as f:
                f.write(PEER % repr(record))
            procs.append(subprocess.Popen(
                ["/usr/bin/python3", "-m", "uvicorn", "peer:app", "--host", "127.0.0.1", "--port", str(peer_port),
                 "--log-level", "warning", "--no-access-log"],
                cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            peer_url = "http://127.0.0.1:%d/api/status" % peer_port
            wait_answer(peer_url)

            print("record: %d bytes" % len(json.dumps(record, separators=(",", ":"), ensure_ascii=False).encode()))
            ours = wrk(url, seconds)
            peer = wrk(peer_url, seconds)
            print("VelmoraStudio    %10.0f req/s   p99 %7.2f ms" % ours)
            print("FastAPI+uvicorn  %10.0f req/s   p99 %7.2f ms" % peer)
            print("ratio            %10.1f x" % (ours[0] / peer[0]))
        finally:
            for p in procs:
                p.terminate()
            for p in procs:
                p.wait()


if __name__ == "__main__":
    main()
