"""The fixtures the page's tests share: the site's server and a headless Chromium per module,
with WebGL unless the module's `webgl` fixture says otherwise."""

import pytest

import browser


@pytest.fixture(scope="module")
def server():
    served = browser.Server(browser.SITE)
    yield served
    served.close()
    assert served.failed == [], served.failed


@pytest.fixture(scope="module")
def webgl():
    """Whether the module's browser has WebGL; a module without it overrides this fixture."""
    return True


@pytest.fixture(scope="module")
def driver(webgl):
    started = browser.start_browser(webgl=webgl)
    yield started
    browser.stop_browser(started)
