"""A session as Python code handles it: copies that branch a run, pickles, trajectories of
fields, the picture a notebook shows, its repr, state() and a settable time step."""
import copy
import pickle

import numpy
import pytest

import gas_solver
from conftest import FIELDS, read_png, replay, same_state, whole_state

STIRRED = "reshape 64 48\nstroke 5 5 60 40\nkey v\nkey a\nkey t\nframe 7\ndrag 30 20\n"


def stirred(grid=40, threads=None):
    session = gas_solver.Session(grid=grid, threads=threads)
    session.run(STIRRED)
    return session


def step_both(a, b, script="stroke 60 5 5 40\nkey w\nframe 9\n"):
    a.run(script)
    b.run(script)


@pytest.mark.parametrize("make_copy", [
    gas_solver.Session.copy, copy.copy, copy.deepcopy, lambda s: pickle.loads(pickle.dumps(s)),
], ids=["copy", "copy.copy", "copy.deepcopy", "pickle"])
def test_a_copy_continues_as_the_original_does_in_memory_of_its_own(make_copy):
    original = stirred(threads=3)
    twin = make_copy(original)
    assert same_state(whole_state(twin), whole_state(original))
    for name in FIELDS:
        assert not numpy.shares_memory(getattr(twin, name), getattr(original, name))
    step_both(original, twin)
    assert same_state(whole_state(twin), whole_state(original))
    twin.density[:] += 1  # written into one, the other stays as it was
    twin.time_step = 0.1
    assert not numpy.array_equal(twin.density, original.density)
    assert original.time_step == 0.499


def test_a_copy_of_a_loaded_checkpoint_of_another_size(tmp_path):
    stirred(grid=32).save(tmp_path / "s.ckpt")
    session = gas_solver.Session(grid=16)
    session.load(tmp_path / "s.ckpt")
    twin = session.copy()
    assert twin.grid == 32
    step_both(session, twin)
    assert same_state(whole_state(twin), whole_state(session))


def test_a_pickle_holds_the_checkpoint_and_refuses_damaged_bytes(tmp_path):
    session = stirred()
    session.save(tmp_path / "s.ckpt")
    function, arguments, state = session.__reduce_ex__(2)[:3]
    assert (function, arguments) == (gas_solver.Session, (session.grid, None))
    assert state == ((tmp_path / "s.ckpt").read_bytes(), 60, 75)
    damaged = bytearray(state[0])
    damaged[-1] ^= 1
    with pytest.raises(ValueError, match="^not a checkpoint: checksum mismatch"):
        pickle.loads(pickle.dumps(session).replace(state[0], bytes(damaged)))


def test_the_picture_a_notebook_shows_is_the_snapshot(tmp_path):
    session = gas_solver.Session(grid=40)
    assert session._repr_png_() is None  # no window yet: nothing to show
    session.reshape(8193, 10)
    assert session._repr_png_() is None  # nor for one larger than any picture
    session.run(STIRRED)
    session.snapshot(tmp_path / "s.png")
    png = session._repr_png_()
    assert png == (tmp_path / "s.png").read_bytes()
    assert numpy.array_equal(read_png(tmp_path / "s.png"), session.picture())


def test_repr_and_state_say_what_the_session_is():
    session = gas_solver.Session(grid=40)
    assert repr(session) == "<gas_solver.Session grid=40 window=0x0 sim_time=0 time_step=0.5>"
    session.run(STIRRED)
    assert repr(session) == "<gas_solver.Session grid=40 window=64x48 sim_time=3.493 " \
                            "time_step=0.499>"
    state = session.state()
    flags = {name: state[name] for name in ("auto_animation", "wireframe", "show_vectors")}
    assert flags == {"auto_animation": True, "wireframe": False, "show_vectors": True}
    assert all(type(flag) is bool for flag in flags.values())


def test_a_time_step_set_runs_as_the_same_step_reached_with_keys(capsys):
    keyed, direct = stirred(), stirred()
    for _ in range(3):
        keyed.key("y")
    direct.time_step = keyed.time_step
    assert capsys.readouterr().out == "dt = 0.500000\ndt = 0.501000\ndt = 0.502000\n"
    step_both(keyed, direct)
    assert same_state(whole_state(keyed), whole_state(direct))
    direct.time_step = -2  # a whole number is a float too, and a negative step is the keys' too
    assert direct.time_step == -2.0


