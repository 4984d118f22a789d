"""Velmora Krea 2 Creativity & Seed Variance: makes Krea 2 generations vary
with the seed and follow the Krea 2 sliders.

Every conditioning entry gets a seed-dependent Gaussian noise, scaled to the
conditioning's own spread, that is active only in the early composition part
of sampling (0 to switchover); the clean conditioning takes over for the
rest. Optionally a steering conditioning (the sliders' cue phrase, encoded) is
blended in first, aligned across differing token lengths.
"""

import torch

_SEED_MASK = 9223372036854775807  # 2**63 - 1: the CPU generator's seed range
_KREA2_WIDTH = 30720  # 12 text-encoder layers x 2560 features, layer-major
_LAYERS = 12


def _clamp(value, lo, hi):
    return min(max(float(value), lo), hi)


def _per_layer_std(t):
    """The spread that scales noise and steering: per batch item and layer for
    flattened Krea 2 conditioning, else one value over all of `t`. The
    per-layer form has one row, [B, 1, 30720], that broadcasts over the token
    sequence: the same values as a full [B, S, 30720] copy without its cost."""
    if t.dim() == 3 and t.shape[-1] == _KREA2_WIDTH:
        b, s, _ = t.shape
        layer = _KREA2_WIDTH // _LAYERS
        std = t.view(b, s, _LAYERS, layer).std(dim=(1, 3), keepdim=True).clamp_min(1e-5)
        return std.expand(b, 1, _LAYERS, layer).reshape(b, 1, _KREA2_WIDTH)
    return t.std().clamp_min(1e-5)


def _align_like(src, ref):
    """The steering tensor brought to ref's shape, device and dtype: as it is
    when the shapes match, else ref shifted by the difference of the two
    token-averaged vectors. Another feature width gives ref itself."""
    if src.shape == ref.shape:
        return src.to(device=ref.device, dtype=ref.dtype)
    # Widths are compared before any arithmetic: pooled vectors of another
    # width would not broadcast.
    if src.shape[-1] != ref.shape[-1]:
        return ref
    src_mean = src.to(device=ref.device, dtype=torch.float32).mean(dim=1, keepdim=True)
    shifted = ref.to(torch.float32, copy=True)
    delta = src_mean - shifted.mean(dim=1, keepdim=True)
    return shifted.add_(delta).to(ref.dtype)


class VelmoraKreaSteer:
    @classmethod
    def INPUT_TYPES(cls):
        return {
            "required": {
                "conditioning": ("CONDITIONING",),
                "seed": ("INT", {"default": 0, "min": 0, "max": 18446744073709551615}),
                "noise_strength": ("FLOAT", {"default": 0.18, "min": 0.0, "max": 1.0, "step": 0.01}),
                "switchover": ("FLOAT", {"default": 0.25, "min": 0.0, "max": 1.0, "step": 0.01}),
            },
            "optional": {
                "steer_cond": ("CONDITIONING",),
                "steer_strength": ("FLOAT", {"default": 0.0, "min": -1.0, "max": 1.0, "step": 0.01}),
            },
        }

    RETURN_TYPES = ("CONDITIONING",)
    FUNCTION = "apply"
    CATEGORY = "conditioning/velmora"

    def apply(self, conditioning, seed=0, noise_strength=0.18, switchover=0.25, steer_cond=None,
              steer_strength=0.0):
        noise_strength = _clamp(noise_strength, 0.0, 1.0)
        switchover = _clamp(switchover, 0.0, 1.0)
        steer_strength = _clamp(steer_strength, -1.0, 1.0)
        steer = steer_cond[0][0] if steer_cond else None

        out = []
        for idx, entry in enumerate(conditioning):
            cond, meta = entry[0], entry[1]
            base = cond
            base_f = None  # base in float32, when already at hand
            if steer is not None and abs(steer_strength) > 0.0001:
                aligned = _align_like(steer, cond)
                cond_f = cond.to(torch.float32)
                delta = aligned.to(torch.float32, copy=True).sub_(cond_f)
                weight = steer_strength * (_per_layer_std(cond_f) / _per_layer_std(delta))
                # In place on tensors of its own: the same values as
                # cond_f + weight * delta without more full-size temporaries.
                steered = delta.mul_(weight).add_(cond_f)
                base = steered.to(cond.dtype)
                # base in float32 is base as its dtype rounded it, read back
                # into the buffer that is free now.
                base_f = steered.copy_(base)

            if noise_strength > 0.0001 and switchover > 0.0001:
                # Drawn on the CPU in float32, so a seed varies the picture the
                # same way on every device.
                gen = torch.Generator("cpu")
                gen.manual_seed((int(seed) + idx * 1000003) & _SEED_MASK)
                if base_f is None:
                    base_f = base.to(torch.float32)
                scale = noise_strength * _per_layer_std(base_f)
                noise = torch.randn(base.shape, generator=gen, dtype=torch.float32).to(base.device)
                noisy = noise.mul_(scale).add_(base_f).to(base.dtype)
                early = dict(meta)
                early["start_percent"] = 0.0
                early["end_percent"] = switchover
                out.append([noisy, early])
                if switchover < 0.999:
                    late = dict(meta)
                    late["start_percent"] = switchover
                    late["end_percent"] = 1.0
                    out.append([base, late])
            else:
                out.append([base, dict(meta)])
        return (out,)


NODE_CLASS_MAPPINGS = {"VelmoraKreaSteer": VelmoraKreaSteer}
NODE_DISPLAY_NAME_MAPPINGS = {"VelmoraKreaSteer": "Velmora Krea 2 Creativity & Seed Variance"}
