"""The standard stirring (reshape 500 500, a stroke across and one down the middle, the scripted
stirring, 300 frames) at each grid size with each brush: the kinetic energy (mean of u² + v²),
the mean density and the relative L2 difference of the density's means over 100 x 100 equal
squares of the box against the size before, as the table of docs/grid-sizes.md; with --picture,
the density as the window shows it after the run, side by side at each size (a row per brush,
each picture halved to 250 x 250).

    PYTHONPATH=build/python /usr/bin/python3 python/benchmarks/grid_sizes.py \\
        [--sizes 100 200 400 800 1024 2048] [--picture docs/grid-sizes.png]
"""
import argparse
import os
import sys
import time

import numpy

import gas_solver

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "examples", "python"))
from stir import write_png  # noqa: E402 (the example's PNG writer, found beside this tree)

STANDARD = "reshape 500 500\nstroke 100 250 400 250\nstroke 250 100 250 400\nkey a\nframe 300\n"
BRUSHES = ("area", "cell")


def block_means(field, blocks=100):
    """The field's means over blocks x blocks equal squares of the box, each cell counted by the
    share of it that lies in the square."""
    n = field.shape[0]
    cell_edges, block_edges = numpy.arange(n + 1) / n, numpy.arange(blocks + 1) / blocks
    overlap = (numpy.minimum.outer(block_edges[1:], cell_edges[1:]) -
               numpy.maximum.outer(block_edges[:-1], cell_edges[:-1])).clip(0) * blocks
    return overlap @ field.astype(numpy.float64) @ overlap.T


def measured(grid, brush):
    session = gas_solver.Session(grid=grid, brush=brush)
    start = time.perf_counter()
    session.run(STANDARD)
    seconds = time.perf_counter() - start
    u, v = (getattr(session, name).astype(numpy.float64) for name in ("velocity_x", "velocity_y"))
    picture = session.picture().astype(numpy.float64)
    halved = (picture[0::2, 0::2] + picture[1::2, 0::2] + picture[0::2, 1::2] +
              picture[1::2, 1::2]) / 4
    return {"energy": float(numpy.mean(u * u + v * v)), "mean": float(session.density.mean()),
            "blocks": block_means(session.density), "seconds": seconds,
            "picture": halved.round().astype(numpy.uint8)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[100, 200, 400, 800, 1024, 2048])
    parser.add_argument("--picture", help="PNG of the density at each size, a row per brush")
    options = parser.parse_args()
    print("| grid | brush | kinetic energy | mean density | block-mean density against the size "
          "before (relative L2) | seconds |")
    print("|---|---|---|---|---|---|")
    rows = []
    for brush in BRUSHES:
        before, pictures = None, []
        for grid in options.sizes:
            m = measured(grid, brush)
            difference = ("" if before is None else
                          f"{numpy.linalg.norm(m['blocks'] - before) / numpy.linalg.norm(m['blocks']):.3f}")
            print(f"| {grid} | {brush} | {m['energy']:.3g} | {m['mean']:.4g} | {difference} | "
                  f"{m['seconds']:.1f} |", flush=True)
            before = m["blocks"]
            pictures.append(m["picture"])
        rows.append(numpy.concatenate(pictures, axis=1))
    if options.picture:
        write_png(options.picture, numpy.concatenate(rows, axis=0))


if __name__ == "__main__":
    main()
