"""picture(): the window's pixels as an array, the ones snapshot writes."""
import numpy
import pytest

import gas_solver
from conftest import read_png


@pytest.mark.parametrize("keys", ["", "v", "w"])
def test_a_picture_is_the_snapshot_decoded(tmp_path, keys):
    session = gas_solver.Session(grid=40)
    session.run("reshape 96 61\nstroke 5 55 90 5\nstroke 90 55 5 5\nframe 4\n")
    for key in keys:
        session.key(key)
    picture = session.picture()
    session.snapshot(tmp_path / "window.png")
    assert (picture.shape, picture.dtype) == ((61, 96, 3), numpy.uint8)
    assert numpy.array_equal(picture, read_png(tmp_path / "window.png"))
    assert len(numpy.unique(picture.reshape(-1, 3), axis=0)) > 10  # a picture of something
