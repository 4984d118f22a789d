"""The streaming text-generation node: the cleaning of model output and one
streamed run over a fake text model whose generate samples every token
through its sample_token."""

from types import SimpleNamespace

import pytest

torch = pytest.importorskip("torch")

FENCE = "`" * 3
STOP = 99


@pytest.mark.parametrize("text,expected", [
    ("<think>plan</think>\n\"A red fox\"", "A red fox"),
    ("  <think>still thinking", ""),
    ("<think>only</think>", ""),
    ("a</think>b</think>c", "b</think>c"),
    (FENCE + "text\nA line\n" + FENCE, "A line"),
    ("  " + FENCE + "\r\nA\r\n  " + FENCE + "  \nB", "A\nB"),
    ("Intro\n" + FENCE + "\ncode\n" + FENCE, "Intro\n" + FENCE + "\ncode\n" + FENCE),
    ("\"Red fox", "Red fox"),
    ("\"  Red fox  \"", "Red fox"),
    ("'Red fox\"", "Red fox\""),
    ("\"", ""),
    ("'", ""),
    ("''", ""),
    ("plain", "plain"),
], ids=["think_then_quoted", "open_think", "only_think", "first_close_splits", "fenced", "fence_line_endings",
        "fence_further_down", "opening_quote", "quoted_with_blanks", "mixed_quotes", "one_double_quote",
        "one_single_quote", "empty_quotes", "plain"])
def test_cleaning(stream, text, expected):
    assert stream._strip_thinking_and_quotes(text) == expected


class TextModel:
    def __init__(self, script, stop_tokens):
        self.script = script
        self.model = SimpleNamespace(config=SimpleNamespace(stop_tokens=stop_tokens))

    def sample_token(self, logits, step):
        return torch.tensor([[self.script[step]]])


class Clip:
    """Generates the scripted ids, one sample_token call per token, until a
    stop token; `fail_after` raises from generate after that many tokens."""

    def __init__(self, vocab, script, stop_tokens=(STOP,), fail_after=None):
        self.vocab = vocab
        self.text_model = TextModel(script, stop_tokens)
        self.cond_stage_model = SimpleNamespace(clip="qwen3", qwen3=SimpleNamespace(transformer=self.text_model))
        self.fail_after = fail_after
        self.calls = []

    def tokenize(self, prompt, **kwargs):
        self.calls.append(("tokenize", prompt, kwargs))
        return {"ids": prompt}

    def generate(self, tokens, **kwargs):
        self.calls.append(("generate", tokens, kwargs))
        out = []
        for step in range(len(self.text_model.script)):
            if step == self.fail_after:
                raise RuntimeError("generation failed")
            token = int(self.text_model.sample_token(None, step)[0, 0])
            if token in self.text_model.model.config.stop_tokens:
                break
            out.append(token)
        return out

    def decode(self, ids):
        return "".join(self.vocab[i] for i in ids)


class Server:
    def __init__(self):
        self.sent = []

    def send_sync(self, event, data, *rest):
        self.sent.append((event, data) + rest)


VOCAB = {0: "<think>", 1: "let me see", 2: "</think>", 3: "\n", 4: "\"", 5: "Red", 6: " fox", 7: " ", STOP: ""}
SCRIPT = [0, 1, 2, 3, 4, 5, 6, 7, 4, STOP, 5]


def execute(stream, clip, stream_id="s1"):
    return stream.VelmoraTextGenerateStream().execute(
        clip, "a fox", "be brief", 320, True, 0.7, 50, 0.92, 0.05, 1.06, 2 ** 64 - 1, stream_id)


def test_one_streamed_run(stream, engine):
    server = Server()
    engine.server.PromptServer.instance = server
    clip = Clip(VOCAB, SCRIPT)
    own = clip.text_model.sample_token
    result = execute(stream, clip)
    assert result == {"ui": {"text": ["Red fox"]}, "result": ("Red fox",)}
    assert server.sent == [("velmora_text_stream", {"stream_id": "s1", "text": "Red"}),
                           ("velmora_text_stream", {"stream_id": "s1", "text": "Red fox"})]
    assert clip.text_model.sample_token == own
    assert clip.calls == [
        ("tokenize", "a fox", {"skip_template": False, "min_length": 1, "thinking": False,
                               "system_prompt": "be brief"}),
        ("generate", {"ids": "a fox"}, {"do_sample": True, "max_length": 320, "temperature": 0.7, "top_k": 50,
                                        "top_p": 0.92, "min_p": 0.05, "repetition_penalty": 1.06,
                                        "seed": 2 ** 64 - 1, "presence_penalty": 0.0, "mtp": False}),
    ]


def test_stop_tokens_never_show(stream, engine):
    server = Server()
    engine.server.PromptServer.instance = server
    vocab = dict(VOCAB)
    vocab[STOP] = "<|end|>"
    assert execute(stream, Clip(vocab, [5, 6, STOP]))["result"] == ("Red fox",)
    assert [d["text"] for _, d in server.sent] == ["Red", "Red fox"]


@pytest.mark.parametrize("stream_id,with_server", [("", True), ("s1", False)], ids=["no_stream_id", "no_server"])
def test_no_events_without_a_stream(stream, engine, stream_id, with_server):
    server = Server()
    if with_server:
        engine.server.PromptServer.instance = server
    clip = Clip(VOCAB, SCRIPT)
    assert execute(stream, clip, stream_id)["result"] == ("Red fox",)
    assert server.sent == []
    assert "sample_token" not in vars(clip.text_model)


def test_failing_send_is_not_retried_and_generation_goes_on(stream, engine):
    class Flaky(Server):
        def send_sync(self, event, data, *rest):
            super().send_sync(event, data, *rest)
            if data["text"] == "Red":
                raise ConnectionError("socket closed")

    server = Flaky()
    engine.server.PromptServer.instance = server
    assert execute(stream, Clip(VOCAB, SCRIPT))["result"] == ("Red fox",)
    assert [d["text"] for _, d in server.sent] == ["Red", "Red fox"]


def test_sample_token_restored_after_a_failing_generate(stream, engine):
    engine.server.PromptServer.instance = Server()
    clip = Clip(VOCAB, SCRIPT, fail_after=6)
    own = clip.text_model.sample_token
    with pytest.raises(RuntimeError, match="generation failed"):
        execute(stream, clip)
    assert clip.text_model.sample_token == own
    assert engine.server.PromptServer.instance.sent[-1][1]["text"] == "Red"
