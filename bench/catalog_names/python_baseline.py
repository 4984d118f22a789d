#!/usr/bin/env python3
"""Runs the catalog's file-name rules in Python's re on the names that
bench_catalog_names wrote, and times them the same way (best of 10 passes, process CPU time).

    bench_catalog_names --write=/tmp/catalog_names.json
    python3 python_baseline.py /tmp/catalog_names.json

The result counts it prints must equal the C++ program's.
"""
import json
import re
import sys
import time

LORA_HINTS = [(re.compile(p), f) for p, f in [
    (r"krea\s*2|krea2", "krea2"),
    (r"flux\.?\s*3|flux3", "flux3"),
    (r"klein|flux\.?\s*2|flux2", "flux2"),
    (r"moss", "moss"),
    (r"qwen", "qwen"),
    (r"z[-_ ]?image|zimage|\bzit\b|_zit|zit_", "zimage"),
    (r"illustrious|noob|pony|sdxl|sd\s*xl|\bxl\b|_ill|ill_", "sdxl"),
    (r"sd\s*1\.?5|sd15|v1-5", "sd15"),
    (r"flux\.?1|flux\b", "flux1"),
]]
GGUF_QUANT = re.compile(r"(q\d+_[a-z0-9_]+|q\d+|f16|bf16)")
TE_HINTS = [(re.compile(p), f) for p, f in [
    (r"qwen3vl[_-]?4b|qwen3[_-]?vl[_-]?4b", ("krea2", "flux3")),
    (r"qwen3\.?5[_-]?9b", ("moss",)),
    (r"qwen3vl[_-]?8b|qwen3[_-]?vl[_-]?8b", ("qwen",)),
    (r"qwen[_-]?3[_-]?4b", ("flux2", "zimage")),
    (r"qwen[_-]?3[_-]?8b", ("flux2",)),
    (r"t5xxl|t5[_-]?xxl", ("flux1",)),
    (r"clip[_-]?g", ("sdxl",)),
    (r"clip[_-]?l", ("flux1", "sdxl", "sd15")),
]]
SIZE_4B = re.compile(r"(?:^|[^0-9a-z])4b(?:[^0-9a-z]|$)|qwen[_-]?3(?:vl)?[_-]?4b")
SIZE_8B = re.compile(r"(?:^|[^0-9a-z])8b(?:[^0-9a-z]|$)|qwen[_-]?3(?:vl)?[_-]?8b")


def family_from_text(text):
    if not text:
        return None
    low = text.lower()
    for rx, fam in LORA_HINTS:
        if rx.search(low):
            return fam
    return None


def quant_label(info):
    name = (info.get("name") or "").lower()
    if name.endswith(".gguf"):
        m = GGUF_QUANT.search(name)
        if m:
            return "GGUF " + m.group(1).upper()
        return str(info.get("gguf_quant")) if info.get("gguf_quant") else "GGUF"
    dt = (info.get("dtype") or "").upper()
    if "nvfp4" in name:
        return "NVFP4"
    if "mxfp8" in name:
        return "MXFP8"
    if dt == "I8" or "int8" in name:
        return "INT8"
    if dt.startswith("F8") or "fp8" in name:
        return "FP8"
    if dt == "U8" and ("fp4" in name or "w4a8" in name):
        return "FP4"
    return {"BF16": "BF16", "F16": "FP16", "F32": "FP32"}.get(dt, dt or "?")


def base_name(name):
    return name.replace("\\", "/").rsplit("/", 1)[-1].lower()


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    names, folders, dtypes, presets = doc["names"], doc["folders"], doc["dtypes"], doc["presets"]
    embeddings = {n.lower() for n in doc["embeddings"]}
    vae_hints = [(re.compile(p), f) for p, f in [
        (r"qwen[_-]?image[_-]?2\.?1[_-]?vae", ("qwen",)),
        (r"qwen[_-]?image[_-]?vae", ("krea2",)),
        (r"flux2[_-]?vae", ("flux3", "flux2", "moss")),
        (r"^ae\.(safetensors|sft|pt)$|flux1[_-]?vae", ("zimage", "flux1")),
        (r"sdxl.*vae|vae.*sdxl|" + doc["sdxl_vae_account"] + r".*sdxl", ("sdxl",)),
        (r"vae[-_]?ft[-_]?mse|sd15.*vae|sd[-_]?vae", ("sd15",)),
    ]]
    union_account = doc["union_account"]
    preset_te, preset_vae = {}, {}
    for p in presets:
        for key, table in (("text_encoders", preset_te), ("vaes", preset_vae)):
            for n in p[key]:
                fams = table.setdefault(n.lower(), [])
                if p["family"] not in fams:
                    fams.append(p["family"])

    def by_hints(base, own, hints):
        out = []

        def add(fams):
            for f in fams:
                if f and f not in out:
                    out.append(f)
        add(own.get(base, []))
        for rx, fams in hints:
            if rx.search(base):
                add(fams)
        if not out:
            fam = family_from_text(base)
            if fam:
                out.append(fam)
        return out

    def detect_compat_families(folder, name):
        base = base_name(name)
        if folder == "text_encoders":
            return by_hints(base, preset_te, TE_HINTS)
        if folder == "vae":
            return by_hints(base, preset_vae, vae_hints)
        if folder in ("controlnet", "model_patches"):
            if "promax" in base or union_account in base:
                return ["sdxl"]
            if "v11" in base or "sd15" in base or "control_v11" in base:
                return ["sd15"]
            fam = family_from_text(base)
            return [fam] if fam else []
        if folder == "embeddings":
            if base in embeddings:
                return ["sd15"]
            return [family_from_text(base) or "sd15"]
        return []

    def te_size_tag(name):
        base = base_name(name)
        if SIZE_4B.search(base):
            return "4b"
        if SIZE_8B.search(base):
            return "8b"
        return None

    def is_te_compatible(preset, name):
        base = base_name(name)
        if any(base == n.lower() for n in preset["text_encoders"]):
            return True
        if preset["family"] not in detect_compat_families("text_encoders", name):
            return False
        wanted = {t for t in (te_size_tag(n) for n in preset["text_encoders"]) if t}
        tag = te_size_tag(base)
        return not (wanted and tag and tag not in wanted)

    infos = [{"name": n, "dtype": dtypes[i % len(dtypes)], "gguf_quant": ""} for i, n in enumerate(names)]
    passes = [
        ("family_from_text", lambda: sum(family_from_text(n) is not None for n in names)),
        ("quant_label", lambda: sum(len(quant_label(i)) for i in infos)),
        ("detect_compat_families",
         lambda: sum(len(detect_compat_families(folders[i % len(folders)], n)) for i, n in enumerate(names))),
        ("is_te_compatible",
         lambda: sum(is_te_compatible(presets[i % len(presets)], n) for i, n in enumerate(names))),
    ]
    print("names: %d" % len(names))
    total = 0.0
    for label, fn in passes:
        best, count = None, None
        for _ in range(10):
            t0 = time.process_time()
            count = fn()
            ms = (time.process_time() - t0) * 1000
            best = ms if best is None else min(best, ms)
        total += best
        print("%-24s %8.1f ms   (result %d)" % (label, best, count))
    print("%-24s %8.1f ms" % ("total", total))


main()
