"""Times the Krea 2 creativity node's apply (steering and seed noise) on one
[1, 512, 30720] bfloat16 conditioning, beside the bare torch.randn draw of the
same noise from a seeded CPU generator, which bounds it from below.

    /usr/bin/python3 -B bench/steer_node.py [--runs N] [--threads N]

Prints the median time of each and their ratio (target: at most 4)."""

import argparse
import importlib.util
import statistics
import time
from pathlib import Path

import torch

SHAPE = (1, 512, 30720)
NODE = Path(__file__).resolve().parents[1] / "comfy_nodes" / "velmora_krea_steer.py"


def load_node():
    spec = importlib.util.spec_from_file_location("velmora_krea_steer", NODE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.VelmoraKreaSteer()


def median_seconds(fn, runs):
    fn()  # warm-up: allocator and kernels
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--threads", type=int, default=0, help="torch threads (0: torch's default)")
    args = parser.parse_args()
    if args.threads:
        torch.set_num_threads(args.threads)

    g = torch.Generator("cpu").manual_seed(1)
    cond = torch.randn(SHAPE, generator=g).to(torch.bfloat16)
    steer = torch.randn((1, 77, SHAPE[2]), generator=g).to(torch.bfloat16)
    node = load_node()

    def apply():
        node.apply([[cond, {}]], seed=123, noise_strength=0.42, switchover=0.3,
                   steer_cond=[[steer, {}]], steer_strength=0.19)

    def draw():
        gen = torch.Generator("cpu")
        gen.manual_seed(123)
        torch.randn(SHAPE, generator=gen, dtype=torch.float32)

    t_apply = median_seconds(apply, args.runs)
    t_draw = median_seconds(draw, args.runs)
    print("torch %s, %d threads, %d runs" % (torch.__version__, torch.get_num_threads(), args.runs))
    print("apply (steering + noise): %8.1f ms" % (t_apply * 1e3))
    print("torch.randn draw:         %8.1f ms" % (t_draw * 1e3))
    print("ratio:                    %8.2f" % (t_apply / t_draw))


if __name__ == "__main__":
    main()
