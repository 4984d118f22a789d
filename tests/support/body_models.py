#!/usr/bin/python3
"""Writes a body-model folder for the 3D view's tests and benchmarks.

The folder is laid out as the server reads it (VELMORA_MODELS_DIR):

    manifest.json                 the models, grouped by the server
    Bodies/Male_Base.glb (.json)  a skinned, UV-mapped body with morph targets
    Bodies/Female_Base.glb (.json)
    Parts/M/left_hand.glb (.json) two body parts, each attached at a joint
    Parts/M/head.glb (.json)
    _thumbs/<name>.png            pictures of the bodies and the hand (the head has none)

The bodies are mannequins made of boxes, one box per bone, with a skeleton
whose joint names are the metadata's joint ids. Everything is made here from
numbers; nothing is taken from elsewhere. Only the standard library is used.

    body_models.py OUT [--triangles N] [--texture PX]

--triangles subdivides the boxes until the body has at least N triangles;
--texture sets the side of the base-colour texture (a noisy skin, so that a
large texture stays large once compressed). --triangles 100000
--texture 2300 give a body of about 20 MB.
"""
import argparse
import array
import base64
import json
import math
import os
import random
import struct
import zlib

# Joints: id, parent, position in the T-pose (metres, Y up, facing +Z; the
# body's left is +X), and its rotation limits in degrees per axis.
ARM = {"x": [-90, 90], "y": [-100, 100], "z": [-90, 90]}
# The elbows bend forward: about -Y on the left arm, +Y on the right.
ELBOW_L = {"x": [0, 0], "y": [-150, 0], "z": [0, 0]}
ELBOW_R = {"x": [0, 0], "y": [0, 150], "z": [0, 0]}
KNEE = {"x": [0, 150], "y": [0, 0], "z": [0, 0]}
HIP = {"x": [-120, 45], "y": [-45, 45], "z": [-60, 60]}
FREE = {"x": [-45, 45], "y": [-45, 45], "z": [-45, 45]}
JOINTS = [
    ("hips", None, (0.0, 0.95, 0.0), FREE),
    ("spine", "hips", (0.0, 1.1, 0.0), FREE),
    ("chest", "spine", (0.0, 1.3, 0.0), FREE),
    ("neck", "chest", (0.0, 1.5, 0.0), FREE),
    ("head", "neck", (0.0, 1.58, 0.0), FREE),
    ("upperarm_l", "chest", (0.2, 1.45, 0.0), ARM),
    ("forearm_l", "upperarm_l", (0.46, 1.45, 0.0), ELBOW_L),
    ("hand_l", "forearm_l", (0.7, 1.45, 0.0), FREE),
    ("upperarm_r", "chest", (-0.2, 1.45, 0.0), ARM),
    ("forearm_r", "upperarm_r", (-0.46, 1.45, 0.0), ELBOW_R),
    ("hand_r", "forearm_r", (-0.7, 1.45, 0.0), FREE),
    ("thigh_l", "hips", (0.1, 0.9, 0.0), HIP),
    ("shin_l", "thigh_l", (0.1, 0.5, 0.0), KNEE),
    ("foot_l", "shin_l", (0.1, 0.08, 0.0), FREE),
    ("thigh_r", "hips", (-0.1, 0.9, 0.0), HIP),
    ("shin_r", "thigh_r", (-0.1, 0.5, 0.0), KNEE),
    ("foot_r", "shin_r", (-0.1, 0.08, 0.0), FREE),
]
# Hands and feet are dragged with two-bone IK.
IK_ENDS = {"hand_l", "hand_r", "foot_l", "foot_r"}
# Boxes: the joint that moves it, from where to where along its bone, and
# its half sizes across (x, z) or its own size for the end pieces.
BOXES = [
    ("hips", (0.0, 0.85, 0.0), (0.0, 1.1, 0.0), (0.16, 0.1)),
    ("spine", (0.0, 1.1, 0.0), (0.0, 1.3, 0.0), (0.15, 0.09)),
    ("chest", (0.0, 1.3, 0.0), (0.0, 1.5, 0.0), (0.19, 0.11)),
    ("neck", (0.0, 1.5, 0.0), (0.0, 1.58, 0.0), (0.05, 0.05)),
    ("head", (0.0, 1.58, 0.0), (0.0, 1.8, 0.0), (0.09, 0.1)),
    ("upperarm_l", (0.2, 1.45, 0.0), (0.46, 1.45, 0.0), (0.05, 0.05)),
    ("forearm_l", (0.46, 1.45, 0.0), (0.7, 1.45, 0.0), (0.04, 0.04)),
    ("hand_l", (0.7, 1.45, 0.0), (0.85, 1.45, 0.0), (0.04, 0.02)),
    ("upperarm_r", (-0.2, 1.45, 0.0), (-0.46, 1.45, 0.0), (0.05, 0.05)),
    ("forearm_r", (-0.46, 1.45, 0.0), (-0.7, 1.45, 0.0), (0.04, 0.04)),
    ("hand_r", (-0.7, 1.45, 0.0), (-0.85, 1.45, 0.0), (0.04, 0.02)),
    ("thigh_l", (0.1, 0.9, 0.0), (0.1, 0.5, 0.0), (0.07, 0.07)),
    ("shin_l", (0.1, 0.5, 0.0), (0.1, 0.08, 0.0), (0.055, 0.055)),
    ("foot_l", (0.1, 0.08, 0.0), (0.1, 0.0, 0.0), (0.05, 0.12)),
    ("thigh_r", (-0.1, 0.9, 0.0), (-0.1, 0.5, 0.0), (0.07, 0.07)),
    ("shin_r", (-0.1, 0.5, 0.0), (-0.1, 0.08, 0.0), (0.055, 0.055)),
    ("foot_r", (-0.1, 0.08, 0.0), (-0.1, 0.0, 0.0), (0.05, 0.12)),
]
# Morph targets: name, the boxes they change, and how a vertex moves.
MORPHS = [
    ("Belly", {"spine", "hips"}, lambda p, c: (0.0, 0.0, max(0.0, p[2] - c[2]) * 0.8)),
    ("Shoulders", {"chest"}, lambda p, c: ((p[0] - c[0]) * 0.35, 0.0, 0.0)),
    ("Head", {"head"}, lambda p, c: tuple((p[i] - c[i]) * 0.3 for i in range(3))),
]
ATLAS = 5  # the texture is a 5 × 5 grid of cells, one per box


