"""The same composition in Pillow: flatten over white, alpha = 255 - mask, PNG level 1.

Run with Debian's /usr/bin/python3 beside bench_compose_input."""
import io
import time

from PIL import Image, ImageChops


def make_inputs():
    canvas = Image.new("RGBA", (2048, 2048))
    px = [((x // 8) & 255, (y // 8) & 255, (x // 8) & 255, ((x + y) // 16) & 255)
          for y in range(2048) for x in range(2048)]
    canvas.putdata(px)
    mask = Image.new("L", (2048, 2048), 0)
    mask.paste(255, (1025, 0, 2048, 2048))
    out = []
    for img in (canvas, mask):
        b = io.BytesIO()
        img.save(b, "PNG")
        out.append(b.getvalue())
    return out


def compose(image: bytes, mask: bytes) -> bytes:
    img = Image.open(io.BytesIO(image))
    rgba = img.convert("RGBA")
    white = Image.new("RGBA", rgba.size, (255, 255, 255, 255))
    flat = Image.alpha_composite(white, rgba).convert("RGB")
    m = Image.open(io.BytesIO(mask)).convert("L")
    if m.size != flat.size:
        m = m.resize(flat.size, Image.BILINEAR)
    out = flat.convert("RGBA")
    out.putalpha(ImageChops.invert(m))
    b = io.BytesIO()
    out.save(b, "PNG", compress_level=1)
    return b.getvalue()


if __name__ == "__main__":
    image, mask = make_inputs()
    compose(image, mask)
    runs = 10
    t0 = time.perf_counter()
    for _ in range(runs):
        compose(image, mask)
    print(f"pillow compose_input: {(time.perf_counter() - t0) / runs * 1000:.1f} ms")
