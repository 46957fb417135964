"""What the module's tests share: gas-replay run as a process (ctest names it in GAS_REPLAY),
a session's whole state, dumps and PNG files read back."""
import os
import re
import struct
import subprocess
import zlib

import numpy

# The session's fields, in the order the issue lists them.
FIELDS = ("velocity_x", "velocity_y", "density", "density_source", "force_x", "force_y",
          "spectral_x", "spectral_y")


def noting_ffmpeg(tools):
    """An environment whose ffmpeg, a stand-in made in the new folder `tools`, adds its process
    id to the file it returns too, then runs the real one: (environment, that file)."""
    tools.mkdir()
    pids = tools / "ffmpeg.pids"
    (tools / "ffmpeg").write_text(f"#!/bin/sh\necho $$ >> '{pids}'\n"
                                  f"PATH='{os.environ['PATH']}' exec ffmpeg \"$@\"\n")
    (tools / "ffmpeg").chmod(0o700)
    return dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}"), pids


def replay(script, *options, cwd=None):
    """gas-replay's run of the script text: (exit status, standard output bytes, error text)."""
    run = subprocess.run([os.environ["GAS_REPLAY"], *options], input=script.encode(),
                         capture_output=True, cwd=cwd, check=False)
    return run.returncode, run.stdout, run.stderr.decode()


def replay_refusal(script, *options):
    """gas-replay's message for the script's bad line or option, without "gas-replay: line L: "."""
    status, _, error = replay(script, *options)
    assert status == 2, error
    return re.sub(r"^gas-replay: (line \d+: )?", "", error.rstrip("\n"))


def whole_state(session):
    """What a checkpoint holds: the state and a copy of every field."""
    return session.state(), [getattr(session, name).copy() for name in FIELDS]


def same_state(a, b):
    return a[0] == b[0] and all(numpy.array_equal(x, y) for x, y in zip(a[1], b[1]))


def dumped(line):
    """A dump line's values, as the float32 they were (%.9g reads back exactly)."""
    name, *values = line.split(" ")
    return name, numpy.array([float(v) for v in values], dtype=numpy.float32)


def paeth(left, up, up_left):
    estimate = left + up - up_left
    distances = (abs(estimate - left), abs(estimate - up), abs(estimate - up_left))
    return (left, up, up_left)[distances.index(min(distances))]


def read_png(path):
    """An 8-bit RGB PNG without interlacing as a (height, width, 3) uint8 array."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, compressed = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 2, 0)
        elif kind == b"IDAT":
            compressed += body
        at += 12 + length
    raw = zlib.decompress(compressed)
    stride = width * 3
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = row[x - 3] if x >= 3 else 0
            up_left = previous[x - 3] if x >= 3 else 0
            predicted = (0, left, previous[x], (left + previous[x]) // 2,
                         paeth(left, previous[x], up_left))[kind]
            row[x] = (row[x] + predicted) & 0xFF
        rows.append(row)
        previous = row
    return numpy.frombuffer(b"".join(rows), dtype=numpy.uint8).reshape(height, width, 3)
