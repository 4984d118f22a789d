"""Protocol tests of the detection script detect_worker.py.

They run the script as the model index does (engine root as the argument, a
JSON list of paths on standard input, one JSON line per path on standard
output) against a stand-in engine root with a stub `torch` and a stub
`comfy.model_detection` written by each test (Debian's python3-torch is not
used: it is large, and the stub shows what the script hands to torch). They
check the protocol, the record fields and the fallbacks, not what the real
engine recognises.
"""

import json

import pytest

from engine_stub import SCRIPT, Engine, safetensors, tensors


def records(lines):
    return [json.loads(line) for line in lines]


@pytest.fixture
def engine(tmp_path):
    return Engine(tmp_path / "engine")


def make_engine(tmp_path, **kw):
    return Engine(tmp_path / "engine", **kw)


# ------------------------------------------------------------- input and output


@pytest.mark.parametrize("stdin", ["", "[]"])
def test_empty_input_writes_nothing_and_succeeds(engine, stdin):
    assert engine.run(stdin) == (0, [], "")


def test_one_line_per_path_in_input_order_with_exact_text(engine, tmp_path):
    st = safetensors(tmp_path / "model.safetensors", {"__metadata__": {"ss_sd_model_name": "x"}})
    lines = engine.detect([tmp_path / "b.CKPT", st, tmp_path / "a.GGUF"])
    assert lines == [
        '{"path": "%s", "v": 2, "kind": "checkpoint"}' % (tmp_path / "b.CKPT"),
        '{"path": "%s", "v": 2, "params": 0, "dtype": null, "convrot": false, "scaled": false, '
        '"meta_arch": "x", "kind": "diffusion", "arch": null}' % st,
        '{"path": "%s", "v": 2, "kind": "gguf", "dtype": "gguf"}' % (tmp_path / "a.GGUF"),
    ]


def test_non_ascii_is_escaped_and_the_path_kept_as_given(engine, tmp_path):
    path = str(tmp_path / "Modèle ✓.ckpt")
    rc, lines, _ = engine.run(json.dumps([path], ensure_ascii=False))
    assert rc == 0
    assert lines[0].isascii() and "\\u00e8" in lines[0] and "\\u2713" in lines[0]
    assert json.loads(lines[0])["path"] == path


def test_gguf_file_merges_the_reader_record(engine, tmp_path):
    path = tmp_path / "t5.gguf"
    key, val = b"general.architecture", b"t5encoder"
    path.write_bytes(
        b"GGUF" + (3).to_bytes(4, "little") + (0).to_bytes(8, "little") + (1).to_bytes(8, "little")
        + len(key).to_bytes(8, "little") + key + (8).to_bytes(4, "little") + len(val).to_bytes(8, "little") + val
    )
    assert engine.detect([path]) == [
        '{"path": "%s", "v": 2, "kind": "text_encoder", "dtype": "gguf", "meta_arch": "t5encoder", '
        '"compat_families": ["flux1"]}' % path
    ]


# ---------------------------------------------------------------- header errors


def test_missing_safetensors_file_gives_path_v_and_error(engine, tmp_path):
    rec = records(engine.detect([tmp_path / "gone.safetensors"]))[0]
    assert list(rec) == ["path", "v", "error"]
    assert "No such file or directory" in rec["error"]


@pytest.mark.parametrize(
    "length, expected",
    [(200_000_001, {"error": "header too large"}), (200_000_000, {"params": 0, "dtype": None})],
    ids=["over_limit", "at_limit"],
)
def test_header_length_limit(engine, tmp_path, length, expected):
    st = safetensors(tmp_path / "m.safetensors", "{}", length=length)
    rec = records(engine.detect([st]))[0]
    assert {k: rec[k] for k in expected} == expected


def test_entry_that_is_not_a_map_fails_that_path_only(engine, tmp_path):
    bad = safetensors(tmp_path / "bad.safetensors", {"a": [1, 2]})
    good = tmp_path / "next.ckpt"
    first, second = records(engine.detect([bad, good]))
    assert list(first) == ["path", "v", "error"]
    assert second["kind"] == "checkpoint"


def test_error_keeps_fields_set_so_far_and_is_cut_to_300(tmp_path):
    engine = make_engine(tmp_path, prefix='raise ValueError("p" * 1000)')
    st = safetensors(tmp_path / "m.safetensors", tensors("model.diffusion_model.x"))
    rec = records(engine.detect([st]))[0]
    assert list(rec) == ["path", "v", "params", "dtype", "convrot", "scaled", "meta_arch", "error"]
    assert rec["error"] == "p" * 300


def test_error_without_message_still_reads_as_an_error(tmp_path):
    engine = make_engine(tmp_path, prefix="raise KeyError()")
    st = safetensors(tmp_path / "m.safetensors", tensors("x"))
    assert records(engine.detect([st]))[0]["error"] == "KeyError"


