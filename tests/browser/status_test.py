"""The console's status page in a real browser (headless Chromium): a known
set of PMS requests sent to the installed lockgated, then the day's counts,
the last card, the last failure and the chart of the last 24 hours as the
page shows them, on a desk and on a phone, and after a restart. Screenshots
go where console_test.py puts its own (LOCKGATE_BROWSER_SCREENSHOTS, else
browser-screenshots/ in the build tree), named status-*.png."""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import headless_chromium  # noqa: E402
import installed_console  # noqa: E402
from headless_chromium import DESK_SIZE, PHONE_SIZE  # noqa: E402

if __name__ == "__main__":
    headless_chromium.skip_unless_available()

from selenium.webdriver.common.by import By  # noqa: E402

import console_test  # noqa: E402


class StatusPage:
    """The status page as the browser shows it."""

    def __init__(self, test, console, browser):
        self.test = test
        self.console = console
        self.browser = browser

    def open(self):
        self.browser.get(self.console.url + "/")
        self.test.assertEqual(self.browser.title, "状态 - lockgate")

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def counts(self):
        return {name: int(self.text(name)) for name in ("issued", "copies", "reads", "erases", "failures")}

    def hours(self):
        """Each bar group of the chart: (requests, failures, has a requests bar, has a failures bar)."""
        groups = self.browser.find_elements(By.CSS_SELECTOR, "svg#hours g.hour")
        return [(int(g.get_attribute("data-requests")), int(g.get_attribute("data-failures")),
                 bool(g.find_elements(By.CSS_SELECTOR, "rect.requests")),
                 bool(g.find_elements(By.CSS_SELECTOR, "rect.failures"))) for g in groups]

    def fits_width(self):
        return self.browser.execute_script("return document.documentElement.scrollWidth <= window.innerWidth")

    def photograph(self, name, size):
        """A screenshot of the whole page at the size's width."""
        self.browser.set_window_size(*size)
        height = self.browser.execute_script("return document.documentElement.scrollHeight")
        self.browser.set_window_size(size[0], max(size[1], height + 120))
        self.browser.save_screenshot(str(headless_chromium.screenshot_folder() / f"status-{name}.png"))
        self.browser.set_window_size(*size)


class StatusPageTest(unittest.TestCase):
    def send(self, console, *words, succeeds=True):
        code, output = console.pmsclient(*words)
        if succeeds:
            self.assertEqual(code, 0, output)
        else:
            self.assertNotEqual(code, 0, output)

    def test_the_day_at_a_glance(self):
        with installed_console.InstalledConsole() as console:
            # The service connects the encoder on a thread of its own after
            # it starts listening; cards are written once it has.
            deadline = time.monotonic() + 30
            while "连接门锁服务器成功" not in console.log_text():
                self.assertLess(time.monotonic(), deadline, "the encoder did not connect")
                time.sleep(0.05)
            # A known day: two new cards and a copy, a read, an erase, and
            # an issue the encoder refuses.
            self.send(console, *console_test.issue_card_words("0801", "R1"))
            self.send(console, *console_test.issue_card_words("0802", "R2"), "--copy")
            self.send(console, *console_test.issue_card_words("0803", "R3"))
            self.send(console, "read")
            self.send(console, "erase")
            console.encodersim("fail", "EncodeCard", "5", "坏卡")
            self.send(console, *console_test.issue_card_words("0804", "R4"), succeeds=False)

            browser = headless_chromium.start()
            try:
                page = StatusPage(self, console, browser)
                page.open()
                self.assertEqual(page.counts(), {"issued": 2, "copies": 1, "reads": 1, "erases": 1, "failures": 1})
                self.assertRegex(page.text("last-card"), r"^房间 00010803，\d\d:\d\d:\d\d$")
                self.assertRegex(page.text("last-failure"), r"^\d\d:\d\d:\d\d IssueCard（房间 00010804）：发卡失败$")
                self.assertEqual(page.text("encoder-connected"), "已连接")
                self.assertEqual(page.text("encoder-busy"), "空闲")
                hours = page.hours()
                self.assertEqual(len(hours), 24)
                self.assertEqual(sum(h[0] for h in hours), 6, hours)
                self.assertEqual(sum(h[1] for h in hours), 1, hours)
                # A bar for every hour with requests, a red one for the hour with the failure.
                self.assertTrue(all(h[2] == (h[0] > 0) and h[3] == (h[1] > 0) for h in hours), hours)
                self.assertTrue(page.fits_width())
                page.photograph("desk", DESK_SIZE)

                browser.set_window_size(*PHONE_SIZE)
                page.open()
                self.assertTrue(page.fits_width(), "the status page scrolls sideways on a phone")
                chart = browser.find_element(By.ID, "hours")
                self.assertLessEqual(chart.rect["x"] + chart.rect["width"],
                                     browser.execute_script("return window.innerWidth"))
                page.photograph("phone", PHONE_SIZE)
                browser.set_window_size(*DESK_SIZE)

                # The cards issued are kept in Client.db and counted again
                # after a restart; reads, erases and failures start anew.
                console.restart()
                page.open()
                self.assertEqual(page.counts(), {"issued": 2, "copies": 1, "reads": 0, "erases": 0, "failures": 0})
                self.assertRegex(page.text("last-card"), r"^房间 00010803，")
                self.assertEqual(page.text("last-failure"), "没有")
                self.assertEqual(sum(h[0] for h in page.hours()), 3)
            finally:
                browser.quit()


if __name__ == "__main__":
    unittest.main()
