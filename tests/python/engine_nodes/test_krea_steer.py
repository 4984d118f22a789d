"""The Krea 2 creativity and seed-variance node: seed noise from the CPU
generator, the per-layer spread, steering across lengths and widths, entry
ranges and clamping."""

import pytest

torch = pytest.importorskip("torch")

WIDTH = 30720
MASK = 2 ** 63 - 1


def cond(shape, seed=0, dtype=torch.float32):
    return torch.randn(shape, generator=torch.Generator("cpu").manual_seed(seed)).to(dtype)


def node(steer):
    return steer.VelmoraKreaSteer()


def test_noise_is_the_seeded_cpu_generators_draw(steer):
    a, b = cond((1, 3, 16), 1), cond((1, 2, 16), 2)
    pooled = torch.ones(1, 4)
    out, = node(steer).apply([[a, {"pooled_output": pooled}], [b, {"start_percent": 0.5}]],
                             seed=2 ** 64 - 1, noise_strength=0.3, switchover=0.25)
    assert [m for _, m in out] == [
        {"pooled_output": pooled, "start_percent": 0.0, "end_percent": 0.25},
        {"pooled_output": pooled, "start_percent": 0.25, "end_percent": 1.0},
        {"start_percent": 0.0, "end_percent": 0.25},
        {"start_percent": 0.25, "end_percent": 1.0},
    ]
    assert out[0][1]["pooled_output"] is pooled
    for idx, base in enumerate((a, b)):
        g = torch.Generator("cpu")
        g.manual_seed((2 ** 64 - 1 + idx * 1000003) & MASK)
        noise = torch.randn(base.shape, generator=g, dtype=torch.float32)
        assert torch.equal(out[2 * idx][0], base + noise * (0.3 * base.std().clamp_min(1e-5)))
        assert out[2 * idx + 1][0] is base


def test_seed_of_entry_one(steer):
    base = cond((1, 2, 8))
    out, = node(steer).apply([[base, {}], [base, {}]], seed=7, noise_strength=1.0, switchover=1.0)
    g = torch.Generator("cpu").manual_seed(7 + 1000003)
    assert len(out) == 2
    assert torch.equal(out[1][0], base + torch.randn(base.shape, generator=g) * base.std())
    assert out[1][1] == {"start_percent": 0.0, "end_percent": 1.0}


def test_per_layer_spread_at_full_width(steer):
    t = cond((2, 5, WIDTH), 3) * torch.arange(1.0, 13.0).repeat_interleave(2560)
    std = steer._per_layer_std(t)
    assert std.shape == (2, 1, WIDTH)  # one row, broadcast over the sequence
    for b in range(2):
        for layer in (0, 7, 11):
            want = t[b, :, layer * 2560:(layer + 1) * 2560].std()
            assert torch.allclose(std[b, 0, layer * 2560:(layer + 1) * 2560], want.expand(2560))
    assert torch.equal(steer._per_layer_std(torch.zeros(1, 2, WIDTH)), torch.full((1, 1, WIDTH), 1e-5))
    other = cond((1, 4, 64))
    assert torch.equal(steer._per_layer_std(other), other.std())


def test_steering_across_lengths(steer):
    base, direction = cond((1, 5, WIDTH), 4), cond((1, 3, WIDTH), 5)
    out, = node(steer).apply([[base, {}]], noise_strength=0.0, steer_cond=[[direction, {}], [base, {}]],
                             steer_strength=0.4)
    assert len(out) == 1 and out[0][1] == {}
    aligned = base + (direction.mean(dim=1, keepdim=True) - base.mean(dim=1, keepdim=True))
    delta = aligned - base
    ratio = steer._per_layer_std(base) / steer._per_layer_std(delta)
    assert torch.allclose(out[0][0], base + 0.4 * ratio * delta)


def test_steering_pushes_away_with_a_negative_strength(steer):
    base, direction = cond((1, 4, 32), 6), cond((1, 4, 32), 7)
    out, = node(steer).apply([[base, {}]], noise_strength=0.0, steer_cond=[[direction, {}]], steer_strength=-2)
    delta = direction - base
    assert torch.allclose(out[0][0], base - 1.0 * (base.std() / delta.std()) * delta)


def test_steering_of_another_width_steers_nothing(steer):
    base = cond((1, 5, 64), 8)
    out, = node(steer).apply([[base, {}]], noise_strength=0.0, steer_cond=[[cond((1, 3, 32), 9), {}]],
                             steer_strength=0.5)
    assert torch.equal(out[0][0], base)
    assert torch.equal(steer._align_like(cond((1, 3, 32)), base), base)


def test_bfloat16_keeps_its_dtype(steer):
    base = cond((1, 4, WIDTH), 10, torch.bfloat16)
    out, = node(steer).apply([[base, {}]], seed=3, steer_cond=[[cond((1, 2, WIDTH), 11, torch.bfloat16), {}]],
                             steer_strength=0.2)
    assert [t.dtype for t, _ in out] == [torch.bfloat16, torch.bfloat16]


@pytest.mark.parametrize("kwargs", [
    {"noise_strength": 0.0}, {"noise_strength": 0.0001}, {"switchover": 0.0}, {"switchover": -3},
], ids=["noise_off", "noise_tiny", "switchover_off", "switchover_below_range"])
def test_noise_off_copies_entries(steer, kwargs):
    base = cond((1, 2, 8))
    meta = {"start_percent": 0.1}
    out, = node(steer).apply([[base, meta]], **kwargs)
    assert len(out) == 1 and out[0][0] is base
    assert out[0][1] == meta and out[0][1] is not meta


def test_inputs_are_clamped(steer):
    base = cond((1, 3, 8), 12)
    high, = node(steer).apply([[base, {}]], seed=5, noise_strength=1.5, switchover=7)
    one, = node(steer).apply([[base, {}]], seed=5, noise_strength=1.0, switchover=1.0)
    assert len(high) == 1 and torch.equal(high[0][0], one[0][0])
    assert high[0][1] == {"start_percent": 0.0, "end_percent": 1.0}
    direction = cond((1, 3, 8), 13)
    a, = node(steer).apply([[base, {}]], noise_strength=0, steer_cond=[[direction, {}]], steer_strength=-2)
    b, = node(steer).apply([[base, {}]], noise_strength=0, steer_cond=[[direction, {}]], steer_strength=-1.0)
    assert torch.equal(a[0][0], b[0][0])


def test_no_steering_without_strength_or_conditioning(steer):
    base = cond((1, 3, 8))
    for kwargs in ({"steer_cond": [[cond((1, 3, 8), 1), {}]], "steer_strength": 0.00005},
                   {"steer_cond": [], "steer_strength": 0.5}, {"steer_strength": 0.5}):
        out, = node(steer).apply([[base, {}]], switchover=0.5, **kwargs)
        assert out[1][0] is base


def test_inputs_are_left_alone(steer):
    base = cond((1, 3, 8))
    before = base.clone()
    meta = {"k": 1}
    conditioning = [[base, meta]]
    node(steer).apply(conditioning, steer_cond=[[cond((1, 3, 8), 1), {}]], steer_strength=0.5)
    assert conditioning == [[base, meta]] and meta == {"k": 1} and torch.equal(base, before)
