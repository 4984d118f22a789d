"""Fixtures of the engine-node tests: the node files loaded as the engine
loads them (custom_nodes/<k>/ with its package head) over the stub engine
modules in stubs/, and small fakes of the engine objects the nodes are given.

The nodes need the tensor library. Without it these tests are skipped, except
under CI, where a missing torch fails the run."""

import os
import sys
from pathlib import Path
from types import SimpleNamespace

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "stubs"))
sys.path.insert(0, str(HERE.parent))

try:
    import torch  # noqa: F401
except ImportError:
    if os.environ.get("CI"):
        raise RuntimeError("CI: the engine-node tests need torch (Debian package python3-torch)")


@pytest.fixture(scope="session")
def nodes(tmp_path_factory):
    """{k: the loaded package custom_nodes.<k>}."""
    pytest.importorskip("torch")
    import node_catalogue

    return node_catalogue.load_node_packages(tmp_path_factory.mktemp("engine"))


@pytest.fixture
def control(nodes):
    return sys.modules["custom_nodes.velmora_krea_control.velmora_krea_control"]


@pytest.fixture
def steer(nodes):
    return sys.modules["custom_nodes.velmora_krea_steer.velmora_krea_steer"]


@pytest.fixture
def stream(nodes):
    return sys.modules["custom_nodes.velmora_text_stream.velmora_text_stream"]


@pytest.fixture
def engine():
    """The stub engine modules, emptied for each test."""
    import comfy.utils
    import folder_paths
    import server

    folder_paths.files.clear()
    comfy.utils.files.clear()
    comfy.utils.load_calls.clear()
    server.PromptServer.instance = None
    yield SimpleNamespace(folder_paths=folder_paths, utils=comfy.utils, server=server)
    server.PromptServer.instance = None


# ------------------------------------------------------------ model fakes


class LatentFormat:
    """process_in doubles the latent, so the tests see it was applied."""

    def process_in(self, latent):
        return latent * 2.0


class ModelSampling:
    def percent_to_sigma(self, percent):
        return 1.0 - percent


def make_diffusion_model(width):
    """A small real module tree: blocks.0 and blocks.1 are linear layers of
    `width` features; process_img cuts a latent [B, C, h, w] into tokens
    [B, h*w, C] and gives four values, as the Krea 2 model does."""
    torch = pytest.importorskip("torch")

    class Diffusion(torch.nn.Module):
        def __init__(self):
            super().__init__()
            self.blocks = torch.nn.ModuleList([torch.nn.Linear(width, width, bias=False) for _ in range(2)])

        def process_img(self, x):
            b, c, h, w = x.shape
            return x.reshape(b, c, h * w).movedim(1, 2), None, h, w

    return Diffusion()


class Patcher:
    """A model patcher over one model object: clones share the model and copy
    the options, as the engine's patcher does. add_patches accepts only the
    keys named in `accept`."""

    def __init__(self, model, accept=None):
        self.model = model
        self.model_options = {"transformer_options": {}}
        self.patches = []
        self.accept = accept

    def clone(self):
        c = Patcher(self.model, self.accept)
        c.model_options = {k: (dict(v) if isinstance(v, dict) else v) for k, v in self.model_options.items()}
        return c

    def add_patches(self, patches, strength):
        self.patches.append((patches, strength))
        return [k for k in patches if self.accept is None or k in self.accept]

    def set_model_unet_function_wrapper(self, fn):
        self.model_options["model_function_wrapper"] = fn

    def set_model_patch(self, fn, name):
        topts = self.model_options["transformer_options"]
        patches = dict(topts.get("patches", {}))
        patches[name] = patches.get(name, []) + [fn]
        topts["patches"] = patches


class Vae:
    """encode: [B, 8h, 8w, 3] -> [B, 4, h, w] (8x8 means, plus a ones channel)."""

    def __init__(self):
        self.encoded = []

    def encode(self, pixels):
        torch = pytest.importorskip("torch")
        self.encoded.append(pixels)
        pooled = torch.nn.functional.avg_pool2d(pixels.movedim(-1, 1), 8)
        return torch.cat([pooled, torch.ones_like(pooled[:, :1])], dim=1)


@pytest.fixture
def krea_model():
    """A patcher over a Krea 2-like model whose tokens have 4 features in and
    8 features wide."""
    model = SimpleNamespace(latent_format=LatentFormat(), model_sampling=ModelSampling(),
                            diffusion_model=make_diffusion_model(8))
    return Patcher(model)


@pytest.fixture
def vae():
    return Vae()
