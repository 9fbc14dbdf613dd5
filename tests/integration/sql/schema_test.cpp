// deploy/schema.sql as the server relies on it: column defaults, the unique e-mail, the
// translation keys and their restricting foreign keys, product texts that may be empty.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/support.hpp"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Tells whether the server refuses a statement, which Exec reports by throwing. A misspelt
// statement would count as refused too, so each one passed here must break only the rule it is
// meant to test. One that is accepted does take effect.
bool Fails(testsupport::Database& db, const std::string& sql) {
  try {
    db.Exec(sql);
  } catch (const std::runtime_error&) {
    return true;
  }
  return false;
}

TEST(Schema, CustomerColumnsTakeTheirDefaultsAndEmailIsUnique) {
  auto db = testsupport::Database::Create();
  // Only the address is given, so the other columns read below show their defaults; nullopt stands
  // for NULL.
  db->Exec("INSERT INTO `qel_customers` (`email`) VALUES ('a@example.com')");
  Rows r = db->Query(
      "SELECT `role`, `provider`, `is_active`, `email_verified`, `lang`, `password`, `deleted_at`"
      " FROM `qel_customers`");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], "user");
  EXPECT_EQ(r[0][1], "local");
  EXPECT_EQ(r[0][2], "1");
  EXPECT_EQ(r[0][3], "0");
  EXPECT_EQ(r[0][4], "en");
  EXPECT_EQ(r[0][5], std::nullopt);
  EXPECT_EQ(r[0][6], std::nullopt);
  // Equality follows the collation: the same address in other letter case is taken.
  EXPECT_TRUE(Fails(*db, "INSERT INTO `qel_customers` (`email`) VALUES ('A@Example.com')"));
  db->Exec(
      "INSERT INTO `qel_customers` (`email`, `password`, `provider_id`) VALUES ('b@example.com', '', '')");
  // An empty password stays an empty text, unlike the NULL of the first customer, who gave none.
  EXPECT_EQ(db->Query("SELECT `password` FROM `qel_customers` WHERE `email` = 'b@example.com'")[0][0], "");
  // Long enough for a bcrypt hash, a 64-character digest and a 500-character picture URL.
  db->Exec(
      "UPDATE `qel_customers` SET `email_verification_token` = REPEAT('f', 64), `avatar_url` = REPEAT('u', "
      "500),"
      " `email_verification_expires` = '2026-01-02 03:04:05.678'");
  // The UPDATE has no WHERE and sets both customers, so MAX returns the shared value. Its .678
  // shows that the column keeps milliseconds.
  EXPECT_EQ(db->Query("SELECT CAST(MAX(`email_verification_expires`) AS CHAR) FROM `qel_customers`")[0][0],
            "2026-01-02 03:04:05.678");
}

TEST(Schema, TranslationsNeedTheirLanguageScopeAndComponent) {
  auto db = testsupport::Database::Create();
  // The parent rows come first in the batch, because each translation refers to them. Their ids
  // count from 1 in the new tables, hence the 1, 1, 1.
  db->Exec(
      "INSERT INTO `qel_language` (`name`, `iso_code`, `lang_code`, `date_format`, `date_format_short`, "
      "`flag`)"
      " VALUES ('English', 'en', 'en-us', 'm/d/Y', 'm/d', 'gb');"
      "INSERT INTO `qel_scopes` (`name`) VALUES ('Backend');"
      "INSERT INTO `qel_components` (`name`) VALUES ('be');"
      "INSERT INTO `qel_translations` (`lang_id`, `scope_id`, `component_id`, `key`, `data`)"
      " VALUES (1, 1, 1, 'message_ok', 'OK'), (1, 1, 1, 'other', NULL)");
  Rows lang = db->Query("SELECT `rtl`, `is_default`, `active`, `created_at` IS NOT NULL FROM `qel_language`");
  EXPECT_EQ(lang[0], (std::vector<std::optional<std::string>>{"0", "0", "1", "1"}));
  // Repeats the language, scope, component and key of a stored row; a different text does not make
  // it a new one.
  EXPECT_TRUE(Fails(*db, "INSERT INTO `qel_translations` VALUES (1, 1, 1, 'message_ok', 'again')"));
  // In each of these three inserts a single id is 9, which no parent row has, so each foreign key
  // is tested by itself.
  EXPECT_TRUE(Fails(*db, "INSERT INTO `qel_translations` VALUES (9, 1, 1, 'k', 'no such language')"));
  EXPECT_TRUE(Fails(*db, "INSERT INTO `qel_translations` VALUES (1, 9, 1, 'k', 'no such scope')"));
  EXPECT_TRUE(Fails(*db, "INSERT INTO `qel_translations` VALUES (1, 1, 9, 'k', 'no such component')"));
  // Translations still point at id 1, so the parent can be neither deleted nor, as with the scope
  // below, renumbered. A cascading key would let these statements pass.
  EXPECT_TRUE(Fails(*db, "DELETE FROM `qel_language` WHERE `id` = 1"));
  EXPECT_TRUE(Fails(*db, "UPDATE `qel_scopes` SET `id` = 5 WHERE `id` = 1"));
  EXPECT_TRUE(Fails(*db, "DELETE FROM `qel_components` WHERE `id` = 1"));
  EXPECT_TRUE(Fails(*db, "INSERT INTO `qel_scopes` (`name`) VALUES ('Backend')"));
  // Both translations are still there and nothing was added, so the refused statements left no
  // trace.
  EXPECT_EQ(db->Query("SELECT COUNT(*) FROM `qel_translations`")[0][0], "2");
}

TEST(Schema, ProductTextsAcceptEmptyTextsAndKeyOnThreeIds) {
  auto db = testsupport::Database::Create();
  const std::string insert =
      "INSERT INTO `ps_product_lang` (`id_product`, `id_shop`, `id_lang`, `description`, `description_short`,"
      " `link_rewrite`, `meta_description`, `meta_keywords`, `meta_title`, `name`, `available_now`,"
      " `available_later`, `delivery_in_stock`, `delivery_out_stock`, `usage`)"
      " VALUES (7, 1, 2, '', '', '', '', '', '', '', '', '', '', '', '')";
  db->Exec(insert);
  // The same product, shop and language again is refused, while the next insert differs only in
  // the shop and is accepted.
  EXPECT_TRUE(Fails(*db, insert));
  db->Exec("INSERT INTO `ps_product_lang` (`id_product`, `id_shop`, `id_lang`) VALUES (7, 2, 2)");
  Rows r = db->Query("SELECT `name`, `usage` FROM `ps_product_lang` WHERE `id_shop` = 2");
  // The texts were left out of the insert: name falls back to an empty text, usage to NULL.
  EXPECT_EQ(r[0][0], "");
  EXPECT_EQ(r[0][1], std::nullopt);  // read as an empty text by the service
}

TEST(Schema, DemoDataLoadsOnTop) {
  auto db = testsupport::Database::Create(true);
  // Compared only with 0, so the demo data can grow without touching this test.
  EXPECT_NE(db->Query("SELECT COUNT(*) FROM `qel_language`")[0][0], "0");
}

TEST(Schema, LoadingItTwiceChangesNothing) {
  auto db = testsupport::Database::Create();
  // Stored before the second load: a script that dropped and created its tables again would lose
  // this row, and the count below would be 0.
  db->Exec("INSERT INTO `qel_customers` (`email`) VALUES ('kept@example.com')");
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/deploy/schema.sql");
  std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  db->Exec(schema);
  EXPECT_EQ(db->Query("SELECT COUNT(*) FROM `qel_customers`")[0][0], "1");
}

}  // namespace
