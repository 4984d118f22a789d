"""Detects what a batch of model files is, under the engine's own interpreter.

Usage: python detect_worker.py <engine root>  (JSON list of paths on stdin)

For each path, in input order, one JSON line goes to standard output. A
safetensors file's tensors are rebuilt on torch's "meta" device from its header
alone and handed to the engine's own model detection; LoRAs and GGUF files,
and files the engine does not recognise, are told by the rules of the
model_header module that ships beside this script.
"""

import json
import os
import struct
import sys

DTYPES = {
    "F64": "float64",
    "F32": "float32",
    "F16": "float16",
    "BF16": "bfloat16",
    "I64": "int64",
    "I32": "int32",
    "I16": "int16",
    "I8": "int8",
    "U8": "uint8",
    "BOOL": "bool",
    "F8_E4M3": "float8_e4m3fn",
    "F8_E5M2": "float8_e5m2",
}


def _error_text(exc, limit):
    # An exception without a message still has to read as a failure.
    return (str(exc) or type(exc).__name__)[:limit]


def header(path):
    """The header map of a safetensors file; raises on any failure."""
    import model_header

    with open(path, "rb") as f:
        (n,) = struct.unpack("<Q", f.read(8))
        if n > model_header.MAX_HEADER_BYTES:
            raise ValueError("header too large")
        return model_header._parse_header(model_header._read_upto(f, n))


def _torch_dtype(torch, code):
    return getattr(torch, DTYPES.get(code, "float32"), None) or torch.float32


def _detect_safetensors(path, rec, torch, detection):
    import model_header as mh

    h, meta = mh._split_metadata(header(path))
    counts = mh._Counts()
    sd = {}
    for name, desc in h.items():
        if not isinstance(desc, dict):
            raise ValueError("tensor entry %s is not an object" % name[:100])
        dtype, shape, n = mh._tensor_entry(desc)
        counts.add(dtype, n)
        sd[name] = torch.empty(shape, dtype=_torch_dtype(torch, dtype), device="meta")
    rec["params"] = counts.total
    rec["dtype"] = counts.dominant()
    rec["convrot"] = any("convrot" in k or k.endswith(".weight_scale_rot") for k in h)
    rec["scaled"] = any(k.endswith(".scale_weight") or k.endswith(".weight_scale") for k in h)
    rec["meta_arch"] = mh._meta_arch(meta)

    if mh.is_lora_header(h):
        rec["kind"] = "lora"
        arch = mh.detect_lora_arch(h, meta)
        if arch:
            rec["arch"] = arch
        return

    prefix = detection.unet_prefix_from_state_dict(sd)
    has_unet = any(
        k.startswith(("model.diffusion_model.", "diffusion_model."))
        or "input_blocks." in k
        or "double_blocks." in k
        or ("transformer_blocks." in k and ("img_mlp" in k or "txt_mlp" in k))
        for k in h
    )
    has_ckpt_parts = any(k.startswith(("first_stage_model.", "conditioner.", "cond_stage_model.")) for k in h)
    by_prefix = any(k.startswith(prefix) for k in h) and prefix != ""
    kind = "checkpoint" if by_prefix or (has_unet and has_ckpt_parts) else "diffusion"

    config = None
    try:
        config = detection.model_config_from_unet(sd, prefix if kind == "checkpoint" else "")
    except Exception as exc:
        rec["detect_error"] = _error_text(exc, 200)
    if config is None and kind == "diffusion":
        try:
            config = detection.model_config_from_unet(sd, prefix)
        except Exception:
            pass
    rec["kind"] = kind
    rec["arch"] = type(config).__name__ if config is not None else None
    if config is not None:
        return

    if has_unet:
        kind, arch = mh.detect_diffusion_arch_from_keys(h, meta)
        rec["kind"] = kind
        if arch:
            rec["arch"] = arch
    elif mh._has_vae_keys(h):
        rec["kind"] = "vae"
        fams = mh.detect_vae_compat(h)
        if fams:
            rec["compat_families"] = fams
    elif mh._has_te_keys(h):
        rec["kind"] = "text_encoder"
        fams = mh.detect_te_compat(h)
        if fams:
            rec["compat_families"] = fams


def _detect(path, torch, detection):
    import model_header

    rec = {"path": path, "v": model_header.DETECT_VERSION}
    try:
        low = path.lower()
        if low.endswith(".gguf"):
            rec.update(model_header.inspect_gguf(path))
        elif low.endswith(".ckpt"):
            rec["kind"] = "checkpoint"
        else:
            _detect_safetensors(path, rec, torch, detection)
    except Exception as exc:
        rec["error"] = _error_text(exc, 300)
    return rec


def main():
    root = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    import model_header  # noqa: F401  (imported before the engine's folder goes first)

    sys.path.insert(0, root)
    os.chdir(root)
    sys.argv = sys.argv[:1]
    import torch
    import comfy.model_detection as detection

    paths = json.loads(sys.stdin.read() or "[]")
    if not isinstance(paths, list):
        raise TypeError("standard input must be a JSON list of paths")
    for path in paths:
        sys.stdout.write(json.dumps(_detect(path, torch, detection)) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
