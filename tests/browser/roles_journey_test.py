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

import secrets
import shutil
import subprocess
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

from browser_support import Journey, main, need

JWT_SECONDS = 4
PASSWORD = "Roles2026journey"


class RolesJourney(unittest.TestCase):
    def setUp(self):
        self.journey = Journey(self, {"AUTH_RESTRICTED_ROLES": "editor,admin",
                                      "AUTH_JWT_EXPIRATION": str(JWT_SECONDS)})

    def create_admin(self, email):
        work = tempfile.mkdtemp(prefix="kelvo-create-admin-")
        self.addCleanup(shutil.rmtree, work, True)
        r = subprocess.run([need("KELVO_SERVER_BIN"), "-create-admin", email], cwd=work, env=self.journey.server.env,
                           input=PASSWORD + "\n", capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"Created administrator {email}", r.stdout)
        self.assertNotIn(PASSWORD, r.stdout + r.stderr)

    def test_roles(self):
        tag = secrets.token_hex(4)
        admin, editor, plain = (f"{who}-{tag}@example.com" for who in ("admin", "editor", "plain"))
        self.create_admin(admin)
        db = self.journey.db
        db.add_account(editor, PASSWORD)
        db.add_account(plain, PASSWORD)

        one = self.journey.browser("one")
        one.sign_in(admin, PASSWORD)
        # The administrator's notice links here.
        one.open("/admin/users")
        one.text_in("#users-page h1", "Users")
        one.fill({"#user-search": f"editor-{tag}"})
        one.element("#user-search-go").click()
        row = f"#users tr[data-email='{editor}']"
        one.element(row)
        self.assertEqual(len(one.driver.find_elements(By.CSS_SELECTOR, "#users tbody tr")), 1)
        # Two-step sign-in is off on this server: nothing to turn off.
        self.assertFalse(one.driver.find_elements(By.CSS_SELECTOR, row + " button.reset-mfa"),
                         "a button to turn two-step sign-in off without AUTH_MFA")
        one.shot("users-search")
        Select(one.element(row + " select.user-role")).select_by_value("editor")
        one.element(row + " button.save-user").click()
        one.text_in("#users-box .notice.ok", f"{editor}: saved")
        self.assertEqual(db.query(f"SELECT role FROM qel_customers WHERE email = '{editor}'"), "editor")
        one.shot("promoted-to-editor")
        one.sign_out()

        two = self.journey.browser("two")
        two.sign_in(editor, PASSWORD)
        name = two.element("#field-name")
        name.clear()
        name.send_keys("Edited by an editor")
        two.element("#save-product").click()
        two.text_in("#product-form .notice.ok", "The product description has been updated")
        two.shot("editor-saved")

        # A plain user is refused, with the server's message.
        one.sign_in(plain, PASSWORD)
        one.text_in("#product-form .notice.bad", "You are not allowed to do this")
        one.shot("user-refused")
        one.open("/admin/users")
        one.text_in("#users-box .notice.bad", "You are not allowed to do this")
        self.assertEqual(one.driver.find_elements(By.ID, "nav-users"), [])
        one.shot("user-not-admin")
        one.sign_out()

        # The editor again on the first browser: this device and the second one.
        one.sign_in(editor, PASSWORD)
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
    main()
