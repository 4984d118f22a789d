#!/usr/bin/env python3
"""Cold start of the optimised server: the median of 20 starts from the
spawn to the first answer of GET /api/status, then the idle resident memory
and thread count two seconds after the last start.

    bench/startup/run.py [build folder=build/bench] [starts=20]

Needs a build of VelmoraStudio and engine_standin in the build folder.
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REQUEST = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answered(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(REQUEST)
            return s.recv(16).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def status_of(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split()[1]
    return "?"


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bench"))
    starts = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    standin = next(p for p in (os.path.join(build, "tests/support/engine_standin/engine_standin"),
                               os.path.join(build, "bench_engine_standin/engine_standin"))
                   if os.path.exists(p))
    engine_port = free_port()
    engine = subprocess.Popen([standin, "--host", "127.0.0.1", "--port", str(engine_port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times = []
    try:
        with tempfile.TemporaryDirectory() as work:
            env = dict(os.environ, VELMORA_DATA_DIR=os.path.join(work, "data"), VELMORA_COMFY_MANAGED="0",
                       VELMORA_COMFY_URL="http://127.0.0.1:%d" % engine_port)
            for i in range(starts):
                port = free_port()
                start = time.perf_counter()
                server = subprocess.Popen(
                    [os.path.join(build, "src/VelmoraStudio"), "--server", "--host", "127.0.0.1", "--port",
                     str(port)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                until = start + 20
                while not answered(port):
                    if time.perf_counter() > until or server.poll() is not None:
                        raise SystemExit("no answer from the server")
                    time.sleep(0.0005)
                times.append((time.perf_counter() - start) * 1e3)
                if i == starts - 1:
                    time.sleep(2)
                    print("idle RSS         %8.1f MB   threads %s" %
                          (int(status_of(server.pid, "VmRSS")) / 1024, status_of(server.pid, "Threads")))
                server.terminate()
                server.wait()
    finally:
        engine.terminate()
        engine.wait()
    print("first answer     %8.1f ms median of %d cold starts (min %.1f, max %.1f)" %
          (statistics.median(times), starts, min(times), max(times)))


if __name__ == "__main__":
    main()
