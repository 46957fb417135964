"""Ctrl-C during a long call: KeyboardInterrupt between frames, the session as its last whole
frame left it (a video: as before the call, with nothing left in its folder). Each case runs in
a child process that sends itself SIGINT half a second into the call."""
import re
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import os, signal, sys, threading
    import numpy, gas_solver
    FIELDS = ("velocity_x", "velocity_y", "density", "density_source", "force_x", "force_y",
              "spectral_x", "spectral_y")
    folder = sys.argv[1]
    # attention: a shell's background job starts with SIGINT ignored, and Python keeps that:
    # Ctrl-C's own handler, as an interactive interpreter has it
    signal.signal(signal.SIGINT, signal.default_int_handler)

    def stirred():
        session = gas_solver.Session(grid=64)
        session.run("reshape 64 48\\nstroke 5 5 60 40\\nkey a\\n")
        return session

    # attention: a signal that comes before the call starts interrupts nothing of it: try again
    for attempt in range(3):
        session = stirred()
        threading.Timer(0.5, SEND, (SIGNALLED, signal.SIGINT)).start()
        try:
            CALL
        except KeyboardInterrupt:
            pass
        else:
            sys.exit("the call ended without an interrupt")
        frames = round(session.sim_time / 0.5)
        if frames > 0 or "video" in "CALL":
            break
    reference = stirred()
    reference.frame(frames)
    same = session.state() == reference.state() and all(
        numpy.array_equal(getattr(session, name), getattr(reference, name)) for name in FIELDS)
    print(frames, same, *sorted(os.listdir(folder)))
    """)


@pytest.mark.parametrize("call, to_group", [
    ("session.frame(10**8)", False),
    ("session.run('frame 100000000')", False),
    ("session.record(10**8, every=10**8)", False),
    ("session.video(10**6, os.path.join(folder, 'v.mp4'))", False),
    ("session.video(10**6, folder + '/')", False),
    # as a terminal sends it: to the whole process group, ffmpeg too
    ("session.video(10**6, os.path.join(folder, 'v.mp4'))", True),
])
def test_ctrl_c_stops_a_long_call_between_frames(tmp_path, call, to_group):
    send = ("os.killpg", "os.getpgid(0)") if to_group else ("os.kill", "os.getpid()")
    child_code = CHILD.replace("CALL", call).replace("SEND", send[0]).replace("SIGNALLED", send[1])
    child = subprocess.run([sys.executable, "-c", child_code, str(tmp_path)],
                           capture_output=True, text=True, timeout=120, start_new_session=True)
    assert child.returncode == 0, child.stderr
    frames, same, *left = child.stdout.split()
    assert same == "True"
    if "video" in call:  # as a failed video: the state before it, no temporary file, no video
        assert frames == "0"
        assert all(re.fullmatch(r"frame-\d{6}\.png", name) for name in left) if "/'" in call \
            else left == []
    else:
        assert int(frames) > 0 and left == []
