"""The live-brush packing in Pillow, for comparison: a 512 x 512 RGB frame and
a grey mask from raw bytes, alpha = 255 - mask, PNG at compress_level 0.
Prints the median milliseconds of `frames` packings."""
import io
import statistics
import sys
import time

from PIL import Image, ImageChops

frames = int(sys.argv[1]) if len(sys.argv) > 1 else 200
rgb = bytes((i * 7) % 256 for i in range(512 * 512 * 3))
grey = bytes((i * 3) % 256 for i in range(512 * 512))
times = []
for _ in range(frames):
    t0 = time.perf_counter()
    img = Image.frombytes("RGB", (512, 512), rgb)
    mask = Image.frombytes("L", (512, 512), grey)
    img.putalpha(ImageChops.invert(mask))
    out = io.BytesIO()
    img.save(out, format="PNG", compress_level=0)
    times.append((time.perf_counter() - t0) * 1000)
print(f"{statistics.median(times):.3f}")
