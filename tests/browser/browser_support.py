"""What the browser journeys of the demo back office share: a fresh database on the test
command's MariaDB, the built kelvo-server on it with the demo back office installed, headless
Chromium windows with numbered screenshots in KELVO_ARTIFACTS, and their clean-up.

A journey makes one Journey per test and opens its browsers from it; everything it started is
removed when the test ends, in reverse order. A missing peer (an unset variable, MariaDB or the
server not answering) raises, so the test fails rather than skips.
"""

import functools
import http.client
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

import bcrypt
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

SOURCE = Path(os.environ.get("KELVO_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def need(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set; run the tests through scripts/test.sh")
    return value


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@functools.cache
def artifacts():
    """The screenshot folder, emptied once per run so that only this run's pictures are in it."""
    folder = Path(os.environ.get("KELVO_ARTIFACTS") or tempfile.mkdtemp(prefix="kelvo-shots-"))
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


class Database:
    """A fresh database on the test MariaDB with the schema, required and demo data; the
    application account gets exactly deploy/grants.sql on it."""

    def __init__(self):
        self.host, self.port = need("KELVO_TEST_DB_HOST"), need("KELVO_TEST_DB_PORT")
        self.admin = (need("KELVO_TEST_DB_USER"), need("KELVO_TEST_DB_PASSWORD"))
        self.app = (need("KELVO_TEST_DB_APP_USER"), need("KELVO_TEST_DB_APP_PASSWORD"))
        self.name = "kelvo_t_browser_" + secrets.token_hex(6)
        self.sql(f"CREATE DATABASE `{self.name}` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci")

    def load(self):
        files = [SOURCE / "deploy/schema.sql"]
        for part in ("required", "demo"):
            files += sorted((SOURCE / "deploy" / part).glob("*.sql"))
        for f in files:
            self.sql(f.read_text(encoding="utf-8"), self.name)
        grants = subprocess.run(["bash", "-c", 'source scripts/lib/mariadb.sh && kelvo_grants "$0" "$1"',
                                 self.name, f"'{self.app[0]}'@'127.0.0.1'"],
                                cwd=SOURCE, check=True, capture_output=True, text=True).stdout
        self.sql(grants)

    def sql(self, text, database=None):
        cmd = ["mariadb", "--no-defaults", "--protocol=TCP", "-h", self.host, "-P", self.port,
               "-u", self.admin[0], f"-p{self.admin[1]}", "--default-character-set=utf8mb4", "-N", "-B"]
        if database:
            cmd.append(database)
        r = subprocess.run(cmd, input=text, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise RuntimeError(f"mariadb failed: {r.stderr}")
        return r.stdout

    def query(self, text):
        """One value of this database, as text."""
        return self.sql(text, self.name).strip()

    def add_account(self, email, password, role="user", first_name="New", last_name="Person"):
        """An active, verified account as a registration leaves it (the hash as the server writes it)."""
        digest = bcrypt.hashpw(password.encode(), bcrypt.gensalt(4)).decode().replace("$2b$", "$2a$", 1)
        self.sql("INSERT INTO qel_customers (email, password, first_name, last_name, role, provider, is_active, "
                 f"email_verified, lang, created_at, updated_at) VALUES ('{email}', '{digest}', '{first_name}', "
                 f"'{last_name}', '{role}', 'local', 1, 1, 'en', NOW(), NOW())", self.name)

    def drop(self):
        self.sql(f"DROP DATABASE IF EXISTS `{self.name}`")


class Server:
    """kelvo-server in a fresh working folder with the demo back office installed as
    scripts/run.sh installs it; `settings` add to or replace the environment below."""

    def __init__(self, db, settings=None):
        self.dir = Path(tempfile.mkdtemp(prefix="kelvo-browser-"))
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.dir), "TZ": "UTC",
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", ""), "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", ""),
            "SERVER_HOST": "127.0.0.1", "SERVER_PORT": str(self.port),
            "DB_HOST": db.host, "DB_PORT": db.port, "DB_NAME": db.name,
            "DB_USER": db.app[0], "DB_PASSWORD": db.app[1],
            "AUTH_JWT_SECRET": secrets.token_hex(32), "AUTH_JWT_EXPIRATION": "900",
            "AUTH_REFRESH_EXPIRATION": "3600", "APP_BASE_URL": self.base,
            "EMAIL_ENABLED": "true", "EMAIL_SMTP_HOST": "localhost", "EMAIL_SMTP_PORT": need("KELVO_TEST_SMTP_PORT"),
            "EMAIL_SMTP_USER": need("KELVO_TEST_SMTP_USER"), "EMAIL_SMTP_PASSWORD": need("KELVO_TEST_SMTP_PASSWORD"),
            "SSL_CERT_FILE": need("KELVO_TEST_SMTP_CA"), "EMAIL_FROM": "noreply@kelvo.test",
            "EMAIL_ADMIN": "admin@kelvo.test",
            **(settings or {}),
        }
        self.proc = None

    def start(self):
        """Runs the server and returns once /health answers; raises with its log if it does not."""
        subprocess.run(["bash", "-c", 'source scripts/lib/local_run.sh && install_demo_backoffice "$0" "$1"',
                        str(SOURCE / "deploy/demo/backoffice"), str(self.dir / "assets/public/dist")],
                       cwd=SOURCE, check=True, capture_output=True)
        with open(self.dir / "server.log", "wb") as log:
            self.proc = subprocess.Popen([need("KELVO_SERVER_BIN")], cwd=self.dir, env=self.env,
                                         stdout=log, stderr=subprocess.STDOUT)
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                with direct.open(self.base + "/health", timeout=1):
                    return
            except (OSError, http.client.HTTPException):
                time.sleep(0.1)
        raise RuntimeError("kelvo-server did not start:\n" + self.output())

    def output(self):
        return (self.dir / "server.log").read_text(errors="replace")

    def stop(self):
        if self.proc is not None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Journey:
    """One test's database, server and browsers. `prepare(db)` adds rows before the server starts."""

    def __init__(self, test, settings=None, prepare=None):
        self.test = test
        self.db = Database()
        test.addCleanup(self.db.drop)
        self.db.load()
        if prepare:
            prepare(self.db)
        self.server = Server(self.db, settings)
        test.addCleanup(self.server.stop)
        self.server.start()
        self.shots = 0

    def browser(self, name="", width=1100, height=900):
        return Browser(self, name, width, height)

    def shot(self, driver, name):
        """A screenshot numbered across every browser of the test."""
        self.shots += 1
        driver.save_screenshot(str(artifacts() / f"{self.shots:02d}-{name}.png"))


