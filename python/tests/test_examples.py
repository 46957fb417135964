"""The documentation's Python runs as it stands: the README section's example and
examples/python/stir.py."""
import pathlib
import re
import subprocess
import sys

from conftest import read_png

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_the_readme_example_writes_its_picture(tmp_path):
    page = (ROOT / "docs" / "python.md").read_text()
    example = re.search(r"```python\n(.*?)```", page, re.S).group(1)
    subprocess.run([sys.executable, "-c", example], cwd=tmp_path, check=True)
    assert read_png(tmp_path / "swirl.png").shape == (400, 400, 3)


def test_the_example_writes_its_figure(tmp_path):
    run = subprocess.run([sys.executable, ROOT / "examples" / "python" / "stir.py",
                          tmp_path / "stir.png"], capture_output=True, text=True, check=True)
    figure = (tmp_path / "stir.png").read_bytes()
    assert figure.startswith(b"\x89PNG\r\n\x1a\n")
    if "no matplotlib" in run.stdout:  # three 400 x 400 pictures, 8 pixels apart
        assert read_png(tmp_path / "stir.png").shape == (400, 3 * 400 + 2 * 8, 3)
