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

import secrets
import unittest

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.select import Select

from browser_support import Journey, main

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


def more_products(db):
    """Twelve more products in shop 1, so the list has a second page of ten."""
    rows = ", ".join(f"({i}, 1, {lang}, '{'Item' if lang == 1 else 'Pozycja'} {i}')"
                     for i in range(2, 14) for lang in (1, 2))
    db.sql(f"INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name) VALUES {rows}", db.name)
    db.sql("UPDATE ps_product_lang SET name = 'Steel kettle' WHERE id_product = 12 AND id_lang = 1", db.name)


class EditorJourney(unittest.TestCase):
    def setUp(self):
        self.journey = Journey(self, {"PRODUCT_TEXT_HISTORY": "true"}, prepare=more_products)
        self.people = []
        for name in ("ada", "bob"):
            address = f"{name}-{secrets.token_hex(4)}@example.com"
            self.journey.db.add_account(address, PASSWORD, first_name=name.title(), last_name="Editor")
            self.people.append(address)

    def browser(self, name):
        b = self.journey.browser(f"{self.width}-{name}", self.width, 900)
        b.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                 {"width": self.width, "height": 900, "deviceScaleFactor": 1,
                                  "mobile": self.width < 600})
        return b

    def step(self, b, name):
        """A screenshot, and the check that nothing lies outside the viewport horizontally."""
        b.shot(name)
        self.assertEqual(b.driver.execute_script(OVERFLOW), [], f"{name} at {self.width} px")

    def name_in_db(self, product=1, lang=1):
        return self.journey.db.query(f"SELECT name FROM ps_product_lang WHERE id_product={product} AND id_shop=1 "
                               f"AND id_lang={lang}")

    def run_journey(self, width):
        self.width = width
        a, b = self.browser("a"), self.browser("b")

        # Anonymous: the sign-in page, no console errors, no call for a session.
        a.open("/")
        a.text_in("h1", "Sign in to the back office")
        asked = a.driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        self.assertFalse([u for u in asked if "/auth/me" in u or "/auth/refresh" in u], asked)
        errors = [m for m in a.driver.get_log("browser") if m["level"] == "SEVERE"]
        self.assertEqual(errors, [], "console errors on an anonymous visit")
        self.step(a, "anonymous")

        # A finds the product: the list's first page, the next one, a search.
        a.sign_in(self.people[0], PASSWORD)
        a.text_in("#product-list", "Thermo kettle")
        self.assertEqual(len(a.driver.find_elements(By.CSS_SELECTOR, "#product-list .product-link")), 10)
        self.step(a, "list")
        a.driver.find_element(By.ID, "list-next").click()
        a.text_in("#product-list", "Item 13")
        self.assertEqual(len(a.driver.find_elements(By.CSS_SELECTOR, "#product-list .product-link")), 3)
        a.fill({"#list-q": "KETTLE"})
        a.driver.find_element(By.ID, "list-search").click()
        a.text_in("#product-list", "Steel kettle")
        found = a.driver.find_elements(By.CSS_SELECTOR, "#product-list .product-link")
        self.assertEqual([e.get_attribute("id") for e in found], ["product-1", "product-12"])
        self.step(a, "search")
        a.driver.find_element(By.ID, "product-1").click()
        a.wait(EC.url_contains("/products/1?shop=1&lang=1"))
        name = a.element("#field-name")
        a.wait(lambda _: name.get_attribute("value") == "Thermo kettle")
        self.assertEqual(name.get_attribute("maxlength"), "128")
        self.assertEqual(a.element("#field-meta_description").get_attribute("maxlength"), "512")
        self.step(a, "editor-from-list")

        # B opens the same product by its direct link.
        b.sign_in(self.people[1], PASSWORD)
        b.open("/products/1?shop=1&lang=1")
        b_name = b.element("#field-name")
        b.wait(lambda _: b_name.get_attribute("value") == "Thermo kettle")
        self.step(b, "editor-by-link")

        # A saves first; the result stands next to the Save button.
        name.clear()
        name.send_keys("Kettle by Ada")
        a.driver.find_element(By.ID, "save-product").click()
        a.text_in("#save-result", "The product description has been updated")
        self.assertEqual(self.name_in_db(), "Kettle by Ada")
        self.step(a, "first-save")

        # B's save meets the conflict: A's version beside B's own; B keeps theirs.
        b_name.clear()
        b_name.send_keys("Kettle by Bob")
        b.driver.find_element(By.ID, "save-product").click()
        b.text_in("#conflict-message", CONFLICT)
        b.text_in("#theirs-name", "Kettle by Ada")
        self.assertEqual(self.name_in_db(), "Kettle by Ada")
        self.step(b, "conflict")
        b.driver.find_element(By.ID, "keep-mine").click()
        b.text_in("#save-result", "The product description has been updated")
        self.assertEqual(self.name_in_db(), "Kettle by Bob")
        self.step(b, "kept-mine")

        # The history shows both saves, newest first; restoring the newest brings back A's version.
        b.wait(lambda _: len(b.driver.find_elements(By.CSS_SELECTOR, "#revisions > .revision")) == 2)
        revisions = b.driver.find_elements(By.CSS_SELECTOR, "#revisions > .revision")
        self.assertIn(self.people[1], revisions[0].text)
        self.assertIn("Kettle by Ada", revisions[0].text)
        self.assertIn(self.people[0], revisions[1].text)
        self.assertIn("Thermo kettle", revisions[1].text)
        self.step(b, "history")
        revisions[0].find_element(By.CSS_SELECTOR, ".restore").click()
        b.wait(lambda _: len(b.driver.find_elements(By.CSS_SELECTOR, "#revisions > .revision")) == 3)
        self.assertEqual(self.name_in_db(), "Kettle by Ada")
        b.wait(lambda _: b.driver.find_element(By.ID, "field-name").get_attribute("value") == "Kettle by Ada")
        self.step(b, "restored")

        # A language switch with unsaved edits asks first; refusing keeps the edits.
        field = b.element("#field-meta_title")
        field.send_keys(" unsaved")
        Select(b.driver.find_element(By.ID, "product-lang")).select_by_visible_text("Polski")
        alert = b.wait(EC.alert_is_present())
        self.assertIn("unsaved edits", alert.text)
        alert.dismiss()
        self.assertTrue(field.get_attribute("value").endswith(" unsaved"))
        self.assertEqual(Select(b.driver.find_element(By.ID, "product-lang")).first_selected_option.text, "English")
        self.step(b, "switch-refused")
        Select(b.driver.find_element(By.ID, "product-lang")).select_by_visible_text("Polski")
        b.wait(EC.alert_is_present()).accept()
        b.wait(lambda _: b.driver.find_element(By.ID, "field-name").get_attribute("value") == "Czajnik termiczny")
        try:
            b.driver.switch_to.alert.dismiss()
        except NoAlertPresentException:
            pass
        self.step(b, "switched")
        for d in (a, b):
            errors = [m for m in d.driver.get_log("browser") if m["level"] == "SEVERE" and "412" not in m["message"]]
            self.assertEqual(errors, [], "console errors while editing")

    def test_phone_width(self):
        self.run_journey(390)

    def test_desktop_width(self):
        self.run_journey(1280)


if __name__ == "__main__":
    main()
