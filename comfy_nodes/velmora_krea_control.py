"""Velmora Krea2 Control: lets a control map (a depth map, for instance) steer
a Krea 2 diffusion model through a Krea 2 control LoRA.

Such a LoRA holds an expanded input projection whose second half maps
control-latent tokens into the model's token space, and ordinary low-rank
pairs for the model's blocks. The node returns a clone of its model that adds
the projected control tokens to the model's first image tokens and applies the
block pairs, both only inside the step window [0, end_percent) of sampling.
"""

import logging

import torch
import torch.nn.functional as F

import comfy.utils
import folder_paths
from comfy.weight_adapter.lora import LoRAAdapter

log = logging.getLogger("velmora.krea2_control")

_BAD_FILE = "Selected LoRA does not contain a valid Krea2 expanded `first.weight` control projection."


def _extract_krea2_control_patches(state):
    """Splits a loaded control LoRA into (ctrl_weight, patches, raw_pairs).

    ctrl_weight is a copy of the second half of the columns of "first.weight";
    patches maps "diffusion_model.<prefix>.weight" to the engine's LoRA adapter
    of each complete ".A"/".B" pair, raw_pairs maps <prefix> to copies of
    (down, up). Both tables follow the order of each prefix's first key."""
    first = state.get("first.weight")
    if first is None or first.dim() != 2 or first.shape[1] % 2 != 0:
        raise ValueError(_BAD_FILE)
    in_dim = first.shape[1] // 2
    ctrl_weight = first[:, in_dim:].detach().clone()

    halves = {}
    for key, tensor in state.items():
        if key.endswith(".A"):
            halves.setdefault(key[:-2], {})["down"] = tensor
        elif key.endswith(".B"):
            halves.setdefault(key[:-2], {})["up"] = tensor

    patches, raw_pairs = {}, {}
    for prefix, pair in halves.items():
        if "down" not in pair or "up" not in pair:
            continue
        down, up = pair["down"], pair["up"]
        # No alpha, mid weight, DoRA scale or reshape: the engine applies the
        # pair as strength * (up @ down).
        patches["diffusion_model." + prefix + ".weight"] = LoRAAdapter(
            {prefix + ".B", prefix + ".A"}, (up, down, None, None, None, None))
        raw_pairs[prefix] = (down.detach().clone(), up.detach().clone())
    return ctrl_weight, patches, raw_pairs


def _prepare_control_image(image, target_h, target_w, channel_mode, normalize, invert):
    """The control map [B, target_h, target_w, 3] in 0..1 from an engine image."""
    img = image[..., :3].to(torch.float32)
    if img.shape[1] != target_h or img.shape[2] != target_w:
        img = img.movedim(-1, 1)
        img = F.interpolate(img, size=(target_h, target_w), mode="bicubic", align_corners=False)
        img = img.movedim(1, -1).clamp(0.0, 1.0)
    if channel_mode == "grayscale":
        luma = 0.299 * img[..., 0] + 0.587 * img[..., 1] + 0.114 * img[..., 2]
        img = luma.unsqueeze(-1).repeat(1, 1, 1, 3)
    if normalize == "per_image_minmax":
        lo = img.amin(dim=(1, 2, 3), keepdim=True)
        hi = img.amax(dim=(1, 2, 3), keepdim=True)
        img = (img - lo) / (hi - lo).clamp_min(1e-6)
    if invert:
        img = 1.0 - img
    return img.clamp(0.0, 1.0)


def _floats(seq):
    if isinstance(seq, torch.Tensor):
        return [float(v) for v in seq.detach().flatten().tolist()]
    return [float(v.item()) if isinstance(v, torch.Tensor) else float(v) for v in seq]


def _is_step_active(topts, end_percent, model_obj):
    """True when the current sampling step lies within [0, end_percent)."""
    if end_percent >= 0.999:
        return True
    if end_percent <= 0.0:
        return False
    sigmas = topts.get("sigmas")
    if sigmas is None:
        return True
    sigmas = _floats(sigmas)
    if not sigmas:
        return True
    current = sigmas[0]

    sample = topts.get("sample_sigmas")
    if sample is not None:
        sample = _floats(sample)
        if len(sample) >= 2:
            steps = sample[:-1]
            best, best_diff = 0, float("inf")
            for i, sigma in enumerate(steps):
                diff = abs(sigma - current)
                if diff < best_diff:
                    best, best_diff = i, diff
            return best / len(steps) < end_percent - 1e-6

    sampling = getattr(model_obj, "model_sampling", None)
    if sampling is None or not hasattr(sampling, "percent_to_sigma"):
        return True
    return current >= float(sampling.percent_to_sigma(end_percent)) - 1e-6


