#!/usr/bin/python3
"""Two-step sign-in in the demo back office, in headless Chromium against the built server with
AUTH_MFA on: enrol (the QR picture, a code computed here by pyotp, the recovery codes), sign out,
sign in with the password and a code, then with a recovery code, and a code used already is
refused. A screenshot of each step lands in KELVO_ARTIFACTS.

Run by ctest (label e2e) with the environment of scripts/test.sh; it fails, never skips, when a
peer is missing."""

import os
import secrets
import shutil
import sys
import tempfile
import time
import unittest
from pathlib import Path

import bcrypt
import pyotp
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

from backoffice_journey_test import Database, Server, chromium

PASSWORD = "TwoStep2026pass"


class MFAJourney(unittest.TestCase):
    def setUp(self):
        self.artifacts = Path(os.environ.get("KELVO_ARTIFACTS", tempfile.mkdtemp(prefix="kelvo-shots-")))
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.db = Database()
        self.addCleanup(self.db.drop)
        self.server = Server(self.db, {"AUTH_MFA": "true", "AUTH_MFA_KEY": secrets.token_hex(32),
                                       "AUTH_JWT_EXPIRATION": "900"})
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

    def password_step(self, person):
        self.driver.get(self.server.base + "/login")
        self.fill({"#email": person, "#password": PASSWORD})
        self.driver.find_element(By.ID, "sign-in").click()
        self.text_in("h1", "Two-step sign-in")

    def sign_out(self):
        self.driver.find_element(By.ID, "sign-out").click()
        self.text_in("#sign-in-form .notice.ok", "You have been signed out.")

    def test_enrol_then_sign_in_with_a_code_and_a_recovery_code(self):
        d = self.driver
        person = f"two-step-{secrets.token_hex(4)}@example.com"
        hashed = bcrypt.hashpw(PASSWORD.encode(), bcrypt.gensalt(4)).decode()
        self.db.sql("INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified, "
                    f"created_at, updated_at) VALUES ('{person}', '{hashed}', 'Tess', 'Step', 1, 1, NOW(), NOW())",
                    self.db.name)

        d.get(self.server.base + "/login")
        self.fill({"#email": person, "#password": PASSWORD})
        d.find_element(By.ID, "sign-in").click()
        self.text_in("#me-email", person)
        self.element("#link-two-step").click()
        self.element("#mfa-setup").click()
        self.element("#mfa-qr svg")
        secret = self.element("#mfa-secret").text
        totp = pyotp.TOTP(secret)
        self.shot("enrolment-picture")
        enrolled = totp.now()
        self.fill({"#mfa-confirm-code": enrolled})
        d.find_element(By.ID, "mfa-confirm").click()
        self.element("#recovery-codes")
        recovery = [li.text for li in d.find_elements(By.CSS_SELECTOR, "#recovery-codes li")]
        self.assertEqual(len(recovery), 10, recovery)
        self.shot("recovery-codes")
        d.find_element(By.ID, "mfa-done").click()
        self.sign_out()

        # The password, then a code of a later step than the enrolment's (its own is used up).
        self.password_step(person)
        self.assertIsNone(d.get_cookie("access_token"), "no session before the code")
        self.shot("code-page")
        code = totp.now()
        if code == enrolled:
            code = totp.at(time.time() + 30)
        self.fill({"#mfa-code": code})
        d.find_element(By.ID, "mfa-continue").click()
        self.text_in("#me-email", person)
        self.shot("signed-in-with-a-code")
        self.sign_out()

        self.password_step(person)
        self.element("#use-recovery").click()
        self.fill({"#mfa-recovery": recovery[0]})
        d.find_element(By.ID, "mfa-continue").click()
        self.text_in("#me-email", person)
        self.shot("signed-in-with-a-recovery-code")
        self.sign_out()

        self.password_step(person)
        self.fill({"#mfa-code": code})
        d.find_element(By.ID, "mfa-continue").click()
        self.text_in("#mfa-form .notice.bad", "The code is not valid")
        self.assertIsNone(d.get_cookie("access_token"))
        self.shot("reused-code-refused")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
