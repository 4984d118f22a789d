"""Model file inspection from file heads: safetensors headers and GGUF metadata.

The server carries the same rules in C++ (src/model_header/); this copy runs
under the engine's own interpreter beside detect_worker.py, so it uses the
standard library only. Both copies must give byte-identical records for the
same file: where Python's unbounded integers could differ from the C++ side,
the rules below refuse or saturate exactly as the C++ side does.
"""

import json
import math
import os
import stat
import struct
import sys

DETECT_VERSION = 2

# Largest header length accepted (bytes after the 8-byte length field).
MAX_HEADER_BYTES = 200_000_000
# Deepest nesting of JSON arrays and objects accepted in a header.
MAX_HEADER_DEPTH = 64
# Element counts saturate here (the largest signed 64-bit integer).
MAX_COUNT = 2**63 - 1

_SHAPE_ERROR = "tensor shape is not a list of non-negative integers"
_DTYPE_ERROR = "tensor dtype is not text"
_HEADER_ERROR = "header is not a JSON object"
_METADATA_ERROR = "metadata is not a JSON object"


# ---------------------------------------------------------------- safetensors


def _read_upto(f, n):
    """Reads up to n bytes, never asking for more than a regular file still holds."""
    st = os.fstat(f.fileno())
    if stat.S_ISREG(st.st_mode):
        n = min(n, max(st.st_size - f.tell(), 0))
    return f.read(n)


def _json_int(text):
    """Integers within 64 bits stay exact; others read as the nearest float
    (the largest finite one beyond the float range), as the server's reader
    does. float() rounds the digits correctly and has no digit limit."""
    if len(text) <= 21:
        v = int(text)
        if -(2**63) <= v < 2**64:
            return v
    v = float(text)
    if math.isinf(v):
        return math.copysign(sys.float_info.max, v)
    return v


def _json_float(text):
    v = float(text)
    if v in (float("inf"), float("-inf")):
        raise ValueError("number out of range")
    return v


def _json_constant(name):
    raise ValueError("invalid JSON constant " + name)


def _check_value(value):
    """Refuses what json.loads lets through and the server's reader does not:
    nesting deeper than MAX_HEADER_DEPTH, and texts with unpaired surrogates
    (written as \\u escapes; encoding such a text fails)."""
    stack = [(value, 1)]
    while stack:
        v, depth = stack.pop()
        if isinstance(v, str):
            v.encode("utf-8")
        elif isinstance(v, (dict, list)):
            if depth > MAX_HEADER_DEPTH:
                raise ValueError("header nested too deeply")
            if isinstance(v, dict):
                for k in v:
                    k.encode("utf-8")
                v = v.values()
            stack.extend((c, depth + 1) for c in v if isinstance(c, (str, dict, list)))


def _parse_header(raw):
    """Parses header bytes as strict JSON: UTF-8 only, no NaN or Infinity,
    integers beyond 64 bits as floats, finite floats, nesting within MAX_HEADER_DEPTH,
    no unpaired surrogates: what the server's JSON reader accepts."""
    value = json.loads(
        raw.decode("utf-8"),
        parse_int=_json_int,
        parse_float=_json_float,
        parse_constant=_json_constant,
    )
    _check_value(value)
    return value


def read_safetensors_header(path):
    """The parsed header of a safetensors file, or None when it cannot be read."""
    try:
        with open(path, "rb") as f:
            raw = f.read(8)
            if len(raw) < 8:
                return None
            (n,) = struct.unpack("<Q", raw)
            if n == 0 or n > MAX_HEADER_BYTES:
                return None
            return _parse_header(_read_upto(f, n))
    except Exception:
        return None


def _shape(h, key):
    entry = h.get(key)
    if not isinstance(entry, dict):
        return []
    sh = entry.get("shape") or []
    return list(sh) if isinstance(sh, list) else []


def _split_metadata(h):
    """Takes "__metadata__" out of the header map: (h, meta), meta {} when falsy."""
    if not isinstance(h, dict):
        raise ValueError(_HEADER_ERROR)
    meta = h.pop("__metadata__", None)
    return h, (meta or {})


def _is_dim(d):
    return isinstance(d, int) and not isinstance(d, bool) and d >= 0


