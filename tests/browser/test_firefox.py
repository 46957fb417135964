"""The page in a second engine, Debian's Firefox ESR, headless (where it has no WebGL at all and
the page draws with the 2D canvas) and under a private Xvfb (where it has WebGL 2). There is no
geckodriver: a page of the test's own holds the site's page in a frame, drives its session and
posts what it saw to the test's server on 127.0.0.1."""

import base64
import io
import json
import math
import os
import shutil
import signal
import subprocess
import tempfile
import time

import pytest
from PIL import Image

import browser
from test_page import QUICK_HELP, STIRRED, dumps, lit, node_pixel, state_of

FIREFOX = shutil.which("firefox-esr") or shutil.which("firefox")
STROKE = "stroke 100 250 400 250\n"  # before the script, for the picture

PROBE = """<!doctype html>
<meta charset="utf-8"><link rel="icon" href="data:,"><title>probe</title>
<iframe id="page" src="/index.html?paused=1" width="560" height="900"></iframe>
<script type="module">
const STROKE = %s, SCRIPT = %s;
const frame = document.getElementById('page');
const report = {};
try {
  const pause = () => new Promise((done) => setTimeout(done, 20));
  while (!frame.contentWindow.gasSolverReady) await pause();
  const page = frame.contentWindow;
  const session = await page.gasSolverReady;
  report.drawing = session.drawing;
  page.document.dispatchEvent(new page.KeyboardEvent('keydown', { key: 't' }));
  report.state = session.run('state');
  report.console = page.document.getElementById('console').textContent;
  session.run(STROKE);
  session.draw();
  report.picture = page.document.getElementById('gas').toDataURL('image/png');
  report.script = session.run(SCRIPT);
} catch (e) {
  report.error = String((e && e.stack) || e);
}
await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
</script>
"""

# Served cross-origin isolated: the module's sessions on one thread and on its default team at
# 256 x 256, the same script in each.
THREADS_PROBE = """<!doctype html>
<meta charset="utf-8"><link rel="icon" href="data:,"><title>threads probe</title>
<script type="module">
const SCRIPT = %s;
const report = { isolated: self.crossOriginIsolated };
try {
  const { createSession } = await import('/gas-solver.js');
  for (const [name, threads] of [['one', 1], ['team', undefined]]) {
    const session = await createSession({ grid: 256, threads });
    report[name] = { threads: session.threads, script: session.run(SCRIPT) };
    session.close();
  }
} catch (e) {
  report.error = String((e && e.stack) || e);
}
await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
</script>
"""
THREADS_SCRIPT = "reshape 500 500\nkey a\nstroke 100 250 400 250\nframe 30\ndump density\nstate\n"

# Quiet and offline: no first-run pages, updates, telemetry or checks of its own.
PREFERENCES = {
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.aboutwelcome.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "extensions.update.enabled": False,
    "browser.safebrowsing.update.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
}


def default_signals():
    """attention: runners start jobs with signals ignored, and a child keeps an inherited ignore."""
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


def stop(process):
    """Ends `process` and the processes it started (its own session), killed if it lingers."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


class Xvfb:
    """A private X server on a free display number."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=default_signals, start_new_session=True)
        os.close(write)
        with os.fdopen(read) as told:
            number = told.readline().strip()
        assert number, "Xvfb did not start"
        self.display = f":{number}"

    def close(self):
        stop(self.process)


