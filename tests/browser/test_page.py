"""The page in headless Chromium: its start, its keys, drags with a mouse and a finger, scripts
against gas-replay, and checkpoints and pictures through its buttons."""

import io
import math
import os
import re
import tempfile

import pytest
from PIL import Image
from selenium.common.exceptions import JavascriptException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import browser
from browser import call, console_text, open_page, replay, run, wait_for

QUICK_HELP = [" Quick help:", " simply move mouse...", " a - toggle manual/auto animation",
              " w - toggle wireframe", " t - decrease dt", " y - increase dt", " v - vecror view"]


@pytest.fixture(autouse=True)
def no_console_errors(request):
    """Every test leaves the browser's console without errors."""
    yield
    if "driver" in request.fixturenames:
        assert browser.errors_logged(request.getfixturevalue("driver")) == []


def state_of(text):
    """The fields of the last `state` line in `text`."""
    line = [line for line in text.splitlines() if line.startswith("state ")][-1]
    return dict(word.split("=", 1) for word in line.split()[1:])


def density_at(driver, x, y):
    """The density of the cell under window pixel (x, y) of a 500 x 500 window at 100 x 100."""
    column, row = min(int(x / 500 * 101), 99), min(int((500 - y) / 500 * 101), 99)
    return driver.execute_script("return window.gasSolver.field('density')[arguments[0]];",
                                 column + 100 * row)


def node_colour(driver, x, y):
    """The canvas's colour, as the screen shows it, where the grid node of the cell under window
    pixel (x, y) is drawn (500 x 500, 100 x 100: node (i, j) at ((i + 1) 500/101, (j + 1) 500/101)
    from the bottom-left corner)."""
    driver.execute_async_script("requestAnimationFrame(() => requestAnimationFrame("
                                "arguments[arguments.length - 1]))")
    shot = Image.open(io.BytesIO(driver.find_element("id", "gas").screenshot_as_png))
    return shot.convert("RGB").getpixel(node_pixel(x, y))


def lit(colour):
    """Gas of 25 shows white at its node; the pixel nearest the node lies up to half a pixel of
    the node spacing (4.95 pixels) away from it, towards neighbours that may be dark."""
    return min(colour) >= 160


def node_pixel(x, y):
    column, row = min(int(x / 500 * 101), 99), min(int((500 - y) / 500 * 101), 99)
    return round((column + 1) * 500 / 101), round(500 - (row + 1) * 500 / 101)


def test_loads_without_errors_and_shows_the_quick_help(driver, server):
    open_page(driver, server)
    assert browser.errors_logged(driver) == []
    assert driver.title == "Real-time 2D gas solver"
    assert driver.find_element("tag name", "h1").text == "Real-time 2D gas solver"
    lines = console_text(driver).split("\n")
    assert lines[0] == " Real-time 2D gas solver on a 100 x 100 periodic grid"
    assert lines[1:8] == QUICK_HELP
    assert lines[8] == "one thread: this page is not cross-origin isolated"
    size = driver.execute_script(
        "const c = document.getElementById('gas'); return [c.clientWidth, c.clientHeight,"
        " c.width, c.height];")
    assert size == [500, 500, 500, 500]
    assert state_of(run(driver, "state"))["window"] == "500x500"


def test_grid_brush_and_paused_parameters(driver, server):
    open_page(driver, server, "?grid=64&paused=1&brush=cell")
    assert console_text(driver).startswith(" Real-time 2D gas solver on a 64 x 64 periodic grid\n")
    driver.execute_async_script("requestAnimationFrame(() => requestAnimationFrame("
                                "() => setTimeout(arguments[arguments.length - 1], 200)))")
    assert state_of(run(driver, "state"))["sim_time"] == "0"
    assert state_of(run(driver, "state"))["grid"] == "64"
    assert state_of(run(driver, "state"))["brush"] == "cell"
    call(driver, "resume")
    wait_for(lambda: float(state_of(run(driver, "state"))["sim_time"]) >= 5, "ten frames")
    call(driver, "pause")
    stopped = state_of(run(driver, "state"))["sim_time"]
    driver.execute_async_script("requestAnimationFrame(() => requestAnimationFrame("
                                "() => setTimeout(arguments[arguments.length - 1], 200)))")
    assert state_of(run(driver, "state"))["sim_time"] == stopped


def test_a_grid_the_library_refuses_is_said_in_the_console(driver, server):
    driver.get(server.url + "?grid=7")
    outcome = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.gasSolverReady.then(() => done('ready'), (e) => done('failed: ' + e.message));")
    assert outcome.startswith("failed: ") and "7" in outcome
    assert console_text(driver) == outcome.removeprefix("failed: ")
    assert browser.errors_logged(driver) == []


