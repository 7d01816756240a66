"""The web console of the installed lockgated in a real browser (headless
Chromium through chromedriver): logging in, a PMS request seen live and in
the day's log, a forged POST refused, logging out. A screenshot of every page
visited is kept (LOCKGATE_BROWSER_SCREENSHOTS, else browser-screenshots/ in
the build tree)."""

import datetime
import sys
import unittest
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import headless_chromium  # noqa: E402
import installed_console  # noqa: E402
from headless_chromium import DESK_SIZE, PHONE_SIZE  # noqa: E402

# How soon a PMS request must show on the live log page.
LIVE_LOG_DELAY = 2
# The administrator password the visit changes to.
NEW_PASSWORD = "Front desk 2 new"
# Time for a page to load and its live log to connect (not a requirement).
PAGE_TIMEOUT = 10

if __name__ == "__main__":
    headless_chromium.skip_unless_available()

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


def issue_card_words(room, register):
    """pmsclient's words for an IssueCard from today 14:00 to tomorrow noon."""
    today = datetime.date.today()
    return ["issue", room, f"{today} 14:00", f"{today + datetime.timedelta(days=1)} 12:00",
            "--guest", "张三", "--register", register]


class ConsoleVisit:
    """One administrator's visit to the console: each page's flow is a method,
    and every page it shows is photographed."""

    def __init__(self, test, console, browser, screenshots):
        self.test = test
        self.console = console
        self.browser = browser
        self.screenshots = screenshots
        self.shots = 0

    def open(self, path):
        self.browser.get(self.console.url + path)

    def path(self):
        return urllib.parse.urlsplit(self.browser.current_url).path

    def text(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def photograph(self, name):
        self.shots += 1
        self.browser.save_screenshot(str(self.screenshots / f"{self.shots:02d}-{name}.png"))

    def session_cookie(self):
        return "; ".join(f"{c['name']}={c['value']}" for c in self.browser.get_cookies())

    def click(self, element_id):
        """Clicks a button that submits its form, and waits until the page the
        answer leads to has replaced this one: the click returns before that."""
        page = self.browser.find_element(By.TAG_NAME, "html")
        self.browser.find_element(By.ID, element_id).click()
        WebDriverWait(self.browser, PAGE_TIMEOUT).until(expected_conditions.staleness_of(page))
        WebDriverWait(self.browser, PAGE_TIMEOUT).until(
            lambda browser: browser.execute_script("return document.readyState") == "complete")

    def page_fits_width(self):
        return self.browser.execute_script(
            "return document.documentElement.scrollWidth <= window.innerWidth")

    # The flows, in the order of a visit.

    def see_status_without_login(self):
        self.open("/")
        self.test.assertEqual(self.browser.title, "状态 - lockgate")
        self.test.assertIn(f":{self.console.port}", self.text("listener"))
        self.test.assertEqual(self.text("encoder-mode"), "InProcess")
        self.photograph("status")

    def log_in_refused_with_wrong_password(self):
        self.open("/log")
        self.test.assertEqual(self.path(), "/login", "the log needs a login")
        self.browser.find_element(By.ID, "password").send_keys("not-the-password")
        self.click("login")
        self.test.assertEqual(self.text("login-problem"), "密码错误！")
        self.test.assertEqual(self.browser.get_cookies(), [])
        self.photograph("login-refused")

    def log_in(self):
        self.browser.find_element(By.ID, "password").send_keys(self.console.admin_password())
        self.click("login")
        self.test.assertEqual(self.path(), "/log")
        self.test.assertTrue(self.browser.find_elements(By.ID, "logout"))

    def see_pms_request_live(self, room, register):
        self.open("/log")
        WebDriverWait(self.browser, PAGE_TIMEOUT).until(
            expected_conditions.text_to_be_present_in_element((By.ID, "live-state"), "已连接"))
        code, output = self.console.pmsclient(*issue_card_words(room, register))
        self.test.assertEqual(code, 0, output)
        WebDriverWait(self.browser, LIVE_LOG_DELAY).until(
            expected_conditions.text_to_be_present_in_element((By.ID, "live"), room),
            f"the request for room {room} did not show on the live log within {LIVE_LOG_DELAY} s")
        self.test.assertIn("发卡成功", self.text("live"))
        self.photograph("live-log")

    def find_in_day_log(self, room, other_room):
        self.browser.find_element(By.ID, "q").send_keys(room)
        self.click("search")
        self.test.assertEqual(self.path(), "/log")
        self.test.assertEqual(self.browser.find_element(By.ID, "q").get_attribute("value"), room)
        lines = self.text("day-log").splitlines()
        self.test.assertTrue(lines, "the day's log has the room's lines")
        self.test.assertTrue(all(room in line for line in lines), lines)
        self.test.assertFalse(any(other_room in line for line in lines), lines)
        self.photograph("day-log-by-room")

    def type_into(self, element_id, text):
        field = self.browser.find_element(By.ID, element_id)
        field.clear()
        field.send_keys(text)

    def result_of(self, element_id):
        return self.browser.find_element(By.ID, element_id).get_attribute("data-result")

    def write_and_read_a_card_on_the_test_page(self, room):
        self.open("/test")
        self.click("test-open")
        self.test.assertEqual(self.result_of("test-result"), "done", self.text("test-result"))
        self.type_into("room", room)
        # Writing a card asks for the administrator password again.
        self.type_into("test-write-password", self.console.admin_password())
        self.click("test-write")
        self.test.assertEqual(self.result_of("test-result"), "done", self.text("test-result"))
        written = self.text("test-card-no")
        self.test.assertRegex(written, r"^[0-9]+$")
        self.photograph("test-written")
        self.click("test-read")
        self.test.assertEqual(self.result_of("test-result"), "done", self.text("test-result"))
        self.test.assertEqual(self.text("test-card-no"), written)
        self.photograph("test-read")
        journal = self.console.encodersim("journal").splitlines()
        self.test.assertTrue(any(line.startswith(f'EncodeCard("{room}", ') for line in journal), journal)
        self.test.assertEqual(journal[-2:], ["ReadCard(buffer, buffer, buffer, pointer)", "GetCardSnrAfterEncode(buffer)"])

    def find_record(self, room, register):
        self.open("/records")
        self.type_into("room", room)
        self.click("records-search")
        rows = self.text("records")
        self.test.assertIn(room, rows)
        self.test.assertIn(register, rows)
        self.photograph("records")

    def change_password(self, new_password):
        self.open("/settings")
        self.test.assertNotIn(self.console.admin_password(), self.browser.page_source)
        self.type_into("current-password", self.console.admin_password())
        self.type_into("new-password", new_password)
        self.type_into("confirm-password", new_password)
        self.click("password-change")
        self.test.assertEqual(self.result_of("password-result"), "done", self.text("password-result"))
        self.photograph("password-changed")

    def log_in_again(self, old_password, new_password):
        self.open("/log")
        self.type_into("password", old_password)
        self.click("login")
        self.test.assertEqual(self.text("login-problem"), "密码错误！", "the old password no longer works")
        self.type_into("password", new_password)
        self.click("login")
        self.test.assertEqual(self.path(), "/log")

    def see_pages_on_a_phone(self):
        self.browser.set_window_size(*PHONE_SIZE)
        try:
            for path, name in (("/", "status"), ("/log", "log"), ("/records", "records"), ("/test", "test"),
                               ("/settings", "settings")):
                self.open(path)
                self.test.assertTrue(self.page_fits_width(), f"{path} scrolls sideways on a phone")
                self.photograph(f"phone-{name}")
        finally:
            self.browser.set_window_size(*DESK_SIZE)

    def post_without_csrf_token_refused(self):
        cookie = self.session_cookie()
        for form in (b"", b"csrf=0123456789abcdef"):
            status, _, body = self.console.request("/logout", data=form, cookie=cookie)
            self.test.assertEqual(status, 403, form)
            self.test.assertIn("CSRF", body)
        # The refused POSTs did not end the session.
        self.open("/log")
        self.test.assertEqual(self.path(), "/log")

    def log_out(self):
        cookie = self.session_cookie()
        self.click("logout")
        self.test.assertEqual(self.path(), "/login")
        # Only the device token stays: the browser is still known at its next login.
        self.test.assertEqual([c["name"] for c in self.browser.get_cookies()], ["lockgate_device"])
        self.photograph("logged-out")
        status, headers, _ = self.console.request("/log", cookie=cookie)
        self.test.assertEqual((status, headers["Location"]), (303, "/login"), "the old session has ended")


class ConsoleBrowserTest(unittest.TestCase):
    def test_administrator_visit(self):
        screenshots = headless_chromium.screenshot_folder(emptied=True)
        with installed_console.InstalledConsole() as console:
            browser = headless_chromium.start()
            try:
                visit = ConsoleVisit(self, console, browser, screenshots)
                code, output = console.pmsclient(*issue_card_words("0102", "R1"))
                self.assertEqual(code, 0, output)
                visit.see_status_without_login()
                visit.log_in_refused_with_wrong_password()
                visit.log_in()
                visit.see_pms_request_live("八楼0801", "R88412")
                visit.find_in_day_log("八楼0801", "0102")
                visit.write_and_read_a_card_on_the_test_page("0305")
                visit.find_record("八楼0801", "R88412")
                visit.see_pages_on_a_phone()
                visit.post_without_csrf_token_refused()
                visit.change_password(NEW_PASSWORD)
                visit.log_out()
                visit.log_in_again(console.admin_password(), NEW_PASSWORD)
            except BaseException:
                visit.photograph("failed")
                raise
            finally:
                browser.quit()
                print(f"screenshots: {screenshots}")
            log = console.log_text()
        self.assertIn("127.0.0.1 的登录失败", log)
        self.assertIn("127.0.0.1 的管理员退出登录", log)
        self.assertNotIn("not-the-password", log)
        self.assertNotIn(NEW_PASSWORD, log)
        self.assertIn("控制台测试", log)


if __name__ == "__main__":
    unittest.main()
