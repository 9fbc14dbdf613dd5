#!/usr/bin/python3
"""The demo back office's product editor in two real browsers (headless Chromium through
Selenium) against the built kelvo-server with PRODUCT_TEXT_HISTORY=true, the test command's
MariaDB and its mail capture, at a phone's width (390 px) and a desktop's (1,280 px).

At each width: an anonymous visit writes nothing to the console and asks neither /me nor
/refresh; two people sign in; one finds the product in the list (search, next page) and opens
it, the other opens it by its direct link; the first saves, the second's save meets the
conflict message with the other version beside their own and keeps theirs; the history shows
both saves and a restore brings the first one's version back; a language switch with unsaved
edits asks first. At every step no element lies outside the viewport horizontally. A
screenshot of each step stays in KELVO_ARTIFACTS.

Run by ctest (label e2e) with the environment of scripts/test.sh; it fails, never skips,
when a peer is missing.
"""

import os
import secrets
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

import bcrypt
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.select import Select
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, str(Path(__file__).resolve().parent))
from backoffice_journey_test import Database, Server, chromium  # noqa: E402

PASSWORD = "Editor2026pass"
CONFLICT = "Someone else saved this product since you opened it"
# Off-screen elements of the page: any laid-out element whose box reaches beyond the viewport's
# left or right edge, and the page's own scroll width.
OVERFLOW = """
const w = document.documentElement.clientWidth;
const out = [];
for (const el of document.querySelectorAll('body *')) {
  const r = el.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) continue;
  if (r.left < -1 || r.right > w + 1) out.push(`${el.tagName.toLowerCase()}#${el.id}.${el.className} [${Math.round(r.left)}, ${Math.round(r.right)}]`);
}
if (document.documentElement.scrollWidth > w + 1) out.push(`page scroll width ${document.documentElement.scrollWidth} > ${w}`);
return out;
"""


