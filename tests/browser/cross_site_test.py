"""The console of the installed lockgated against pages of other sites in a
real browser: a page of another origin that posts blind logins (it cannot
lock the administrator out), and a page whose own name has been pointed at
the console's address (DNS rebinding, with Chromium's host-resolver rules):
it reads nothing."""

import http.server
import sys
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import headless_chromium  # noqa: E402
import installed_console  # noqa: E402

# Time for a page to load (not a requirement).
PAGE_TIMEOUT = 20
# Blind logins the other site posts: more than the failures an address may have.
BLIND_POSTS = 8

if __name__ == "__main__":
    headless_chromium.skip_unless_available()

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


class OtherSite:
    """A web site of another origin, serving one page, on a thread."""

    def __init__(self, page):
        body = page.encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class CrossSiteTest(unittest.TestCase):
    def test_blind_logins_from_another_site_lock_nobody_out(self):
        with installed_console.InstalledConsole() as console:
            # What any page on the web can do: posts the browser sends without
            # the page ever reading an answer.
            site = OtherSite(f"""<!doctype html><title>waiting</title><script>
              var posts = [];
              for (var i = 0; i < {BLIND_POSTS}; ++i)
                posts.push(fetch('{console.url}/login', {{method: 'POST', mode: 'no-cors',
                  headers: {{'Content-Type': 'application/x-www-form-urlencoded'}},
                  body: 'password=guess' + i}}).catch(function () {{}}));
              Promise.all(posts).then(function () {{ document.title = 'posted'; }});
            </script>""")
            browser = headless_chromium.start()
            try:
                browser.get(site.url)
                WebDriverWait(browser, PAGE_TIMEOUT).until(lambda b: b.title == "posted")
                # The administrator, same browser, same address, logs in at once.
                browser.get(console.url + "/login")
                browser.find_element(By.ID, "password").send_keys(console.admin_password())
                browser.find_element(By.ID, "login").click()
                WebDriverWait(browser, PAGE_TIMEOUT).until(lambda b: b.current_url.endswith("/log"))
            finally:
                browser.quit()
                site.close()
            log = console.log_text()
        self.assertNotIn("的登录失败", log, "the blind posts were never tried as passwords")
        self.assertIn("127.0.0.1 的管理员登录成功", log)

    def test_rebound_name_reads_nothing(self):
        with installed_console.InstalledConsole() as console:
            browser = headless_chromium.start("--host-resolver-rules=MAP evil.test 127.0.0.1")
            try:
                for path in ("/", "/metrics", "/healthz", "/login"):
                    with self.subTest(path=path):
                        browser.get(f"http://evil.test:{console.console_port}{path}")
                        text = browser.find_element(By.TAG_NAME, "body").text
                        self.assertIn("这个地址不是本服务器的名称", text)
                        self.assertNotIn("Client.db", text)
                        self.assertNotIn("lockgate_", text)
                # From the rebound page, a same-origin read of the metrics.
                status = browser.execute_script(
                    "return fetch('/metrics').then(function (r) { return r.status; });")
                self.assertEqual(status, 421)
            finally:
                browser.quit()


if __name__ == "__main__":
    unittest.main()