def firefox_report(display, seconds=90, page=None, isolated=False):
    """What the probe page (`page`, by default the one of PROBE) posts from Firefox, the site
    served `isolated` or not: headless without `display`."""
    page = page or PROBE % (json.dumps(STROKE), json.dumps(STIRRED))
    server = browser.Server(browser.SITE, {"/probe.html": page}, isolated=isolated)
    profile = tempfile.mkdtemp(prefix="gas-firefox-")
    with open(os.path.join(profile, "user.js"), "w") as prefs:
        for name, value in PREFERENCES.items():
            prefs.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
    environment = {**os.environ, "MOZ_CRASHREPORTER_DISABLE": "1"}
    environment.pop("DISPLAY", None)
    arguments = [FIREFOX, "--no-remote", "--profile", profile]
    if display:
        environment["DISPLAY"] = display
    else:
        arguments.append("--headless")
    log = tempfile.TemporaryFile()
    process = subprocess.Popen(arguments + [server.url + "probe.html"], env=environment,
                               stdout=log, stderr=log, preexec_fn=default_signals,
                               start_new_session=True)
    try:
        deadline = time.monotonic() + seconds
        while not server.reports and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.1)
        if not server.reports:
            log.seek(0)
            raise AssertionError("Firefox posted nothing: " + log.read().decode()[-2000:])
        return json.loads(server.reports[0])
    finally:
        stop(process)
        server.close()
        shutil.rmtree(profile, ignore_errors=True)
        assert server.failed == [], server.failed


@pytest.fixture(scope="module")
def chromium_dumps():
    """The same script's dumps in Chromium, which the two engines must share within the bound."""
    served = browser.Server(browser.SITE)
    driver = browser.start_browser()
    try:
        browser.open_page(driver, served, "?paused=1")
        return dumps(browser.run(driver, "key t\n" + STROKE + STIRRED))
    finally:
        browser.stop_browser(driver)
        served.close()


@pytest.fixture(scope="module")
def display():
    server = Xvfb()
    yield server.display
    server.close()


@pytest.mark.skipif(FIREFOX is None, reason="no firefox-esr (scripts/install-deps.sh test)")
@pytest.mark.parametrize("where", ["headless", "xvfb"])
def test_firefox_runs_the_page(where, chromium_dumps, request, tmp_path):
    report = firefox_report(request.getfixturevalue("display") if where == "xvfb" else None)
    assert "error" not in report, report["error"]
    assert report["drawing"] == ("2d" if where == "headless" else "webgl2")
    lines = report["console"].split("\n")
    assert lines[0] == " Real-time 2D gas solver on a 100 x 100 periodic grid"
    assert lines[1:8] == QUICK_HELP
    assert "dt = 0.499000" in lines
    assert state_of(report["state"])["time_step"] == "0.499"
    frames = [40, 40, 200, 200, 200]
    assert len(dumps(report["script"])) == len(chromium_dumps) == len(frames)
    for (name, mine), (_, theirs), ran in zip(dumps(report["script"]), chromium_dumps, frames):
        difference = math.sqrt(sum((a - b) ** 2 for a, b in zip(mine, theirs)))
        size = math.sqrt(sum(b * b for b in theirs))
        print(f"Firefox {where}, {name} after {ran} frames: relative L2 {difference / size:.3g}")
        assert difference / size <= 1e-4 + 1e-6 * ran, name
    picture = report["picture"]
    assert picture.startswith("data:image/png;base64,")
    shot = Image.open(io.BytesIO(base64.b64decode(picture.split(",", 1)[1]))).convert("RGB")
    shot.save(tmp_path / f"gas-firefox-{where}.png")
    assert shot.size == (500, 500)
    assert lit(shot.getpixel(node_pixel(250, 250)))
    assert shot.getpixel(node_pixel(250, 100)) == (0, 0, 0)


@pytest.mark.skipif(FIREFOX is None, reason="no firefox-esr (scripts/install-deps.sh test)")
def test_firefox_runs_threads_where_the_page_is_isolated():
    report = firefox_report(None, page=THREADS_PROBE % json.dumps(THREADS_SCRIPT), isolated=True)
    assert "error" not in report, report["error"]
    assert report["isolated"] is True
    assert report["one"]["threads"] == 1
    assert report["team"]["threads"] > 1, "the default at 256 x 256 is a team"
    assert report["team"]["script"] == report["one"]["script"], "other bits on threads"
