"""Whether one answer of the server keeps to what the description declares
for its operation. Each fault is a (kind, text) pair; no fault, no pair."""

import json

UNDECLARED_STATUS = "undeclared status"
UNDECLARED_MEDIA = "undeclared media type"
INVALID_BODY = "body not valid for its schema"
NO_DETAIL = "4xx without detail"
MISSING_ACCEPTED = "missing member not refused"
NO_ANSWER = "no answer"
SERVER_DOWN = "server down after the operation"
SERVER_ERROR = "500 for a request of the wrong kind"

JSON_TYPES = ("application/json",)


def media_type(content_type):
    return (content_type or "").split(";")[0].strip().lower()


def shown(body, size=160):
    """The start of a body, as text."""
    return body[:size].decode(errors="replace")


def declared_answer(op, status):
    responses = op.get("responses", {})
    return responses.get(str(status)) or responses.get(f"{str(status)[0]}XX") or responses.get("default")


def check_answer(schemas, op, status, content_type, body, detail=True):
    """The faults of an answer (`body` as bytes) to a request for `op`.
    `detail`: whether its refusals are {"detail": ...} answers."""
    faults = []
    answer = declared_answer(op, status)
    answer = schemas.resolve(answer) if answer else None
    media = media_type(content_type)
    parsed = None
    if media in JSON_TYPES and body:
        try:
            parsed = json.loads(body)
        except ValueError as e:
            faults.append((INVALID_BODY, f"{status}: not JSON ({e})"))
    if detail and 400 <= status < 500 and not (isinstance(parsed, dict) and "detail" in parsed):
        faults.append((NO_DETAIL, f"{status}: {shown(body)}"))
    if answer is None:
        faults.append((UNDECLARED_STATUS, f"{status} {shown(body)}"))
        return faults
    content = answer.get("content", {})
    if not content:
        if body:
            faults.append((UNDECLARED_MEDIA, f"{status}: declared without a body, got {media or 'no type'}"))
        return faults
    if media not in content:
        # A declared "image/*" or "*/*" covers every type it names.
        wild = [m for m in content if m.endswith("/*") and media.startswith(m[:-1]) or m == "*/*"]
        if not wild:
            faults.append((UNDECLARED_MEDIA, f"{status}: {media or 'no type'} (declared: {', '.join(content)})"))
        return faults
    schema = content[media].get("schema")
    if parsed is not None and schema is not None:
        for error in schemas.errors(schema, parsed)[:3]:
            faults.append((INVALID_BODY, f"{status}: {error}"))
    return faults


def check_missing(status, member):
    """A request left without the required `member` must be refused."""
    if 400 <= status < 500:
        return []
    return [(MISSING_ACCEPTED, f"without {member}: {status}")]


def check_wrong(status, wrong):
    """A request with a member of the wrong kind is refused or taken, never
    a fault of the server."""
    if status < 500:
        return []
    return [(SERVER_ERROR, f"with {wrong}: {status}")]
