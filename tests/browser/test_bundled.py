"""A web developer's tiny app, bundled by Vite, esbuild and webpack 5 (tests/bundle-web.sh),
in headless Chromium: each loads the package's wasm by itself and prints what gas-replay
prints for the app's script."""

import os

import pytest

import browser

BUNDLED = os.environ.get("GAS_WEB_BUNDLED", os.path.join(os.path.dirname(browser.SITE), "bundled"))
# tests/web/bundled/app.js's script, at its grid of 64 and its 200 x 200 canvas.
SCRIPT = "reshape 200 200\nstroke 10 10 190 190\nframe 5\nstate\n"


@pytest.mark.parametrize("bundler", ["vite", "esbuild", "webpack"])
def test_the_bundled_app_runs(driver, bundler):
    server = browser.Server(os.path.join(BUNDLED, bundler))
    try:
        driver.get(server.url)
        report = driver.find_element("id", "report")
        browser.wait_for(lambda: report.get_attribute("data-done") == "yes", f"the {bundler} app")
        assert report.text + "\n" == browser.replay(SCRIPT, "--grid", "64")
        assert browser.errors_logged(driver) == []
    finally:
        server.close()
    assert server.failed == []
