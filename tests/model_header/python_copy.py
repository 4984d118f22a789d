"""Runs the engine-side copy of the header rules (detect_worker/model_header.py)
over fixture files and prints, per file, the lines the C++ copy prints:
name, header line (safetensors only) and record line, separated by tabs.

Usage: python3 python_copy.py <detect_worker dir> <fixture dir> <names file>
"""

import json
import os
import sys


def record_line(mh, path):
    if path.endswith(".gguf"):
        return json.dumps(mh.inspect_gguf(path))
    try:
        rec = mh.inspect_safetensors(path)
    except ValueError as exc:
        return "raises: %s" % exc
    return "null" if rec is None else json.dumps(rec)


def main():
    sys.path.insert(0, sys.argv[1])
    import model_header as mh

    folder = sys.argv[2]
    with open(sys.argv[3], encoding="utf-8") as f:
        names = f.read().split("\n")
    for name in filter(None, names):
        path = os.path.join(folder, name)
        header = "-" if name.endswith(".gguf") else json.dumps(mh.read_safetensors_header(path))
        sys.stdout.write("%s\t%s\t%s\n" % (name, header, record_line(mh, path)))


if __name__ == "__main__":
    main()