def _tensor_entry(desc):
    """(dtype code, shape, element count) of one header entry; the count saturates."""
    shape = desc.get("shape") or []
    if not isinstance(shape, list) or not all(_is_dim(d) for d in shape):
        raise ValueError(_SHAPE_ERROR)
    dtype = desc["dtype"] if "dtype" in desc else "F32"
    if dtype is not None and not isinstance(dtype, str):
        raise ValueError(_DTYPE_ERROR)
    n = 1
    for d in shape:
        n = min(n * d, MAX_COUNT)
    return dtype, shape, n


class _Counts:
    """Element totals overall and per dtype code, in order of first appearance."""

    def __init__(self):
        self.total = 0
        self.by_dtype = {}

    def add(self, dtype, n):
        self.total = min(self.total + n, MAX_COUNT)
        self.by_dtype[dtype] = min(self.by_dtype.get(dtype, 0) + n, MAX_COUNT)

    def dominant(self):
        if not self.by_dtype:
            return None
        return max(self.by_dtype, key=self.by_dtype.get)


def _meta_arch(meta):
    if not isinstance(meta, dict):
        raise ValueError(_METADATA_ERROR)
    return meta.get("modelspec.architecture") or meta.get("ss_base_model_version") or meta.get("ss_sd_model_name")


def _meta_blob(meta, keys):
    return " ".join(str(meta.get(k) or "") for k in keys).lower()


def _has_unet_keys(h):
    return any(
        k.startswith(("model.diffusion_model.", "diffusion_model."))
        or "input_blocks." in k
        or "double_blocks." in k
        or ("transformer_blocks." in k and ("img_mlp" in k or "txt_mlp" in k))
        for k in h
    )


def _has_vae_keys(h):
    return any("encoder.down" in k or "decoder.up" in k or "encoder.conv_out" in k for k in h)


def _has_te_keys(h):
    prefixes = ("model.layers.", "language_model.", "model.language_model.", "text_model.", "encoder.block.")
    return any(k.startswith(prefixes) for k in h)


# ------------------------------------------------------- diffusion architecture


def detect_diffusion_arch_from_keys(h, meta):
    keys = list(h)

    def some(test):
        return any(test(k) for k in keys)

    has_ckpt_parts = some(lambda k: k.startswith(("first_stage_model.", "conditioner.", "cond_stage_model.")))
    has_unet = some(lambda k: k.startswith(("model.diffusion_model.", "diffusion_model.")) or "input_blocks." in k)
    meta_blob = _meta_blob(meta, ("modelspec.architecture", "modelspec.title"))
    kind = "checkpoint" if has_ckpt_parts else "diffusion"

    if some(lambda k: k.startswith("conditioner.embedders.1.") or "label_emb.0.0.weight" in k):
        return "checkpoint", "SDXL"
    if some(lambda k: k.startswith("cond_stage_model.transformer.text_model.")):
        return "checkpoint", "SD15"
    if some(lambda k: "double_blocks." in k) and some(lambda k: "single_blocks." in k):
        return kind, ("Flux2" if some(lambda k: "double_stream_modulation" in k) else "Flux")
    if some(lambda k: "transformer_blocks." in k and ("img_mlp" in k or "txt_mlp" in k)):
        return kind, ("Krea2" if "krea" in meta_blob else "QwenImage")
    if some(lambda k: "layers.0.attention.qkv" in k) and some(lambda k: "adaLN_modulation" in k):
        return kind, "ZImage"
    if has_unet:
        return kind, None
    return "diffusion", None


# ------------------------------------------------------------------------ LoRA

_LORA_MARKERS = (".lora_A.", ".lora_B.", ".lora_down.", ".lora_up.", ".hada_w1_a", ".lokr_w1")
_LORA_PREFIXES = ("lora_unet_", "lora_te", "diffusion_model.")
_SD_UNET_PREFIXES = ("lora_unet_down_blocks_", "lora_unet_input_blocks_", "lora_unet_up_blocks_", "lora_unet_mid_block_")
_LORA_META_WORDS = (
    (("krea2", "krea 2", "krea-2"), "Krea2"),
    (("flux3", "flux.3"), "Flux3"),
    (("flux2", "flux.2", "klein"), "Flux2"),
    (("moss",), "MOSSImage"),
    (("z-image", "zimage", "lumina"), "ZImage"),
    (("qwen",), "QwenImage"),
)