class Browser:
    """Headless Chromium of that window size with its own profile and cookies, keeping the page's
    console messages. A wait that runs out leaves a screenshot "failed" and fails with the
    server's log."""

    def __init__(self, journey, name, width, height):
        self.journey, self.name = journey, name
        options = webdriver.ChromeOptions()
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        options.binary_location = "/usr/bin/chromium"
        profile = tempfile.mkdtemp(prefix="kelvo-chromium-")
        journey.test.addCleanup(shutil.rmtree, profile, True)
        for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                     f"--window-size={width},{height}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox cannot start as root
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        journey.test.addCleanup(self.driver.quit)

    def open(self, path):
        self.driver.get(self.journey.server.base + path)

    def shot(self, step):
        self.journey.shot(self.driver, f"{self.name}-{step}" if self.name else step)

    def wait(self, condition, timeout=10):
        try:
            return WebDriverWait(self.driver, timeout).until(condition)
        except Exception:
            self.shot("failed")
            who = f"{self.name} " if self.name else ""
            raise AssertionError(f"{who}waited in vain on {self.driver.current_url}; server log:\n"
                                 + self.journey.server.output()[-3000:])

    def element(self, css):
        return self.wait(EC.visibility_of_element_located((By.CSS_SELECTOR, css)))

    def text_in(self, css, text):
        self.wait(EC.text_to_be_present_in_element((By.CSS_SELECTOR, css), text))

    def fill(self, values):
        for css, value in values.items():
            el = self.element(css)
            el.clear()
            el.send_keys(value)

    def send_password(self, email, password):
        """The sign-in page filled in and sent; what follows is the caller's to check."""
        self.open("/login")
        self.fill({"#email": email, "#password": password})
        self.driver.find_element(By.ID, "sign-in").click()

    def sign_in(self, email, password):
        self.send_password(email, password)
        self.text_in("#nav-user", email)

    def sign_out(self):
        self.element("#sign-out").click()
        self.text_in("#sign-in-form .notice.ok", "You have been signed out.")


def main():
    """Runs the calling journey's tests; exits 1 when one fails or none ran."""
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