def test_a_hidden_page_runs_no_frames(driver, server):
    open_page(driver, server)
    driver.minimize_window()
    try:
        assert driver.execute_script("return document.visibilityState") == "hidden"
        before = state_of(run(driver, "state"))["sim_time"]
        driver.execute_async_script("setTimeout(arguments[arguments.length - 1], 500)")
        assert state_of(run(driver, "state"))["sim_time"] == before
    finally:
        driver.set_window_rect(width=1000, height=1000)
    wait_for(lambda: state_of(run(driver, "state"))["sim_time"] != before, "frames again")


def press(driver, key):
    ActionChains(driver).send_keys(key).perform()


def test_each_key_does_what_the_window_does(driver, server):
    open_page(driver, server, "?paused=1")
    start = state_of(run(driver, "state"))
    # Each key alone on a fresh state, and the state line and console lines it leaves.
    for key, changed, printed in [("a", {"auto_animation": "1"}, None),
                                  ("w", {"wireframe": "1"}, None),
                                  ("v", {"show_vectors": "1"}, None),
                                  ("t", {"time_step": "0.499"}, "dt = 0.499000"),
                                  ("y", {"time_step": "0.501"}, "dt = 0.501000"),
                                  ("A", {}, None), ("T", {}, None), ("x", {}, None)]:
        open_page(driver, server, "?paused=1")
        press(driver, key)
        assert state_of(run(driver, "state")) == {**start, **changed}, key
        lines = console_text(driver).split("\n")
        assert lines[9:] == ([printed] if printed else []), key
    assert browser.errors_logged(driver) == []


def test_keys_held_with_a_modifier_do_nothing(driver, server):
    # Ctrl, Alt and Meta with a key are the browser's and the system's shortcuts, not the
    # window's keys: none of them toggles anything, and the key alone still does.
    open_page(driver, server, "?paused=1")
    start = state_of(run(driver, "state"))
    for modifier, key in [(Keys.CONTROL, "a"), (Keys.ALT, "w"), (Keys.META, "v"),
                          (Keys.CONTROL, "t"), (Keys.ALT, "y")]:
        ActionChains(driver).key_down(modifier).send_keys(key).key_up(modifier).perform()
        assert state_of(run(driver, "state")) == start, (modifier, key)
    press(driver, "w")
    assert state_of(run(driver, "state")) == {**start, "wireframe": "1"}
    assert console_text(driver).split("\n")[9:] == []


def test_keys_change_the_picture(driver, server):
    open_page(driver, server, "?paused=1")
    run(driver, "stroke 100 250 400 250\nframe 20")
    def picture():
        driver.execute_async_script("requestAnimationFrame(() => requestAnimationFrame("
                                    "arguments[arguments.length - 1]))")
        return driver.find_element("id", "gas").screenshot_as_png
    plain = picture()
    press(driver, "w")
    wireframe = picture()
    press(driver, "w")
    assert picture() == plain
    press(driver, "v")
    vectors = Image.open(io.BytesIO(picture())).convert("RGB")
    assert wireframe != plain
    # The velocity view is cyan (0, 1, 1 after clamping) where the flow is.
    assert any(r < 40 and g > 200 and b > 200 for r, g, b in vectors.getdata())
    # The scripted pointer drops gas at (150, 150) on its first frame: cell (30, 70).
    open_page(driver, server, "?paused=1")
    press(driver, "a")
    call(driver, "frame", 1)
    assert density_at(driver, 150, 150) == 25.0


def last_pointer(driver, near):
    """The last pointer position, y down, which is within a pixel of `near`: where the browser
    puts a pointer that the test moves to whole CSS pixels depends on the layout's fractions."""
    x, up = map(int, state_of(run(driver, "state"))["last_pointer"].split(","))
    assert abs(x - near[0]) <= 1 and abs(500 - up - near[1]) <= 1, (x, 500 - up)
    return x, 500 - up


