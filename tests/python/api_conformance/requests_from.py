"""Requests made from an operation of the description: one valid request
drawn from its declared parameters and body, and from it the same request
with one required member left out."""

import json
import struct
import uuid
import zlib
from dataclasses import dataclass, field, replace
from urllib.parse import quote, urlencode

from hypothesis import strategies as st


def png(width=8, height=8):
    """A small grey PNG, for every picture part and picture body."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x80" * (width * 3) for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


PICTURE = png()


@dataclass
class Call:
    """One request, still in parts, so that a member can be left out."""
    method: str
    template: str
    path: dict = field(default_factory=dict)
    query: dict = field(default_factory=dict)
    media: str | None = None  # the body's media type; None: no body
    body: object = None       # JSON value, form parts (name -> value) or bytes
    missing: str | None = None

    def target(self):
        path = self.template
        for name, value in self.path.items():
            path = path.replace("{" + name + "}", quote(text_of(value), safe=""))
        pairs = []
        for name, value in self.query.items():
            for v in value if isinstance(value, list) else [value]:
                pairs.append((name, text_of(v)))
        return path + ("?" + urlencode(pairs) if pairs else "")

    def encoded(self, op):
        """The body's bytes and Content-Type header."""
        if self.media is None:
            return b"", None
        if self.media == "application/json":
            return json.dumps(self.body).encode(), self.media
        if self.media == "multipart/form-data":
            encoding = op["requestBody"]["content"][self.media].get("encoding", {})
            return multipart(self.body, encoding)
        return self.body, self.media

    def without_query(self, name):
        query = dict(self.query)
        del query[name]
        return replace(self, query=query, missing=f"query parameter {name!r}")

    def without_body(self):
        return replace(self, media=None, body=None, missing="the body")


def text_of(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (dict, list)) or value is None:
        return json.dumps(value)
    return str(value)


def multipart(parts, encoding):
    boundary = uuid.uuid4().hex
    out = b""
    for name, value in parts.items():
        out += f"--{boundary}\r\n".encode()
        if isinstance(value, bytes):
            out += (f'Content-Disposition: form-data; name="{name}"; filename="picture.png"\r\n'
                    "Content-Type: image/png\r\n\r\n").encode() + value
        elif name in encoding or isinstance(value, (dict, list)):
            out += (f'Content-Disposition: form-data; name="{name}"\r\n'
                    "Content-Type: application/json\r\n\r\n").encode() + json.dumps(value).encode()
        else:
            out += f'Content-Disposition: form-data; name="{name}"\r\n\r\n{text_of(value)}'.encode()
        out += b"\r\n"
    out += f"--{boundary}--\r\n".encode()
    return out, f"multipart/form-data; boundary={boundary}"


def is_binary(schema):
    return isinstance(schema, dict) and (schema.get("format") == "binary" or "contentMediaType" in schema)


@st.composite
def valid_call(draw, schemas, template, method, op):
    """A request that gives every required member a value its schema accepts,
    and optional members now and then."""
    call = Call(method.upper(), template)
    for p in op.get("parameters", []):
        schema = p.get("schema", {})
        if p["in"] == "path":
            call.path[p["name"]] = draw(schemas.strategy(schema, min_text=1))
        elif p["in"] == "query" and (p.get("required") or draw(st.booleans())):
            value = draw(schemas.strategy(schema))
            if value is not None:
                call.query[p["name"]] = value
    body = op.get("requestBody")
    if body and (body.get("required") or draw(st.booleans())):
        call.media = draw(st.sampled_from(sorted(body["content"])))
        schema = schemas.resolve(body["content"][call.media].get("schema", {}))
        if call.media == "multipart/form-data":
            call.body = draw(form_parts(schemas, schema))
        elif call.media == "application/json":
            call.body = draw(schemas.strategy(schema))
        else:
            call.body = PICTURE
    return call


@st.composite
def form_parts(draw, schemas, schema):
    parts = {}
    required = set(schema.get("required", []))
    for name, part in schema.get("properties", {}).items():
        if name in required or draw(st.booleans()):
            parts[name] = PICTURE if is_binary(schemas.resolve(part)) else draw(schemas.strategy(part))
    for pattern, part in schema.get("patternProperties", {}).items():
        if draw(st.booleans()):
            name = draw(st.from_regex(pattern, fullmatch=True).filter(lambda n: n.isprintable() and '"' not in n))
            parts[name] = PICTURE if is_binary(schemas.resolve(part)) else draw(schemas.strategy(part))
    return parts


def missing_calls(schemas, op, call):
    """`call` once for each required member, with that member left out."""
    out = [call.without_query(p["name"]) for p in op.get("parameters", [])
           if p["in"] == "query" and p.get("required") and p["name"] in call.query]
    body = op.get("requestBody")
    if not body or call.media is None:
        return out
    if body.get("required"):
        out.append(call.without_body())
    schema = schemas.resolve(body["content"][call.media].get("schema", {}))
    if isinstance(call.body, dict):
        for name in schema.get("required", []):
            if name in call.body:
                out.append(drop_member(call, name))
    return out


def drop_member(call, name):
    body = dict(call.body)
    del body[name]
    return replace(call, body=body, missing=f"body member {name!r}")
