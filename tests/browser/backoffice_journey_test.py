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
import re
import secrets
import time
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

from browser_support import Journey, main, need

JWT_SECONDS = 4  # short, so the journey meets an expired access token
PASSWORD = "Journey2026pass"
NEW_PASSWORD = "Renewed2026pass"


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


class BackofficeJourney(unittest.TestCase):
    def setUp(self):
        self.journey = Journey(self, {"AUTH_JWT_EXPIRATION": str(JWT_SECONDS)})

    @staticmethod
    def mails():
        return {p.name for p in Path(need("KELVO_TEST_MAILDIR")).glob("*.eml")}

    def test_first_hour(self):
        b = self.journey.browser()
        d, base = b.driver, self.journey.server.base
        person = f"journey-{secrets.token_hex(4)}@example.com"

        d.get(base + "/")
        b.text_in("h1", "Sign in to the back office")
        b.shot("sign-in")

        d.find_element(By.ID, "link-register").click()
        b.fill({"#first_name": "Ada", "#last_name": "Lovelace", "#email": person,
                "#password": PASSWORD, "#confirm_password": PASSWORD})
        before = self.mails()
        d.find_element(By.ID, "register").click()
        b.text_in("#register-form .notice.ok", "Check your e-mail")
        b.shot("registered")

        link = mail_link(wait_for_mail(person, before), "verify-email")
        self.assertTrue(link.startswith(base + "/en/verify-email?token="), link)
        d.get(link)
        b.text_in("#me-email", person)
        b.text_in("#me-name", "Ada Lovelace")
        b.text_in("#nav-user", person)
        b.shot("verified-and-signed-in")

        name = b.element("#field-name")
        self.assertEqual(name.get_attribute("value"), "Thermo kettle")
        name.clear()
        name.send_keys("Thermo kettle 2")
        d.find_element(By.ID, "save-product").click()
        b.text_in("#product-form .notice.ok", "The product description has been updated")
        b.shot("product-saved")
        self.assertEqual(self.journey.db.query("SELECT name FROM ps_product_lang WHERE id_product=1 AND id_shop=1 "
                                               "AND id_lang=1"), "Thermo kettle 2")

        b.fill({"#field-description": "<p>An unclosed paragraph"})
        d.find_element(By.ID, "save-product").click()
        b.text_in("#field-description-error", "The text is not valid HTML")
        b.shot("broken-xhtml-refused")
        self.assertIn("Thermo kettle 2", d.find_element(By.ID, "field-name").get_attribute("value"))

        # The access token and its cookie run out; the next call renews them once, unseen.
        time.sleep(JWT_SECONDS + 1)
        b.fill({"#field-description": "<p>Renewed on the fly.</p>"})
        d.find_element(By.ID, "save-product").click()
        b.text_in("#product-form .notice.ok", "The product description has been updated")
        self.assertEqual(d.find_element(By.ID, "field-description-error").text, "")
        b.shot("saved-after-token-expiry")

        d.find_element(By.ID, "sign-out").click()
        b.text_in("#sign-in-form .notice.ok", "You have been signed out.")
        self.assertIsNone(d.get_cookie("access_token"))
        b.shot("signed-out")

        Select(b.element("#lang-picker")).select_by_visible_text("Polski")
        b.text_in("h1", "Logowanie do zaplecza")
        b.text_in("#sign-in", "Zaloguj się")
        b.text_in("#lang-label", "Język")
        b.shot("polish-labels")

        d.find_element(By.ID, "link-forgot-password").click()
        b.fill({"#email": person})
        before = self.mails()
        d.find_element(By.ID, "send-reset").click()
        b.text_in("#forgot-form .notice.ok", "Jeśli konto z tym adresem e-mail istnieje")
        b.shot("reset-requested-in-polish")

        # The mail is in the account's language (English, as registered), and so is its page.
        link = mail_link(wait_for_mail(person, before), "reset-password")
        self.assertTrue(link.startswith(base + "/en/reset-password?token="), link)
        d.get(link)
        b.text_in("h1", "Choose a new password")
        b.fill({"#password": NEW_PASSWORD, "#confirm_password": NEW_PASSWORD})
        d.find_element(By.ID, "set-password").click()
        b.text_in("#sign-in-form .notice.ok", "Your password has been reset")
        b.shot("password-reset")

        b.fill({"#email": person, "#password": PASSWORD})
        d.find_element(By.ID, "sign-in").click()
        b.text_in("#sign-in-form .notice.bad", "Invalid e-mail or password")
        b.fill({"#email": person, "#password": NEW_PASSWORD})
        d.find_element(By.ID, "sign-in").click()
        b.text_in("#me-email", person)
        b.shot("signed-in-with-new-password")

        # Without a refresh token the session cannot be renewed: back to signing in.
        d.delete_cookie("access_token")
        d.delete_cookie("refresh_token")
        d.find_element(By.ID, "open-product").click()
        b.text_in("#sign-in-form .notice.bad", "Your session has ended")
        b.shot("session-ended")


if __name__ == "__main__":
    main()
