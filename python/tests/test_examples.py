"""The documentation's Python runs as it stands: the README section's example, and the examples
run as docs/python.md writes them, by their own names from the tree's root, with the python3
first on PATH the one running these tests (a venv's, as activating it makes it)."""
import os
import pathlib
import re
import subprocess
import sys

import pytest
from conftest import read_png

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_the_readme_example_writes_its_picture(tmp_path):
    page = (ROOT / "docs" / "python.md").read_text()
    example = re.search(r"```python\n(.*?)```", page, re.S).group(1)
    subprocess.run([sys.executable, "-c", example], cwd=tmp_path, check=True)
    assert read_png(tmp_path / "swirl.png").shape == (400, 400, 3)


# As an activated venv puts its python3 first.
ACTIVATED = {**os.environ, "PATH": os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"]}


def run_example(*words):
    return subprocess.run(["examples/python/" + words[0], *words[1:]], cwd=ROOT, env=ACTIVATED,
                          capture_output=True, text=True, check=True, timeout=300)


@pytest.mark.parametrize("name", ["stir.py", "ensemble.py"])
def test_an_example_runs_by_its_name_in_the_python_first_on_path(name):
    example = ROOT / "examples" / "python" / name
    assert os.access(example, os.X_OK)
    assert example.read_text().startswith("#!/usr/bin/env python3\n")


def test_the_example_writes_its_figure(tmp_path):
    run = run_example("stir.py", str(tmp_path / "stir.png"))
    figure = (tmp_path / "stir.png").read_bytes()
    assert figure.startswith(b"\x89PNG\r\n\x1a\n")
    if "no matplotlib" in run.stdout:  # three 400 x 400 pictures, 8 pixels apart
        assert read_png(tmp_path / "stir.png").shape == (400, 3 * 400 + 2 * 8, 3)


def test_the_ensemble_makes_its_missing_folder_as_mkdir_p(tmp_path):
    out = tmp_path / "runs" / "first"
    run_example("ensemble.py", "--runs", "2", "--workers", "1", "--grid", "16", "--frames", "4",
                "--every", "2", "--out", str(out))
    assert sorted(path.name for path in out.iterdir()) == [
        "run-0000-density.npy", "run-0000.ckpt", "run-0001-density.npy", "run-0001.ckpt",
        "runs.json"]
    (tmp_path / "file").write_text("")
    refused = subprocess.run(["examples/python/ensemble.py", "--runs", "1", "--workers", "1",
                              "--out", str(tmp_path / "file" / "runs")], cwd=ROOT, env=ACTIVATED,
                             capture_output=True, text=True, timeout=60)
    assert refused.returncode == 2
    assert refused.stderr.endswith(f"--out {tmp_path}/file/runs: Not a directory\n")
