"""Bad calls: each raises its Python exception with gas-replay's message for the same mistake, and
leaves the session as it was."""
import errno
import os
import resource
import subprocess
import sys
import textwrap

import pytest

import gas_solver
from conftest import replay_refusal, same_state, whole_state

WINDOW = "reshape 64 48\nstroke 5 5 60 40\nkey a\nframe 3\n"
NO_WINDOW = "stroke 5 5 60 40\nframe 2\n"

# The call, the gas-replay line that makes the same mistake (the folder of the test's files as
# {d}), what the script runs first, the exception.
CASES = [
    (lambda s, d: s.frame(-1), "frame -1", WINDOW, ValueError),
    (lambda s, d: s.frame(10**12), "frame 1000000000000", WINDOW, ValueError),
    (lambda s, d: s.reshape(2**31, 1), "reshape 2147483648 1", WINDOW, ValueError),
    (lambda s, d: s.drag(0, -2**31 - 1), "drag 0 -2147483649", WINDOW, ValueError),
    (lambda s, d: s.stroke(0, 0, 9, 9, events=0), "stroke 0 0 9 9 0", WINDOW, ValueError),
    (lambda s, d: s.key("ab"), "key ab", WINDOW, ValueError),
    (lambda s, d: s.key(""), "key", WINDOW, ValueError),
    (lambda s, d: s.dump("pressure"), "dump pressure", WINDOW, ValueError),
    (lambda s, d: s.export("pressure", f"{d}/p.npy"), "export pressure {d}/p.npy", WINDOW,
     ValueError),
    (lambda s, d: s.export("density", f"{d}/d.txt"), "export density {d}/d.txt", WINDOW,
     ValueError),
    (lambda s, d: s.snapshot(f"{d}/w.png"), "snapshot {d}/w.png", NO_WINDOW, ValueError),
    (lambda s, d: s.video(3, f"{d}/v.gif"), "video 3 {d}/v.gif", NO_WINDOW, ValueError),
    (lambda s, d: s.video(0, f"{d}/v.gif"), "video 0 {d}/v.gif", WINDOW, ValueError),
    (lambda s, d: s.video(2, f"{d}/v.avi"), "video 2 {d}/v.avi", WINDOW, ValueError),
    (lambda s, d: s.snapshot(f"{d}/w.jpg"), "snapshot {d}/w.jpg", WINDOW, ValueError),
    (lambda s, d: s.load(f"{d}/missing.ckpt"), "load {d}/missing.ckpt", WINDOW, FileNotFoundError),
    (lambda s, d: s.load(f"{d}/damaged.ckpt"), "load {d}/damaged.ckpt", WINDOW, OSError),
    (lambda s, d: s.load(f"{d}/folder"), "load {d}/folder", WINDOW, OSError),
    (lambda s, d: s.save(f"{d}/none/s.ckpt"), "save {d}/none/s.ckpt", WINDOW, FileNotFoundError),
    (lambda s, d: s.export("density", f"{d}/none/d.npy"), "export density {d}/none/d.npy", WINDOW,
     FileNotFoundError),
    (lambda s, d: s.snapshot(f"{d}/none/w.png"), "snapshot {d}/none/w.png", WINDOW,
     FileNotFoundError),
    (lambda s, d: s.video(2, f"{d}/none/v.gif"), "video 2 {d}/none/v.gif", WINDOW,
     FileNotFoundError),
]


@pytest.fixture
def files(tmp_path):
    """The test's folder, with a damaged checkpoint of another grid size and a folder."""
    other = gas_solver.Session(grid=16)
    other.save(tmp_path / "damaged.ckpt")
    damaged = bytearray((tmp_path / "damaged.ckpt").read_bytes())
    damaged[-1] ^= 1
    (tmp_path / "damaged.ckpt").write_bytes(damaged)
    (tmp_path / "folder").mkdir()
    return str(tmp_path)


def session_after(setup):
    session = gas_solver.Session(grid=40)
    session.run(setup)
    return session


def assert_refused(call, session, exception, message, path=None):
    before = whole_state(session)
    with pytest.raises(exception) as raised:
        call()
    error = raised.value
    if isinstance(error, OSError) and error.errno is not None:
        # the message without the file name it starts with, which Python shows after it
        assert (error.strerror, error.filename) == (message.removeprefix(f"{path}: "), path)
        assert str(error) == f"[Errno {error.errno}] {error.strerror}: {path!r}"
    else:
        assert str(error) == message
    assert same_state(whole_state(session), before)


@pytest.mark.parametrize("call, line, setup, exception", CASES, ids=[case[1] for case in CASES])
def test_a_bad_call_raises_with_gas_replays_message_and_changes_nothing(files, call, line, setup,
                                                                        exception):
    line = line.format(d=files)
    session = session_after(setup)
    message = replay_refusal(setup + line + "\n", "--grid", "40")
    path = line.split()[-1]
    assert_refused(lambda: call(session, files), session, exception, message, path)
    if exception is FileNotFoundError:
        assert not os.path.exists(path)


def test_a_file_error_carries_errno_and_the_file_name(files):
    session = session_after(WINDOW)
    with pytest.raises(OSError) as raised:
        session.load(f"{files}/missing.ckpt")
    assert (raised.value.errno, raised.value.filename) == (errno.ENOENT, f"{files}/missing.ckpt")
    with pytest.raises(OSError) as raised:  # damaged: the file is at fault, no system error
        session.load(f"{files}/damaged.ckpt")
    assert (raised.value.errno, raised.value.filename) == (None, None)


