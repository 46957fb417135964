#!/usr/bin/env python3
"""An ensemble of independent runs on Dask distributed: run k starts from a blob of gas in a
swirl, both placed by a random generator seeded with k, and runs at the time step
STEPS[k % len(STEPS)]. Each run keeps its density every few frames; DIR gets, per run,
run-KKKK-density.npy (float32, frames // every pictures of grid x grid), run-KKKK.ckpt (the run's
last state: the session itself comes back from its worker) and, for all of them, runs.json (each
run's parameters and files). DIR is made when missing, as mkdir -p makes it. The files are the
same bytes whatever the workers and the cluster.

    ensemble.py --runs N --workers W --out DIR             on a cluster of W local processes
    ensemble.py --runs N --scheduler tcp://HOST:PORT --out DIR    on a running cluster

Options: --grid (64), --frames (400), --every (40). The workers need gas_solver and NumPy
importable, as this script does (see docs/python.md, "Ensembles on Dask").
"""
import argparse
import json
import logging
import os
import sys

import numpy

try:
    import gas_solver
except ImportError:  # run from the source tree after a release build
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                    "build", "python"))
    import gas_solver

STEPS = (0.25, 0.5, 0.75, 1.0)  # the sweep of time steps


def parameters(index):
    """What run `index` starts from, chosen from the index alone."""
    rng = numpy.random.default_rng(index)
    x, y = rng.uniform(0.2, 0.8, size=2)
    return {"run": index, "time_step": STEPS[index % len(STEPS)], "blob": [x, y],
            "radius": rng.uniform(0.05, 0.15), "swirl": rng.uniform(-0.01, 0.01)}


def start(index, grid):
    """A session of run `index`: a blob of gas in a swirl around the grid's centre."""
    p = parameters(index)
    session = gas_solver.Session(grid=grid, threads=1)  # a worker is one core: one run each
    session.time_step = p["time_step"]
    y, x = (numpy.mgrid[0:grid, 0:grid] + 0.5) / grid  # element [j, i] is the cell (i, j)
    distance = numpy.hypot(x - p["blob"][0], y - p["blob"][1])
    session.density[:] = 5.0 * numpy.exp(-(distance / p["radius"]) ** 2)
    session.velocity_x[:] = -p["swirl"] * numpy.sin(2 * numpy.pi * (y - 0.5))
    session.velocity_y[:] = p["swirl"] * numpy.sin(2 * numpy.pi * (x - 0.5))
    return session


def simulate(index, grid, frames, every):
    """Run `index` on a worker: its density every `every` frames, and the session at the end."""
    session = start(index, grid)
    trajectory = session.record(frames, every=every, fields=("density",))
    return index, trajectory["density"], session


def write_file(path, write):
    """`write(file)` into a temporary file beside `path`, renamed over it once whole."""
    temporary = f"{path}.{os.getpid()}.tmp"
    try:
        with open(temporary, "wb") as file:
            write(file)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def save_run(out, index, density, session):
    """Run `index`'s files in `out`; its entry of the index."""
    names = {"density": f"run-{index:04d}-density.npy", "checkpoint": f"run-{index:04d}.ckpt"}
    write_file(os.path.join(out, names["density"]), lambda file: numpy.save(file, density))
    session.save(os.path.join(out, names["checkpoint"]))
    return {**parameters(index), "sim_time": session.sim_time, **names}


def run_ensemble(client, runs, grid, frames, every, out):
    """Every run on the client's cluster, each saved as it comes back; then the index."""
    from distributed import as_completed
    futures = client.map(simulate, range(runs), grid=grid, frames=frames, every=every,
                         pure=False)
    entries = {}
    for future in as_completed(futures):
        index, density, session = future.result()
        entries[index] = save_run(out, index, density, session)
        future.release()
    index_text = json.dumps([entries[k] for k in range(runs)], indent=1) + "\n"
    write_file(os.path.join(out, "runs.json"), lambda file: file.write(index_text.encode()))


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, required=True)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--workers", type=int, help="a local cluster of this many processes")
    where.add_argument("--scheduler", help="the address of a running scheduler, tcp://HOST:PORT")
    parser.add_argument("--out", required=True, help="the folder for the files, made when missing")
    parser.add_argument("--grid", type=int, default=64)
    parser.add_argument("--frames", type=int, default=400)
    parser.add_argument("--every", type=int, default=40)
    options = parser.parse_args()
    if options.runs < 1 or (options.workers is not None and options.workers < 1):
        parser.error("--runs and --workers take 1 or more")
    try:  # as mkdir -p makes it
        os.makedirs(options.out, exist_ok=True)
    except OSError as error:
        parser.error(f"--out {options.out}: {error.strerror}")
    return options


def main():
    options = arguments()
    from distributed import Client, LocalCluster
    if options.scheduler:
        client = Client(options.scheduler, timeout="30s")
        cluster = None
    else:  # quiet and local: no dashboard, any free port, one single-threaded process a worker
        cluster = LocalCluster(n_workers=options.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, scheduler_port=0,
                               silence_logs=logging.ERROR)
        client = Client(cluster)
    try:
        run_ensemble(client, options.runs, options.grid, options.frames, options.every,
                     options.out)
    finally:
        client.close()
        if cluster:
            cluster.close()


if __name__ == "__main__":
    main()
