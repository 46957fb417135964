"""The page on threads where it is served cross-origin isolated and on one thread where not, the
same bits on either, and its recordings."""

import json
import subprocess
import time

import pytest

import browser
from browser import call, console_text, open_page, run
from test_page import allow_downloads, downloaded


@pytest.fixture(scope="module")
def servers():
    """The site with the isolation headers (True) and without (False)."""
    served = {isolated: browser.Server(browser.SITE, isolated=isolated)
              for isolated in (True, False)}
    yield served
    for server in served.values():
        server.close()
        assert server.failed == [], server.failed


def threads_of(driver):
    return driver.execute_script("return window.gasSolver.threads")


@pytest.mark.parametrize("isolated", [True, False])
def test_threads_where_the_page_is_cross_origin_isolated(driver, servers, isolated):
    open_page(driver, servers[isolated], "?grid=512&paused=1")
    assert driver.execute_script("return self.crossOriginIsolated") is isolated
    threads = threads_of(driver)
    last = console_text(driver).split("\n")[-1]
    if isolated:
        # The native rule at 512: every core but one (on a machine of two, one thread).
        cores = driver.execute_script("return navigator.hardwareConcurrency")
        assert threads == max(cores - 1, 1)
        assert threads > 1 or cores <= 2
        assert last == (f"solver on {threads} threads" if threads > 1
                        else f"one thread: the default on {cores} cores")
        open_page(driver, servers[isolated], "?grid=512&paused=1&threads=3")
        assert threads_of(driver) == 3
        assert console_text(driver).split("\n")[-1] == "solver on 3 threads"
    else:
        assert threads == 1
        assert last == "one thread: this page is not cross-origin isolated"
    assert browser.errors_logged(driver) == []


STIRRED = """reshape 500 500
stroke 20 480 480 20
stroke 20 20 480 480 60
key a
frame 60
state
dump density
dump velocity_x
dump spectral_y
"""


@pytest.mark.parametrize("grid", [256, 512])
def test_the_same_bits_on_one_thread_and_on_several(driver, servers, grid):
    """The isolated page on 1, 3 and the default count of threads, and the page on one thread
    where it is not isolated: every dump the same to the last digit printed."""
    used, printed = [], []
    for isolated, threads in [(True, 1), (True, 3), (True, None), (False, None)]:
        query = f"?grid={grid}&paused=1" + ("" if threads is None else f"&threads={threads}")
        open_page(driver, servers[isolated], query)
        used.append((isolated, threads_of(driver)))
        printed.append(run(driver, STIRRED))
    assert used[:2] == [(True, 1), (True, 3)] and used[3] == (False, 1), used
    assert len(set(printed)) == 1, used
    assert browser.errors_logged(driver) == []


@pytest.mark.parametrize("isolated", [True, False])
def test_a_count_the_page_cannot_have_is_refused(driver, servers, isolated):
    server = servers[isolated]
    driver.get(server.url + "?threads=300")
    outcome = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.gasSolverReady.then(() => done('ready'), (e) => done(e.message));")
    assert outcome == "thread count 300: from 1 to 256, or 0 for the default"
    if not isolated:
        driver.get(server.url + "?threads=2")
        outcome = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.gasSolverReady.then(() => done('ready'), (e) => done(e.message));")
        assert outcome == ("thread count 2: this page is not cross-origin isolated, so the solver "
                           "runs on one thread here")


def probe(path):
    """ffprobe's view of a video: its first stream and the time of its last packet."""
    shown = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams",
                            "-show_format", "-show_entries", "packet=pts_time", "-of", "json",
                            path], capture_output=True, text=True, check=True)
    described = json.loads(shown.stdout)
    times = [float(p["pts_time"]) for p in described["packets"] if p.get("pts_time")]
    return described["format"], described["streams"][0], max(times)


def test_record_downloads_a_webm_of_the_canvas(driver, servers):
    open_page(driver, servers[True], "?paused=1")
    folder = allow_downloads(driver)
    run(driver, "stroke 100 250 400 250\nkey a")
    record = driver.find_element("id", "record")
    record.click()
    assert record.text == "Stop recording"
    call(driver, "resume")
    started = time.monotonic()
    time.sleep(2)
    record.click()
    recorded = time.monotonic() - started
    path = downloaded(folder, "gas-solver.webm")
    assert record.text == "Record"
    container, video, last = probe(path)
    assert "webm" in container["format_name"]
    assert video["codec_name"] in ("vp8", "vp9")
    assert (video["width"], video["height"]) == (500, 500)
    # The clip's frames span the time it recorded, less what the first frame waited for.
    assert recorded - 0.7 <= last <= recorded + 0.2, (last, recorded)
    assert browser.errors_logged(driver) == []
    with pytest.raises(Exception, match="not recording"):
        driver.execute_script("return window.gasSolver.stopRecording()")
