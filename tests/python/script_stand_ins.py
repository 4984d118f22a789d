"""What the tests of scripts/ share: the repository's root, the pinned
Node.js version, and programs stood in for by shell scripts."""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
PINNED = next(
    line.split("=", 1)[1]
    for line in (ROOT / "scripts" / "node.pin").read_text().splitlines()
    if line.startswith("version=")
)


def stand_in(folder, name, body):
    """The program `name` in `folder`: a shell script running `body`; gives its path."""
    path = folder / name
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)
    return path
