"""The brush: the keyword, property, state and copies of the setting, as gas-replay's --brush,
and the standard stirring measured across grid sizes (docs/grid-sizes.md has the full table)."""
import copy
import pathlib
import pickle
import sys

import numpy
import pytest

import gas_solver
from conftest import replay

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "benchmarks"))
from grid_sizes import STANDARD, block_means  # noqa: E402  (the measurement the docs table holds)

STROKES = "reshape 300 300\nstroke 20 150 280 150\nframe 4\n"


def test_the_setting_by_keyword_property_and_copies_as_gas_replay_has_it():
    for brush in ("cell", "area"):
        session = gas_solver.Session(grid=64, brush=brush)
        assert session.brush == brush and session.state()["brush"] == brush
        printed = session.run(STROKES + "state\ndump density\n")
        status, out, error = replay(STROKES + "state\ndump density\n", "--grid", "64",
                                    "--brush", brush)
        assert status == 0, error
        assert printed == out.decode()
        for twin in (copy.copy(session), pickle.loads(pickle.dumps(session))):
            assert twin.brush == brush
            assert twin.run("frame 2\ndump density\n") == session.copy().run("frame 2\ndump density\n")
    session.brush = "cell"
    assert session.run("state").endswith(" grid=64 brush=cell\n")
    session.run("brush area")
    assert session.brush == "area"


def test_a_brush_that_is_none_is_refused_and_changes_nothing():
    with pytest.raises(ValueError, match="brush is 'area' or 'cell', not 'disc'"):
        gas_solver.Session(brush="disc")
    with pytest.raises(TypeError, match="brush is the str 'area' or 'cell', not 1"):
        gas_solver.Session(brush=1)
    session = gas_solver.Session(grid=16, brush="cell")
    with pytest.raises(ValueError):
        session.brush = "Area"
    assert session.brush == "cell"


def test_the_standard_stirring_is_the_same_gas_at_every_grid_size():
    """Its kinetic energy at least 3/4 of the 100 x 100 run's at every size and within 10 % from
    400 to 800; successive sizes closer as the grid is refined, in energy and in the block-mean
    density."""
    energy, blocks = {}, {}
    for n in (100, 200, 400, 800):
        session = gas_solver.Session(grid=n)
        session.run(STANDARD)
        u, v = (getattr(session, name).astype(numpy.float64) for name in ("velocity_x", "velocity_y"))
        energy[n] = float(numpy.mean(u * u + v * v))
        blocks[n] = block_means(session.density)
    assert all(energy[n] >= 0.75 * energy[100] for n in energy), energy
    assert abs(energy[800] - energy[400]) <= 0.1 * energy[400], energy
    steps = [abs(energy[2 * n] - energy[n]) for n in (100, 200, 400)]
    assert steps[0] > steps[1] > steps[2], energy
    difference = [numpy.linalg.norm(blocks[2 * n] - blocks[n]) / numpy.linalg.norm(blocks[2 * n])
                  for n in (100, 200, 400)]
    assert difference[0] > difference[1] > difference[2], difference