class EditorJourney(unittest.TestCase):
    def setUp(self):
        self.artifacts = Path(os.environ.get("KELVO_ARTIFACTS", tempfile.mkdtemp(prefix="kelvo-shots-")))
        self.db = Database()
        self.addCleanup(self.db.drop)
        # Twelve more products in shop 1, so the list has a second page of ten.
        rows = ", ".join(f"({i}, 1, {lang}, '{'Item' if lang == 1 else 'Pozycja'} {i}')"
                         for i in range(2, 14) for lang in (1, 2))
        self.db.sql(f"INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name) VALUES {rows}", self.db.name)
        self.db.sql("UPDATE ps_product_lang SET name = 'Steel kettle' WHERE id_product = 12 AND id_lang = 1",
                    self.db.name)
        self.server = Server(self.db, {"PRODUCT_TEXT_HISTORY": "true", "AUTH_JWT_EXPIRATION": "900"})
        self.addCleanup(self.server.stop)
        self.people = []
        for name in ("ada", "bob"):
            address = f"{name}-{secrets.token_hex(4)}@example.com"
            digest = bcrypt.hashpw(PASSWORD.encode(), bcrypt.gensalt(4)).decode().replace("$2b$", "$2a$", 1)
            self.db.sql("INSERT INTO qel_customers (email, password, first_name, last_name, is_active, "
                        f"email_verified, created_at, updated_at) VALUES ('{address}', '{digest}', "
                        f"'{name.title()}', 'Editor', 1, 1, NOW(), NOW())", self.db.name)
            self.people.append(address)
        self.shots = 0

    def browser(self, width):
        driver, profile = chromium(width, 900)
        self.addCleanup(shutil.rmtree, profile, True)
        self.addCleanup(driver.quit)
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": 900, "deviceScaleFactor": 1, "mobile": width < 600})
        return driver

    def shot(self, d, name):
        self.shots += 1
        self.artifacts.mkdir(parents=True, exist_ok=True)
        d.save_screenshot(str(self.artifacts / f"{self.width}-{self.shots:02d}-{name}.png"))

    def wait(self, d, condition, timeout=10):
        try:
            return WebDriverWait(d, timeout).until(condition)
        except Exception:
            self.shot(d, "failed")
            raise AssertionError(f"waited in vain on {d.current_url}; server log:\n" + self.server.output()[-3000:])

    def element(self, d, css):
        return self.wait(d, EC.visibility_of_element_located((By.CSS_SELECTOR, css)))

    def text_in(self, d, css, text):
        self.wait(d, EC.text_to_be_present_in_element((By.CSS_SELECTOR, css), text))

    def step(self, d, name):
        """A screenshot, and the check that nothing lies outside the viewport horizontally."""
        self.shot(d, name)
        self.assertEqual(d.execute_script(OVERFLOW), [], f"{name} at {self.width} px")

    def name_in_db(self, product=1, lang=1):
        return self.db.sql(f"SELECT name FROM ps_product_lang WHERE id_product={product} AND id_shop=1 "
                           f"AND id_lang={lang}", self.db.name).strip()

    def sign_in(self, d, address):
        d.get(self.server.base + "/login")
        self.element(d, "#email").send_keys(address)
        d.find_element(By.ID, "password").send_keys(PASSWORD)
        d.find_element(By.ID, "sign-in").click()
        self.text_in(d, "#nav-user", address)

    def set_value(self, d, css, value):
        el = self.element(d, css)
        el.clear()
        el.send_keys(value)

    def journey(self, width):
        self.width = width
        a, b = self.browser(width), self.browser(width)
        base = self.server.base

        # Anonymous: the sign-in page, no console errors, no call for a session.
        a.get(base + "/")
        self.text_in(a, "h1", "Sign in to the back office")
        asked = a.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        self.assertFalse([u for u in asked if "/auth/me" in u or "/auth/refresh" in u], asked)
        errors = [m for m in a.get_log("browser") if m["level"] == "SEVERE"]
        self.assertEqual(errors, [], "console errors on an anonymous visit")
        self.step(a, "anonymous")

        # A finds the product: the list's first page, the next one, a search.
        self.sign_in(a, self.people[0])
        self.text_in(a, "#product-list", "Thermo kettle")
        self.assertEqual(len(a.find_elements(By.CSS_SELECTOR, "#product-list .product-link")), 10)
        self.step(a, "list")
        a.find_element(By.ID, "list-next").click()
        self.text_in(a, "#product-list", "Item 13")
        self.assertEqual(len(a.find_elements(By.CSS_SELECTOR, "#product-list .product-link")), 3)
        self.set_value(a, "#list-q", "KETTLE")
        a.find_element(By.ID, "list-search").click()
        self.text_in(a, "#product-list", "Steel kettle")
        self.assertEqual([e.get_attribute("id") for e in a.find_elements(By.CSS_SELECTOR, "#product-list .product-link")],
                         ["product-1", "product-12"])
        self.step(a, "search")
        a.find_element(By.ID, "product-1").click()
        self.wait(a, EC.url_contains("/products/1?shop=1&lang=1"))
        name = self.element(a, "#field-name")
        self.wait(a, lambda _: name.get_attribute("value") == "Thermo kettle")
        self.assertEqual(name.get_attribute("maxlength"), "128")
        self.assertEqual(self.element(a, "#field-meta_description").get_attribute("maxlength"), "512")
        self.step(a, "editor-from-list")

        # B opens the same product by its direct link.
        self.sign_in(b, self.people[1])
        b.get(base + "/products/1?shop=1&lang=1")
        b_name = self.element(b, "#field-name")
        self.wait(b, lambda _: b_name.get_attribute("value") == "Thermo kettle")
        self.step(b, "editor-by-link")

        # A saves first; the result stands next to the Save button.
        name.clear()
        name.send_keys("Kettle by Ada")
        a.find_element(By.ID, "save-product").click()
        self.text_in(a, "#save-result", "The product description has been updated")
        self.assertEqual(self.name_in_db(), "Kettle by Ada")
        self.step(a, "first-save")

        # B's save meets the conflict: A's version beside B's own; B keeps theirs.
        b_name.clear()
        b_name.send_keys("Kettle by Bob")
        b.find_element(By.ID, "save-product").click()
        self.text_in(b, "#conflict-message", CONFLICT)
        self.text_in(b, "#theirs-name", "Kettle by Ada")
        self.assertEqual(self.name_in_db(), "Kettle by Ada")
        self.step(b, "conflict")
        b.find_element(By.ID, "keep-mine").click()
        self.text_in(b, "#save-result", "The product description has been updated")
        self.assertEqual(self.name_in_db(), "Kettle by Bob")
        self.step(b, "kept-mine")

        # The history shows both saves, newest first; restoring the newest brings back A's version.
        self.wait(b, lambda _: len(b.find_elements(By.CSS_SELECTOR, "#revisions > .revision")) == 2)
        revisions = b.find_elements(By.CSS_SELECTOR, "#revisions > .revision")
        self.assertIn(self.people[1], revisions[0].text)
        self.assertIn("Kettle by Ada", revisions[0].text)
        self.assertIn(self.people[0], revisions[1].text)
        self.assertIn("Thermo kettle", revisions[1].text)
        self.step(b, "history")
        revisions[0].find_element(By.CSS_SELECTOR, ".restore").click()
        self.wait(b, lambda _: len(b.find_elements(By.CSS_SELECTOR, "#revisions > .revision")) == 3)
        self.assertEqual(self.name_in_db(), "Kettle by Ada")
        self.wait(b, lambda _: b.find_element(By.ID, "field-name").get_attribute("value") == "Kettle by Ada")
        self.step(b, "restored")

        # A language switch with unsaved edits asks first; refusing keeps the edits.
        field = self.element(b, "#field-meta_title")
        field.send_keys(" unsaved")
        Select(b.find_element(By.ID, "product-lang")).select_by_visible_text("Polski")
        alert = self.wait(b, EC.alert_is_present())
        self.assertIn("unsaved edits", alert.text)
        alert.dismiss()
        self.assertTrue(field.get_attribute("value").endswith(" unsaved"))
        self.assertEqual(Select(b.find_element(By.ID, "product-lang")).first_selected_option.text, "English")
        self.step(b, "switch-refused")
        Select(b.find_element(By.ID, "product-lang")).select_by_visible_text("Polski")
        self.wait(b, EC.alert_is_present()).accept()
        self.wait(b, lambda _: b.find_element(By.ID, "field-name").get_attribute("value") == "Czajnik termiczny")
        try:
            b.switch_to.alert.dismiss()
        except NoAlertPresentException:
            pass
        self.step(b, "switched")
        for d in (a, b):
            errors = [m for m in d.get_log("browser") if m["level"] == "SEVERE" and "412" not in m["message"]]
            self.assertEqual(errors, [], "console errors while editing")

    def test_phone_width(self):
        self.journey(390)

    def test_desktop_width(self):
        self.journey(1280)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
