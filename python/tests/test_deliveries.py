"""Signals, forks, pickles and the interpreter's end around long calls, as Python programs bring
them. Each case runs in a child process that sets the actions of the signals it takes itself
(a runner may start it with them ignored) and prints what it found; a child still running at its
deadline has hung, and is killed with its process group (its ffmpeg dies with it)."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from conftest import noting_ffmpeg

# What every child starts with: a stirred session maker, the fields, an ffmpeg on PATH that
# notes its process id (in FFMPEG_PIDS), and a wait for a video's temporary file to grow.
PRELUDE = textwrap.dedent("""
    import copy, os, pickle, signal, sys, threading, time
    for number in (signal.SIGTERM, signal.SIGHUP):  # the library's clean-up takes them
        signal.signal(number, signal.SIG_DFL)
    import numpy, gas_solver
    FIELDS = ("velocity_x", "velocity_y", "density", "density_source", "force_x", "force_y",
              "spectral_x", "spectral_y")
    folder = sys.argv[1]

    def stirred(grid=64, threads=1):
        session = gas_solver.Session(grid=grid, threads=threads)
        session.run("reshape 64 48\\nstroke 5 5 60 40\\nkey a\\n")
        return session

    def same(a, b):
        return a.state() == b.state() and all(
            numpy.array_equal(getattr(a, name), getattr(b, name)) for name in FIELDS)

    def frames_of(session):
        return round(session.sim_time / 0.5)

    def stand_in_ffmpeg(script):  # an ffmpeg on PATH that runs the shell script instead
        tools = os.path.join(folder, "tools")
        os.mkdir(tools)
        with open(os.path.join(tools, "ffmpeg"), "w") as stand_in:
            stand_in.write("#!/bin/sh\\n" + script)
        os.chmod(os.path.join(tools, "ffmpeg"), 0o700)
        os.environ["PATH"] = tools + os.pathsep + os.environ["PATH"]

    def held(session):  # the session held by a video on a thread until let_go() is called
        go, started = os.path.join(folder, "go"), os.path.join(folder, "started")
        stand_in_ffmpeg(f": > {started}\\nwhile [ ! -e {go} ]; do sleep 0.01; done\\nexit 1\\n")
        failure = []
        def record():
            try:
                session.video(10**6, os.path.join(folder, "v.mp4"))
            except RuntimeError as error:
                failure.append(str(error).split(" (")[0])
        worker = threading.Thread(target=record)
        worker.start()
        while not os.path.exists(started):
            time.sleep(0.005)
        def let_go():
            open(go, "w").close()
            worker.join()
            return failure
        return worker, let_go

    def growing(name):
        deadline = time.monotonic() + 60
        while not any(n.startswith("." + name + ".") and os.path.getsize(os.path.join(folder, n))
                      for n in os.listdir(folder)):
            assert time.monotonic() < deadline, "the video never started"
            time.sleep(0.005)
    """)

CASES = {
    # A handler saves the session it interrupted: the checkpoint is a frame boundary from
    # which the rest of the frames give the same bytes.
    "handler saves on SIGINT": ("""
        session = stirred()
        saved = []
        def save(*_):  # the first signal saves, the second ends the call
            if saved:
                raise KeyboardInterrupt
            session.save(os.path.join(folder, "stop.ckpt"))
            saved.append(True)
        signal.signal(signal.SIGINT, save)
        for delay in (0.1, 0.3):
            threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            session.frame(10**9)
        except KeyboardInterrupt:
            pass
        resumed = gas_solver.Session(grid=8)
        resumed.load(os.path.join(folder, "stop.ckpt"))
        at = frames_of(resumed)
        resumed.frame(frames_of(session) - at)
        print(0 < at < frames_of(session), same(resumed, session))
        """, "True True"),
    # A handler reads the session every 20 ms, runs another session, and has its changes to the
    # interrupted one refused, saying why.
    "handler reads on SIGALRM": ("""
        session, other = stirred(), stirred()
        seen, refusals = [], set()
        def look(*_):
            seen.append((session.sim_time, session.state()["sim_time"], session.dump("density")))
            other.frame(1)
            for change in (lambda: session.frame(1), lambda: session.key("a"),
                           lambda: setattr(session, "time_step", 1.0)):
                try:
                    change()
                except RuntimeError as error:
                    refusals.add(str(error).split(" cannot run")[0])
            if len(seen) >= 5:  # enough: the call ends (handlers may nest when the machine is slow)
                signal.setitimer(signal.ITIMER_REAL, 0, 0)
                raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, look)
        signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
        try:
            session.frame(10**9)
        except KeyboardInterrupt:
            pass
        times = [t for t, _, _ in seen]
        whole = all(t == s and t / 0.5 == round(t / 0.5) for t, s, _ in seen)
        print(len(seen) >= 5, times == sorted(times), whole, sorted(refusals),
              frames_of(other) == len(seen), frames_of(session) == times[-1] / 0.5)
        """, "True True True ['Session.frame', 'Session.key', 'Session.time_step'] True True"),
    # A handler during a video may read and save, not draw: the video's pictures are drawing.
    "handler during a video": ("""
        session = stirred(grid=32)
        said = []
        def look(*_):
            session.save(os.path.join(folder, "mid.ckpt"))
            try:
                session.picture()
            except RuntimeError as error:
                said.append(str(error).split(": ")[-1])
            raise KeyboardInterrupt
        signal.signal(signal.SIGINT, look)
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            session.video(10**6, os.path.join(folder, "v.mp4"))
        except KeyboardInterrupt:
            pass
        print(said, sorted(os.listdir(folder)), frames_of(session))
        """, "[\"its video's pictures are being drawn\"] ['mid.ckpt'] 0"),
    # Ctrl-C while the session is another thread's: the waiting call raises and changes nothing.
    "Ctrl-C waiting for the lock": ("""
        signal.signal(signal.SIGINT, signal.default_int_handler)
        session = stirred(grid=32)
        worker, let_go = held(session)
        threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
        started = time.monotonic()
        try:
            session.time_step = 0.25
        except KeyboardInterrupt:
            waited = time.monotonic() - started
        running = worker.is_alive()
        print(waited < 5, running, let_go(), session.time_step, frames_of(session))
        """, "True True ['ffmpeg stopped reading pictures'] 0.5 0"),
    # Ctrl-C that also ended ffmpeg (here, a stand-in that sends it and leaves before reading a
    # picture): the video's failure comes after it, and the call raises KeyboardInterrupt.
    "Ctrl-C that also stops ffmpeg": ("""
        signal.signal(signal.SIGINT, signal.default_int_handler)
        stand_in_ffmpeg("kill -INT $PPID\\nexit 1\\n")
        session = stirred(grid=32)
        try:
            session.video(50, os.path.join(folder, "v.mp4"))
        except KeyboardInterrupt:
            print("KeyboardInterrupt", frames_of(session), os.listdir(folder))
        """, "KeyboardInterrupt 0 ['tools']"),
    # The parent's video goes on to its end while a child forked from it takes SIGTERM.
    "fork, SIGTERM to the child during a video": ("""
        session = stirred(grid=32)
        failure = []
        def record():
            try:
                session.video(600, os.path.join(folder, "v.mp4"))
            except Exception as error:
                failure.append(str(error))
        worker = threading.Thread(target=record)
        worker.start()
        growing("v.mp4")
        child = os.fork()
        if child == 0:
            time.sleep(30)
            os._exit(3)
        os.kill(child, signal.SIGTERM)
        _, status = os.waitpid(child, 0)
        worker.join()
        print(os.WTERMSIG(status) == signal.SIGTERM, failure, sorted(os.listdir(folder)))
        """, "True [] ['v.mp4']"),
    # A child keeps using an inherited session on several threads, and gets the parent's bytes.
    "fork, the child goes on": ("""
        session = stirred(grid=256, threads=4)
        session.frame(2)
        child = os.fork()
        if child == 0:
            session.frame(20)
            numpy.save(os.path.join(folder, "child.npy"), session.density)
            sys.exit(0)
        _, status = os.waitpid(child, 0)
        session.frame(20)
        print(os.waitstatus_to_exitcode(status),
              numpy.array_equal(numpy.load(os.path.join(folder, "child.npy")), session.density))
        """, "0 True"),
    # A child drops an inherited session (its workers are the parent's) and leaves with 0.
    "fork, the child drops it": ("""
        session = stirred(grid=256, threads=4)
        session.frame(2)
        child = os.fork()
        if child == 0:
            del session
            sys.exit(0)
        _, status = os.waitpid(child, 0)
        print(os.waitstatus_to_exitcode(status))
        """, "0"),
    # A session that another thread was using at the fork is half-way through that call in the
    # child: refused there, saying so, not waited for.
    "fork while a thread uses the session": ("""
        session = stirred(grid=32)
        worker, let_go = held(session)
        child = os.fork()
        if child == 0:
            try:
                session.state()
            except RuntimeError as error:
                os._exit(0 if "half-way through that call" in str(error) else 1)
            os._exit(2)
        _, status = os.waitpid(child, 0)
        print(os.waitstatus_to_exitcode(status), let_go(), frames_of(session))
        """, "0 ['ffmpeg stopped reading pictures'] 0"),
    # Drawing in a child of a process that drew would wait for threads the fork left behind:
    # refused, naming the way that works; the parent draws on.
    "fork, a picture in the child": ("""
        session = stirred(grid=32)
        session.picture()
        child = os.fork()
        if child == 0:
            try:
                session.picture()
            except RuntimeError as error:
                os._exit(0 if "spawn or forkserver" in str(error) else 1)
            os._exit(2)
        _, status = os.waitpid(child, 0)
        print(os.waitstatus_to_exitcode(status), session.picture().shape)
        """, "0 (48, 64, 3)"),
    # Every protocol, __reduce__ itself and copy keep the whole state and every setting.
    "pickle protocols 0 to 5": ("""
        session = stirred(grid=32, threads=3)
        session.run("video_rate 24\\nvideo_quality 40\\nbrush cell\\nframe 3\\n")
        kept = []
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            twin = pickle.loads(pickle.dumps(session, protocol))
            kept.append(same(twin, session) and twin.__reduce__()[1:] == session.__reduce__()[1:])
        function, arguments, state = session.__reduce__()
        made = function(*arguments)
        made.__setstate__(state)
        copies = [copy.copy(session), copy.deepcopy(session), made]
        print(all(kept), len(kept), arguments, state[1:], made.brush,
              all(same(c, session) and c.__reduce__()[1:] == session.__reduce__()[1:]
                  for c in copies))
        """, "True 6 (32, 3) (24, 40) cell True"),
}


def run_child(code, folder, deadline=90, env=None):
    """The child's exit status and output; a child still running at the deadline has hung."""
    child = subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(code), str(folder)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True, env=env)
    try:
        out, error = child.communicate(timeout=deadline)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        pytest.fail(f"still running after {deadline} s")
    return child.returncode, out, error


