"""Sessions of different sizes in one process, interleaved and on Python threads at once, each
giving gas-replay's bytes; the GIL released while a session works."""
import os
import threading
import time

import gas_solver
from conftest import FIELDS, replay

STIRRING = "reshape 100 100\nstroke 10 10 90 90\nkey a\n"
DUMPS = "".join(f"dump {name}\n" for name in FIELDS) + "state\n"


def alone(grid, frames):
    """What gas-replay prints for the stirred run of `frames` frames on its own (on one thread:
    the bytes are the same on any count)."""
    status, printed, error = replay(STIRRING + f"frame {frames}\n" + DUMPS, "--grid", str(grid),
                                    "--threads", "1")
    assert status == 0, error
    return printed.decode()


def test_two_sessions_of_different_sizes_interleaved():
    sessions = {64: gas_solver.Session(grid=64), 100: gas_solver.Session(grid=100)}
    for session in sessions.values():
        session.run(STIRRING)
    for _ in range(12):
        for session in sessions.values():
            session.frame(2)
    for grid, session in sessions.items():
        assert session.run(DUMPS) == alone(grid, 24)


def test_two_sessions_of_different_sizes_on_two_threads():
    frames = 60
    printed = {}

    def run(grid, threads):
        session = gas_solver.Session(grid=grid, threads=threads)
        session.run(STIRRING)
        for _ in range(frames):
            session.frame()
        printed[grid] = session.run(DUMPS)

    workers = [threading.Thread(target=run, args=(256, 3)),
               threading.Thread(target=run, args=(64, 1))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert printed == {256: alone(256, frames), 64: alone(64, frames)}


def test_one_session_on_two_threads_serves_one_call_at_a_time():
    session = gas_solver.Session(grid=64)
    session.run(STIRRING)
    workers = [threading.Thread(target=lambda: [session.frame(3) for _ in range(10)])
               for _ in range(2)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert session.run(DUMPS) == alone(64, 60)


def test_other_threads_run_python_while_a_session_records_a_video(tmp_path, monkeypatch):
    # An ffmpeg that says it has started, then waits for this thread to answer: only a call
    # that has let go of the GIL lets it answer. Unanswered, it gives up after 30 s with status 2.
    started, answered = tmp_path / "started", tmp_path / "answered"
    (tmp_path / "ffmpeg").write_text(
        f"#!/bin/sh\n: >{started}\nwaited=0\nwhile [ ! -e {answered} ]; do\n"
        "  sleep 0.01; waited=$((waited + 1)); [ $waited -lt 3000 ] || exit 2\ndone\n"
        "cat >/dev/null\nexit 1\n")
    (tmp_path / "ffmpeg").chmod(0o755)
    monkeypatch.setenv("PATH", f"{tmp_path}:{os.environ['PATH']}")
    session = gas_solver.Session(grid=16)
    session.reshape(8, 8)
    outcome = []

    def record():
        try:
            session.video(3, tmp_path / "v.gif")
        except RuntimeError as error:
            outcome.append(str(error))

    worker = threading.Thread(target=record, daemon=True)
    worker.start()
    deadline = time.monotonic() + 60
    while not started.exists() and time.monotonic() < deadline:
        time.sleep(0.01)
    answered.touch()
    worker.join(60)
    assert outcome == ["ffmpeg failed (exit status 1)"]
