#!/usr/bin/python3
"""Two-step sign-in in the demo back office, in headless Chromium against the built server with
AUTH_MFA on: enrol (the QR picture, a code computed here by pyotp, the recovery codes), sign out,
sign in with the password and a code, then with a recovery code, and a code used already is
refused. Then the authenticator is lost: an administrator turns the account's two-step sign-in
off on the Users page, a second time is refused with the server's message, and the account signs
in with its password alone. A screenshot of each step lands in KELVO_ARTIFACTS.

Run by ctest (label e2e) with the environment of scripts/test.sh; it fails, never skips, when a
peer is missing."""

import secrets
import time
import unittest

import pyotp
from selenium.webdriver.common.by import By

from browser_support import Journey, main

PASSWORD = "TwoStep2026pass"


class MFAJourney(unittest.TestCase):
    def setUp(self):
        self.journey = Journey(self, {"AUTH_MFA": "true", "AUTH_MFA_KEY": secrets.token_hex(32)})
        self.b = self.journey.browser()

    def password_step(self, person):
        self.b.send_password(person, PASSWORD)
        self.b.text_in("h1", "Two-step sign-in")

    def test_enrol_sign_in_with_a_code_and_a_recovery_code_then_an_administrator_turns_it_off(self):
        b, d = self.b, self.b.driver
        tag = secrets.token_hex(4)
        person, admin = f"two-step-{tag}@example.com", f"admin-{tag}@example.com"
        self.journey.db.add_account(person, PASSWORD, first_name="Tess", last_name="Step")
        self.journey.db.add_account(admin, PASSWORD, role="admin")

        b.send_password(person, PASSWORD)
        b.text_in("#me-email", person)
        b.element("#link-two-step").click()
        b.element("#mfa-setup").click()
        b.element("#mfa-qr svg")
        secret = b.element("#mfa-secret").text
        totp = pyotp.TOTP(secret)
        b.shot("enrolment-picture")
        enrolled = totp.now()
        b.fill({"#mfa-confirm-code": enrolled})
        d.find_element(By.ID, "mfa-confirm").click()
        b.element("#recovery-codes")
        recovery = [li.text for li in d.find_elements(By.CSS_SELECTOR, "#recovery-codes li")]
        self.assertEqual(len(recovery), 10, recovery)
        b.shot("recovery-codes")
        d.find_element(By.ID, "mfa-done").click()
        b.sign_out()

        # The password, then a code of a later step than the enrolment's (its own is used up).
        self.password_step(person)
        self.assertIsNone(d.get_cookie("access_token"), "no session before the code")
        b.shot("code-page")
        code = totp.now()
        if code == enrolled:
            code = totp.at(time.time() + 30)
        b.fill({"#mfa-code": code})
        d.find_element(By.ID, "mfa-continue").click()
        b.text_in("#me-email", person)
        b.shot("signed-in-with-a-code")
        b.sign_out()

        self.password_step(person)
        b.element("#use-recovery").click()
        b.fill({"#mfa-recovery": recovery[0]})
        d.find_element(By.ID, "mfa-continue").click()
        b.text_in("#me-email", person)
        b.shot("signed-in-with-a-recovery-code")
        b.sign_out()

        self.password_step(person)
        b.fill({"#mfa-code": code})
        d.find_element(By.ID, "mfa-continue").click()
        b.text_in("#mfa-form .notice.bad", "The code is not valid")
        self.assertIsNone(d.get_cookie("access_token"))
        b.shot("reused-code-refused")

        # The authenticator is lost: an administrator turns the account's two-step sign-in off.
        b.sign_in(admin, PASSWORD)
        b.open("/admin/users")
        turn_off = f"#users tr[data-email='{person}'] button.reset-mfa"
        b.text_in(turn_off, "Turn two-step sign-in off")
        b.shot("users-with-turn-off")
        b.element(turn_off).click()
        b.text_in("#users-box .notice.ok", f"{person}: two-step sign-in turned off; the password alone signs in")
        b.shot("two-step-turned-off")
        b.element(turn_off).click()
        b.text_in("#users-box .notice.bad", "Two-step sign-in is not set up for this account")
        b.sign_out()

        # The password alone signs in now: no code page on the way.
        b.sign_in(person, PASSWORD)
        b.text_in("#me-email", person)
        b.shot("signed-in-with-the-password-alone")


if __name__ == "__main__":
    main()