class _ControlPatch:
    """The state and callbacks one execution installs on its model clone."""

    def __init__(self, m, ctrl_lat, ctrl_weight, raw_pairs, strength, end_percent):
        self.m = m
        self.ctrl_lat = ctrl_lat
        self.ctrl_weight = ctrl_weight
        self.raw_pairs = raw_pairs
        self.strength = strength
        self.end_percent = end_percent
        self.prev_wrapper = None
        self.scale = float(strength)

    def _make_hook(self, down_t, up_t):
        scale = self.scale

        def _hook(_mod, inp, out):
            x = inp[0]
            a = down_t.to(device=x.device, dtype=x.dtype, non_blocking=True)
            b = up_t.to(device=x.device, dtype=x.dtype, non_blocking=True)
            return out + F.linear(F.linear(x, a), b) * scale

        return _hook

    def _wrapper(self, apply_model, params):
        c = params.get("c") or {}
        topts = c.get("transformer_options") or {}
        handles = []
        # Registration shares the clean-up with the model call: the hooked
        # modules belong to every clone of the model, so no hook may outlive
        # this call, whatever fails.
        try:
            if _is_step_active(topts, self.end_percent, self.m.model):
                diffusion = getattr(self.m.model, "diffusion_model", None)
                if diffusion is not None:
                    for prefix, (down, up) in self.raw_pairs.items():
                        try:
                            module = diffusion.get_submodule(prefix)
                            handles.append(module.register_forward_hook(self._make_hook(down, up)))
                        except AttributeError:
                            continue
            if self.prev_wrapper is not None:
                return self.prev_wrapper(apply_model, params)
            return apply_model(params["input"], params["timestep"], **c)
        finally:
            for handle in handles:
                handle.remove()

    def _post_input(self, kwargs):
        topts = kwargs.get("transformer_options") or {}
        if not _is_step_active(topts, self.end_percent, self.m.model):
            return kwargs
        diffusion = getattr(self.m.model, "diffusion_model", None)
        if diffusion is None or not hasattr(diffusion, "process_img"):
            return kwargs
        img = kwargs["img"]
        clat = self.ctrl_lat.to(device=img.device, dtype=img.dtype)
        if clat.shape[0] != img.shape[0]:
            clat = comfy.utils.repeat_to_batch_size(clat, img.shape[0])
        tokens = diffusion.process_img(clat)[0]
        cw = self.ctrl_weight.to(device=img.device, dtype=img.dtype)
        embedding = F.linear(tokens, cw) * float(self.strength)
        n = min(img.shape[1], embedding.shape[1])
        out = img.clone()
        out[:, :n, :] = out[:, :n, :] + embedding[:, :n, :]
        result = dict(kwargs)
        result["img"] = out
        return result


class VelmoraKrea2Control:
    @classmethod
    def INPUT_TYPES(cls):
        return {
            "required": {
                "model": ("MODEL",),
                "vae": ("VAE",),
                "control_image": ("IMAGE",),
                "latent": ("LATENT",),
                "lora_name": (folder_paths.get_filename_list("loras"),),
                "strength": ("FLOAT", {"default": 1.0, "min": 0.0, "max": 2.0, "step": 0.05}),
                "end_percent": ("FLOAT", {"default": 1.0, "min": 0.0, "max": 1.0, "step": 0.01}),
                "channel_mode": (["grayscale", "rgb"], {"default": "grayscale"}),
                "normalize": (["per_image_minmax", "none"], {"default": "per_image_minmax"}),
                "invert": ("BOOLEAN", {"default": False}),
            }
        }

    RETURN_TYPES = ("MODEL",)
    FUNCTION = "apply"
    CATEGORY = "Velmora/ControlNet"

    def apply(self, model, vae, control_image, latent, lora_name, strength, end_percent,
              channel_mode, normalize, invert):
        if strength <= 0.0 or end_percent <= 0.0:
            return (model,)
        path = folder_paths.get_full_path_or_raise("loras", lora_name)
        state = comfy.utils.load_torch_file(path, safe_load=True)
        ctrl_weight, patches, raw_pairs = _extract_krea2_control_patches(state)

        samples = latent["samples"]
        h, w = int(samples.shape[-2]), int(samples.shape[-1])
        control = _prepare_control_image(control_image, 8 * h, 8 * w, channel_mode, normalize, invert)
        ctrl_lat = model.model.latent_format.process_in(vae.encode(control)).detach()
        if ctrl_lat.dim() == 5:
            ctrl_lat = ctrl_lat[:, :, 0]

        m = model.clone()
        patch = _ControlPatch(m, ctrl_lat, ctrl_weight, raw_pairs, strength, end_percent)
        if end_percent >= 0.999:
            if patches:
                accepted = m.add_patches(patches, strength)
                log.info("VelmoraKrea2Control: applied %d/%d LoRA patches (strength=%.2f)",
                         len(accepted), len(patches), strength)
        elif raw_pairs:
            patch.prev_wrapper = m.model_options.get("model_function_wrapper")
            m.set_model_unet_function_wrapper(patch._wrapper)
            log.info("VelmoraKrea2Control: scheduled %d LoRA hooks (strength=%.2f, end=%.2f)",
                     len(raw_pairs), strength, end_percent)
        m.set_model_patch(patch._post_input, "post_input")
        return (m,)


NODE_CLASS_MAPPINGS = {"VelmoraKrea2Control": VelmoraKrea2Control}
NODE_DISPLAY_NAME_MAPPINGS = {"VelmoraKrea2Control": "Velmora Krea2 Control"}
