"""The conformance checks themselves: each one finds the fault it is for,
and the values and requests drawn from a description keep to it."""

import json

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import checks
from requests_from import Call, missing_calls, valid_call, wrong_calls
from schemas import Schemas

DESCRIPTION = {
    "components": {
        "schemas": {"Item": {"type": "object", "properties": {"id": {"type": "string"}}, "required": ["id"]}},
        "responses": {"NotFound": {"description": "Not found", "content": {"application/json": {
            "schema": {"type": "object", "properties": {"detail": {"type": "string"}}, "required": ["detail"]}}}}},
    },
}
OP = {
    "parameters": [{"name": "item_id", "in": "path", "required": True, "schema": {"type": "string"}},
                   {"name": "size", "in": "query", "required": True, "schema": {"type": "integer", "minimum": 1}}],
    "requestBody": {"required": True, "content": {"application/json": {"schema": {
        "type": "object", "properties": {"name": {"type": "string", "pattern": "^[a-z]{2,5}$"},
                                         "kind": {"type": "string", "enum": ["a", "b"]}},
        "required": ["name"]}}}},
    "responses": {
        "200": {"description": "ok", "content": {"application/json": {"schema": {"$ref": "#/components/schemas/Item"}}}},
        "204": {"description": "no body"},
        "404": {"$ref": "#/components/responses/NotFound"},
    },
}
SCHEMAS = Schemas(DESCRIPTION)
JSON = "application/json"


def kinds(status, content_type, body, op=OP):
    return [kind for kind, _ in checks.check_answer(SCHEMAS, op, status, content_type, body)]


ANSWER_CASES = [
    ("declared_answer", 200, JSON, b'{"id": "x"}', []),
    ("declared_refusal_by_reference", 404, JSON, b'{"detail": "Not found"}', []),
    ("declared_empty_answer", 204, None, b"", []),
    ("undeclared_status", 409, JSON, b'{"detail": "Busy"}', [checks.UNDECLARED_STATUS]),
    ("wrong_member_type", 200, JSON, b'{"id": 7}', [checks.INVALID_BODY]),
    ("required_member_left_out", 200, JSON, b"{}", [checks.INVALID_BODY]),
    ("not_json", 200, JSON, b"{", [checks.INVALID_BODY]),
    ("undeclared_media_type", 200, "text/plain", b"x", [checks.UNDECLARED_MEDIA]),
    ("body_where_none_is_declared", 204, JSON, b"{}", [checks.UNDECLARED_MEDIA]),
    ("refusal_without_detail", 404, JSON, b'{"error": "gone"}', [checks.NO_DETAIL, checks.INVALID_BODY]),
    ("undeclared_refusal_without_detail", 400, "text/plain", b"Bad", [checks.NO_DETAIL, checks.UNDECLARED_STATUS]),
]


@pytest.mark.parametrize("status, content_type, body, expected", [pytest.param(*c[1:], id=c[0]) for c in ANSWER_CASES])
def test_each_check_finds_its_fault(status, content_type, body, expected):
    assert kinds(status, content_type, body) == expected


def test_a_protocol_of_its_own_may_refuse_without_detail():
    body = b'{"jsonrpc": "2.0", "error": {"code": -32700}}'
    assert checks.NO_DETAIL in kinds(404, JSON, body)
    assert checks.NO_DETAIL not in [k for k, _ in checks.check_answer(SCHEMAS, OP, 404, JSON, body, detail=False)]


def test_a_mutated_description_turns_a_good_answer_into_a_fault():
    mutated = json.loads(json.dumps(OP))
    mutated["responses"]["200"]["content"][JSON]["schema"] = {"type": "object", "properties": {"id": {"type": "integer"}}}
    assert kinds(200, JSON, b'{"id": "x"}') == []
    assert kinds(200, JSON, b'{"id": "x"}', mutated) == [checks.INVALID_BODY]
    del mutated["responses"]["404"]
    assert kinds(404, JSON, b'{"detail": "Not found"}', mutated) == [checks.UNDECLARED_STATUS]


@pytest.mark.parametrize("status, faults", [(422, 0), (404, 0), (200, 1), (500, 1)])
def test_a_request_without_a_required_member_must_be_refused(status, faults):
    assert len(checks.check_missing(status, "the body")) == faults


@pytest.mark.parametrize("status, faults", [(422, 0), (409, 0), (200, 0), (500, 1)])
def test_a_request_of_the_wrong_kind_never_ends_in_a_server_error(status, faults):
    assert len(checks.check_wrong(status, "body['name']=5")) == faults


def test_wrong_kinds_stand_in_every_member_present_or_declared_and_every_parameter():
    call = Call("POST", "/api/items/{item_id}", path={"item_id": "a"}, query={"size": 2}, media=JSON, body={"name": "ab"})
    wrong = [c.wrong for c in wrong_calls(SCHEMAS, OP, call)]
    assert "query size=null" in wrong and "path item_id=[null]" in wrong and "path item_id=" not in wrong
    assert "body[]=None" in wrong and "body['name']=[]" in wrong and "body['kind']=5" not in wrong
    assert "body['kind']={'x': None}" in wrong
    assert all(c.body == {"name": "ab"} for c in wrong_calls(SCHEMAS, OP, call) if c.wrong.startswith("query"))


# Reproducible draws, so that the suite gives one answer on every machine.
DRAWS = settings(max_examples=25, deadline=None, database=None, derandomize=True,
                 suppress_health_check=list(HealthCheck))


@DRAWS
@given(st.data())
def test_drawn_requests_keep_to_the_declarations(data):
    call = data.draw(valid_call(SCHEMAS, "/api/items/{item_id}", "post", OP))
    assert call.path["item_id"] and "{" not in call.target()
    assert SCHEMAS.errors(OP["parameters"][1]["schema"], call.query["size"]) == []
    assert SCHEMAS.errors(OP["requestBody"]["content"][JSON]["schema"], call.body) == []
    left_out = {c.missing for c in missing_calls(SCHEMAS, OP, call)}
    assert left_out == {"query parameter 'size'", "the body", "body member 'name'"}


@pytest.mark.parametrize("schema", [
    pytest.param({"$ref": "#/components/schemas/Item"}, id="reference"),
    pytest.param({"type": ["string", "null"], "pattern": "^[0-9a-f]{12}$"}, id="pattern_or_null"),
    pytest.param({"anyOf": [{"type": "integer", "maximum": 3}, {"type": "boolean"}]}, id="any_of"),
    pytest.param({"type": "array", "items": {"type": "number", "minimum": 0, "maximum": 1}, "minItems": 1}, id="array"),
    pytest.param({"type": "object", "additionalProperties": {"type": "integer"}}, id="map"),
])
def test_drawn_values_are_valid(schema):
    @DRAWS
    @given(SCHEMAS.strategy(schema))
    def valid(value):
        assert SCHEMAS.errors(schema, value) == [], value

    valid()
