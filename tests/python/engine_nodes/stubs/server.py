"""Stub of the engine's prompt server: `PromptServer.instance` is whatever a
test puts there (none by default)."""


class PromptServer:
    instance = None
