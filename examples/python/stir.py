#!/usr/bin/env python3
"""A swirl from NumPy: a 128 x 128 session starts from a band of gas in four counter-rotating
vortices, runs 300 frames, and writes a figure of three moments: with matplotlib (Debian's
python3-matplotlib) the window's pictures over the density fields, otherwise the three pictures
side by side as a PNG.

    examples/python/stir.py [FIGURE]      (default stir.png)

The script runs the python3 first on PATH: a venv's, once activated, or Debian's /usr/bin/python3.

The module comes from `pip install .`, the python3-gas-solver package, or a build's
build/python/ (found by itself when this script is run from the source tree after ./test.sh or a
release build).
"""
import os
import struct
import sys
import zlib

import numpy

try:
    import gas_solver
except ImportError:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                    "build", "python"))
    import gas_solver

from ensemble import write_file  # noqa: E402 (the example beside this one)

GRID = 128
WINDOW = 400  # pixels a side
MOMENTS = (0, 100, 300)  # frames


def start(session):
    """A band of dense gas across the middle, in a flow of four vortices (row j, column i is the
    cell (i, j), row 0 at the bottom)."""
    y, x = (numpy.mgrid[0:GRID, 0:GRID] + 0.5) / GRID
    session.density[:] = 4.0 * numpy.exp(-((y - 0.5) / 0.08) ** 2)
    speed = 0.004  # domain widths a unit of time; a frame is half a unit at the default step
    session.velocity_x[:] = speed * numpy.sin(2 * numpy.pi * x) * numpy.cos(2 * numpy.pi * y)
    session.velocity_y[:] = -speed * numpy.cos(2 * numpy.pi * x) * numpy.sin(2 * numpy.pi * y)


def write_png(path, rgb):
    """An 8-bit RGB PNG of a (height, width, 3) uint8 array, written whole or not at all."""
    height, width, _ = rgb.shape
    rows = b"".join(b"\0" + rgb[y].tobytes() for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB, no interlacing
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
           chunk(b"IEND", b""))
    write_file(path, lambda file: file.write(png))


def figure(path, pictures, densities):
    try:
        import matplotlib
    except ImportError:
        gap = numpy.zeros((WINDOW, 8, 3), dtype=numpy.uint8)
        parts = [part for picture in pictures for part in (picture, gap)][:-1]
        write_png(path, numpy.hstack(parts))
        return "a PNG of the three pictures (no matplotlib)"
    matplotlib.use("Agg")  # no display needed
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(2, len(MOMENTS), figsize=(4 * len(MOMENTS), 8), layout="constrained")
    for column, (frame, picture, density) in enumerate(zip(MOMENTS, pictures, densities)):
        axes[0, column].imshow(picture)
        axes[0, column].set_title(f"frame {frame}: the window")
        shown = axes[1, column].imshow(density, origin="lower", cmap="magma", vmin=0, vmax=4)
        axes[1, column].set_title("density")
    for axis in axes.flat:
        axis.set_xticks([])
        axis.set_yticks([])
    fig.colorbar(shown, ax=axes[1, :], shrink=0.8)
    fig.savefig(path, dpi=80)
    return "a matplotlib figure"


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "stir.png"
    session = gas_solver.Session(grid=GRID)
    session.reshape(WINDOW, WINDOW)
    start(session)
    pictures, densities, done = [], [], 0
    for frame in MOMENTS:
        session.frame(frame - done)
        done = frame
        pictures.append(session.picture())
        densities.append(session.density.copy())
    print(f"{path}: {figure(path, pictures, densities)}, {GRID} x {GRID} cells, "
          f"sim_time {session.sim_time:g}")


if __name__ == "__main__":
    main()
