"""SIGTERM and SIGHUP during a video end the interpreter as before, with the video's temporary
file and its ffmpeg gone; a handler the program set is its own."""
import os
import signal
import subprocess
import sys
import time

import pytest

VIDEO = """
import signal, sys
import gas_solver
if sys.argv[2] == "handled":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(7))
session = gas_solver.Session(grid=32)
session.run("reshape 64 48\\nkey a\\n")
session.video(1000000, sys.argv[1])
"""


def started_video(tmp_path, how):
    """A Python process running a long video into tmp_path/v.mp4 through an ffmpeg that notes
    its process id, once the video has written part of its file: (process, ffmpeg's pid file)."""
    tools = tmp_path / "tools"
    tools.mkdir()
    pid_file = tools / "ffmpeg.pid"
    (tools / "ffmpeg").write_text(f"#!/bin/sh\necho $$ > '{pid_file}'\n"
                                  f"PATH='{os.environ['PATH']}' exec ffmpeg \"$@\"\n")
    (tools / "ffmpeg").chmod(0o700)
    folder = tmp_path / "out"
    folder.mkdir()
    environment = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}")
    process = subprocess.Popen([sys.executable, "-c", VIDEO, str(folder / "v.mp4"), how],
                               env=environment, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not any(p.name.startswith(".v.mp4.") and p.stat().st_size > 0
                  for p in folder.iterdir()):
        assert process.poll() is None and time.monotonic() < deadline, process.stderr.read()
        time.sleep(0.005)
    return process, folder, pid_file


def ffmpeg_runs(pid_file):
    try:
        os.kill(int(pid_file.read_text()), 0)
    except ProcessLookupError:
        return False
    return True


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP])
def test_a_signal_during_a_video_ends_python_leaving_nothing_behind(tmp_path, number):
    process, folder, pid_file = started_video(tmp_path, "default")
    process.send_signal(number)
    assert process.wait(timeout=60) == -number
    assert sorted(p.name for p in folder.iterdir()) == []
    assert not ffmpeg_runs(pid_file)


def test_a_handler_the_program_set_is_its_own(tmp_path):
    process, folder, pid_file = started_video(tmp_path, "handled")
    process.send_signal(signal.SIGTERM)
    # Python runs its handler between the video's frames; its exception abandons the video.
    assert process.wait(timeout=120) == 7
    assert sorted(p.name for p in folder.iterdir()) == []
    assert not ffmpeg_runs(pid_file)
