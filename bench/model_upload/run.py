#!/usr/bin/env python3
"""A large model file uploaded to the optimised server over loopback with
`curl -T` (PUT /api/models/upload), beside `cp` of the same file into the
same engine folder, in one run. Prints, per round, the wall time of both and
the server's peak resident memory rise during the upload (VmHWM, reset
before each upload, against its value just after the reset). The two take
turns at going first.

    bench/model_upload/run.py [build folder=build/bench] [MiB=4096] [rounds=3] [folder=temp folder]
                              [source folder=folder]

Needs a build of VelmoraStudio and engine_standin in the build folder. The
folder holds the engine's model folder with one copy at a time; the source
file goes to the source folder (e.g. /dev/shm when the disk is short).
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BLOCK = 64 << 20
SETTLE_S = 3


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def engine_online(port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/api/status" % port, timeout=2) as r:
            return json.load(r)["comfy"]["online"] is True
    except (OSError, ValueError, KeyError):
        return False


def kib_of(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise SystemExit("no %s for the server" % key)


def reset_peak(pid):
    # Writing 5 to clear_refs sets VmHWM back to the current resident size.
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def make_source(path, size):
    # Incompressible bytes, every block allocated (no holes for cp to skip).
    block = os.urandom(min(BLOCK, size))
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def settle():
    # The removed copy's blocks are freed, and on a volume with online discard
    # trimmed, while the disk still writes; a pause lets that end instead of
    # slowing whichever of the two runs next.
    subprocess.run(["sync"], check=True)
    time.sleep(SETTLE_S)


def timed(command):
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, check=True)
    return time.perf_counter() - start, done.stdout


def wait_online(server, port):
    until = time.perf_counter() + 30
    while not engine_online(port):
        if time.perf_counter() > until or server.poll() is not None:
            raise SystemExit("the server did not see the engine online")
        time.sleep(0.05)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bench"))
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 4096
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    parent = sys.argv[4] if len(sys.argv) > 4 else None
    source_parent = sys.argv[5] if len(sys.argv) > 5 else None
    size = mib << 20
    standin = next(p for p in (os.path.join(build, "tests/support/engine_standin/engine_standin"),
                               os.path.join(build, "bench_engine_standin/engine_standin"))
                   if os.path.exists(p))
    work = tempfile.mkdtemp(prefix="velmora-bench-upload-", dir=parent)
    source_dir = tempfile.mkdtemp(prefix="velmora-bench-upload-", dir=source_parent) if source_parent else work
    procs = []
    try:
        checkpoints = os.path.join(work, "models", "checkpoints")
        os.makedirs(checkpoints)
        scenario = os.path.join(work, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"folder_paths": {"checkpoints": [[checkpoints], [".safetensors"]]}}, f)
        engine_port, port = free_port(), free_port()
        procs.append(subprocess.Popen([standin, "--host", "127.0.0.1", "--port", str(engine_port),
                                       "--scenario", scenario],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        env = dict(os.environ, VELMORA_DATA_DIR=os.path.join(work, "data"), VELMORA_COMFY_MANAGED="0",
                   VELMORA_COMFY_URL="http://127.0.0.1:%d" % engine_port)
        server = subprocess.Popen([os.path.join(build, "src/VelmoraStudio"), "--server", "--host", "127.0.0.1",
                                   "--port", str(port)], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        procs.append(server)
        wait_online(server, port)
        source = os.path.join(source_dir, "source.safetensors")
        make_source(source, size)
        print("file %d MiB, %d rounds" % (mib, rounds))
        def copy(i):
            target = os.path.join(checkpoints, "copy_%d.safetensors" % i)
            seconds, _ = timed(["cp", source, target])
            os.remove(target)
            settle()
            return seconds

        def upload(i):
            name = "upload_%d.safetensors" % i
            url = "http://127.0.0.1:%d/api/models/upload?name=%s&kind=checkpoints" % (port, name)
            reset_peak(server.pid)
            before = kib_of(server.pid, "VmHWM")
            seconds, answer = timed(["curl", "-sS", "--fail-with-body", "-T", source, url])
            rise = kib_of(server.pid, "VmHWM") - before
            if json.loads(answer).get("name") != name or os.path.getsize(os.path.join(checkpoints, name)) != size:
                raise SystemExit("the upload did not install the file: %r" % answer[:300])
            os.remove(os.path.join(checkpoints, name))
            settle()
            return seconds, rise

        for i in range(rounds):
            if i % 2:
                up_s, rise = upload(i)
                cp_s = copy(i)
            else:
                cp_s = copy(i)
                up_s, rise = upload(i)
            print("round %d  cp %7.3f s  %7.1f MiB/s   upload %7.3f s  %7.1f MiB/s  (%.2f x cp)   "
                  "server peak RSS rise %6.1f MiB" % (i + 1, cp_s, mib / cp_s, up_s, mib / up_s, up_s / cp_s,
                                                     rise / 1024))
    finally:
        for p in reversed(procs):
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(source_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
