#!/usr/bin/python3
"""Roles in the demo back office, in real browsers (headless Chromium through Selenium)
against the built kelvo-server with AUTH_RESTRICTED_ROLES=editor,admin, the test command's
MariaDB and its mail capture, with a screenshot of each step in KELVO_ARTIFACTS:

the first administrator made with `kelvo-server -create-admin` signs in and opens the Users
page at /admin/users (the link of the administrator's notice), finds a new account and makes
it an editor; the editor saves a product text in a second browser; a plain user is refused
with the server's message; the editor ends its other sessions on the first browser, and the
second browser goes back to signing in once its access token has expired.

Run by ctest (label e2e) with the environment of scripts/test.sh; it fails, never skips,
when a peer is missing.
"""

import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import bcrypt
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.select import Select
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, str(Path(__file__).resolve().parent))
from backoffice_journey_test import Database, Server, chromium, need  # noqa: E402

JWT_SECONDS = 4
PASSWORD = "Roles2026journey"


class Browser:
    """One browser with its own cookies; screenshots numbered across every browser."""

    def __init__(self, test, name):
        self.test, self.name = test, name
        self.driver, profile = chromium()
        test.addCleanup(shutil.rmtree, profile, True)
        test.addCleanup(self.driver.quit)

    def shot(self, step):
        self.test.shots += 1
        self.driver.save_screenshot(str(self.test.artifacts / f"{self.test.shots:02d}-{self.name}-{step}.png"))

    def wait(self, condition, timeout=10):
        try:
            return WebDriverWait(self.driver, timeout).until(condition)
        except Exception:
            self.shot("failed")
            raise AssertionError(f"{self.name} waited in vain on {self.driver.current_url}; server log:\n"
                                 + self.test.server.output()[-3000:])

    def element(self, css):
        return self.wait(EC.visibility_of_element_located((By.CSS_SELECTOR, css)))

    def text_in(self, css, text):
        self.wait(EC.text_to_be_present_in_element((By.CSS_SELECTOR, css), text))

    def fill(self, values):
        for css, value in values.items():
            el = self.element(css)
            el.clear()
            el.send_keys(value)

    def sign_in(self, email):
        self.driver.get(self.test.server.base + "/login")
        self.fill({"#email": email, "#password": PASSWORD})
        self.driver.find_element(By.ID, "sign-in").click()
        self.text_in("#nav-user", email)

    def sign_out(self):
        self.element("#sign-out").click()
        self.element("#sign-in-form")


class RolesJourney(unittest.TestCase):
    def setUp(self):
        self.artifacts = Path(os.environ.get("KELVO_ARTIFACTS", tempfile.mkdtemp(prefix="kelvo-shots-")))
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.shots = 0
        self.db = Database()
        self.addCleanup(self.db.drop)
        self.server = Server(self.db, {"AUTH_RESTRICTED_ROLES": "editor,admin", "AUTH_JWT_EXPIRATION": str(JWT_SECONDS)})
        self.addCleanup(self.server.stop)

    def account(self, email, role="user"):
        """An active, verified account as a registration leaves it."""
        digest = bcrypt.hashpw(PASSWORD.encode(), bcrypt.gensalt(4)).decode()
        self.db.sql("INSERT INTO qel_customers (email, password, first_name, last_name, role, provider, is_active, "
                    f"email_verified, lang, created_at, updated_at) VALUES ('{email}', '{digest}', 'New', 'Person', "
                    f"'{role}', 'local', 1, 1, 'en', NOW(), NOW())", self.db.name)

    def create_admin(self, email):
        work = tempfile.mkdtemp(prefix="kelvo-create-admin-")
        self.addCleanup(shutil.rmtree, work, True)
        r = subprocess.run([need("KELVO_SERVER_BIN"), "-create-admin", email], cwd=work, env=self.server.env,
                           input=PASSWORD + "\n", capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"Created administrator {email}", r.stdout)
        self.assertNotIn(PASSWORD, r.stdout + r.stderr)

    def test_roles(self):
        tag = secrets.token_hex(4)
        admin, editor, plain = (f"{who}-{tag}@example.com" for who in ("admin", "editor", "plain"))
        self.create_admin(admin)
        self.account(editor)
        self.account(plain)

        one = Browser(self, "one")
        one.sign_in(admin)
        # The administrator's notice links here.
        one.driver.get(self.server.base + "/admin/users")
        one.text_in("#users-page h1", "Users")
        one.fill({"#user-search": f"editor-{tag}"})
        one.element("#user-search-go").click()
        row = f"#users tr[data-email='{editor}']"
        one.element(row)
        self.assertEqual(len(one.driver.find_elements(By.CSS_SELECTOR, "#users tbody tr")), 1)
        one.shot("users-search")
        Select(one.element(row + " select.user-role")).select_by_value("editor")
        one.element(row + " button.save-user").click()
        one.text_in("#users-box .notice.ok", f"{editor}: saved")
        self.assertEqual(self.db.sql(f"SELECT role FROM qel_customers WHERE email = '{editor}'", self.db.name).strip(),
                         "editor")
        one.shot("promoted-to-editor")
        one.sign_out()

        two = Browser(self, "two")
        two.sign_in(editor)
        name = two.element("#field-name")
        name.clear()
        name.send_keys("Edited by an editor")
        two.element("#save-product").click()
        two.text_in("#product-form .notice.ok", "The product description has been updated")
        two.shot("editor-saved")

        # A plain user is refused, with the server's message.
        one.sign_in(plain)
        one.text_in("#product-form .notice.bad", "You are not allowed to do this")
        one.shot("user-refused")
        one.driver.get(self.server.base + "/admin/users")
        one.text_in("#users-box .notice.bad", "You are not allowed to do this")
        self.assertEqual(one.driver.find_elements(By.ID, "nav-users"), [])
        one.shot("user-not-admin")
        one.sign_out()

        # The editor again on the first browser: this device and the second one.
        one.sign_in(editor)
        one.element("#nav-sessions").click()
        one.wait(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#sessions tbody tr")) == 2)
        one.text_in("#sessions tr.current .this-device", "This device")
        one.shot("two-sessions")
        one.element("#end-others").click()
        one.text_in("#sessions-box .notice.ok", "Sessions ended: 1")
        one.wait(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#sessions tbody tr")) == 1)
        one.shot("others-ended")

        # The second browser keeps its access token until it expires, then cannot renew it.
        time.sleep(JWT_SECONDS + 1)
        two.element("#save-product").click()
        two.text_in("#sign-in-form .notice.bad", "Your session has ended")
        two.shot("session-ended-elsewhere")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
