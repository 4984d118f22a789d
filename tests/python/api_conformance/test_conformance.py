"""Every operation of the running server's /openapi.json, called with
requests drawn from its own declarations: each answer's status, media type
and body must be declared, each 4xx must carry {"detail"}, a request left
without a required member must be refused, one with a member of the wrong
kind must never end in a server error, and the server must still answer
after each operation."""

import collections
import json
import os

import pytest
from hypothesis import HealthCheck, Phase, given, settings

from checks import NO_ANSWER, SERVER_DOWN, check_answer, check_missing, check_wrong
from requests_from import missing_calls, valid_call, wrong_calls
from schemas import Schemas
from server import RunningServer

# Valid requests drawn per operation; each operation also gets one request
# per required member, left out.
EXAMPLES = 6

# Operations whose real effect reaches outside the test.
SKIPPED = {
    ("POST", "/api/launcher/open-studio"): "opens a studio window",
    ("POST", "/api/launcher/engine-restart"): "restarts the engine for real",
}

# Operations run after all others, with the reason.
LAST = {
    ("PUT", "/api/settings"): "drawn settings can point the server at an engine address nobody answers at",
}

# Operations of another protocol, whose refusals are that protocol's errors
# rather than {"detail": ...}.
OWN_ERRORS = {
    ("POST", "/mcp"): "answers JSON-RPC 2.0 error objects",
}


@pytest.fixture(scope="module")
def running():
    exe, engine = os.environ.get("VELMORA_STUDIO_EXE"), os.environ.get("VELMORA_ENGINE_STANDIN")
    if not exe or not engine:
        pytest.skip("needs VELMORA_STUDIO_EXE and VELMORA_ENGINE_STANDIN (run through ctest)")
    server = RunningServer(exe, engine)
    yield server
    server.stop()


class Tally:
    def __init__(self):
        self.operations = self.requests = 0
        self.faults = []  # (kind, operation, text)

    def add(self, where, faults):
        self.faults.extend((kind, where, text) for kind, text in faults)

    def summary(self):
        kinds = collections.Counter(kind for kind, _, _ in self.faults)
        lines = [f"operations: {self.operations}, requests: {self.requests}, failures: {len(self.faults)}"]
        lines += [f"  {kind}: {n}" for kind, n in kinds.most_common()]
        seen = set()
        for kind, where, text in sorted(self.faults):
            if (kind, where, text) not in seen:
                seen.add((kind, where, text))
                lines.append(f"{where}: {kind}: {text}")
        return "\n".join(lines)


def send(running, schemas, op, call, tally):
    body, content_type = call.encoded(op)
    tally.requests += 1
    answer = running.call(call.method, call.target(), body, content_type)
    if answer is None:
        return [(NO_ANSWER, f"{call.method} {call.target()}")]
    faults = check_answer(schemas, op, answer.status, answer.content_type, answer.body,
                          detail=(call.method, call.template) not in OWN_ERRORS)
    if call.missing:
        faults += check_missing(answer.status, call.missing)
    if call.wrong:
        faults += check_wrong(answer.status, call.wrong)
    return [(kind, f"{text} [{call.target()}]") for kind, text in faults]


def exercise(running, schemas, path, method, op, tally):
    where = f"{method.upper()} {path}"
    first = []

    @settings(max_examples=EXAMPLES, deadline=None, database=None, derandomize=True,
              phases=[Phase.generate], suppress_health_check=list(HealthCheck))
    @given(valid_call(schemas, path, method, op))
    def drawn(call):
        tally.add(where, send(running, schemas, op, call, tally))
        if not first:
            first.append(call)
            for missing in missing_calls(schemas, op, call):
                tally.add(where, send(running, schemas, op, missing, tally))
            for wrong in wrong_calls(schemas, op, call):
                tally.add(where, send(running, schemas, op, wrong, tally))

    drawn()
    if not running.alive():
        tally.add(where, [(SERVER_DOWN, running.log_tail(800))])
        running.restart()


def test_every_operation_keeps_to_the_description(running):
    answer = running.call("GET", "/openapi.json")
    assert answer and answer.status == 200
    description = json.loads(answer.body)
    schemas = Schemas(description)
    tally = Tally()
    operations = [(path, method, op) for path, item in description["paths"].items() for method, op in item.items()
                  if (method.upper(), path) not in SKIPPED]
    for path, method, op in sorted(operations, key=lambda o: (o[1].upper(), o[0]) in LAST):
        tally.operations += 1
        exercise(running, schemas, path, method, op, tally)
    print("\n" + tally.summary())
    assert not tally.faults, f"{len(tally.faults)} answers break the description"