def is_lora_header(h):
    for k in h:
        if k == "__metadata__":
            continue
        if any(m in k for m in _LORA_MARKERS):
            return True
        if k.startswith(_LORA_PREFIXES) and (".lora_" in k or "lora_down" in k or "lora_A" in k):
            return True
    return False


def _last_dim(sh):
    """The last dimension of a down weight of two or more dimensions, else 0."""
    if not isinstance(sh, list):
        raise ValueError(_SHAPE_ERROR)
    return min(int(sh[-1]), MAX_COUNT) if len(sh) >= 2 else 0


def detect_lora_arch(h, meta):
    meta_blob = _meta_blob(
        meta, ("modelspec.architecture", "ss_base_model_version", "ss_sd_model_name", "base_model", "modelspec.title")
    )
    for words, arch in _LORA_META_WORDS:
        if any(w in meta_blob for w in words):
            return arch

    has_te2 = has_te1 = has_sd_unet = has_double = has_shared_mod = has_qwen_blocks = has_lumina = False
    attn2_k_in = txt_in_dim = 0
    for k, v in h.items():
        if not isinstance(v, dict):
            continue
        sh = v.get("shape") or []
        is_down = "lora_down" in k or "lora_A" in k
        if k.startswith("lora_te2_"):
            has_te2 = True
        elif k.startswith(("lora_te_", "lora_te1_")):
            has_te1 = True
        if "double_stream_modulation" in k:
            has_shared_mod = True
        if "double_blocks" in k or "single_blocks" in k:
            has_double = True
            if "txt_in" in k and is_down:
                txt_in_dim = max(txt_in_dim, _last_dim(sh))
        if "transformer_blocks" in k and ("img_mlp" in k or "txt_mlp" in k or "img_mod" in k):
            has_qwen_blocks = True
        if ("layers_" in k or "layers." in k) and (
            "adaLN_modulation" in k or "attention_qkv" in k or "attention.qkv" in k
        ):
            has_lumina = True
        if k.startswith(_SD_UNET_PREFIXES):
            has_sd_unet = True
            if ("attn2_to_k" in k or "attn2.to_k" in k) and is_down:
                attn2_k_in = max(attn2_k_in, _last_dim(sh))
            if "label_emb" in k or "add_embedding" in k:
                has_te2 = True

    if has_qwen_blocks:
        return "Krea2" if "krea" in meta_blob else "QwenImage"
    if has_double:
        return "Flux2" if (has_shared_mod or txt_in_dim >= 7000) else "Flux"
    if has_lumina:
        return "ZImage"
    if has_te2 or attn2_k_in == 2048:
        return "SDXL"
    if attn2_k_in == 1024:
        return "SD20"
    if attn2_k_in == 768 or has_sd_unet or has_te1:
        return "SD15"
    return None


# ------------------------------------------------------ VAE and text encoders


def detect_vae_compat(h):
    for name in ("encoder.conv_out.weight", "first_stage_model.encoder.conv_out.weight", "quant_conv.weight"):
        sh = _shape(h, name)
        if not sh:
            continue
        if len(sh) == 5:
            return ["krea2", "qwen"]
        out_ch = sh[0]
        if out_ch == 64:
            return ["flux2", "flux3", "moss"]
        if out_ch == 32:
            return ["flux1", "zimage"]
        if out_ch == 8:
            return ["sdxl", "sd15"]
    for name in ("decoder.conv_in.weight", "first_stage_model.decoder.conv_in.weight"):
        sh = _shape(h, name)
        if len(sh) < 2:
            continue
        if len(sh) == 5:
            return ["krea2", "qwen"]
        in_ch = sh[1]
        if in_ch == 32:
            return ["flux2", "flux3", "moss"]
        if in_ch == 16:
            return ["flux1", "zimage"]
        if in_ch == 4:
            return ["sdxl", "sd15"]
    return []


