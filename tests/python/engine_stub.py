"""A stand-in engine root for the detection script's tests: a stub `torch`
(dtypes by name and `empty` on the meta device, nothing else) and a stub
`comfy.model_detection` whose behaviour each test writes. Every call of
`model_config_from_unet` is logged to calls.jsonl in the working folder."""

import json
import struct
import subprocess
import sys
import textwrap
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SCRIPT = REPO / "detect_worker" / "detect_worker.py"

# float8_e5m2 is left out: the script must fall back to float32 for it.
TORCH = '''\
class dtype:
    def __init__(self, name):
        self.name = name

for _name in ("float64", "float32", "float16", "bfloat16", "int64", "int32",
              "int16", "int8", "uint8", "bool", "float8_e4m3fn"):
    globals()[_name] = dtype(_name)

class Tensor:
    def __init__(self, shape, dtype, device):
        self.shape, self.dtype, self.device = tuple(shape), dtype, device

def empty(shape, dtype=None, device=None):
    return Tensor(shape, dtype, device)
'''

DETECTION = '''\
import json
import sys

STARTUP = {{"argv": sys.argv, "path0": sys.path[0]}}
_calls = []

def unet_prefix_from_state_dict(sd):
{prefix}

def model_config_from_unet(sd, prefix):
    _calls.append(prefix)
    with open("calls.jsonl", "a") as f:
        f.write(json.dumps({{
            "prefix": prefix,
            "startup": STARTUP,
            "tensors": {{k: [list(t.shape), t.dtype.name, t.device] for k, t in sd.items()}},
        }}) + "\\n")
    n = len(_calls)
{config}
'''


class Engine:
    """An engine root in `root`; `config` and `prefix` are function bodies."""

    def __init__(self, root, config="return None", prefix='return ""', import_error=None):
        self.root = Path(root)
        (self.root / "torch").mkdir(parents=True)
        (self.root / "torch" / "__init__.py").write_text(TORCH)
        (self.root / "comfy").mkdir()
        (self.root / "comfy" / "__init__.py").write_text("")
        body = DETECTION.format(prefix=textwrap.indent(prefix, "    "), config=textwrap.indent(config, "    "))
        if import_error:
            body = "raise %s\n" % import_error
        (self.root / "comfy" / "model_detection.py").write_text(body)

    def calls(self):
        log = self.root / "calls.jsonl"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines()]

    def run(self, stdin, args=None):
        """Runs the script; gives (exit status, stdout lines, stderr)."""
        argv = [sys.executable, "-B", str(SCRIPT)] + ([str(self.root)] if args is None else args)
        p = subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=120)
        return p.returncode, p.stdout.splitlines(), p.stderr

    def detect(self, paths):
        """Runs the script on `paths`, expecting success; gives the output lines."""
        rc, lines, err = self.run(json.dumps([str(p) for p in paths]))
        assert rc == 0, err
        return lines


def safetensors(path, header, length=None):
    """Writes a safetensors head: the header (a dict, or JSON text) and no data."""
    text = header if isinstance(header, (str, bytes)) else json.dumps(header)
    raw = text.encode("utf-8") if isinstance(text, str) else text
    Path(path).write_bytes(struct.pack("<Q", len(raw) if length is None else length) + raw)
    return Path(path)


def tensors(*names, dtype="F16", shape=(1,)):
    return {n: {"dtype": dtype, "shape": list(shape), "data_offsets": [0, 0]} for n in names}
