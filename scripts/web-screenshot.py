#!/usr/bin/python3
"""Makes the README's picture of the page in headless Chromium: three strokes dragged across
the canvas with the mouse while the gas runs, the time step lowered and raised with t and y,
the scripted stirring switched on with a, a few seconds of stirring, then the whole page.
Usage: scripts/web-screenshot.py [SITE [OUTPUT]]   (build-web/site, docs/browser.png)"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
import browser  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402

STROKES = [((60, 400), (440, 100)), ((80, 120), (420, 360)), ((250, 60), (250, 440))]


def main():
    site = sys.argv[1] if len(sys.argv) > 1 else "build-web/site"
    output = sys.argv[2] if len(sys.argv) > 2 else "docs/browser.png"
    server = browser.Server(site)
    driver = browser.start_browser()
    try:
        browser.open_page(driver, server)
        canvas = driver.find_element("id", "gas")
        for (x0, y0), (x1, y1) in STROKES:
            # Offsets from the canvas's centre, in 60 pieces of about a frame each.
            chain = ActionChains(driver, duration=16)
            chain.move_to_element_with_offset(canvas, x0 - 250, y0 - 250).click_and_hold()
            for i in range(1, 61):
                chain.move_to_element_with_offset(canvas, x0 - 250 + (x1 - x0) * i // 60,
                                                  y0 - 250 + (y1 - y0) * i // 60)
            chain.release().perform()
        ActionChains(driver).send_keys("ttty").perform()
        ActionChains(driver).send_keys("a").perform()
        time.sleep(float(os.environ.get("STIR_SECONDS", "4")))
        browser.call(driver, "pause")
        page = driver.find_element("tag name", "main")
        os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
        with open(output, "wb") as picture:
            picture.write(page.screenshot_as_png)
        print(f"saved {output}")
    finally:
        browser.stop_browser(driver)
        server.close()


if __name__ == "__main__":
    main()