def detect_te_compat(h):
    has_visual = any(k.startswith(("visual.", "model.visual.")) for k in h)
    if any(k.startswith("encoder.block.") for k in h):
        return ["flux1"]
    for name in ("text_model.embeddings.token_embedding.weight", "transformer.text_model.embeddings.token_embedding.weight"):
        sh = _shape(h, name)
        if len(sh) != 2:
            continue
        if sh[1] == 768:
            return ["flux1", "sdxl", "sd15"]
        if sh[1] == 1280:
            return ["sdxl"]
    for name in ("model.embed_tokens.weight", "model.language_model.embed_tokens.weight", "language_model.model.embed_tokens.weight"):
        sh = _shape(h, name)
        if len(sh) != 2:
            continue
        hidden = sh[1]
        if hidden == 2560:
            return ["krea2", "flux3"] if has_visual else ["flux2", "zimage"]
        if hidden == 4096:
            return ["qwen"] if has_visual else ["flux2"]
        if hidden == 3584:
            return ["moss"]
    return []


# -------------------------------------------------------- safetensors inspection


def inspect_safetensors(path):
    """The server-side record of a safetensors file; None when the header cannot
    be read; raises ValueError on a header that breaks the format."""
    h = read_safetensors_header(path)
    if h is None:
        return None
    h, meta = _split_metadata(h)
    counts = _Counts()
    for desc in h.values():
        if isinstance(desc, dict):
            dtype, _, n = _tensor_entry(desc)
            counts.add(dtype, n)
    out = {"v": DETECT_VERSION, "params": counts.total, "dtype": counts.dominant(), "meta_arch": _meta_arch(meta)}
    if is_lora_header(h):
        out["kind"] = "lora"
        arch = detect_lora_arch(h, meta)
        if arch:
            out["arch"] = arch
        return out
    if _has_unet_keys(h):
        kind, arch = detect_diffusion_arch_from_keys(h, meta)
        out["kind"] = kind
        if arch is not None:
            out["arch"] = arch
        return out
    if _has_vae_keys(h):
        out["kind"] = "vae"
        fams = detect_vae_compat(h)
        if fams:
            out["compat_families"] = fams
        return out
    if _has_te_keys(h):
        out["kind"] = "text_encoder"
        fams = detect_te_compat(h)
        if fams:
            out["compat_families"] = fams
        return out
    out["kind"] = "diffusion"
    return out


# ------------------------------------------------------------------------ GGUF

MAX_GGUF_PAIRS = 512
MAX_GGUF_STRING = 1_000_000
MAX_GGUF_ARRAY_ITEMS = 200_000
# Deepest nesting of arrays inside one value (the value itself is level 0).
MAX_GGUF_DEPTH = 64

_GGUF_SCALAR_SIZES = {0: 1, 1: 1, 2: 2, 3: 2, 4: 4, 5: 4, 6: 4, 7: 1, 10: 8, 11: 8, 12: 8}

_GGUF_FTYPE_LABELS = {
    0: "F32", 1: "F16", 2: "GGUF Q4_0", 3: "GGUF Q4_1", 7: "GGUF Q8_0",
    10: "GGUF Q2_K", 11: "GGUF Q3_K_S", 12: "GGUF Q3_K_M", 13: "GGUF Q3_K_L",
    14: "GGUF Q4_K_S", 15: "GGUF Q4_K_M", 16: "GGUF Q5_K_S", 17: "GGUF Q5_K_M",
    18: "GGUF Q6_K", 19: "GGUF IQ2_XXS", 20: "GGUF IQ2_XS", 21: "GGUF Q2_K_S",
    22: "GGUF IQ3_XS", 23: "GGUF IQ3_XXS", 24: "GGUF IQ1_S", 25: "GGUF IQ4_NL",
    26: "GGUF IQ3_S", 27: "GGUF IQ3_M", 28: "GGUF IQ2_S", 29: "GGUF IQ2_M",
    30: "GGUF IQ4_XS", 31: "GGUF IQ1_M", 32: "BF16",
}

_GGUF_WANT = ("general.architecture", "general.name", "general.file_type")


def _read_gguf_str(f):
    (n,) = struct.unpack("<Q", f.read(8))
    if n > MAX_GGUF_STRING:
        raise ValueError("gguf string too long")
    return f.read(n).decode("utf-8", "replace")


