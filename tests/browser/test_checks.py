"""What the page is given, checked: URL parameters, checkpoints with windows the page cannot show
and files that are no checkpoint, each refused or taken in the panel without a JavaScript error."""

import os
import tempfile

import pytest
from PIL import Image

import browser
from browser import console_text, open_page, replay, run, wait_for
from test_page import state_of


def start_outcome(driver, server, query):
    driver.get(server.url + query)
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.gasSolverReady.then(() => done('ready'), (e) => done('failed: ' + e.message));")


# Each query, the page's start and the first line of its panel.
QUERIES = [
    ("?grid=1e2", "failed: ?grid= takes an even whole number from 8, got '1e2'"),
    ("?grid=", "failed: ?grid= takes an even whole number from 8, got ''"),
    ("?grid=-8", "failed: ?grid= takes an even whole number from 8, got '-8'"),
    ("?grid=4294967396", "failed: grid size 4294967396: at most 46338 cells a side"),
    ("?grid=7", "failed: grid size 7: a grid is even and at least 8 cells a side"),
    ("?grid=5000", "failed: grid size 5000: loading its checkpoint back beside its 2D canvas "
                   "picture needs 858.4 MiB of memory, which cannot be allocated"),
    ("?paused=yes", "?paused= takes 1 or 0, got 'yes': the page starts paused"),
    ("?paused", "?paused= takes 1 or 0, got '': the page starts paused"),
]


@pytest.mark.parametrize("query, said", QUERIES)
def test_a_bad_parameter_is_said_in_the_panel(driver, server, query, said):
    outcome = start_outcome(driver, server, query)
    if said.startswith("failed: "):
        assert outcome == said
        assert console_text(driver) == said.removeprefix("failed: ")
    else:
        assert outcome == "ready"
        assert console_text(driver).split("\n")[0] == said
        driver.execute_async_script("setTimeout(arguments[arguments.length - 1], 300)")
        assert state_of(run(driver, "state"))["sim_time"] == "0"
    assert browser.errors_logged(driver) == []


def test_paused_0_runs_frames(driver, server):
    open_page(driver, server, "?paused=0")
    wait_for(lambda: float(state_of(run(driver, "state"))["sim_time"]) > 0, "frames")


def checkpoint(folder, name, script):
    path = os.path.join(folder, name)
    replay(f"{script}\nsave {path}\n")
    return path


def test_odd_checkpoints_through_the_button(driver, server):
    folder = tempfile.mkdtemp(prefix="gas-odd-")
    negative = checkpoint(folder, "negative.ckpt", "reshape -5 -5\nstroke 1 1 4 4")
    huge = checkpoint(folder, "huge.ckpt", "reshape 30000 30000\nkey w")
    picture = os.path.join(folder, "picture.png")
    Image.new("RGB", (4, 4)).save(picture)
    open_page(driver, server, "?paused=1")
    picker = driver.find_element("id", "load-checkpoint")
    page_size = "const c = document.getElementById('gas'); return [c.width, c.height];"
    for path, width, height in [(negative, -5, -5), (huge, 30000, 30000)]:
        picker.send_keys(path)
        name = os.path.basename(path)
        said = (f"{name}: its window of {width} x {height} pixels is not one the page shows "
                "(1 to 8192 a side): the page keeps its own, 500 x 500")
        wait_for(lambda: console_text(driver).split("\n")[-1] == said, f"the word on {name}")
        assert driver.execute_script(page_size) == [500, 500]
        assert state_of(run(driver, "state"))["window"] == "500x500"
    assert state_of(run(driver, "state"))["wireframe"] == "1"  # the huge one's state, loaded
    before = run(driver, "state")
    picker.send_keys(picture)
    wait_for(lambda: console_text(driver).split("\n")[-1].startswith("picture.png: not a checkpoint"),
             "the refusal of the picture")
    assert run(driver, "state") == before
    assert browser.errors_logged(driver) == []
