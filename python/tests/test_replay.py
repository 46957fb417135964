"""The module against gas-replay: the same script, or the same commands as methods, give the same
bytes, printed and written."""
import os
import shutil

import gas_solver
from conftest import FIELDS, replay

# Every command, a time-step key among them (which prints), a checkpoint of another grid size
# loaded midway, and every field dumped at the end.
SCRIPT = """# a stirred run
reshape 120 90
stroke 10 80 110 10
drag 60 45
key t
key v
frame 3
save stirred.ckpt
export density density.npy
snapshot stirred.png
video 3 stirred.gif
state
load small.ckpt
state
stroke 0 0 120 90 7
key a
frame 4
key w
snapshot small.png
export spectral_x spectral_x.npy
""" + "".join(f"dump {name}\n" for name in FIELDS) + "state\n"

WRITTEN = ("stirred.ckpt", "density.npy", "stirred.png", "stirred.gif", "small.png",
           "spectral_x.npy")


def small_checkpoint(path):
    session = gas_solver.Session(grid=16)
    session.reshape(40, 30)
    session.stroke(35, 5, 5, 25)
    session.frame(2)
    session.save(path)


def test_a_script_prints_and_writes_what_gas_replay_does(tmp_path, monkeypatch):
    by_replay, by_module = tmp_path / "replay", tmp_path / "module"
    for folder in (by_replay, by_module):
        folder.mkdir()
    small_checkpoint(by_replay / "small.ckpt")
    shutil.copy(by_replay / "small.ckpt", by_module)

    status, printed, error = replay(SCRIPT, cwd=by_replay)
    assert status == 0, error
    monkeypatch.chdir(by_module)
    assert gas_solver.Session().run(SCRIPT).encode() == printed
    for name in WRITTEN:
        assert (by_module / name).read_bytes() == (by_replay / name).read_bytes(), name


def test_each_method_is_its_command(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    small_checkpoint(tmp_path / "small.ckpt")
    script = """reshape 130 70
drag 20 20
stroke 120 60 10 10
stroke 0 35 130 35 5
key y
frame
frame 5
save a.ckpt
export force_x a.npy
snapshot a.png
load small.ckpt
load a.ckpt
""" + "".join(f"dump {name}\n" for name in FIELDS) + "state\n"
    status, printed, error = replay(script, "--grid", "24")
    assert status == 0, error
    for name in ("a.ckpt", "a.npy", "a.png"):
        os.rename(name, "replay-" + name)

    session = gas_solver.Session(grid=24)
    session.reshape(130, 70)
    session.drag(20, 20)
    session.stroke(120, 60, 10, 10)
    session.stroke(0, 35, 130, 35, events=5)
    session.key("y")
    session.frame()
    session.frame(5)
    session.save("a.ckpt")
    session.export("force_x", "a.npy")
    session.snapshot("a.png")
    session.load("small.ckpt")
    session.load(tmp_path / "a.ckpt")  # any os.PathLike too
    lines = [capsys.readouterr().out.rstrip("\n")]  # the key's "dt = " line
    lines += [session.dump(name) for name in FIELDS]
    lines += [session.run("state").rstrip("\n")]
    assert "\n".join(lines) + "\n" == printed.decode()
    for name in ("a.ckpt", "a.npy", "a.png"):
        assert (tmp_path / name).read_bytes() == (tmp_path / ("replay-" + name)).read_bytes()


def parsed_state(line):
    """The state line's words as values: W x H and X,Y pairs as tuples, the brush as its name."""
    def value(word):
        if word in ("area", "cell"):
            return word
        for separator in "x,":
            if separator in word:
                return tuple(int(part) for part in word.split(separator))
        return float(word)
    return {key: value(word) for key, word in (pair.split("=") for pair in line.split()[1:])}


def test_state_and_properties_say_what_state_prints():
    session = gas_solver.Session(grid=32)
    session.run("reshape 77 55\ndrag 70 5\nkey t\nkey a\nkey w\nframe 3\n")
    line = session.run("state").rstrip("\n")
    assert session.state() == parsed_state(line)
    state = session.state()
    assert (session.grid, session.time_step, session.sim_time, session.window) == (
        state["grid"], state["time_step"], state["sim_time"], state["window"])
    assert session.dump("force_y").startswith("force_y ") and "\n" not in session.dump("force_y")