def _skip_gguf_val(f, vtype, depth=0):
    size = _GGUF_SCALAR_SIZES.get(vtype)
    if size is not None:
        b = f.read(size)
        if vtype == 4:
            return struct.unpack("<I", b)[0]
        if vtype == 5:
            return struct.unpack("<i", b)[0]
        if vtype == 10:
            return struct.unpack("<Q", b)[0]
        if vtype == 7:
            return b[0] != 0
        return None
    if vtype == 8:
        return _read_gguf_str(f)
    if vtype == 9:
        if depth >= MAX_GGUF_DEPTH:
            raise ValueError("gguf arrays nested too deeply")
        elem_type, count = struct.unpack("<IQ", f.read(12))
        width = _GGUF_SCALAR_SIZES.get(elem_type)
        if width is not None:
            f.seek(width * count, 1)
        else:
            for _ in range(min(count, MAX_GGUF_ARRAY_ITEMS)):
                _skip_gguf_val(f, elem_type, depth + 1)
        return None
    raise ValueError("unknown gguf type %d" % vtype)


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _text(v):
    return str(v or "").lower()


def inspect_gguf(path):
    rec = {"kind": "gguf", "dtype": "gguf", "v": DETECT_VERSION}
    kv = {}
    try:
        with open(path, "rb") as f:
            if f.read(4) != b"GGUF":
                return rec
            ver, _tensor_count, kv_count = struct.unpack("<IQQ", f.read(20))
            if ver not in (2, 3):
                return rec
            for _ in range(min(kv_count, MAX_GGUF_PAIRS)):
                key = _read_gguf_str(f)
                (vtype,) = struct.unpack("<I", f.read(4))
                val = _skip_gguf_val(f, vtype)
                if key in _GGUF_WANT or key.endswith(".embedding_length") or "vision" in key:
                    kv[key] = val
    except Exception:
        return rec

    arch_raw = _text(kv.get("general.architecture"))
    name_raw = _text(kv.get("general.name"))
    ftype = kv.get("general.file_type")
    if _is_int(ftype) and ftype in _GGUF_FTYPE_LABELS:
        rec["gguf_quant"] = _GGUF_FTYPE_LABELS[ftype]
    if arch_raw:
        rec["meta_arch"] = arch_raw
    embed_len = next((v for k, v in kv.items() if k.endswith(".embedding_length") and _is_int(v)), 0)
    has_vision = any("vision" in k for k in kv) or "vl" in arch_raw or "vl" in name_raw

    if "flux2" in arch_raw or any(w in name_raw for w in ("klein", "flux2", "flux.2")):
        rec["kind"], rec["arch"] = "diffusion", "Flux2"
    elif "krea" in arch_raw or "krea" in name_raw:
        rec["kind"], rec["arch"] = "diffusion", "Krea2"
    elif "flux" in arch_raw:
        rec["kind"], rec["arch"] = "diffusion", "Flux"
    elif "sdxl" in arch_raw:
        rec["kind"], rec["arch"] = "checkpoint", "SDXL"
    elif "sd1" in arch_raw:
        rec["kind"], rec["arch"] = "checkpoint", "SD15"
    elif "lumina" in arch_raw or "zimage" in arch_raw or "z-image" in name_raw:
        rec["kind"], rec["arch"] = "diffusion", "ZImage"
    elif "qwen_image" in arch_raw or "qwen-image" in name_raw:
        rec["kind"], rec["arch"] = "diffusion", "QwenImage"
    elif "qwen" in arch_raw or "llama" in arch_raw:
        rec["kind"] = "text_encoder"
        fams = _gguf_te_families(embed_len, has_vision)
        if fams:
            rec["compat_families"] = fams
    elif "t5" in arch_raw:
        rec["kind"] = "text_encoder"
        rec["compat_families"] = ["flux1"]
    return rec


def _gguf_te_families(embed_len, has_vision):
    if embed_len == 2560:
        return ["krea2", "flux3"] if has_vision else ["flux2", "zimage"]
    if embed_len == 4096:
        return ["qwen"] if has_vision else ["flux2"]
    if embed_len == 3584:
        return ["moss"]
    return None
