"""The Krea 2 control node over the stub engine: the split of a control LoRA,
the early return, the static and timed paths, the step window, the token
injection, the timed hooks and the control map preparation."""

import logging
from types import SimpleNamespace

import pytest

from conftest import ModelSampling

torch = pytest.importorskip("torch")

BAD = "Selected LoRA does not contain a valid Krea2 expanded `first.weight` control projection."


def lora(hidden=8, in_dim=4, pairs=("blocks.0", "blocks.1"), rank=2):
    g = torch.Generator("cpu").manual_seed(5)
    state = {"first.weight": torch.randn(hidden, 2 * in_dim, generator=g)}
    for p in pairs:
        state[p + ".A"] = torch.randn(rank, hidden, generator=g)
        state[p + ".B"] = torch.randn(hidden, rank, generator=g)
    return state


def install(engine, state, name="depth.safetensors"):
    engine.folder_paths.files["loras"] = [name]
    engine.utils.files["/models/loras/" + name] = state


def run_node(control, model, vae, end_percent=1.0, strength=1.0, h=2, w=3, image=None, **kw):
    image = torch.rand(1, 8 * h, 8 * w, 3, generator=torch.Generator("cpu").manual_seed(1)) if image is None else image
    latent = {"samples": torch.zeros(1, 4, h, w)}
    args = dict(channel_mode="grayscale", normalize="per_image_minmax", invert=False)
    args.update(kw)
    return control.VelmoraKrea2Control().apply(model, vae, image, latent, "depth.safetensors", strength,
                                               end_percent, **args)[0]


def post_input(m):
    return m.model_options["transformer_options"]["patches"]["post_input"][-1]


# ------------------------------------------------------------------ split


@pytest.mark.parametrize("state", [
    {},
    {"first.weight": torch.zeros(8)},
    {"first.weight": torch.zeros(2, 4, 2)},
    {"first.weight": torch.zeros(4, 7)},
], ids=["missing", "one_dim", "three_dims", "odd_width"])
def test_split_refuses_files_without_a_control_projection(control, state):
    with pytest.raises(ValueError) as e:
        control._extract_krea2_control_patches(state)
    assert str(e.value) == BAD


def test_split_takes_the_second_half_and_pairs_in_first_appearance_order(control):
    first = torch.arange(24.0).reshape(3, 8)
    up_x, down_x, down_y, up_y = (torch.full((2, 2), float(i)) for i in range(4))
    state = {
        "x.y.z.B": up_x, "first.weight": first, "alpha": torch.ones(1), "x.y.z.A": down_x,
        "solo.A": torch.ones(1), "p.A": down_y, "lower.a": torch.ones(1), "lower.b": torch.ones(1), "p.B": up_y,
    }
    ctrl, patches, raw = control._extract_krea2_control_patches(state)
    assert torch.equal(ctrl, first[:, 4:])
    assert ctrl.data_ptr() != first.data_ptr()
    assert list(patches) == ["diffusion_model.x.y.z.weight", "diffusion_model.p.weight"]
    assert list(raw) == ["x.y.z", "p"]
    adapter = patches["diffusion_model.x.y.z.weight"]
    assert adapter.loaded_keys == {"x.y.z.B", "x.y.z.A"}
    assert adapter.weights[0] is up_x and adapter.weights[1] is down_x
    assert adapter.weights[2:] == (None, None, None, None)
    down, up = raw["x.y.z"]
    assert torch.equal(down, down_x) and down is not down_x
    assert torch.equal(up, up_x) and up is not up_x
    assert set(state) == {"x.y.z.B", "first.weight", "alpha", "x.y.z.A", "solo.A", "p.A", "lower.a", "lower.b", "p.B"}


def test_projection_alone_gives_empty_tables(control):
    _, patches, raw = control._extract_krea2_control_patches({"first.weight": torch.zeros(2, 4), "q.B": torch.ones(1)})
    assert patches == {} and raw == {}


# ------------------------------------------------------------------ apply