@pytest.mark.parametrize("case", CASES)
def test_a_delivery_ends_as_it_should(tmp_path, case):
    code, expected = CASES[case]
    status, out, error = run_child(code, tmp_path)
    assert status == 0, error
    assert out.strip() == expected, error


# The interpreter ends while a thread's video is under way: how it ends, on which kind of thread
# (Python waits for one that is not a daemon, until another Ctrl-C), and the exit status.
ENDINGS = {
    "end of the program": ("", True, 0),
    "sys.exit": ("sys.exit(4)", True, 4),
    "Ctrl-C at the default action": ("signal.signal(signal.SIGINT, signal.default_int_handler)\n"
                                     "os.kill(os.getpid(), signal.SIGINT); time.sleep(30)",
                                     True, -signal.SIGINT),
    "SIGTERM": ("os.kill(os.getpid(), signal.SIGTERM); time.sleep(30)", True, -signal.SIGTERM),
    "SIGHUP": ("os.kill(os.getpid(), signal.SIGHUP); time.sleep(30)", True, -signal.SIGHUP),
    # attention: a second Ctrl-C that comes while the first one's traceback is printed ends that
    # instead of the wait: Ctrl-C is pressed again until the process ends.
    "Ctrl-C again and again while joining the thread": (
        "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
        "def again():\n"
        "    while True:\n"
        "        time.sleep(0.3)\n"
        "        os.kill(os.getpid(), signal.SIGINT)\n"
        "threading.Thread(target=again, daemon=True).start()\n"
        "worker.join()", False, -signal.SIGINT),
}


@pytest.mark.parametrize("ending, destination", [*((ending, "v.mp4") for ending in ENDINGS),
                                                 ("end of the program", "frames/")])
def test_a_video_under_way_leaves_nothing_at_the_interpreters_end(tmp_path, ending, destination):
    environment, pids = noting_ffmpeg(tmp_path / "tools")
    out = tmp_path / "out"
    (out / "frames").mkdir(parents=True)
    code, daemon, expected = ENDINGS[ending]
    status, _, error = run_child(textwrap.dedent(f"""
        session = stirred(grid=32)
        worker = threading.Thread(target=session.video, daemon={daemon},
                                  args=(10**6, os.path.join(folder, "{destination}")))
        worker.start()
        if "{destination}".endswith("/"):
            folder = os.path.join(folder, "frames")
            while len(os.listdir(folder)) < 3:
                time.sleep(0.005)
        else:
            growing("{destination}")
        """) + code + "\n", out, env=environment)
    assert status == expected, error
    left = [p.name for p in out.rglob("*") if p.name.startswith(".")]
    assert left == []
    for pid in pids.read_text().split() if pids.exists() else []:
        assert not os.path.exists(f"/proc/{pid}") or \
            open(f"/proc/{pid}/stat").read().split()[2] == "Z"