# ---------------------------------------------------------------- tensor scan


def test_tensor_scan_builds_meta_tensors_and_counts(engine, tmp_path):
    header = {
        "__metadata__": {"modelspec.architecture": "", "ss_base_model_version": "sdxl_base_v1-0"},
        "a": {"shape": [2, 3]},
        "b": {"dtype": "F8_E5M2"},
        "c": {"dtype": "F8_E8M0", "shape": [0, 4]},
        "d": {"dtype": "BF16", "shape": [6]},
        "e": {"dtype": "F8_E4M3", "shape": []},
    }
    st = safetensors(tmp_path / "m.safetensors", header)
    rec = records(engine.detect([st]))[0]
    assert (rec["params"], rec["dtype"], rec["meta_arch"]) == (14, "F32", "sdxl_base_v1-0")
    assert engine.calls()[0]["tensors"] == {
        "a": [[2, 3], "float32", "meta"],
        "b": [[], "float32", "meta"],
        "c": [[0, 4], "float32", "meta"],
        "d": [[6], "bfloat16", "meta"],
        "e": [[], "float8_e4m3fn", "meta"],
    }


@pytest.mark.parametrize(
    "names, convrot, scaled",
    [
        (["a.convrot.weight"], True, False),
        (["a.weight_scale_rot"], True, False),
        (["a.scale_weight", "b.weight"], False, True),
        (["a.weight_scale", "b.convrot"], True, True),
        (["a.weight"], False, False),
    ],
    ids=["convrot_name", "scale_rot_suffix", "scale_weight", "both", "neither"],
)
def test_convrot_and_scaled_flags(engine, tmp_path, names, convrot, scaled):
    st = safetensors(tmp_path / "m.safetensors", tensors(*names))
    rec = records(engine.detect([st]))[0]
    assert (rec["convrot"], rec["scaled"]) == (convrot, scaled)


# ----------------------------------------------------------------------- LoRAs


def test_lora_skips_the_engine_and_leaves_arch_out_when_unknown(tmp_path):
    engine = make_engine(tmp_path, config='raise RuntimeError("never asked")')
    plain = safetensors(tmp_path / "a.safetensors", tensors("x.lora_A.weight"))
    sdxl = safetensors(tmp_path / "b.safetensors", tensors("lora_te1_x.lora_down.weight", "lora_te2_x.lora_down.weight"))
    a, b = engine.detect([plain, sdxl])
    assert a.endswith('"meta_arch": null, "kind": "lora"}')
    assert b.endswith('"meta_arch": null, "kind": "lora", "arch": "SDXL"}')
    assert engine.calls() == []


# ------------------------------------------------------------ engine detection


def test_engine_class_name_is_the_arch_and_prefix_makes_a_checkpoint(tmp_path):
    engine = make_engine(
        tmp_path, prefix='return "model.diffusion_model."', config='return type("SDXL_Refiner", (), {})()'
    )
    st = safetensors(tmp_path / "m.safetensors", tensors("model.diffusion_model.x"))
    rec = records(engine.detect([st]))[0]
    assert (rec["kind"], rec["arch"]) == ("checkpoint", "SDXL_Refiner")
    assert [c["prefix"] for c in engine.calls()] == ["model.diffusion_model."]


def test_unet_and_checkpoint_parts_make_a_checkpoint_without_prefix(tmp_path):
    engine = make_engine(tmp_path, prefix='return "nothing.matches."')
    st = safetensors(tmp_path / "m.safetensors", tensors("model.diffusion_model.x", "conditioner.y"))
    rec = records(engine.detect([st]))[0]
    assert rec["kind"] == "checkpoint"
    assert [c["prefix"] for c in engine.calls()] == ["nothing.matches."]


def test_diffusion_model_is_asked_without_prefix_then_with_it(tmp_path):
    engine = make_engine(tmp_path, prefix='return "net."', config='return type("Flux", (), {})() if n == 2 else None')
    st = safetensors(tmp_path / "m.safetensors", tensors("double_blocks.0.x"))
    rec = records(engine.detect([st]))[0]
    assert (rec["kind"], rec["arch"]) == ("diffusion", "Flux")
    assert [c["prefix"] for c in engine.calls()] == ["", "net."]


def test_first_call_error_is_kept_cut_to_200_when_the_second_recognises(tmp_path):
    config = 'if n == 1:\n    raise ValueError("d" * 1000)\nreturn type("WAN21", (), {})()'
    engine = make_engine(tmp_path, config=config)
    st = safetensors(tmp_path / "m.safetensors", tensors("blocks.0.x"))
    line = engine.detect([st])[0]
    rec = json.loads(line)
    assert rec["detect_error"] == "d" * 200
    assert list(rec)[-3:] == ["detect_error", "kind", "arch"]
    assert (rec["kind"], rec["arch"]) == ("diffusion", "WAN21")


