"""SIGTERM and SIGHUP during a video end the interpreter as before, with the video's temporary
file and its ffmpeg gone; a handler the program set is its own."""
import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import noting_ffmpeg

VIDEO = """
import signal, sys
# attention: a runner (nohup, a background job) may start this with the signals ignored, which
# Python and the library keep: their actions are set here
for number in (signal.SIGTERM, signal.SIGHUP):
    signal.signal(number, signal.SIG_DFL)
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
    environment, pid_file = noting_ffmpeg(tmp_path / "tools")
    folder = tmp_path / "out"
    folder.mkdir()
    process = subprocess.Popen([sys.executable, "-c", VIDEO, str(folder / "v.mp4"), how],
                               env=environment, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not any(p.name.startswith(".v.mp4.") and p.stat().st_size > 0
                  for p in folder.iterdir()):
        if process.poll() is not None or time.monotonic() > deadline:
            stop(process, pid_file)
            pytest.fail(process.stderr.read().decode())
        time.sleep(0.005)
    return process, folder, pid_file


def stop(process, pid_file):
    """Kills the process and its ffmpeg, when a wait for them ran out."""
    process.kill()
    process.wait()
    if pid_file.exists():
        try:
            os.kill(int(pid_file.read_text()), signal.SIGKILL)
        except ProcessLookupError:
            pass


def ended(process, pid_file, timeout):
    """The process's exit status, once it ends within `timeout` seconds."""
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        stop(process, pid_file)
        raise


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
    assert ended(process, pid_file, 60) == -number
    assert sorted(p.name for p in folder.iterdir()) == []
    assert not ffmpeg_runs(pid_file)


def test_a_handler_the_program_set_is_its_own(tmp_path):
    process, folder, pid_file = started_video(tmp_path, "handled")
    process.send_signal(signal.SIGTERM)
    # Python runs its handler between the video's frames; its exception abandons the video.
    assert ended(process, pid_file, 120) == 7
    assert sorted(p.name for p in folder.iterdir()) == []
    assert not ffmpeg_runs(pid_file)
