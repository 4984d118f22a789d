"""The same preparation in Pillow: open, exif_transpose, thumbnail LANCZOS
within 1024, save JPEG quality 92. Prints the median seconds of `runs`."""
import io
import statistics
import sys
import time

from PIL import Image, ImageOps


def prepare(raw):
    img = ImageOps.exif_transpose(Image.open(io.BytesIO(raw)))
    if img.mode != "RGB":
        img = img.convert("RGB")
    img.thumbnail((1024, 1024), Image.LANCZOS)
    out = io.BytesIO()
    img.save(out, "JPEG", quality=92)
    return out.getvalue()


def main():
    raw = open(sys.argv[1], "rb").read()
    runs = int(sys.argv[2])
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        prepare(raw)
        times.append(time.perf_counter() - t)
    print(statistics.median(times))


main()
