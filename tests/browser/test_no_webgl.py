"""The page where the canvas gives no WebGL 2 context (Chromium with WebGL turned off): the gas
drawn with the 2D canvas, said once in the panel, and keys, drags, checkpoints and the picture
button as with WebGL."""

import io

import pytest
from PIL import Image
from selenium.webdriver.common.action_chains import ActionChains

import browser
from browser import call, console_text, open_page, run
from test_page import QUICK_HELP, allow_downloads, density_at, downloaded, lit, node_colour, \
    node_pixel

SAID = ("No WebGL 2 here: the gas is drawn with the 2D canvas, the density's cells coloured one "
        "by one and scaled; the wireframe shows it on the mesh's lines, the velocity view adds "
        "its segments.")


@pytest.fixture(scope="module")
def webgl():
    return False


def picture(driver):
    driver.execute_async_script("requestAnimationFrame(() => requestAnimationFrame("
                                "arguments[arguments.length - 1]))")
    return Image.open(io.BytesIO(driver.find_element("id", "gas").screenshot_as_png)).convert("RGB")


def test_the_gas_is_drawn_with_the_2d_canvas(driver, server):
    open_page(driver, server, "?paused=1")
    assert driver.execute_script("return window.gasSolver.drawing") == "2d"
    lines = console_text(driver).split("\n")
    assert lines[1:8] == QUICK_HELP
    assert lines.count(SAID) == 1
    run(driver, "stroke 100 250 400 250")
    assert lit(node_colour(driver, 250, 250))
    assert node_colour(driver, 250, 100) == (0, 0, 0)
    plain = picture(driver)
    ActionChains(driver).send_keys("w").perform()
    wireframe = picture(driver)
    assert wireframe != plain and lit(node_colour(driver, 250, 250))
    ActionChains(driver).send_keys("w").perform()
    assert picture(driver) == plain
    run(driver, "frame 20")
    ActionChains(driver).send_keys("v").perform()
    assert any(r < 40 and g > 200 and b > 200 for r, g, b in picture(driver).getdata())
    assert browser.errors_logged(driver) == []


def test_drags_checkpoints_and_the_picture_button(driver, server):
    open_page(driver, server, "?paused=1")
    canvas = driver.find_element("id", "gas")
    ActionChains(driver).move_to_element_with_offset(canvas, 0, 0).click_and_hold() \
        .move_to_element_with_offset(canvas, -100, 0).release().perform()
    assert density_at(driver, 150, 250) == 25.0
    folder = allow_downloads(driver)
    driver.find_element("id", "save-picture").click()
    saved = Image.open(downloaded(folder, "gas-solver.png"))
    assert saved.format == "PNG" and saved.size == (500, 500)
    assert lit(saved.convert("RGB").getpixel(node_pixel(150, 250)))
    assert saved.convert("RGB").getpixel(node_pixel(250, 100)) == (0, 0, 0)
    page = run(driver, "key a\nframe 10\nstate\ndump density")
    driver.find_element("id", "save-checkpoint").click()
    assert replay_of(downloaded(folder, "gas-solver.ckpt")) == page
    call(driver, "frame", 5)
    driver.find_element("id", "load-checkpoint").send_keys(downloaded(folder, "gas-solver.ckpt"))
    browser.wait_for(lambda: run(driver, "state\ndump density") == page, "the checkpoint")
    assert browser.errors_logged(driver) == []


def replay_of(path):
    return browser.replay(f"load {path}\nstate\ndump density\n")
