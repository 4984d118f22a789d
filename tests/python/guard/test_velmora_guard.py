"""The access guard package as the engine loads it: imported with the
token in its environment over a stub `server` module whose
PromptServer.instance.app is a real aiohttp application, then asked through
aiohttp's test client."""

import asyncio
import importlib.util
import os
import sys
import types
from pathlib import Path

import pytest

GUARD = Path(__file__).resolve().parents[3] / "comfy_nodes" / "velmora_guard" / "__init__.py"
TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef"

try:
    from aiohttp import WSMsgType, web
    from aiohttp.test_utils import TestClient, TestServer
except ImportError:
    if os.environ.get("CI"):
        raise RuntimeError("CI: the guard tests need aiohttp (Debian package python3-aiohttp)")
    pytest.skip("aiohttp missing (Debian package python3-aiohttp)", allow_module_level=True)


async def _ok(request):
    return web.json_response({"ok": True})


async def _socket(request):
    ws = web.WebSocketResponse()
    await ws.prepare(request)
    await ws.send_str("hello")
    await ws.close()
    return ws


def _engine_app():
    app = web.Application()
    app.router.add_get("/", _ok)
    app.router.add_get("/index.html", _ok)
    app.router.add_get("/system_stats", _ok)
    app.router.add_get("/ws", _socket)
    app.router.add_post("/prompt", _ok)
    return app


def _load_guard(monkeypatch, app, env):
    stub = types.ModuleType("server")
    instance = types.SimpleNamespace(app=app) if app is not None else None
    stub.PromptServer = types.SimpleNamespace(instance=instance)
    monkeypatch.setitem(sys.modules, "server", stub)
    for name in ("VELMORA_COMFY_TOKEN", "VELMORA_STUDIO_URL"):
        monkeypatch.delenv(name, raising=False)
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    spec = importlib.util.spec_from_file_location("custom_nodes.velmora_guard", GUARD)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def _ask(app, method, path, headers=None):
    """(status, Location header, body text) of one request."""

    async def go():
        async with TestClient(TestServer(app)) as client:
            async with client.request(method, path, headers=headers or {}, allow_redirects=False) as r:
                return r.status, r.headers.get("Location"), await r.text()

    return asyncio.run(go())


@pytest.fixture
def guarded(monkeypatch):
    app = _engine_app()
    _load_guard(monkeypatch, app, {"VELMORA_COMFY_TOKEN": TOKEN, "VELMORA_STUDIO_URL": "http://127.0.0.1:9999"})
    return app


CASES = {
    "root without header redirects": ("GET", "/", {}, 302),
    "index page redirects": ("GET", "/index.html", {}, 302),
    "any path asked as html redirects": ("GET", "/system_stats", {"Accept": "text/html,*/*"}, 302),
    "post without header refused": ("POST", "/prompt", {}, 403),
    "head of root refused": ("HEAD", "/", {}, 403),
    "api as json refused": ("GET", "/system_stats", {"Accept": "application/json"}, 403),
    "wrong header refused": ("POST", "/prompt", {"X-Velmora-Internal": "nope"}, 403),
    "empty header refused": ("GET", "/system_stats", {"X-Velmora-Internal": ""}, 403),
    "token prefix refused": ("GET", "/system_stats", {"X-Velmora-Internal": TOKEN[:-1]}, 403),
    "right header passes": ("POST", "/prompt", {"X-Velmora-Internal": TOKEN}, 200),
    "right header passes a page": ("GET", "/", {"X-Velmora-Internal": TOKEN, "Accept": "text/html"}, 200),
}


@pytest.mark.parametrize("method,path,headers,status", CASES.values(), ids=CASES.keys())
def test_guard_answers(guarded, method, path, headers, status):
    got, location, body = _ask(guarded, method, path, headers)
    assert got == status
    if status == 302:
        assert location == "http://127.0.0.1:9999"
    if status == 403 and method != "HEAD":
        assert body == '{"error": "Direct access to Velmora Engine is disabled."}'


def test_guard_runs_first(guarded):
    assert guarded.middlewares[0].__name__ == "velmora_guard_middleware"


def test_websocket_upgrade_with_the_header(guarded):
    async def go():
        async with TestClient(TestServer(guarded)) as client:
            async with client.ws_connect("/ws", headers={"X-Velmora-Internal": TOKEN}) as ws:
                message = await ws.receive()
                return message.type, message.data

    assert asyncio.run(go()) == (WSMsgType.TEXT, "hello")


def test_websocket_upgrade_without_the_header_refused(guarded):
    assert _ask(guarded, "GET", "/ws", {"Connection": "Upgrade", "Upgrade": "websocket"})[0] == 403


def test_default_studio_address(monkeypatch):
    app = _engine_app()
    _load_guard(monkeypatch, app, {"VELMORA_COMFY_TOKEN": TOKEN, "VELMORA_STUDIO_URL": ""})
    assert _ask(app, "GET", "/")[1] == "http://127.0.0.1:7777"


@pytest.mark.parametrize("env", [{}, {"VELMORA_COMFY_TOKEN": ""}], ids=["absent", "empty"])
def test_no_token_no_middleware(monkeypatch, env):
    app = _engine_app()
    module = _load_guard(monkeypatch, app, env)
    assert len(app.middlewares) == 0
    assert module.NODE_CLASS_MAPPINGS == {} and module.NODE_DISPLAY_NAME_MAPPINGS == {}
    assert _ask(app, "POST", "/prompt")[0] == 200


def test_no_prompt_server_instance(monkeypatch):
    module = _load_guard(monkeypatch, None, {"VELMORA_COMFY_TOKEN": TOKEN})
    assert module.NODE_CLASS_MAPPINGS == {}
