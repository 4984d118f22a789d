"""Access guard of the studio's managed engine.

The studio starts its engine with a token in VELMORA_COMFY_TOKEN and sends
that token in the X-Velmora-Internal header of every request it makes. This
package declares no nodes; on import it puts a middleware in front of every
handler of the engine's web server that lets through only requests carrying
the token. A browser asking for the engine's page is sent to the studio
(VELMORA_STUDIO_URL); everything else is refused with 403. An engine started
without a token stays open to every request."""

import hmac
import os

NODE_CLASS_MAPPINGS = {}
NODE_DISPLAY_NAME_MAPPINGS = {}

_HEADER = "X-Velmora-Internal"
_REFUSAL = {"error": "Direct access to Velmora Engine is disabled."}


def _make_middleware(web, token, studio_url):
    expected = token.encode("utf-8")

    @web.middleware
    async def velmora_guard_middleware(request, handler):
        got = request.headers.get(_HEADER, "")
        if got and hmac.compare_digest(got.encode("utf-8"), expected):
            return await handler(request)
        wants_page = request.path in ("/", "/index.html") or "text/html" in request.headers.get("Accept", "")
        if request.method == "GET" and wants_page:
            raise web.HTTPFound(studio_url)
        return web.json_response(_REFUSAL, status=403)

    return velmora_guard_middleware


def _install_guard():
    token = os.environ.get("VELMORA_COMFY_TOKEN", "")
    if not token:
        return
    studio_url = os.environ.get("VELMORA_STUDIO_URL") or "http://127.0.0.1:7777"
    try:
        from aiohttp import web
        import server
    except ImportError:
        return
    prompt_server = getattr(server, "PromptServer", None)
    instance = getattr(prompt_server, "instance", None)
    app = getattr(instance, "app", None)
    if app is None:
        return
    app.middlewares.insert(0, _make_middleware(web, token, studio_url))


_install_guard()