@pytest.mark.parametrize("strength,end", [(0.0, 1.0), (1.0, 0.0), (-1.0, 0.5)])
def test_early_return_reads_nothing(control, engine, krea_model, vae, strength, end):
    out = run_node(control, krea_model, vae, end_percent=end, strength=strength)
    assert out is krea_model
    assert engine.utils.load_calls == [] and vae.encoded == []


def test_refused_file_ends_before_image_work(control, engine, krea_model, vae):
    install(engine, {"first.weight": torch.zeros(3, 3)})
    with pytest.raises(ValueError, match="valid Krea2"):
        run_node(control, krea_model, vae)
    assert vae.encoded == []


def test_unknown_lora_fails_with_the_engines_message(control, engine, krea_model, vae):
    engine.folder_paths.files["loras"] = []
    with pytest.raises(FileNotFoundError):
        run_node(control, krea_model, vae)


@pytest.mark.parametrize("end", [1.0, 0.999])
def test_static_path_patches_the_clone(control, engine, krea_model, vae, caplog, end):
    install(engine, lora())
    krea_model.accept = {"diffusion_model.blocks.0.weight"}
    with caplog.at_level(logging.INFO, logger="velmora.krea2_control"):
        m = run_node(control, krea_model, vae, end_percent=end, strength=0.8)
    assert m is not krea_model
    assert engine.utils.load_calls == [("/models/loras/depth.safetensors", True)]
    assert [r.getMessage() for r in caplog.records] == [
        "VelmoraKrea2Control: applied 1/2 LoRA patches (strength=0.80)"]
    (patches, strength), = m.patches
    assert list(patches) == ["diffusion_model.blocks.0.weight", "diffusion_model.blocks.1.weight"]
    assert strength == 0.8
    assert "model_function_wrapper" not in m.model_options
    assert krea_model.patches == [] and "patches" not in krea_model.model_options["transformer_options"]
    # The control latent: the prepared map encoded, then in the model's scale.
    assert vae.encoded[0].shape == (1, 16, 24, 3)
    assert post_input(m).__self__.ctrl_lat.shape == (1, 4, 2, 3)
    assert torch.allclose(post_input(m).__self__.ctrl_lat[:, 3], torch.full((1, 2, 3), 2.0))


def test_timed_path_schedules_hooks(control, engine, krea_model, vae, caplog):
    install(engine, lora())
    with caplog.at_level(logging.INFO, logger="velmora.krea2_control"):
        m = run_node(control, krea_model, vae, end_percent=0.5, strength=0.8)
    assert [r.getMessage() for r in caplog.records] == [
        "VelmoraKrea2Control: scheduled 2 LoRA hooks (strength=0.80, end=0.50)"]
    assert m.patches == []
    assert callable(m.model_options["model_function_wrapper"])
    assert "model_function_wrapper" not in krea_model.model_options


@pytest.mark.parametrize("end,pairs", [(0.5, ()), (1.0, ())])
def test_no_pairs_still_adds_control_tokens(control, engine, krea_model, vae, caplog, end, pairs):
    install(engine, lora(pairs=pairs))
    with caplog.at_level(logging.INFO, logger="velmora.krea2_control"):
        m = run_node(control, krea_model, vae, end_percent=end)
    assert caplog.records == [] and m.patches == []
    assert "model_function_wrapper" not in m.model_options
    img = torch.zeros(1, 6, 8)
    assert not torch.equal(post_input(m)({"img": img})["img"], img)


# ------------------------------------------------------------ step window


SCHEDULE = torch.linspace(1.0, 0.0, 21)  # 20 steps


def active_indices(control, end):
    return [i for i in range(20)
            if control._is_step_active({"sigmas": SCHEDULE[i:i + 1], "sample_sigmas": SCHEDULE}, end, None)]


def test_step_window_over_twenty_steps(control):
    assert active_indices(control, 0.5) == list(range(10))
    assert active_indices(control, 0.55) == list(range(11))


