#!/usr/bin/python3
"""The demo back office (deploy/demo/backoffice) in a real browser: headless Chromium driven
by Selenium against the built kelvo-server, the test command's MariaDB and its mail capture.

One person's first hour, step by step, with a screenshot of each step in KELVO_ARTIFACTS:
register, open the link of the captured mail (signed in), edit and save the demo product, a
save with broken XHTML shows the server's message at the field, the access token runs out
and the page renews it, sign out, switch to Polish, forgot password with the link of the
second mail, sign in with the new password, and a session that cannot be renewed goes back
to the sign-in page.

Run by ctest (label e2e) with the environment of scripts/test.sh; it fails, never skips,
when a peer is missing.
"""

import email
import email.policy
import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.select import Select
from selenium.webdriver.support.ui import WebDriverWait

SOURCE = Path(os.environ.get("KELVO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
JWT_SECONDS = 4  # short, so the journey meets an expired access token
PASSWORD = "Journey2026pass"
NEW_PASSWORD = "Renewed2026pass"


def need(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set; run the tests through scripts/test.sh")
    return value


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Database:
    """A fresh database on the test MariaDB with the schema, required and demo data; the
    application account gets exactly deploy/grants.sql on it."""

    def __init__(self):
        self.host, self.port = need("KELVO_TEST_DB_HOST"), need("KELVO_TEST_DB_PORT")
        self.admin = (need("KELVO_TEST_DB_USER"), need("KELVO_TEST_DB_PASSWORD"))
        self.name = "kelvo_t_browser_" + secrets.token_hex(6)
        self.sql(f"CREATE DATABASE `{self.name}` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci")
        files = [SOURCE / "deploy/schema.sql"]
        for part in ("required", "demo"):
            files += sorted((SOURCE / "deploy" / part).glob("*.sql"))
        for f in files:
            self.sql(f.read_text(encoding="utf-8"), self.name)
        self.app = (need("KELVO_TEST_DB_APP_USER"), need("KELVO_TEST_DB_APP_PASSWORD"))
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

    def drop(self):
        self.sql(f"DROP DATABASE IF EXISTS `{self.name}`")


class Server:
    """kelvo-server in a fresh working folder with the demo back office installed as
    scripts/run.sh installs it."""

    def __init__(self, db, settings=None):
        self.dir = Path(tempfile.mkdtemp(prefix="kelvo-browser-"))
        subprocess.run(["bash", "-c", 'source scripts/lib/local_run.sh && install_demo_backoffice "$0" "$1"',
                        str(SOURCE / "deploy/demo/backoffice"), str(self.dir / "assets/public/dist")],
                       cwd=SOURCE, check=True, capture_output=True)
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.dir), "TZ": "UTC",
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", ""), "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", ""),
            "SERVER_HOST": "127.0.0.1", "SERVER_PORT": str(self.port),
            "DB_HOST": db.host, "DB_PORT": db.port, "DB_NAME": db.name,
            "DB_USER": db.app[0], "DB_PASSWORD": db.app[1],
            "AUTH_JWT_SECRET": secrets.token_hex(32), "AUTH_JWT_EXPIRATION": str(JWT_SECONDS),
            "AUTH_REFRESH_EXPIRATION": "3600", "APP_BASE_URL": self.base,
            "EMAIL_ENABLED": "true", "EMAIL_SMTP_HOST": "localhost", "EMAIL_SMTP_PORT": need("KELVO_TEST_SMTP_PORT"),
            "EMAIL_SMTP_USER": need("KELVO_TEST_SMTP_USER"), "EMAIL_SMTP_PASSWORD": need("KELVO_TEST_SMTP_PASSWORD"),
            "SSL_CERT_FILE": need("KELVO_TEST_SMTP_CA"), "EMAIL_FROM": "noreply@kelvo.test",
            "EMAIL_ADMIN": "admin@kelvo.test",
            **(settings or {}),
        }
        self.env = env
        self.log = open(self.dir / "server.log", "wb")
        self.proc = subprocess.Popen([need("KELVO_SERVER_BIN")], cwd=self.dir, env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("kelvo-server did not start:\n" + self.output())

    def output(self):
        return (self.dir / "server.log").read_text(errors="replace")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_for_mail(to, after, timeout=15):
    """The newest captured message to `to` that was not in `after` (a set of file names)."""
    maildir = Path(need("KELVO_TEST_MAILDIR"))
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for eml in sorted(maildir.glob("*.eml"), reverse=True):
            if eml.name in after:
                continue
            envelope = json.loads(eml.with_suffix(".json").read_text(encoding="utf-8"))
            if to in envelope["to"]:
                return email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
        time.sleep(0.1)
    raise AssertionError(f"no mail to {to} within {timeout} s")


def mail_link(message, page):
    html = message.get_body(("html",)).get_content()
    m = re.search(r'href="([^"]*/' + page + r'\?token=[0-9a-f]{64})"', html)
    if not m:
        raise AssertionError(f"no {page} link in the mail:\n{html}")
    return m.group(1).replace("&amp;", "&")


def chromium(width=1100, height=900):
    """Headless Chromium of that window size, keeping the page's console messages."""
    options = webdriver.ChromeOptions()
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="kelvo-chromium-")
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 f"--window-size={width},{height}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox cannot start as root
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    return driver, profile


class BackofficeJourney(unittest.TestCase):
    def setUp(self):
        self.artifacts = Path(os.environ.get("KELVO_ARTIFACTS", tempfile.mkdtemp(prefix="kelvo-shots-")))
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.db = Database()
        self.addCleanup(self.db.drop)
        self.server = Server(self.db)
        self.addCleanup(self.server.stop)
        self.driver, profile = chromium()
        self.addCleanup(shutil.rmtree, profile, True)
        self.addCleanup(self.driver.quit)
        self.shots = 0

    def shot(self, name):
        self.shots += 1
        self.driver.save_screenshot(str(self.artifacts / f"{self.shots:02d}-{name}.png"))

    def wait(self, condition, timeout=10):
        try:
            return WebDriverWait(self.driver, timeout).until(condition)
        except Exception:
            self.shot("failed")
            raise AssertionError(f"waited in vain on {self.driver.current_url}; server log:\n"
                                 + self.server.output()[-3000:])

    def element(self, css):
        return self.wait(EC.visibility_of_element_located((By.CSS_SELECTOR, css)))

    def text_in(self, css, text):
        self.wait(EC.text_to_be_present_in_element((By.CSS_SELECTOR, css), text))

    def fill(self, values):
        for css, value in values.items():
            el = self.element(css)
            el.clear()
            el.send_keys(value)

    def mails(self):
        return {p.name for p in Path(need("KELVO_TEST_MAILDIR")).glob("*.eml")}

    def test_first_hour(self):
        d, base = self.driver, self.server.base
        person = f"journey-{secrets.token_hex(4)}@example.com"

        d.get(base + "/")
        self.text_in("h1", "Sign in to the back office")
        self.shot("sign-in")

        d.find_element(By.ID, "link-register").click()
        self.fill({"#first_name": "Ada", "#last_name": "Lovelace", "#email": person,
                   "#password": PASSWORD, "#confirm_password": PASSWORD})
        before = self.mails()
        d.find_element(By.ID, "register").click()
        self.text_in("#register-form .notice.ok", "Check your e-mail")
        self.shot("registered")

        link = mail_link(wait_for_mail(person, before), "verify-email")
        self.assertTrue(link.startswith(base + "/en/verify-email?token="), link)
        d.get(link)
        self.text_in("#me-email", person)
        self.text_in("#me-name", "Ada Lovelace")
        self.text_in("#nav-user", person)
        self.shot("verified-and-signed-in")

        name = self.element("#field-name")
        self.assertEqual(name.get_attribute("value"), "Thermo kettle")
        name.clear()
        name.send_keys("Thermo kettle 2")
        d.find_element(By.ID, "save-product").click()
        self.text_in("#product-form .notice.ok", "The product description has been updated")
        self.shot("product-saved")
        self.assertEqual(self.db.sql("SELECT name FROM ps_product_lang WHERE id_product=1 AND id_shop=1 AND id_lang=1",
                                     self.db.name).strip(), "Thermo kettle 2")

        self.fill({"#field-description": "<p>An unclosed paragraph"})
        d.find_element(By.ID, "save-product").click()
        self.text_in("#field-description-error", "The text is not valid HTML")
        self.shot("broken-xhtml-refused")
        self.assertIn("Thermo kettle 2", d.find_element(By.ID, "field-name").get_attribute("value"))

        # The access token and its cookie run out; the next call renews them once, unseen.
        time.sleep(JWT_SECONDS + 1)
        self.fill({"#field-description": "<p>Renewed on the fly.</p>"})
        d.find_element(By.ID, "save-product").click()
        self.text_in("#product-form .notice.ok", "The product description has been updated")
        self.assertEqual(d.find_element(By.ID, "field-description-error").text, "")
        self.shot("saved-after-token-expiry")

        d.find_element(By.ID, "sign-out").click()
        self.text_in("#sign-in-form .notice.ok", "You have been signed out.")
        self.assertIsNone(d.get_cookie("access_token"))
        self.shot("signed-out")

        Select(self.element("#lang-picker")).select_by_visible_text("Polski")
        self.text_in("h1", "Logowanie do zaplecza")
        self.text_in("#sign-in", "Zaloguj się")
        self.text_in("#lang-label", "Język")
        self.shot("polish-labels")

        d.find_element(By.ID, "link-forgot-password").click()
        self.fill({"#email": person})
        before = self.mails()
        d.find_element(By.ID, "send-reset").click()
        self.text_in("#forgot-form .notice.ok", "Jeśli konto z tym adresem e-mail istnieje")
        self.shot("reset-requested-in-polish")

        # The mail is in the account's language (English, as registered), and so is its page.
        link = mail_link(wait_for_mail(person, before), "reset-password")
        self.assertTrue(link.startswith(base + "/en/reset-password?token="), link)
        d.get(link)
        self.text_in("h1", "Choose a new password")
        self.fill({"#password": NEW_PASSWORD, "#confirm_password": NEW_PASSWORD})
        d.find_element(By.ID, "set-password").click()
        self.text_in("#sign-in-form .notice.ok", "Your password has been reset")
        self.shot("password-reset")

        self.fill({"#email": person, "#password": PASSWORD})
        d.find_element(By.ID, "sign-in").click()
        self.text_in("#sign-in-form .notice.bad", "Invalid e-mail or password")
        self.fill({"#email": person, "#password": NEW_PASSWORD})
        d.find_element(By.ID, "sign-in").click()
        self.text_in("#me-email", person)
        self.shot("signed-in-with-new-password")

        # Without a refresh token the session cannot be renewed: back to signing in.
        d.delete_cookie("access_token")
        d.delete_cookie("refresh_token")
        d.find_element(By.ID, "open-product").click()
        self.text_in("#sign-in-form .notice.bad", "Your session has ended")
        self.shot("session-ended")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
