"""Pillow composing the control preview's picture: decode, flatten on white, PNG level 1.

Writes the 1024 x 1024 RGBA canvas both sides use to <dir>/canvas.png, then prints the
median of `runs` compositions. Run by bench_control_preview with Debian's /usr/bin/python3."""
import io
import statistics
import sys
import time

from PIL import Image

SIDE = 1024


def make_canvas() -> bytes:
    canvas = Image.new("RGBA", (SIDE, SIDE))
    canvas.putdata([((x // 4) & 255, (y // 4) & 255, ((x + y) // 8) & 255, ((x * 3 + y) // 16) & 255)
                    for y in range(SIDE) for x in range(SIDE)])
    b = io.BytesIO()
    canvas.save(b, "PNG")
    return b.getvalue()


def compose(image: bytes) -> bytes:
    rgba = Image.open(io.BytesIO(image)).convert("RGBA")
    white = Image.new("RGBA", rgba.size, (255, 255, 255, 255))
    flat = Image.alpha_composite(white, rgba).convert("RGB")
    b = io.BytesIO()
    flat.save(b, "PNG", compress_level=1)
    return b.getvalue()


if __name__ == "__main__":
    folder, runs = sys.argv[1], int(sys.argv[2])
    image = make_canvas()
    with open(f"{folder}/canvas.png", "wb") as f:
        f.write(image)
    compose(image)
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        compose(image)
        times.append((time.perf_counter() - t0) * 1000)
    print(f"{statistics.median(times):.3f}")