def test_a_mouse_drag_lights_the_gas_under_the_pointer(driver, server):
    open_page(driver, server, "?paused=1")
    canvas = driver.find_element("id", "gas")
    # Offsets are from the canvas's centre: (250, 250) is the centre, then to (150, 100).
    chain = ActionChains(driver).move_to_element_with_offset(canvas, 0, 0).click_and_hold()
    for step in range(1, 11):
        chain.move_to_element_with_offset(canvas, -10 * step, -15 * step)
    chain.release().perform()
    x, y = last_pointer(driver, (150, 100))
    assert density_at(driver, x, y) == 25.0
    assert density_at(driver, x + 50, y + 75) == 25.0  # on the way
    assert density_at(driver, 350, 100) == 0.0
    assert lit(node_colour(driver, x, y))
    assert node_colour(driver, 350, 100) == (0, 0, 0)
    # Moves without a button held are not drags.
    ActionChains(driver).move_to_element_with_offset(canvas, 100, 100).perform()
    assert last_pointer(driver, (150, 100)) == (x, y)
    # A drag that leaves the canvas goes on reporting where the pointer is, beyond the edge.
    ActionChains(driver).move_to_element_with_offset(canvas, 200, 0).click_and_hold() \
        .move_to_element_with_offset(canvas, 300, 0).release().perform()
    x, y = last_pointer(driver, (550, 250))
    assert density_at(driver, x, y) == 25.0  # the rightmost column


def touch(driver, kind, points):
    box = driver.execute_script("const b = document.getElementById('gas')"
                                ".getBoundingClientRect(); return [b.left, b.top];")
    driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
        "type": kind,
        "touchPoints": [{"x": box[0] + x, "y": box[1] + y, "id": n}
                        for n, (x, y) in enumerate(points)]})


def test_a_touch_drag_lights_the_gas_under_the_finger(driver, server):
    open_page(driver, server, "?paused=1")
    touch(driver, "touchStart", [(300, 300)])
    for step in range(1, 11):
        touch(driver, "touchMove", [(300 + 10 * step, 300 - 5 * step)])
    touch(driver, "touchEnd", [])
    x, y = last_pointer(driver, (400, 250))
    assert density_at(driver, x, y) == 25.0
    assert density_at(driver, x - 50, y + 25) == 25.0  # on the way
    assert lit(node_colour(driver, x, y))
    # A second finger is not a second pointer: only the first one drags.
    open_page(driver, server, "?paused=1")
    touch(driver, "touchStart", [(100, 100)])
    touch(driver, "touchStart", [(100, 100), (400, 400)])
    touch(driver, "touchMove", [(120, 100), (420, 400)])
    touch(driver, "touchEnd", [])
    x, y = last_pointer(driver, (120, 100))
    assert density_at(driver, x, y) == 25.0
    assert density_at(driver, 420, 400) == 0.0
    assert lit(node_colour(driver, x, y))
    assert node_colour(driver, 420, 400) == (0, 0, 0)


def test_a_cancelled_touch_leaves_the_next_drag_alive(driver, server):
    # The system takes a finger over (a scroll, a gesture, an incoming call): its pointer is
    # cancelled, and the next finger drags as the first would have.
    open_page(driver, server, "?paused=1")
    touch(driver, "touchStart", [(100, 100)])
    touch(driver, "touchMove", [(110, 100)])
    touch(driver, "touchCancel", [])
    touch(driver, "touchStart", [(300, 300)])
    for step in range(1, 6):
        touch(driver, "touchMove", [(300 + 10 * step, 300)])
    touch(driver, "touchEnd", [])
    x, y = last_pointer(driver, (350, 300))
    assert density_at(driver, x, y) == 25.0
    assert lit(node_colour(driver, x, y))


def test_sharp_on_a_high_density_screen(server):
    dense = browser.start_browser(scale=2)
    try:
        open_page(dense, server, "?paused=1")
        size = dense.execute_script(
            "const c = document.getElementById('gas'); return [c.clientWidth, c.clientHeight,"
            " c.width, c.height];")
        assert size == [500, 500, 1000, 1000]
        assert state_of(run(dense, "state"))["window"] == "1000x1000"
        canvas = dense.find_element("id", "gas")
        ActionChains(dense).move_to_element_with_offset(canvas, 0, 0).click_and_hold() \
            .move_to_element_with_offset(canvas, 50, 0).release().perform()
        x, up = map(int, state_of(run(dense, "state"))["last_pointer"].split(","))
        assert abs(x - 600) <= 2 and abs(up - 500) <= 2, (x, up)
        assert browser.errors_logged(dense) == []
    finally:
        browser.stop_browser(dense)


def dumps(text):
    """Each dump line's field name and values, in order."""
    return [(line.split()[0], [float(v) for v in line.split()[1:]])
            for line in text.splitlines() if line.split()[0] in FIELDS]


FIELDS = {"velocity_x", "velocity_y", "density", "density_source", "force_x", "force_y",
          "spectral_x", "spectral_y"}

