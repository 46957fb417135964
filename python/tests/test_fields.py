"""Fields as NumPy views of the solver's memory: shapes, sharing, writes the next frame starts
from, and views that stay on valid memory across loads and after their session."""
import gc
import os
import subprocess
import sys

import numpy
import pytest

import gas_solver
from conftest import FIELDS, dumped, replay


def stirred(grid):
    session = gas_solver.Session(grid=grid)
    session.run("reshape 90 90\nstroke 5 5 85 80\nkey a\nframe 6\nstroke 80 10 10 70\n")
    return session


@pytest.mark.parametrize("grid", [8, 100])
@pytest.mark.parametrize("name", FIELDS)
def test_each_field_is_a_float32_view_of_the_solvers_memory(grid, name):
    session = stirred(grid)
    view = getattr(session, name)
    columns = grid + 2 if name.startswith("spectral") else grid
    assert (view.shape, view.dtype) == ((grid, columns), numpy.float32)
    assert view.flags.c_contiguous and view.flags.writeable
    assert numpy.shares_memory(view, getattr(session, name))
    # Row j, column i is the cell (i, j), which dump prints at i + columns j.
    assert numpy.array_equal(dumped(session.dump(name))[1], view.ravel())
    view[grid // 2, 1] = 7.25
    assert dumped(session.dump(name))[1][1 + columns * (grid // 2)] == numpy.float32(7.25)


def test_what_the_views_are_given_is_what_the_next_frame_starts_from(tmp_path):
    grid = 48
    y, x = numpy.mgrid[0:grid, 0:grid]
    start = numpy.exp(-((x - 30.0) ** 2 + (y - 12.0) ** 2) / 20.0).astype(numpy.float32)
    numpy.save(tmp_path / "start.npy", start)
    session = gas_solver.Session(grid=grid)
    session.density[:] = numpy.load(tmp_path / "start.npy")
    session.velocity_x[:] = 0.02
    session.velocity_y[:, :grid // 2] = -0.01
    session.export("density", tmp_path / "written.npy")
    assert numpy.array_equal(numpy.load(tmp_path / "written.npy"), start)
    session.save(tmp_path / "start.ckpt")

    session.frame(2)
    # gas-replay starting from the same state steps to the same bits (its load takes the
    # checkpoint's grid size).
    status, printed, error = replay(f"load {tmp_path}/start.ckpt\nframe 2\ndump density\n"
                                    "dump velocity_x\n", "--grid", "8")
    assert status == 0, error
    assert printed.decode() == session.dump("density") + "\n" + session.dump("velocity_x") + "\n"
    assert not numpy.array_equal(session.density, start)  # the flow carried it


def test_a_load_of_the_same_size_restores_under_the_views(tmp_path):
    session = stirred(32)
    session.save(tmp_path / "saved.ckpt")
    saved = session.density.copy()
    view = session.density
    session.frame(5)
    session.load(tmp_path / "saved.ckpt")
    assert numpy.shares_memory(view, session.density)
    assert numpy.array_equal(view, saved)


def test_a_load_of_another_size_leaves_old_views_on_the_old_simulation(tmp_path):
    small = stirred(16)
    small.save(tmp_path / "small.ckpt")
    session = stirred(64)
    old = session.density
    before = old.copy()
    session.load(tmp_path / "small.ckpt")
    assert session.density.shape == (16, 16) and old.shape == (64, 64)
    assert numpy.array_equal(session.density, small.density)
    assert numpy.array_equal(old, before)  # still readable, as it was
    old[:] = 1.0  # and writable, with no effect on the session
    session.frame(1)
    small.frame(1)
    assert numpy.array_equal(session.density, small.density)


def test_a_view_holds_its_memory_once_the_session_is_gone():
    # In a Python whose allocator overwrites all it frees (glibc's MALLOC_PERTURB_): a view that
    # did not hold its memory would show the overwritten bytes, or fault.
    code = ("import gc, numpy, gas_solver\n"
            "s = gas_solver.Session(grid=24)\n"
            "s.run('reshape 90 90\\nstroke 5 5 85 80\\nkey a\\nframe 6\\n')\n"
            f"views = [getattr(s, name) for name in {FIELDS!r}]\n"
            "kept = [v.copy() for v in views]\n"
            "del s\n"
            "gc.collect()\n"
            "assert all(numpy.array_equal(v, k) for v, k in zip(views, kept))\n")
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           env={**os.environ, "MALLOC_PERTURB_": "165"}, timeout=120)
    assert child.returncode == 0, child.stderr


def test_a_view_outlives_its_session():
    view = stirred(24).velocity_y
    expected = view.copy()
    gc.collect()
    assert numpy.array_equal(view, expected)
    view += 1.0
    assert numpy.array_equal(view, expected + 1.0)