def png(width, height, rows):
    """A PNG of RGB rows (bytes each), filter 0."""
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw, 6))
        + chunk(b"IEND", b"")
    )


def skin_texture(side, tint, seed):
    """The base colour: a skin tone with noise (so that a large texture stays
    large once compressed) and a darker line around each box's cell, so
    that the texture reads on the model."""
    rnd = random.Random(seed)
    tables = [bytes(max(0, min(255, c - 32 + n % 64)) for n in range(256)) for c in tint]
    dark = [bytes(max(0, min(255, (c - 32 + n % 64) * 6 // 10)) for n in range(256)) for c in tint]
    cell = max(4, side // ATLAS)
    rows = []
    for y in range(side):
        row = bytearray(side * 3)
        edge_row = y % cell < 2 or y % cell >= cell - 2
        for ch in range(3):
            noise = rnd.randbytes(side)
            row[ch::3] = noise.translate(dark[ch] if edge_row else tables[ch])
            if not edge_row:
                for x0 in range(0, side, cell):
                    for x in (x0, x0 + 1, x0 + cell - 2, x0 + cell - 1):
                        if x < side:
                            row[x * 3 + ch] = dark[ch][noise[x]]
        rows.append(bytes(row))
    return png(side, side, rows)


def basis(a, b):
    """Unit vectors along the bone from a to b and two across it."""
    d = [b[i] - a[i] for i in range(3)]
    length = math.sqrt(sum(v * v for v in d)) or 1.0
    u = [v / length for v in d]
    ref = (0.0, 0.0, 1.0) if abs(u[2]) < 0.9 else (1.0, 0.0, 0.0)
    s = [u[1] * ref[2] - u[2] * ref[1], u[2] * ref[0] - u[0] * ref[2], u[0] * ref[1] - u[1] * ref[0]]
    sl = math.sqrt(sum(v * v for v in s))
    s = [v / sl for v in s]
    t = [s[1] * u[2] - s[2] * u[1], s[2] * u[0] - s[0] * u[2], s[0] * u[1] - s[1] * u[0]]
    return u, s, t, length


class Mesh:
    """Vertex streams of the body, filled box by box."""

    def __init__(self, morph_count):
        self.pos = array.array("f")
        self.nrm = array.array("f")
        self.uv = array.array("f")
        self.joints = array.array("B")
        self.weights = array.array("f")
        self.morphs = [array.array("f") for _ in range(morph_count)]
        self.index = array.array("I")

    def count(self):
        return len(self.pos) // 3


def add_box(mesh, box_no, a, b, half, joint, parent, n, scale):
    """One box from a to b, each face an n × n grid; the vertices near its
    start are shared with the parent joint so that bends stay closed."""
    u, s, t, length = basis(a, b)
    hs, ht = half[0] * scale, half[1] * scale
    centre = [(a[i] + b[i]) / 2 for i in range(3)]
    cu, cv = (box_no % ATLAS) / ATLAS, (box_no // ATLAS) / ATLAS

    def point(along, across_s, across_t):
        return [a[i] + u[i] * along + s[i] * across_s + t[i] * across_t for i in range(3)]

    # Each face: a function of (i, j) in [0, 1]² to (along, s, t), and its normal.
    faces = [
        (lambda i, j: (i * length, hs, (j * 2 - 1) * ht), s),
        (lambda i, j: (i * length, -hs, (1 - j * 2) * ht), [-v for v in s]),
        (lambda i, j: (i * length, (1 - j * 2) * hs, ht), t),
        (lambda i, j: (i * length, (j * 2 - 1) * hs, -ht), [-v for v in t]),
        (lambda i, j: (0.0, (i * 2 - 1) * hs, (j * 2 - 1) * ht), [-v for v in u]),
        (lambda i, j: (length, (1 - i * 2) * hs, (j * 2 - 1) * ht), u),
    ]
    for f, (shape, normal) in enumerate(faces):
        start = mesh.count()
        for gi in range(n + 1):
            for gj in range(n + 1):
                along, ss, tt = shape(gi / n, gj / n)
                p = point(along, ss, tt)
                mesh.pos.extend(p)
                mesh.nrm.extend(normal)
                fu = (f % 3) / 3 + gi / n / 3
                fv = (f // 3) / 2 + gj / n / 2
                mesh.uv.extend((cu + fu / ATLAS * 0.96 + 0.02 / ATLAS, cv + fv / ATLAS * 0.96 + 0.02 / ATLAS))
                w = min(1.0, along / (length * 0.25)) if parent is not None else 1.0
                w = 0.5 + 0.5 * w
                mesh.joints.extend((joint, parent if parent is not None else 0, 0, 0))
                mesh.weights.extend((w, 1.0 - w, 0.0, 0.0))
                for stream, (_, boxes, move) in zip(mesh.morphs, MORPHS):
                    stream.extend(move(p, centre) if JOINTS[joint][0] in boxes else (0.0, 0.0, 0.0))
        for gi in range(n):
            for gj in range(n):
                v0 = start + gi * (n + 1) + gj
                v1, v2, v3 = v0 + n + 1, v0 + 1, v0 + n + 2
                mesh.index.extend((v0, v1, v2, v2, v1, v3))


class Glb:
    """A glTF 2.0 binary: JSON and one buffer of 4-byte aligned views."""

    def __init__(self):
        self.bin = bytearray()
        self.doc = {"asset": {"version": "2.0", "generator": "velmora test fixture"}, "bufferViews": [], "accessors": []}

    def view(self, data, target=None):
        while len(self.bin) % 4:
            self.bin.append(0)
        v = {"buffer": 0, "byteOffset": len(self.bin), "byteLength": len(data)}
        if target:
            v["target"] = target
        self.bin.extend(data)
        self.doc["bufferViews"].append(v)
        return len(self.doc["bufferViews"]) - 1

    def accessor(self, arr, kind, comp, width, target=None, bounds=False):
        acc = {"bufferView": self.view(arr.tobytes(), target), "componentType": comp, "count": len(arr) // width, "type": kind}
        if bounds:
            acc["min"] = [min(arr[i::width]) for i in range(width)]
            acc["max"] = [max(arr[i::width]) for i in range(width)]
        self.doc["accessors"].append(acc)
        return len(self.doc["accessors"]) - 1

    def write(self, path):
        while len(self.bin) % 4:
            self.bin.append(0)
        self.doc["buffers"] = [{"byteLength": len(self.bin)}]
        text = json.dumps(self.doc, separators=(",", ":")).encode()
        text += b" " * (-len(text) % 4)
        total = 12 + 8 + len(text) + 8 + len(self.bin)
        with open(path, "wb") as f:
            f.write(struct.pack("<III", 0x46546C67, 2, total))
            f.write(struct.pack("<II", len(text), 0x4E4F534A) + text)
            f.write(struct.pack("<II", len(self.bin), 0x004E4942) + bytes(self.bin))


FLOAT, UBYTE, UINT = 5126, 5121, 5125


def material(glb, texture_png, name):
    glb.doc["images"] = [{"bufferView": glb.view(texture_png), "mimeType": "image/png"}]
    glb.doc["samplers"] = [{"magFilter": 9729, "minFilter": 9987}]
    glb.doc["textures"] = [{"source": 0, "sampler": 0}]
    glb.doc["materials"] = [
        {"name": name, "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}, "metallicFactor": 0.0, "roughnessFactor": 0.8}}
    ]


def surface(glb, mesh):
    """The accessors of the mesh's positions (with their bounds), normals
    and texture coordinates."""
    return {
        "POSITION": glb.accessor(mesh.pos, "VEC3", FLOAT, 3, 34962, True),
        "NORMAL": glb.accessor(mesh.nrm, "VEC3", FLOAT, 3, 34962),
        "TEXCOORD_0": glb.accessor(mesh.uv, "VEC2", FLOAT, 2, 34962),
    }


def body_glb(path, subdiv, texture_side, proportions, tint, seed):
    mesh = Mesh(len(MORPHS))
    index_of = {j[0]: i for i, j in enumerate(JOINTS)}
    for no, (joint, a, b, half) in enumerate(BOXES):
        parent = JOINTS[index_of[joint]][1]
        add_box(mesh, no, a, b, half, index_of[joint], index_of[parent] if parent else None, subdiv, proportions.get(joint, 1.0))
    glb = Glb()
    attrs = {
        **surface(glb, mesh),
        "JOINTS_0": glb.accessor(mesh.joints, "VEC4", UBYTE, 4, 34962),
        "WEIGHTS_0": glb.accessor(mesh.weights, "VEC4", FLOAT, 4, 34962),
    }
    targets = [{"POSITION": glb.accessor(m, "VEC3", FLOAT, 3, 34962, True)} for m in mesh.morphs]
    indices = glb.accessor(mesh.index, "SCALAR", UINT, 1, 34963)
    material(glb, skin_texture(texture_side, tint, seed), "skin")
    glb.doc["meshes"] = [
        {
            "name": "body",
            "primitives": [{"attributes": attrs, "indices": indices, "material": 0, "targets": targets}],
            "weights": [0.0] * len(MORPHS),
            "extras": {"targetNames": [m[0] for m in MORPHS]},
        }
    ]
    nodes = []
    for name, parent, pos, _ in JOINTS:
        base = JOINTS[index_of[parent]][2] if parent else (0.0, 0.0, 0.0)
        nodes.append({"name": name, "translation": [pos[i] - base[i] for i in range(3)]})
    for i, (_, parent, _, _) in enumerate(JOINTS):
        if parent:
            nodes[index_of[parent]].setdefault("children", []).append(i)
    inverse = array.array("f")
    for _, _, pos, _ in JOINTS:
        inverse.extend((1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -pos[0], -pos[1], -pos[2], 1))
    nodes.append({"name": "body", "mesh": 0, "skin": 0})
    glb.doc["nodes"] = nodes
    glb.doc["skins"] = [{"joints": list(range(len(JOINTS))), "skeleton": 0, "inverseBindMatrices": glb.accessor(inverse, "MAT4", FLOAT, 16)}]
    glb.doc["scenes"] = [{"nodes": [0, len(JOINTS)]}]
    glb.doc["scene"] = 0
    glb.write(path)
    return len(mesh.index) // 3


def part_glb(path, boxes, tint):
    """A body part: plain boxes around its own origin, which sits at the joint
    it attaches to."""
    mesh = Mesh(0)
    for no, (a, b, half) in enumerate(boxes):
        add_box(mesh, no, a, b, half, 0, None, 1, 1.0)
    glb = Glb()
    attrs = surface(glb, mesh)
    material(glb, skin_texture(64, tint, 7), "part")
    glb.doc["meshes"] = [{"name": "part", "primitives": [{"attributes": attrs, "indices": glb.accessor(mesh.index, "SCALAR", UINT, 1, 34963), "material": 0}]}]
    glb.doc["nodes"] = [{"name": "part", "mesh": 0}]
    glb.doc["scenes"] = [{"nodes": [0]}]
    glb.doc["scene"] = 0
    glb.write(path)


def thumb(boxes, colour):
    """A front view of the boxes, drawn flat: 96 × 128."""
    w, h = 96, 128
    img = [bytearray(b"\xee\xee\xee" * w) for _ in range(h)]
    xs = [p[0] for box in boxes for p in (box[0], box[1])]
    ys = [p[1] for box in boxes for p in (box[0], box[1])]
    span = max(max(xs) - min(xs), max(ys) - min(ys), 0.01) * 1.2
    cx, cy = (max(xs) + min(xs)) / 2, (max(ys) + min(ys)) / 2
    for a, b, half in boxes:
        x0 = min(a[0], b[0]) - half[0]
        x1 = max(a[0], b[0]) + half[0]
        y0 = min(a[1], b[1]) - (half[0] if a[1] == b[1] else 0)
        y1 = max(a[1], b[1]) + (half[0] if a[1] == b[1] else 0)
        for py in range(h):
            y = cy + (h / 2 - py) / h * span * h / w
            if not y0 <= y <= y1:
                continue
            for px in range(w):
                x = cx + (px - w / 2) / w * span
                if x0 <= x <= x1:
                    img[py][px * 3 : px * 3 + 3] = bytes(colour)
    return png(w, h, [bytes(r) for r in img])


def body_meta(label, height_cm):
    joints = []
    for name, parent, pos, limits in JOINTS:
        j = {"id": name, "parent": parent, "anchor": {"offset": [0.0, 0.0, 0.0]}, "limits": limits}
        if name in IK_ENDS:
            j["ik"] = True
        if name.endswith("_l") or name.endswith("_r"):
            j["mirror"] = name[:-1] + ("r" if name.endswith("_l") else "l")
        joints.append(j)
    swatch = lambda c: base64.b64encode(png(4, 4, [bytes(c) * 4] * 4)).decode()
    return {
        "label": label,
        "morphs": [
            {"id": "Belly", "label": "Живот", "min": 0, "max": 1},
            {"id": "Shoulders", "label": "Плечи", "min": -0.5, "max": 1},
            {"id": "Head", "label": "Голова", "min": -0.5, "max": 0.5},
        ],
        "measurements": [
            {"id": "height", "label": "Рост", "unit": "см", "min": round(height_cm * 0.8), "max": round(height_cm * 1.15), "value": height_cm, "scale": True},
            {"id": "waist", "label": "Талия", "unit": "см", "min": 60, "max": 120, "value": 80, "morph": "Belly"},
        ],
        "parts": [{"id": "left_hand", "joint": "hand_l"}, {"id": "head", "joint": "head"}],
        "skeleton": {"joints": joints, "skin": {"body": swatch((222, 180, 150)), "face": swatch((230, 190, 160))}},
    }


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=1)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--triangles", type=int, default=0, help="at least this many triangles in each body")
    ap.add_argument("--texture", type=int, default=256, help="the side of the base-colour texture in pixels")
    args = ap.parse_args()
    out = args.out
    subdiv = 1
    while len(BOXES) * 12 * subdiv * subdiv < args.triangles:
        subdiv += 1
    for d in ("Bodies", "Parts/M", "_thumbs"):
        os.makedirs(os.path.join(out, d), exist_ok=True)
    box_geometry = [(b[1], b[2], b[3]) for b in BOXES]
    bodies = [
        ("Bodies/Male_Base.glb", "M", {}, (210, 170, 140), 178),
        ("Bodies/Female_Base.glb", "F", {"chest": 0.85, "hips": 1.1}, (225, 185, 160), 166),
    ]
    counts = {}
    for path, sex, proportions, tint, height in bodies:
        counts[path] = body_glb(os.path.join(out, path), subdiv, args.texture, proportions, tint, zlib.crc32(path.encode()))
        write_json(os.path.join(out, path[:-4] + ".json"), body_meta(sex, height))
        with open(os.path.join(out, "_thumbs", path[:-4].replace("/", "__") + ".png"), "wb") as f:
            f.write(thumb(box_geometry, (150, 110, 90)))
    hand = [((0.0, 0.0, 0.0), (0.1, 0.0, 0.0), (0.045, 0.025))] + [
        ((0.1, 0.0, z), (0.17, 0.0, z), (0.01, 0.01)) for z in (-0.03, -0.01, 0.01, 0.03)
    ]
    head = [((0.0, 0.0, 0.0), (0.0, 0.25, 0.0), (0.1, 0.11)), ((0.0, 0.1, 0.1), (0.0, 0.14, 0.1), (0.015, 0.03))]
    part_glb(os.path.join(out, "Parts/M/left_hand.glb"), hand, (200, 160, 130))
    part_glb(os.path.join(out, "Parts/M/head.glb"), head, (190, 150, 120))
    for path, joint in (("Parts/M/left_hand.glb", "hand_l"), ("Parts/M/head.glb", "head")):
        write_json(os.path.join(out, path[:-4] + ".json"), {"joint": joint})
    with open(os.path.join(out, "_thumbs", "Parts__M__left_hand.png"), "wb") as f:
        f.write(thumb(hand, (170, 120, 100)))
    manifest = [
        {"path": "Bodies/Male_Base.glb", "body": "M"},
        {"path": "Bodies/Female_Base.glb", "body": "F"},
        {"path": "Parts/M/left_hand.glb", "bodyPart": True, "body": "M", "label": "Левая кисть"},
        {"path": "Parts/M/head.glb", "bodyPart": True, "body": "M"},
    ]
    write_json(os.path.join(out, "manifest.json"), manifest)
    print(json.dumps({"folder": out, "triangles": counts, "bytes": {p: os.path.getsize(os.path.join(out, p)) for p, *_ in bodies}}))


if __name__ == "__main__":
    main()