def test_second_call_error_is_ignored(tmp_path):
    engine = make_engine(tmp_path, config='raise ValueError("call %d" % n)')
    st = safetensors(tmp_path / "m.safetensors", tensors("blocks.0.x"))
    rec = records(engine.detect([st]))[0]
    assert (rec["detect_error"], rec["kind"], rec["arch"]) == ("call 1", "diffusion", None)
    assert "error" not in rec


# ------------------------------------------------------------------- fallbacks


@pytest.mark.parametrize(
    "header, expected",
    [
        (tensors("double_blocks.0.img_attn.qkv.weight", "single_blocks.0.linear1.weight"),
         {"kind": "diffusion", "arch": "Flux"}),
        (tensors("model.diffusion_model.input_blocks.0.weight", "conditioner.embedders.1.x"),
         {"kind": "checkpoint", "arch": "SDXL"}),
        (tensors("model.diffusion_model.out.weight"), {"kind": "diffusion", "arch": None}),
        ({"encoder.conv_out.weight": {"dtype": "F16", "shape": [8, 512, 3, 3]}},
         {"kind": "vae", "arch": None, "compat_families": ["sdxl", "sd15"]}),
        (tensors("decoder.up.0.x"), {"kind": "vae", "arch": None}),
        ({"text_model.embeddings.token_embedding.weight": {"dtype": "F16", "shape": [49408, 1280]}},
         {"kind": "text_encoder", "arch": None, "compat_families": ["sdxl"]}),
        (tensors("model.layers.0.x"), {"kind": "text_encoder", "arch": None}),
        (tensors("head.weight"), {"kind": "diffusion", "arch": None}),
    ],
    ids=["unet_keys", "checkpoint_keys", "unet_no_arch", "vae", "vae_no_families", "text_encoder",
         "text_encoder_no_families", "nothing"],
)
def test_fallbacks_when_the_engine_recognises_nothing(engine, tmp_path, header, expected):
    st = safetensors(tmp_path / "m.safetensors", header)
    rec = records(engine.detect([st]))[0]
    keys = list(rec)
    assert keys[keys.index("kind"):] == list(expected)
    assert {k: rec[k] for k in expected} == expected


def test_engine_answer_wins_over_the_fallbacks(tmp_path):
    engine = make_engine(tmp_path, config='return type("AudioVAE", (), {})()')
    st = safetensors(tmp_path / "m.safetensors", tensors("encoder.down.0.x"))
    rec = records(engine.detect([st]))[0]
    assert (rec["kind"], rec["arch"]) == ("diffusion", "AudioVAE")
    assert "compat_families" not in rec


# --------------------------------------------------------------------- start-up


def test_startup_puts_engine_first_and_hides_arguments(tmp_path):
    engine = make_engine(tmp_path)
    # A module of the same name in the engine root must not replace ours.
    (engine.root / "model_header.py").write_text("raise ImportError('wrong module')\n")
    st = safetensors(tmp_path / "m.safetensors", tensors("x"))
    rc, lines, err = engine.run(json.dumps([str(st)]), args=[str(engine.root), "--extra"])
    assert rc == 0, err
    startup = engine.calls()[0]["startup"]
    assert startup["argv"] == [str(SCRIPT)]
    assert startup["path0"] == str(engine.root)


@pytest.mark.parametrize(
    "case",
    ["no_argument", "engine_root_missing", "detection_import_fails", "stdin_not_json", "stdin_not_a_list"],
)
def test_startup_failures_exit_non_zero_before_any_record(tmp_path, case):
    engine = make_engine(tmp_path, import_error="ImportError('broken engine')" if case == "detection_import_fails" else None)
    stdin = {"stdin_not_json": "[not json", "stdin_not_a_list": '{"a": 1}'}.get(case, json.dumps(["x.ckpt"]))
    args = {"no_argument": [], "engine_root_missing": [str(tmp_path / "nowhere")]}.get(case)
    rc, lines, err = engine.run(stdin, args=args)
    assert rc != 0
    assert lines == []
    assert "Traceback" in err


def test_interruption_ends_the_run_and_keeps_written_records(tmp_path):
    engine = make_engine(tmp_path, config="raise KeyboardInterrupt")
    first = tmp_path / "a.ckpt"
    st = safetensors(tmp_path / "m.safetensors", tensors("x"))
    rc, lines, _ = engine.run(json.dumps([str(first), str(st), str(tmp_path / "c.ckpt")]))
    assert rc != 0
    assert records(lines) == [{"path": str(first), "v": 2, "kind": "checkpoint"}]
