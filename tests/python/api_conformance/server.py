"""The built server on a free loopback port with a data folder of its own,
connected to the stand-in engine, and plain HTTP/1.1 requests to it."""

import http.client
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

STATUS_PATH = "/api/launcher/state"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Answer:
    def __init__(self, status, content_type, body):
        self.status, self.content_type, self.body = status, content_type, body


class RunningServer:
    def __init__(self, exe, engine_exe):
        self.exe, self.engine_exe = exe, engine_exe
        self.home = tempfile.mkdtemp(prefix="velmora-conformance-")
        self.engine_port = free_port()
        self.engine = subprocess.Popen([engine_exe, "--host", "127.0.0.1", "--port", str(self.engine_port)],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.server = None
        self.start()

    def start(self):
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_")}
        env.update(VELMORA_DATA_DIR=os.path.join(self.home, "data"), HOME=os.path.join(self.home, "home"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"), VELMORA_PORT=str(self.port),
                   VELMORA_COMFY_MANAGED="0", VELMORA_COMFY_URL=f"http://127.0.0.1:{self.engine_port}",
                   ASAN_OPTIONS="detect_leaks=0")
        self.log = open(os.path.join(self.home, "server.log"), "ab")
        self.server = subprocess.Popen([self.exe, "--server", "--host", "127.0.0.1", "--port", str(self.port)],
                                       env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        for _ in range(600):
            if self.alive() and self.engine_online():
                return
            time.sleep(0.1)
        raise RuntimeError(f"the server did not start or reach the engine; its log:\n{self.log_tail()}")

    def engine_online(self):
        a = self.call("GET", "/api/status", timeout=5)
        return a is not None and a.status == 200 and json.loads(a.body)["comfy"]["online"] is True

    def log_tail(self, size=4000):
        with open(os.path.join(self.home, "server.log"), "rb") as f:
            return f.read()[-size:].decode(errors="replace")

    def call(self, method, target, body=b"", content_type=None, timeout=20):
        """The answer, or None when the server gave none in time."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        headers = {"Host": f"127.0.0.1:{self.port}", "Connection": "close"}
        if content_type:
            headers["Content-Type"] = content_type
        try:
            conn.request(method, target, body=body or None, headers=headers)
            res = conn.getresponse()
            kind = res.getheader("content-type")
            # An event stream never ends: its head is the answer.
            data = b"" if (kind or "").startswith("text/event-stream") else res.read()
            return Answer(res.status, kind, data)
        except (OSError, http.client.HTTPException):
            return None
        finally:
            conn.close()

    def alive(self):
        if self.server.poll() is not None:
            return False
        a = self.call("GET", STATUS_PATH, timeout=5)
        return a is not None and a.status == 200

    def restart(self):
        self.stop_server()
        self.start()

    def stop_server(self):
        if self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.log.close()

    def stop(self):
        self.stop_server()
        self.engine.terminate()
        self.engine.wait()
        shutil.rmtree(self.home, ignore_errors=True)
