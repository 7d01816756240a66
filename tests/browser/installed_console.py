"""The installed lockgated with its web console on loopback, for the browser
and metrics tests: laid out by the real install step in a temporary program
folder, run with the stand-in encoder, and stopped when the test is done."""

import configparser
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

# The exit code ctest reads as "skipped" (SKIP_RETURN_CODE).
SKIPPED = 77


def skip_unless_importable(*modules):
    """Ends the test as skipped, saying why, when a module is missing."""
    for name in modules:
        try:
            __import__(name)
        except ImportError:
            print(f"SKIPPED: python module {name} is not installed (scripts/install-deps.sh installs it)")
            sys.exit(SKIPPED)


def skip_unless_programs(*programs):
    """Ends the test as skipped, saying why, when a program is missing."""
    for program in programs:
        if not os.access(program, os.X_OK):
            print(f"SKIPPED: {program} is not installed (scripts/install-deps.sh installs it)")
            sys.exit(SKIPPED)


def build_dir():
    """The build tree to install from, given by CMake."""
    value = os.environ.get("LOCKGATE_BUILD_DIR")
    if not value:
        raise RuntimeError("LOCKGATE_BUILD_DIR is not set (the tests run through ctest)")
    return Path(value)


def free_port():
    """A port that was free on 127.0.0.1 a moment ago."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_listener(port, timeout=30.0):
    """Waits until something accepts connections on the port (start-up)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.02)
    return False


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


class InstalledConsole:
    """Use with `with`: installs, starts lockgated, and stops it at the end
    whatever happened (SIGTERM, then SIGKILL), removing the folder."""

    def __init__(self):
        self.folder = None
        self.process = None
        self.port = free_port()
        self.console_port = free_port()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.console_port}"

    def __enter__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="lockgate-browser-")
        self.folder = Path(self._dir.name)
        try:
            self._install()
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        try:
            if self.process is not None and self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
                try:
                    self.process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
        finally:
            if exc and exc[0] is not None and self.folder is not None:
                print("lockgated's stderr:\n" + self.stderr_text(), file=sys.stderr)
            self._dir.cleanup()
        return False

    def restart(self):
        """Stops lockgated (SIGTERM, as its unit does) and starts it again on
        the same folder and ports."""
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=20)
        self._start()

    def _install(self):
        cmake = os.environ.get("LOCKGATE_CMAKE_COMMAND", "cmake")
        result = subprocess.run([cmake, "--install", str(build_dir()), "--prefix", str(self.folder)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
        if result.returncode != 0:
            raise RuntimeError("cmake --install failed:\n" + result.stdout)

    def _start(self):
        (self.folder / "Option.ini").write_bytes(
            f"[SysOption]\r\nDoorlockPortNo={self.port}\r\n[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n"
            f"[Console]\r\nPort={self.console_port}\r\n".encode())
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        with open(self.folder / "stderr.txt", "wb") as stderr:
            self.process = subprocess.Popen([str(self.folder / "lockgated")], cwd=self.folder, env=environment,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
        if not (wait_for_listener(self.port) and wait_for_listener(self.console_port)):
            raise RuntimeError("lockgated did not start listening")

    def stderr_text(self):
        path = self.folder / "stderr.txt"
        return path.read_text(errors="replace") if path.exists() else ""

    def admin_password(self):
        """Install.ini's administrator password (never printed)."""
        ini = configparser.ConfigParser(interpolation=None)
        ini.read_string((self.folder / "Install.ini").read_bytes().decode("gbk"))
        return ini["Install"]["AdminPassword"]

    def log_text(self):
        """The day's log files in UTF-8, one after another."""
        return "".join(p.read_bytes().decode("gbk") for p in sorted(self.folder.glob("*.LOG")))

    def pmsclient(self, *words):
        """Runs the folder's pmsclient against this server; its exit code and output."""
        result = subprocess.run([str(self.folder / "pmsclient"), "--port", str(self.port), *words],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False,
                                timeout=30)
        return result.returncode, result.stdout

    def encodersim(self, *words):
        """Runs the folder's encodersim; its output (it must succeed)."""
        return subprocess.run([str(self.folder / "encodersim"), *words], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, check=True, timeout=30).stdout

    def request(self, path, data=None, cookie=None):
        """One HTTP request to the console, redirects not followed; (status, headers, body)."""
        request = urllib.request.Request(self.url + path, data=data)
        if cookie:
            request.add_header("Cookie", cookie)
        opener = urllib.request.build_opener(_NoRedirect)
        try:
            with opener.open(request, timeout=10) as response:
                return response.status, response.headers, response.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read().decode(errors="replace")