def test_step_window_edges(control):
    ms = SimpleNamespace(model_sampling=ModelSampling())
    assert control._is_step_active({}, 0.5, None)
    assert control._is_step_active({"sigmas": []}, 0.5, None)
    assert not control._is_step_active({}, 0.0, None)
    assert control._is_step_active({"sigmas": [0.0]}, 0.999, None)
    # Between two entries: the nearest one; of two equally near, the lower index.
    assert control._is_step_active({"sigmas": [0.5], "sample_sigmas": [1.0, 0.0, -1.0]}, 0.5, None)
    assert not control._is_step_active({"sigmas": [0.4], "sample_sigmas": [1.0, 0.0, -1.0]}, 0.5, None)
    # Without a usable schedule: the sigma at end_percent decides.
    assert control._is_step_active({"sigmas": torch.tensor([0.5]), "sample_sigmas": [0.5]}, 0.5, ms)
    assert not control._is_step_active({"sigmas": [0.49]}, 0.5, ms)
    assert control._is_step_active({"sigmas": [0.0]}, 0.5, object())


# ---------------------------------------------------------- token injection


def timed_node(control, engine, krea_model, vae, end_percent=0.5, strength=0.5, **kw):
    install(engine, lora())
    return run_node(control, krea_model, vae, end_percent=end_percent, strength=strength, **kw)


@pytest.mark.parametrize("n_img", [9, 4], ids=["more_image_tokens", "more_control_tokens"])
def test_token_injection(control, engine, krea_model, vae, n_img):
    m = timed_node(control, engine, krea_model, vae)
    patch = post_input(m).__self__
    img = torch.randn(2, n_img, 8)
    kwargs = {"img": img, "transformer_options": {}, "other": 1}
    before = img.clone()
    out = post_input(m)(kwargs)
    assert torch.equal(img, before) and kwargs["img"] is img
    assert out["other"] == 1 and out is not kwargs
    tokens = patch.ctrl_lat.repeat(2, 1, 1, 1).reshape(2, 4, 6).movedim(1, 2)  # batch 1 -> 2, 6 tokens
    emb = torch.nn.functional.linear(tokens, patch.ctrl_weight) * 0.5
    n = min(n_img, 6)
    assert torch.allclose(out["img"][:, :n], img[:, :n] + emb[:, :n])
    assert torch.equal(out["img"][:, n:], img[:, n:])


def test_no_injection_outside_the_window(control, engine, krea_model, vae):
    m = timed_node(control, engine, krea_model, vae)
    kwargs = {"img": torch.zeros(1, 6, 8),
              "transformer_options": {"sigmas": SCHEDULE[15:16], "sample_sigmas": SCHEDULE}}
    assert post_input(m)(kwargs) is kwargs


# ----------------------------------------------------------------- hooks


def call_params(x):
    return {"input": x, "timestep": torch.zeros(1), "c": {"transformer_options": {}, "extra": 3}}


def test_hooks_act_like_the_static_patch_and_leave(control, engine, krea_model, vae):
    m = timed_node(control, engine, krea_model, vae, strength=0.75)
    block = m.model.diffusion_model.blocks[0]
    state = engine.utils.files["/models/loras/depth.safetensors"]
    x = torch.randn(3, 8)
    seen = {}

    def apply_model(inp, t, **c):
        seen["c"] = c
        return block(inp)

    out = m.model_options["model_function_wrapper"](apply_model, call_params(x))
    patched = block.weight + 0.75 * state["blocks.0.B"] @ state["blocks.0.A"]
    assert torch.allclose(out, x @ patched.T, atol=1e-5)
    assert seen["c"] == {"transformer_options": {}, "extra": 3}
    assert all(not b._forward_hooks for b in m.model.diffusion_model.blocks)


