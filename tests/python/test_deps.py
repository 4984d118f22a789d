"""scripts/deps as a person sees it: one line per step, apt's own output in
build/deps.log, and a failed step shown with the log's last lines. Run from
a copy of scripts/ with stand-ins for dpkg-query, apt-get and node on PATH,
so that nothing is installed or fetched."""
import os
import shutil
import subprocess

import pytest

from script_stand_ins import PINNED, ROOT, stand_in


@pytest.fixture
def tree(tmp_path):
    shutil.copytree(ROOT / "scripts", tmp_path / "repo" / "scripts")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    # Every package is installed but chromium; npm and a node as new as the pin are there.
    stand_in(bin_dir, "dpkg-query",
             'for a; do p=$a; done\n[ "$p" = chromium ] || echo "install ok installed"\n')
    stand_in(bin_dir, "npm", "echo 10.0.0\n")
    stand_in(bin_dir, "node", f"echo v{PINNED}\n")
    stand_in(bin_dir, "id", "echo 0\n")
    return tmp_path


def run_deps(tree, apt_body):
    stand_in(tree / "bin", "apt-get", apt_body)
    env = dict(os.environ, PATH=f"{tree / 'bin'}:/usr/bin:/bin")
    return subprocess.run([tree / "repo" / "scripts" / "deps"], capture_output=True, text=True, env=env)


def test_each_step_is_one_line_and_apt_talks_to_the_log(tree):
    run = run_deps(tree, 'echo "apt-get $*"\nfor i in 1 2 3; do echo "Unpacking part $i ..."; done\n')
    assert run.returncode == 0, run.stderr
    lines = run.stderr.splitlines()
    assert len(lines) == 2, lines
    assert lines[0].startswith("scripts/deps: updating the package lists")
    assert lines[1] == "scripts/deps: installing 1 Debian packages: chromium"
    assert "Unpacking" not in run.stdout + run.stderr
    log = (tree / "repo" / "build" / "deps.log").read_text()
    assert "apt-get update" in log and "install -y --no-install-recommends chromium" in log
    assert log.count("Unpacking part") == 6


def test_a_failed_step_shows_the_end_of_the_log(tree):
    run = run_deps(tree, 'case "$*" in *install*) echo "E: Unable to locate package chromium"; exit 100;; esac\n')
    assert run.returncode == 1
    assert "scripts/deps: failed: " in run.stderr
    assert "E: Unable to locate package chromium" in run.stderr


def test_nothing_missing_is_silent(tree):
    stand_in(tree / "bin", "dpkg-query", 'echo "install ok installed"\n')
    run = run_deps(tree, "echo should not run; exit 1\n")
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    assert not (tree / "repo" / "build" / "deps.log").exists()