def test_a_picture_before_reshape_is_refused_as_a_snapshot_is(files):
    session = session_after(NO_WINDOW)
    message = replay_refusal(NO_WINDOW + f"snapshot {files}/w.png\n")
    assert_refused(session.picture, session, ValueError, message.replace("snapshot", "picture", 1))


@pytest.fixture
def ffmpeg_that_fails(tmp_path, monkeypatch):
    """An ffmpeg first on PATH that reads every picture, says why it fails and fails."""
    folder = tmp_path / "bin"
    folder.mkdir()
    (folder / "ffmpeg").write_text(
        "#!/bin/sh\ncat >/dev/null\necho 'no encoder here' >&2\nexit 1\n")
    (folder / "ffmpeg").chmod(0o755)
    monkeypatch.setenv("PATH", f"{folder}:{os.environ['PATH']}")


def test_a_video_that_ffmpeg_fails_after_its_frames_changes_nothing(tmp_path, ffmpeg_that_fails):
    session = session_after(WINDOW)
    line = f"video 4 {tmp_path}/v.mp4"
    message = replay_refusal(WINDOW + line + "\n", "--grid", "40")
    assert message == "ffmpeg failed (exit status 1): no encoder here"
    assert_refused(lambda: session.video(4, tmp_path / "v.mp4"), session, RuntimeError, message)
    assert not (tmp_path / "v.mp4").exists()


@pytest.mark.parametrize("call, exception", [
    (lambda s: s.save("a\0b.ckpt"), ValueError),  # Python's own refusal, as open()'s
    (lambda s: s.export("density\0", "d.npy"), ValueError),
    (lambda s: s.frame(1.5), TypeError),
    (lambda s: s.reshape("64", 48), TypeError),
    (lambda s: s.load(3.0), TypeError),
])
def test_a_call_that_python_refuses_changes_nothing(call, exception):
    session = session_after(WINDOW)
    before = whole_state(session)
    with pytest.raises(exception):
        call(session)
    assert same_state(whole_state(session), before)


def test_a_session_refuses_what_the_library_refuses():
    assert str(pytest.raises(ValueError, gas_solver.Session, grid=46342).value) == \
        replay_refusal("", "--grid", "46342")
    for grid in (7, 6, 0, -8):
        refused = pytest.raises(ValueError, gas_solver.Session, grid)
        assert f"grid size {grid}:" in str(refused.value)
    for threads in (257, 0, -1, 2**70):
        refused = pytest.raises(ValueError, gas_solver.Session, 64, threads)
        assert str(refused.value).startswith(f"thread count {threads}: from 1 to 256")
    # beyond a C int, still the library's kind of refusal and words
    assert str(pytest.raises(ValueError, gas_solver.Session, grid=2**40).value) == \
        replay_refusal("", "--grid", "46342").replace("46342", str(2**40))
    assert str(pytest.raises(ValueError, gas_solver.Session, grid=-2**70).value) == \
        str(pytest.raises(ValueError, gas_solver.Session, grid=-8).value).replace("-8", str(-2**70))


def test_a_file_without_a_name_is_not_found_as_open_finds_it(tmp_path):
    session = session_after(WINDOW)
    for call in (session.save, lambda p: session.export("density", p)):
        with pytest.raises(FileNotFoundError) as raised:
            call("")
        assert (raised.value.errno, raised.value.filename) == (errno.ENOENT, "")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("options, message", [
    ({"rate": 0}, "a video's rate takes 1 to 240, not 0"),
    ({"rate": 241}, "a video's rate takes 1 to 240, not 241"),
    ({"rate": 2**64}, f"a video's rate takes 1 to 240, not {2**64}"),
    ({"quality": -1}, "a video's quality takes 0 to 100, not -1"),
    ({"quality": -2**40}, f"a video's quality takes 0 to 100, not {-2**40}"),
])
def test_a_video_refuses_a_rate_or_quality_out_of_range(tmp_path, options, message):
    session = session_after(WINDOW)
    assert_refused(lambda: session.video(2, tmp_path / "v.gif", **options), session, ValueError,
                   message)
    assert os.listdir(tmp_path) == []


def test_a_script_stops_at_its_bad_line_with_gas_replays_message():
    session = gas_solver.Session(grid=40)
    script = "reshape 64 48\nframe 2\nfram 3\nframe 5\n"
    with pytest.raises(ValueError) as raised:
        session.run(script)
    assert str(raised.value) == "line 3: " + replay_refusal(script, "--grid", "40")
    assert session.sim_time == 1.0  # the lines before it ran, at the step 0.5


def limited_memory():
    """For a child process: at most 1 GiB of address space."""
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's shadow memory needs more address space than 1 GiB")
def test_memory_that_cannot_be_had_is_a_memory_error_with_the_librarys_message():
    child = textwrap.dedent("""
        import gas_solver
        for call in (lambda: gas_solver.Session(grid=16384),
                     lambda: session.record(200000, fields=("density", "spectral_x"))):
            session = gas_solver.Session(grid=64)
            session.frame(2)
            try:
                call()
            except MemoryError as error:
                print(str(error) if session.sim_time == 1.0 else "the session changed")
        """)
    printed = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True,
                             preexec_fn=limited_memory, timeout=120, check=True).stdout
    refused = subprocess.run([os.environ["GAS_REPLAY"], "--grid", "16384"], input=b"",
                             capture_output=True, preexec_fn=limited_memory, timeout=120)
    assert refused.returncode == 2
    assert printed.splitlines() == [
        refused.stderr.decode().removeprefix("gas-replay: ").rstrip("\n"),
        # 200000 x (64 x 64 + 64 x 66) floats and 200000 doubles: 6.2 GiB
        "record: 200000 copies of the fields need 6.2 GiB of memory, which cannot be allocated"]