def test_earlier_wrapper_runs_with_the_hooks(control, engine, krea_model, vae):
    calls = []

    def earlier(apply_model, params):
        calls.append([len(b._forward_hooks) for b in krea_model.model.diffusion_model.blocks])
        return apply_model(params["input"], params["timestep"])

    krea_model.model_options["model_function_wrapper"] = earlier
    m = timed_node(control, engine, krea_model, vae)
    m.model_options["model_function_wrapper"](lambda x, t: x, call_params(torch.zeros(1, 8)))
    assert calls == [[1, 1]]


def test_no_hook_left_after_a_raising_model_call(control, engine, krea_model, vae):
    m = timed_node(control, engine, krea_model, vae)

    def failing(x, t, **c):
        raise RuntimeError("out of memory")

    with pytest.raises(RuntimeError, match="out of memory"):
        m.model_options["model_function_wrapper"](failing, call_params(torch.zeros(1, 8)))
    assert all(not b._forward_hooks for b in m.model.diffusion_model.blocks)


def test_no_hook_left_when_a_registration_raises(control, engine, krea_model, vae):
    m = timed_node(control, engine, krea_model, vae)
    second = m.model.diffusion_model.blocks[1]

    def refuse(hook):
        raise RuntimeError("hooks are frozen")

    second.register_forward_hook = refuse
    with pytest.raises(RuntimeError, match="frozen"):
        m.model_options["model_function_wrapper"](lambda x, t, **c: x, call_params(torch.zeros(1, 8)))
    assert not m.model.diffusion_model.blocks[0]._forward_hooks


def test_pair_without_a_module_is_skipped(control, engine, krea_model, vae):
    install(engine, lora(pairs=("blocks.0", "nowhere.deep")))
    m = run_node(control, krea_model, vae, end_percent=0.5)
    counts = []
    m.model_options["model_function_wrapper"](
        lambda x, t, **c: counts.append([len(b._forward_hooks) for b in m.model.diffusion_model.blocks]),
        call_params(torch.zeros(1, 8)))
    assert counts == [[1, 0]]


def test_no_hooks_outside_the_window(control, engine, krea_model, vae):
    m = timed_node(control, engine, krea_model, vae)
    params = call_params(torch.zeros(1, 8))
    params["c"]["transformer_options"] = {"sigmas": SCHEDULE[12:13], "sample_sigmas": SCHEDULE}
    counts = []
    m.model_options["model_function_wrapper"](
        lambda x, t, **c: counts.append(sum(len(b._forward_hooks) for b in m.model.diffusion_model.blocks)), params)
    assert counts == [0]


# ------------------------------------------------------------ control map


def test_uniform_map_normalises_to_zeros_or_ones(control):
    img = torch.full((2, 16, 16, 3), 0.3)
    assert torch.equal(control._prepare_control_image(img, 16, 16, "grayscale", "per_image_minmax", False),
                       torch.zeros(2, 16, 16, 3))
    assert torch.equal(control._prepare_control_image(img, 16, 16, "rgb", "per_image_minmax", True),
                       torch.ones(2, 16, 16, 3))


def test_map_is_resized_bicubic_and_alpha_dropped(control):
    img = torch.rand(1, 600, 1000, 4, generator=torch.Generator("cpu").manual_seed(3))
    out = control._prepare_control_image(img, 1024, 1024, "rgb", "none", False)
    want = torch.nn.functional.interpolate(img[..., :3].movedim(-1, 1), size=(1024, 1024), mode="bicubic",
                                           align_corners=False).movedim(1, -1).clamp(0.0, 1.0)
    assert out.shape == (1, 1024, 1024, 3) and torch.equal(out, want)


def test_map_at_target_size_is_not_resized(control):
    img = torch.rand(1, 16, 24, 3, generator=torch.Generator("cpu").manual_seed(4))
    assert torch.equal(control._prepare_control_image(img, 16, 24, "rgb", "none", False), img)
    gray = control._prepare_control_image(img, 16, 24, "grayscale", "none", False)
    luma = 0.299 * img[..., 0] + 0.587 * img[..., 1] + 0.114 * img[..., 2]
    assert torch.allclose(gray, luma.unsqueeze(-1).expand(1, 16, 24, 3))
