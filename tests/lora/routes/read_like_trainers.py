"""Reads an export of the LoRA dataset as the trainers read their datasets,
by the rules their sources state, and checks it against what the dataset
holds.

sd-scripts (DreamBooth folders): a subfolder "<repeats>_<class tokens>" of
the training folder; a picture's caption is the first line of the ".txt"
beside it, stripped (the other lines are read only with wildcards); an empty
caption file stops training ("caption file is empty"); a picture without one
is captioned with the folder's class tokens; a picture is loaded with
Pillow's Image.open and convert("RGB") unless it is RGB already.

ai-toolkit: the pictures of one folder, each captioned by the whole ".txt"
beside it, stripped, or by nothing when it has none; loaded with Pillow's
Image.open and convert("RGB").

Usage: read_like_trainers.py <export.zip> <expected.json>

expected.json: {"layout": "flat" | "kohya", "names": [the entries' names],
"pictures": [{"stem", "sd_scripts", "ai_toolkit", "rgb", "size"}]}: the
captions each trainer must see, and the file of the RGB samples the picture
must load as, with its [width, height].
"""

import json
import os
import sys
import tempfile
import zipfile

from PIL import Image

IMAGE_EXTENSIONS = (".png", ".jpg", ".jpeg", ".webp", ".bmp")


def fail(text):
    print(text)
    sys.exit(1)


def load_rgb(path):
    image = Image.open(path)
    if image.mode != "RGB":
        image = image.convert("RGB")
    return image.size, image.tobytes()


def pictures_in(folder):
    return sorted(n for n in os.listdir(folder) if n.lower().endswith(IMAGE_EXTENSIONS))


def sd_scripts_folder(name):
    """(repeats, class tokens) of a DreamBooth folder, or None when it is
    none (the trainer passes over it)."""
    tokens = name.split("_", 1)
    try:
        repeats = int(tokens[0])
    except ValueError:
        return None
    return repeats, tokens[1] if len(tokens) > 1 else ""


def sd_scripts_caption(picture, class_tokens):
    path = os.path.splitext(picture)[0] + ".txt"
    if not os.path.isfile(path):
        return class_tokens
    with open(path, "rt", encoding="utf-8") as f:
        lines = f.readlines()
    caption = lines[0].strip() if lines else ""
    if not caption:
        fail(f"sd-scripts: caption file is empty: {path}")
    return caption


def ai_toolkit_caption(picture):
    path = os.path.splitext(picture)[0] + ".txt"
    if not os.path.isfile(path):
        return ""
    with open(path, "rt", encoding="utf-8") as f:
        return f.read().strip()


def main():
    archive, expected_file = sys.argv[1], sys.argv[2]
    with open(expected_file, encoding="utf-8") as f:
        expected = json.load(f)
    with tempfile.TemporaryDirectory() as out:
        read(archive, expected, out)


def read(archive, expected, out):
    """Checks the export `archive` against `expected`, unpacked into the
    folder `out`."""
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        for info in infos:
            if not info.flag_bits & 0x800:
                fail(f"{info.filename!r}: no UTF-8 flag")
        names = [info.filename for info in infos]
        if names != expected["names"]:
            fail(f"names {names!r}, expected {expected['names']!r}")
        z.extractall(out)

    if expected["layout"] == "kohya":
        folders = [n for n in os.listdir(out) if os.path.isdir(os.path.join(out, n))]
        found = [(n, sd_scripts_folder(n)) for n in folders]
        found = [(n, f) for n, f in found if f is not None]
        if len(found) != 1:
            fail(f"sd-scripts finds these DreamBooth folders: {folders!r}")
        folder, (repeats, class_tokens) = found[0]
        if repeats != expected["repeats"] or class_tokens != expected["class_tokens"]:
            fail(f"sd-scripts reads {repeats} repeats of {class_tokens!r}")
        folder = os.path.join(out, folder)
    else:
        folder = out

    pictures = pictures_in(folder)
    stems = [os.path.splitext(n)[0] for n in pictures]
    if stems != [p["stem"] for p in expected["pictures"]]:
        fail(f"pictures {stems!r}")
    for name, want in zip(pictures, expected["pictures"]):
        picture = os.path.join(folder, name)
        if expected["layout"] == "kohya":
            caption = sd_scripts_caption(picture, class_tokens)
            if caption != want["sd_scripts"]:
                fail(f"sd-scripts: {name}: caption {caption!r}, expected {want['sd_scripts']!r}")
        caption = ai_toolkit_caption(picture)
        if caption != want["ai_toolkit"]:
            fail(f"ai-toolkit: {name}: caption {caption!r}, expected {want['ai_toolkit']!r}")
        size, samples = load_rgb(picture)
        with open(want["rgb"], "rb") as f:
            held = f.read()
        if list(size) != want["size"] or samples != held:
            fail(f"{name}: Pillow loads {size} other samples than the dataset holds")
    print(f"read {len(stems)} pictures as the dataset holds them")


if __name__ == "__main__":
    main()