@pytest.mark.parametrize("value, exception", [
    (float("inf"), ValueError), (float("nan"), ValueError), (1e39, ValueError),
    ("0.5", TypeError), (None, TypeError),
])
def test_a_time_step_outside_the_float_range_is_refused(value, exception):
    session = stirred()
    before = whole_state(session)
    with pytest.raises(exception) as raised:
        session.time_step = value
    if exception is ValueError:
        assert str(raised.value).endswith(", not a finite number in the float range")
    assert same_state(whole_state(session), before)


def test_a_trajectory_holds_the_fields_read_after_every_few_frames():
    recorded, by_hand = stirred(), stirred()
    names = ("density", "velocity_x", "spectral_y")
    trajectory = recorded.record(17, every=4, fields=names)
    assert list(trajectory) == [*names, "sim_time"]
    for name in names:
        field = trajectory[name]
        assert (field.dtype, field.shape) == (numpy.float32, (4, *getattr(by_hand, name).shape))
        assert field.flags.writeable and field.flags.c_contiguous
    assert trajectory["sim_time"].dtype == numpy.float64
    for k in range(4):
        by_hand.frame(4)
        for name in names:
            assert numpy.array_equal(trajectory[name][k], getattr(by_hand, name))
        assert trajectory["sim_time"][k] == by_hand.sim_time
    by_hand.frame(1)  # 17 frames: one more after the last kept
    assert same_state(whole_state(recorded), whole_state(by_hand))


def test_a_trajectory_of_fewer_frames_than_every_keeps_none():
    session = stirred()
    trajectory = session.record(3, every=5, fields="density")
    assert trajectory["density"].shape == (0, 40, 40)
    assert trajectory["sim_time"].shape == (0,)
    assert session.sim_time == pytest.approx(3.493 + 3 * 0.499)


@pytest.mark.parametrize("arguments, exception, message", [
    ((-1,), ValueError, "record: frames is -1, not 0 or more"),
    ((5, 0), ValueError, "record: every is 0, not 1 or more"),
    ((5, 1, ("density", "pressure")), ValueError, None),
    ((5, 1, ("density", "density")), ValueError, "record: the field density is named twice"),
    ((5, 1, ("density\0",)), ValueError, "embedded null byte"),
    ((5, 1, ("density", 3)), TypeError, "record: a field name is a str"),
    ((5.0,), TypeError, None),
])
def test_a_trajectory_refuses_bad_arguments_and_changes_nothing(arguments, exception, message):
    session = stirred()
    before = whole_state(session)
    with pytest.raises(exception) as raised:
        session.record(*arguments)
    if message:
        assert str(raised.value) == message
    assert same_state(whole_state(session), before)
    if arguments[2:] and "pressure" in arguments[2]:  # the library's words, as dump's
        assert str(raised.value) == str(pytest.raises(ValueError, session.dump, "pressure").value)


def ffprobe_rate(path):
    import subprocess
    run = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=r_frame_rate", "-of", "csv=p=0", str(path)],
                         capture_output=True, text=True, check=True)
    return run.stdout.strip()


def test_a_video_takes_the_rate_and_quality_that_run_set_or_its_own(tmp_path):
    settings = "video_rate 10\nvideo_quality 30\n"
    status, _, error = replay(STIRRED + settings + f"video 6 {tmp_path}/replay.mp4\n",
                              "--grid", "40")
    assert status == 0, error
    session = stirred()
    session.run(settings)
    twin = session.copy()
    session.video(6, tmp_path / "session.mp4")
    assert (tmp_path / "session.mp4").read_bytes() == (tmp_path / "replay.mp4").read_bytes()
    twin.video(6, tmp_path / "copy.mp4")  # a copy keeps them too
    assert (tmp_path / "copy.mp4").read_bytes() == (tmp_path / "replay.mp4").read_bytes()
    session.video(2, tmp_path / "own.mp4", rate=25)
    session.video(2, tmp_path / "after.mp4")
    assert (ffprobe_rate(tmp_path / "own.mp4"), ffprobe_rate(tmp_path / "after.mp4")) == \
        ("25/1", "10/1")
