"""The engine's node-catalogue entries of the system's engine nodes.

Loads each file of comfy_nodes/ as the engine does, as the package
custom_nodes/<k>/ with its two-line package head, over the stub engine modules
in engine_nodes/stubs, and writes its classes in the /object_info form to the
stand-in engine's velmora_nodes.json (or prints them with --print).

    python3 tests/python/node_catalogue.py [--print]
"""

import importlib
import json
import shutil
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
NODES = REPO / "comfy_nodes"
STUBS = Path(__file__).resolve().parent / "engine_nodes" / "stubs"
OUTPUT = REPO / "tests" / "support" / "engine_standin" / "velmora_nodes.json"


def package_head(k):
    return ("from .%s import NODE_CLASS_MAPPINGS, NODE_DISPLAY_NAME_MAPPINGS\n"
            "__all__ = ['NODE_CLASS_MAPPINGS', 'NODE_DISPLAY_NAME_MAPPINGS']\n" % k)


def node_names():
    return sorted(p.stem for p in NODES.glob("*.py"))


def load_node_packages(root):
    """Imports every node file as the package custom_nodes.<k> under `root`;
    gives {k: package}. The stub engine modules must be importable."""
    packages = {}
    if str(root) not in sys.path:
        sys.path.insert(0, str(root))
    for k in node_names():
        folder = Path(root) / "custom_nodes" / k
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(NODES / (k + ".py"), folder / (k + ".py"))
        (folder / "__init__.py").write_text(package_head(k), encoding="utf-8")
        packages[k] = importlib.import_module("custom_nodes." + k)
    return packages


def _inputs(group):
    return {name: list(spec) for name, spec in group.items()}


def entry(cls, name, display_name, module):
    """One class as the engine's /object_info describes it."""
    types = cls.INPUT_TYPES()
    input_, order = {}, {}
    for group in ("required", "optional"):
        if group in types:
            input_[group] = _inputs(types[group])
            order[group] = list(types[group])
    outputs = list(cls.RETURN_TYPES)
    return {
        "input": input_,
        "input_order": order,
        "output": outputs,
        "output_is_list": [False] * len(outputs),
        "output_name": list(getattr(cls, "RETURN_NAMES", cls.RETURN_TYPES)),
        "name": name,
        "display_name": display_name,
        "description": getattr(cls, "DESCRIPTION", ""),
        "python_module": module,
        "category": cls.CATEGORY,
        "output_node": bool(getattr(cls, "OUTPUT_NODE", False)),
    }


def catalogue(packages):
    out = {}
    for k, package in sorted(packages.items()):
        for name, cls in package.NODE_CLASS_MAPPINGS.items():
            out[name] = entry(cls, name, package.NODE_DISPLAY_NAME_MAPPINGS.get(name, name), "custom_nodes." + k)
    return out


def render(entries):
    return json.dumps(entries, indent=2) + "\n"


def generate():
    if str(STUBS) not in sys.path:
        sys.path.insert(0, str(STUBS))
    with tempfile.TemporaryDirectory() as root:
        return render(catalogue(load_node_packages(root)))


if __name__ == "__main__":
    text = generate()
    if "--print" in sys.argv[1:]:
        sys.stdout.write(text)
    else:
        OUTPUT.write_text(text, encoding="utf-8")
