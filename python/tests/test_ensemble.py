"""examples/python/ensemble.py on Dask distributed: on a local cluster of one and of two worker
processes, and on a scheduler and worker started as docs/python.md starts them, its files are
the bytes of the same runs done one after the other in this process."""
import importlib.util
import json
import os
import pathlib
import subprocess
import sys
import time

import numpy
import pytest

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python" / "ensemble.py"
RUNS, GRID, FRAMES, EVERY = 5, 24, 30, 7
SIZE = ["--runs", str(RUNS), "--grid", str(GRID), "--frames", str(FRAMES), "--every", str(EVERY)]
TIMEOUT = 300  # seconds; a Dask cluster that never starts fails the test instead of hanging it
# Dask's own waits for a connection, longer than its 30 s, for a machine under heavy load
DASK = {**os.environ, "DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "120s"}


def load_example():
    found = importlib.util.spec_from_file_location("ensemble", EXAMPLE)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def expected(tmp_path_factory):
    """The files of every run done here, one after the other, without Dask."""
    example = load_example()
    folder = tmp_path_factory.mktemp("one-by-one")
    entries = []
    for k in range(RUNS):
        index, density, session = example.simulate(k, GRID, FRAMES, EVERY)
        assert index == k and density.shape == (FRAMES // EVERY, GRID, GRID)
        entries.append(example.save_run(str(folder), k, density, session))
    (folder / "runs.json").write_text(json.dumps(entries, indent=1) + "\n")
    return {path.name: path.read_bytes() for path in folder.iterdir()}


def ensemble(out, *where):
    subprocess.run([sys.executable, EXAMPLE, *SIZE, "--out", out, *where], check=True,
                   timeout=TIMEOUT, env=DASK)
    return {path.name: path.read_bytes() for path in pathlib.Path(out).iterdir()}


@pytest.mark.parametrize("workers", [1, 2])
def test_an_ensemble_on_a_local_cluster_gives_the_bytes_of_the_runs_done_here(tmp_path,
                                                                              expected, workers):
    assert ensemble(tmp_path, "--workers", str(workers)) == expected
    entries = json.loads(expected["runs.json"])
    assert [entry["time_step"] for entry in entries] == [0.25, 0.5, 0.75, 1.0, 0.25]
    assert len({entry["radius"] for entry in entries}) == RUNS  # each its own start


def scheduler_address(path, deadline):
    """The address the scheduler wrote into `path`, once the file is whole."""
    while time.monotonic() < deadline:
        try:
            return json.loads(path.read_text())["address"]
        except (OSError, ValueError, KeyError):  # not yet there, or not yet whole
            time.sleep(0.05)
    pytest.fail(f"the scheduler wrote no address into {path}")


def test_an_ensemble_on_a_scheduler_and_workers_started_apart(tmp_path, expected):
    address_file = tmp_path / "scheduler.json"
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": DASK}
    started = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler",
                                 "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                 "--scheduler-file", address_file], **quiet)]
    try:
        started.append(subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker",
                                         "--scheduler-file", address_file, "--host", "127.0.0.1",
                                         "--nworkers", "2", "--nthreads", "1", "--no-dashboard"],
                                        **quiet))
        address = scheduler_address(address_file, time.monotonic() + TIMEOUT)
        out = tmp_path / "out"
        out.mkdir()
        assert ensemble(out, "--scheduler", address) == expected
    finally:
        for process in reversed(started):
            process.terminate()
        for process in reversed(started):
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def test_the_example_refuses_what_it_cannot_run(tmp_path):
    # (a missing --out is made: test_examples.py)
    for arguments in (["--runs", "0", "--workers", "1", "--out", tmp_path],
                      ["--runs", "2", "--out", tmp_path]):
        refused = subprocess.run([sys.executable, EXAMPLE, *arguments], capture_output=True,
                                 text=True, timeout=TIMEOUT)
        assert refused.returncode == 2 and "error:" in refused.stderr
    assert os.listdir(tmp_path) == []
