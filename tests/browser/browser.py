"""Headless Chromium on the page: a static server for the site on 127.0.0.1 and a free port,
the browser driven by selenium and chromedriver, and the calls the tests make on the page."""

import functools
import http.server
import importlib.util
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

# Where the site, the browser and the script driver are; the environment may say otherwise.
SITE = os.environ.get("GAS_WEB_SITE", "build-web/site")
REPLAY = os.environ.get("GAS_REPLAY", "build/gas-replay")


def find_program(setting, *names):
    """The program named by the environment variable `setting`, else the first of `names` on
    PATH."""
    if os.environ.get(setting):
        return os.environ[setting]
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    raise RuntimeError(f"none of {', '.join(names)} on PATH; set {setting} to its path")


def _load_serve_web():
    """scripts/serve-web.py as a module, whose handler the tests serve with."""
    path = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "serve-web.py")
    found = importlib.util.spec_from_file_location("serve_web", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


serve_web = _load_serve_web()


class Server:
    """The site served on 127.0.0.1 at a free port, in a thread, by scripts/serve-web.py's
    handler (`isolated`: with the cross-origin isolation headers), remembering what failed;
    pages of the test's own (`pages`, path to text) beside it, and what a page posts to
    /report."""

    def __init__(self, folder, pages=None, isolated=False):
        failed = self.failed = []
        pages = self.pages = pages if pages is not None else {}
        reports = self.reports = []

        def on_status(command, path, code):
            if str(code).isdigit() and int(code) >= 400:
                failed.append(f"{command} {path}: {code}")

        class Handler(serve_web.handler_class(isolated, on_status)):
            def do_GET(self):
                if self.path not in pages:
                    return super().do_GET()
                body = pages[self.path].encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                if self.path != "/report":
                    self.send_error(404)
                    return
                reports.append(self.rfile.read(int(self.headers["Content-Length"])).decode())
                self.send_response(204)
                self.end_headers()

        handler = functools.partial(Handler, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_port}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def start_browser(scale=None, webgl=True, trace=False):
    """Headless Chromium with WebGL 2 on the software renderer (none without `webgl`), a new
    empty profile and no traffic of its own; `scale` emulates a screen of that many device
    pixels per CSS pixel; `trace`: the browser's timeline of tasks is recorded, for
    main_thread_tasks."""
    options = webdriver.ChromeOptions()
    options.binary_location = find_program("GAS_CHROMIUM", "chromium", "chromium-browser")
    profile = tempfile.mkdtemp(prefix="gas-chromium-")
    for argument in ["--headless=new", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--no-first-run", "--disable-quic",
                     "--window-size=1000,1000", f"--user-data-dir={profile}"]:
        options.add_argument(argument)
    if scale is not None:
        options.add_argument(f"--force-device-scale-factor={scale}")
    if not webgl:
        options.add_argument("--disable-webgl")
        options.add_argument("--disable-3d-apis")
    # attention: Chromium does not start as root without this, which turns its sandbox off
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    logs = {"browser": "ALL"}
    if trace:
        logs["performance"] = "ALL"
        options.add_experimental_option("perfLoggingPrefs", {
            "enableNetwork": False, "enablePage": False,
            "traceCategories": "toplevel,devtools.timeline"})
    options.set_capability("goog:loggingPrefs", logs)
    service = Service(find_program("GAS_CHROMEDRIVER", "chromedriver"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.profile_folder = profile
    return driver


def stop_browser(driver):
    driver.quit()
    shutil.rmtree(driver.profile_folder, ignore_errors=True)


def open_page(driver, server, query=""):
    """Loads the page and waits for its session; the browser's log so far is read and dropped."""
    driver.get(server.url + query)
    outcome = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "window.gasSolverReady.then(() => done('ready'), (e) => done('failed: ' + e));")
    assert outcome == "ready", outcome


def main_thread_tasks(driver, start_mark, seconds):
    """The durations in ms of the tasks the page's main thread began within `seconds` of the
    page's console.timeStamp(start_mark), from the browser's own timeline (a browser started
    with trace=True). attention: reading it ends the recording."""
    events = [json.loads(entry["message"])["message"]["params"]
              for entry in driver.get_log("performance")]
    events = [e for e in events if "ph" in e]
    (start,) = [e for e in events if e["name"] == "TimeStamp"
                and e.get("args", {}).get("data", {}).get("message") == start_mark]
    end = start["ts"] + seconds * 1e6
    tasks = [e for e in events if e["name"] == "ThreadControllerImpl::RunTask" and e["ph"] == "X"
             and (e["pid"], e["tid"]) == (start["pid"], start["tid"])]
    if not tasks or max(e["ts"] for e in tasks) < end - 0.5e6:
        raise RuntimeError("the timeline ends before the time measured")
    return [e["dur"] / 1000 for e in tasks if start["ts"] <= e["ts"] <= end]


def errors_logged(driver):
    """The browser's console errors since the last call."""
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def call(driver, method, *args):
    """window.gasSolver[method](...args); an Error thrown there raises JavascriptException."""
    return driver.execute_script(
        "const [method, ...args] = arguments; return window.gasSolver[method](...args);",
        method, *args)


def run(driver, script):
    return call(driver, "run", script)


def console_text(driver):
    return driver.find_element("id", "console").text


def wait_for(condition, what, seconds=20):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def replay(script, *options):
    """What gas-replay prints for `script`; a run that fails raises with its message."""
    done = subprocess.run([REPLAY, "--quiet", *options, "-"], input=script, text=True,
                          capture_output=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip())
    return done.stdout
