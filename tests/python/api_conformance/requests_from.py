"""Requests made from an operation of the description: one valid request
drawn from its declared parameters and body, and from it the same request
with one required member left out, or with one member or query parameter
of a kind its schema does not take."""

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
    wrong: str | None = None  # the member given a value of another kind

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
    """A list value is its part repeated, one item each; an object, or a part
    the encoding names, is JSON text."""
    boundary = uuid.uuid4().hex
    out = b""
    for name, value in parts.items():
        for item in value if isinstance(value, list) and name not in encoding else [value]:
            out += f"--{boundary}\r\n".encode()
            if isinstance(item, bytes):
                out += (f'Content-Disposition: form-data; name="{name}"; filename="picture.png"\r\n'
                        "Content-Type: image/png\r\n\r\n").encode() + item
            elif name in encoding or isinstance(item, (dict, list)):
                out += (f'Content-Disposition: form-data; name="{name}"\r\n'
                        "Content-Type: application/json\r\n\r\n").encode() + json.dumps(item).encode()
            else:
                out += f'Content-Disposition: form-data; name="{name}"\r\n\r\n{text_of(item)}'.encode()
            out += b"\r\n"
    out += f"--{boundary}--\r\n".encode()
    return out, f"multipart/form-data; boundary={boundary}"


def is_binary(schema):
    return isinstance(schema, dict) and (schema.get("format") == "binary" or "contentMediaType" in schema)


def part_value(draw, schemas, part):
    """A picture for a file part, one picture for a repeated file part, else a drawn value."""
    part = schemas.resolve(part)
    if is_binary(part):
        return PICTURE
    if part.get("type") == "array" and is_binary(schemas.resolve(part.get("items", {}))):
        return [PICTURE]
    return draw(schemas.strategy(part))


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
            parts[name] = part_value(draw, schemas, part)
    for pattern, part in schema.get("patternProperties", {}).items():
        if draw(st.booleans()):
            name = draw(st.from_regex(pattern, fullmatch=True).filter(lambda n: n.isprintable() and '"' not in n))
            parts[name] = part_value(draw, schemas, part)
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


# A value of every JSON kind; each stands in turn where another was drawn.
WRONG_VALUES = [None, True, -1, 2.5, "", "x", [], [None], {}, {"x": None}]
# Places of one body walked, at most; nesting followed to this depth.
MAX_PLACES = 12
MAX_DEPTH = 5


def places(schemas, schema, value, where=(), depth=0):
    """The key paths of the members of a JSON value and of those its schema
    declares: each object member, present or declared, and the first item
    of each list, to MAX_DEPTH."""
    if depth >= MAX_DEPTH:
        return []
    schema = schemas.resolve(schema) if isinstance(schema, dict) else {}
    found = []
    if isinstance(value, dict):
        declared = schema.get("properties", {})
        for key in list(value) + [k for k in declared if k not in value]:
            found.append(where + (key,))
            if key in value:
                found += places(schemas, declared.get(key, {}), value[key], where + (key,), depth + 1)
    elif isinstance(value, list) and value:
        found.append(where + (0,))
        found += places(schemas, schema.get("items", {}), value[0], where + (0,), depth + 1)
    return found


def put(value, where, new):
    """A copy of `value` with the member at `where` replaced by `new`."""
    if not where:
        return new
    copy = dict(value) if isinstance(value, dict) else list(value)
    copy[where[0]] = put(copy[where[0]], where[1:], new) if len(where) > 1 else new
    return copy


def wrong_members(schemas, schema, value):
    """`value` with itself or one of its places (at most MAX_PLACES) replaced
    by a value of each JSON kind in turn: (the place, the new value, the
    value put there)."""
    for where in [()] + places(schemas, schema, value)[:MAX_PLACES]:
        for wrong in WRONG_VALUES:
            yield where, put(value, where, wrong), wrong


def wrong_calls(schemas, op, call):
    """`call` with one path or query parameter, one member of its JSON body
    or of a JSON part of its form (at any depth, present or declared), or
    the whole JSON body replaced by a value of each JSON kind in turn (a
    path parameter by its text, when it has one)."""
    out = []
    for p in op.get("parameters", []):
        for value in WRONG_VALUES:
            if p["in"] == "query":
                out.append(replace(call, query={**call.query, p["name"]: value},
                                   wrong=f"query {p['name']}={text_of(value)}"))
            elif p["in"] == "path" and text_of(value):
                out.append(replace(call, path={**call.path, p["name"]: value},
                                   wrong=f"path {p['name']}={text_of(value)}"))
    if call.media is None:
        return out
    schema = schemas.resolve(op["requestBody"]["content"][call.media].get("schema", {}))
    if call.media == "application/json":
        for where, body, value in wrong_members(schemas, schema, call.body):
            out.append(replace(call, body=body, wrong=f"body{list(where)}={value!r}"))
    elif call.media == "multipart/form-data":
        for name, part in call.body.items():
            if not isinstance(part, dict):
                continue
            part_schema = schemas.resolve(schema.get("properties", {}).get(name, {}))
            for where, new, value in wrong_members(schemas, part_schema, part):
                out.append(replace(call, body={**call.body, name: new}, wrong=f"part {name}{list(where)}={value!r}"))
    return out