STIRRED = """reshape 500 500
stroke 100 250 400 250
stroke 250 100 250 400 40
key t
frame 40
dump density
dump velocity_x
state
key a
key y
key y
frame 160
dump density
dump velocity_y
dump spectral_x
state
"""


@pytest.mark.parametrize("grid", [100, 64])
def test_run_prints_what_gas_replay_prints(driver, server, grid):
    open_page(driver, server, f"?grid={grid}&paused=1")
    page = run(driver, STIRRED)
    native = replay(STIRRED, "--grid", str(grid))
    other = [line for line in page.splitlines() if line.split()[0] not in FIELDS]
    assert other == [line for line in native.splitlines() if line.split()[0] not in FIELDS]
    frames = [40, 40, 200, 200, 200]
    assert len(dumps(page)) == len(dumps(native)) == len(frames)
    for (name, mine), (_, theirs), ran in zip(dumps(page), dumps(native), frames):
        difference = math.sqrt(sum((a - b) ** 2 for a, b in zip(mine, theirs)))
        size = math.sqrt(sum(b * b for b in theirs))
        assert size > 0, name
        print(f"grid {grid}, {name} after {ran} frames: relative L2 {difference / size:.3g}")
        assert difference / size <= 1e-4 + 1e-6 * ran, name


@pytest.mark.parametrize("line", ["frame x", "key ab", "dump pressure", "load missing.ckpt",
                                  "reshape 10", "fly"])
def test_a_bad_line_throws_gas_replays_message(driver, server, line):
    open_page(driver, server, "?paused=1")
    with pytest.raises(RuntimeError) as native:
        replay(line + "\n")
    expected = str(native.value).removeprefix("gas-replay: ")
    with pytest.raises(JavascriptException) as thrown:
        run(driver, line + "\n")
    assert expected in thrown.value.msg


def allow_downloads(driver):
    folder = tempfile.mkdtemp(prefix="gas-downloads-")
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": folder})
    return folder


def downloaded(folder, name):
    path = os.path.join(folder, name)
    wait_for(lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"),
             f"the download of {name}")
    return path


def test_a_checkpoint_saved_in_the_page_loads_in_gas_replay(driver, server):
    open_page(driver, server, "?paused=1")
    folder = allow_downloads(driver)
    page = run(driver, "stroke 100 250 400 250\nkey a\nkey t\nframe 30\nstate\ndump density")
    driver.find_element("id", "save-checkpoint").click()
    path = downloaded(folder, "gas-solver.ckpt")
    native = replay(f"load {path}\nstate\ndump density\n")
    assert state_of(native) == state_of(page)
    assert dumps(native) == dumps(page)


def test_a_checkpoint_from_gas_replay_loads_in_the_page(driver, server):
    folder = tempfile.mkdtemp(prefix="gas-checkpoint-")
    path = os.path.join(folder, "stirred.ckpt")
    # A window of another size than the canvas's: the canvas takes it.
    native = replay(f"reshape 400 300\nstroke 100 100 300 200\nkey a\nkey w\nframe 50\n"
                    f"save {path}\nstate\ndump velocity_x\n")
    open_page(driver, server, "?paused=1")
    driver.find_element("id", "load-checkpoint").send_keys(path)
    wait_for(lambda: state_of(run(driver, "state")) == state_of(native), "the checkpoint")
    assert dumps(run(driver, "dump velocity_x")) == dumps(native)
    assert driver.execute_script(
        "const c = document.getElementById('gas'); return [c.clientWidth, c.clientHeight,"
        " c.width, c.height];") == [400, 300, 400, 300]
    # A file that is not a checkpoint is refused in the console, and the state stays.
    with open(path, "r+b") as damaged:
        damaged.write(b"not-ckpt")
    driver.find_element("id", "load-checkpoint").send_keys(path)
    wait_for(lambda: "stirred.ckpt" in console_text(driver).split("\n")[-1], "the refusal")
    assert state_of(run(driver, "state")) == state_of(native)


def test_save_picture_downloads_the_png_of_the_canvas(driver, server):
    open_page(driver, server, "?paused=1")
    folder = allow_downloads(driver)
    run(driver, "stroke 100 250 400 250")
    driver.find_element("id", "save-picture").click()
    picture = Image.open(downloaded(folder, "gas-solver.png"))
    assert picture.format == "PNG" and picture.size == (500, 500)
    assert lit(picture.convert("RGB").getpixel(node_pixel(250, 250)))
    assert picture.convert("RGB").getpixel(node_pixel(250, 100)) == (0, 0, 0)
