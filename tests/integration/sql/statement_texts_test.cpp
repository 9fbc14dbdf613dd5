// The statements that the repositories send, read back from the server's general log: the
// texts built from each record's column list are exactly the ones written out below.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "app/db/db.hpp"
#include "app/langs/langs.hpp"
#include "app/model/customer.hpp"
#include "app/service/authService/customer_repository.hpp"
#include "app/service/authService/refresh_token_repository.hpp"
#include "app/service/productDescriptionService/productDescriptionService.hpp"
#include "common/support.hpp"
#include "platform/sql/sql.hpp"

namespace {

// This program turns on the general log, a global setting that every session of the server would
// feel; it runs on a MariaDB of its own, away from the test command's shared server.
const auto* const own = testing::AddGlobalTestEnvironment(new testsupport::OwnMariaDB(__FILE__));

// Each entry is one whole statement with `?` wherever a value is bound, so the test data never
// shows up in these texts. Neighbouring literals join into one string, so the line breaks inside
// an entry mean nothing, but a comma lost between two entries would merge two statements into one.
// The eighteen texts are seven for customers, two for refresh tokens, four for product texts and
// five for languages. The test below makes the repository calls that should produce them, then
// compares this set with what the server logged, in both directions.
const std::set<std::string> kExpected = {
    // customers: five reads, the insert and the full-row update
    "SELECT `id`, `email`, `password`, `first_name`, `last_name`, `role`, `provider`, `provider_id`, "
    "`avatar_url`, `is_active`, `email_verified`, `email_verification_token`, `email_verification_expires`, "
    "`password_reset_token`, `password_reset_expires`, `last_password_reset_request`, `last_login_at`, "
    "`lang`, `created_at`, `updated_at`, `deleted_at` FROM `qel_customers` WHERE `id` = ? AND `deleted_at` "
    "IS "
    "NULL ORDER BY `id` LIMIT 1",
    "SELECT `id`, `email`, `password`, `first_name`, `last_name`, `role`, `provider`, `provider_id`, "
    "`avatar_url`, `is_active`, `email_verified`, `email_verification_token`, `email_verification_expires`, "
    "`password_reset_token`, `password_reset_expires`, `last_password_reset_request`, `last_login_at`, "
    "`lang`, `created_at`, `updated_at`, `deleted_at` FROM `qel_customers` WHERE `email` = ? AND "
    "`deleted_at` "
    "IS NULL ORDER BY `id` LIMIT 1",
    "SELECT `id`, `email`, `password`, `first_name`, `last_name`, `role`, `provider`, `provider_id`, "
    "`avatar_url`, `is_active`, `email_verified`, `email_verification_token`, `email_verification_expires`, "
    "`password_reset_token`, `password_reset_expires`, `last_password_reset_request`, `last_login_at`, "
    "`lang`, `created_at`, `updated_at`, `deleted_at` FROM `qel_customers` WHERE `email_verification_token` "
    "= "
    "? AND `deleted_at` IS NULL ORDER BY `id` LIMIT 1",
    "SELECT `id`, `email`, `password`, `first_name`, `last_name`, `role`, `provider`, `provider_id`, "
    "`avatar_url`, `is_active`, `email_verified`, `email_verification_token`, `email_verification_expires`, "
    "`password_reset_token`, `password_reset_expires`, `last_password_reset_request`, `last_login_at`, "
    "`lang`, `created_at`, `updated_at`, `deleted_at` FROM `qel_customers` WHERE `password_reset_token` = ? "
    "AND `deleted_at` IS NULL ORDER BY `id` LIMIT 1",
    "SELECT `id`, `email`, `password`, `first_name`, `last_name`, `role`, `provider`, `provider_id`, "
    "`avatar_url`, `is_active`, `email_verified`, `email_verification_token`, `email_verification_expires`, "
    "`password_reset_token`, `password_reset_expires`, `last_password_reset_request`, `last_login_at`, "
    "`lang`, `created_at`, `updated_at`, `deleted_at` FROM `qel_customers` WHERE `provider` = ? AND "
    "`provider_id` = ? AND `deleted_at` IS NULL ORDER BY `id` LIMIT 1",
    "INSERT INTO `qel_customers` (`email`, `password`, `first_name`, `last_name`, `role`, `provider`, "
    "`provider_id`, `avatar_url`, `is_active`, `email_verified`, `email_verification_token`, "
    "`email_verification_expires`, `password_reset_token`, `password_reset_expires`, "
    "`last_password_reset_request`, `last_login_at`, `lang`, `created_at`, `updated_at`, `deleted_at`) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "UPDATE `qel_customers` SET `email` = ?, `password` = ?, `first_name` = ?, `last_name` = ?, `role` = ?, "
    "`provider` = ?, `provider_id` = ?, `avatar_url` = ?, `is_active` = ?, `email_verified` = ?, "
    "`email_verification_token` = ?, `email_verification_expires` = ?, `password_reset_token` = ?, "
    "`password_reset_expires` = ?, `last_password_reset_request` = ?, `last_login_at` = ?, `lang` = ?, "
    "`created_at` = ?, `updated_at` = ?, `deleted_at` = ? WHERE `id` = ? AND `deleted_at` IS NULL",
    // refresh tokens
    "INSERT INTO `qel_refresh_tokens` (`customer_id`, `token_hash`, `expires_at`, `created_at`) VALUES (?, "
    "?, "
    "?, ?)",
    "SELECT `id`, `customer_id`, `token_hash`, `expires_at`, `created_at` FROM `qel_refresh_tokens` WHERE "
    "`token_hash` = ? ORDER BY `id` LIMIT 1",
    // product texts: the read, the existence check, the empty row and an update of two columns
    "SELECT `id_product`, `id_shop`, `id_lang`, `description`, `description_short`, `link_rewrite`, "
    "`meta_description`, `meta_keywords`, `meta_title`, `name`, `available_now`, `available_later`, "
    "`delivery_in_stock`, `delivery_out_stock`, `usage` FROM `ps_product_lang` WHERE `id_product` = ? AND "
    "`id_shop` = ? AND `id_lang` = ? LIMIT 1",
    "SELECT 1 FROM `ps_product_lang` WHERE `id_product` = ? AND `id_shop` = ? AND `id_lang` = ? LIMIT 1",
    "INSERT INTO `ps_product_lang` (`id_product`, `id_shop`, `id_lang`, `description`, `description_short`, "
    "`link_rewrite`, `meta_description`, `meta_keywords`, `meta_title`, `name`, `available_now`, "
    "`available_later`, `delivery_in_stock`, `delivery_out_stock`, `usage`) VALUES (?, ?, ?, '', '', '', '', "
    "'', '', '', '', '', '', '', '')",
    "UPDATE `ps_product_lang` SET `description` = ?, `name` = ? WHERE `id_product` = ? AND `id_shop` = ? AND "
    "`id_lang` = ?",
    // languages: the five reads
    "SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `name`, `iso_code`, `lang_code`, `date_format`, "
    "`date_format_short`, `rtl`, `is_default`, `active`, `flag` FROM `qel_language` WHERE `deleted_at` IS "
    "NULL "
    "AND `active` = TRUE",
    "SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `name`, `iso_code`, `lang_code`, `date_format`, "
    "`date_format_short`, `rtl`, `is_default`, `active`, `flag` FROM `qel_language` WHERE `deleted_at` IS "
    "NULL "
    "AND `is_default` = TRUE ORDER BY `id` LIMIT 1",
    "SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `name`, `iso_code`, `lang_code`, `date_format`, "
    "`date_format_short`, `rtl`, `is_default`, `active`, `flag` FROM `qel_language` WHERE `deleted_at` IS "
    "NULL "
    "AND `iso_code` = ? ORDER BY `id` LIMIT 1",
    "SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `name`, `iso_code`, `lang_code`, `date_format`, "
    "`date_format_short`, `rtl`, `is_default`, `active`, `flag` FROM `qel_language` WHERE `deleted_at` IS "
    "NULL "
    "AND `id` = ? ORDER BY `id` LIMIT 1",
    "SELECT `id`, `created_at`, `updated_at`, `deleted_at`, `name`, `iso_code`, `lang_code`, `date_format`, "
    "`date_format_short`, `rtl`, `is_default`, `active`, `flag` FROM `qel_language` WHERE `deleted_at` IS "
    "NULL "
    "ORDER BY `id` LIMIT 1",
};

// Runs each repository call once with the general log on and gathers the texts of the Prepare
// entries. The order matters: migrate, switch the log on, open the pool under test, make the
// calls, read the log, switch it off. A new or reworded statement in one of these calls has to be
// entered in kExpected too, since an unlisted text fails the test just as a missing one does.
TEST(StatementTexts, RepositoriesSendTheseStatements) {
  auto db = testsupport::Database::Create();
  {
    // This pool lives only in the inner block, so the migration does not share a pool with the
    // calls under test. The double star in `**setup` goes through the result to the shared
    // pointer, and through that to the pool.
    auto setup = sql::Pool::Open(db->PoolOptions());
    ASSERT_TRUE(setup) << setup.error().Text();
    ASSERT_TRUE(authService::refreshTokens::Migrate(**setup));  // before the log: not under test
  }
  // The general log goes to a file unless told otherwise; TABLE makes the server write it to
  // `mysql`.`general_log`, where the query further down reads it. It is set first, so that logging
  // starts with the right destination.
  db->Exec("SET GLOBAL log_output = 'TABLE'");
  db->Exec("SET GLOBAL general_log = 1");
  // Opened only now that the log is on. The query below recognises this database's sessions by
  // their Connect entries, and a connection made earlier would have none, so its statements would
  // be left out of the result.
  auto pool = sql::Pool::Open(db->PoolOptions());
  ASSERT_TRUE(pool) << pool.error().Text();

  model::Customer c;
  c.Email = "texts@example.com";
  c.Password = "hash";
  c.FirstName = "Ann";
  c.LastName = "Lee";
  // The insert comes before the other customer calls because they build on it: the reads look for
  // this row by c.ID and c.Email, Save rewrites it, and the refresh token below takes c.ID as its
  // customer.
  ASSERT_TRUE(authService::customers::Insert(**pool, c));
  ASSERT_TRUE(authService::customers::FindByID(**pool, c.ID));
  // The lookups by id and by email are asserted, as they ask for the row just inserted. The three
  // after them ask for a token, a reset token and a provider that this test has stored nowhere, so
  // their results are dropped; what counts is that each one sends its statement.
  ASSERT_TRUE(authService::customers::FindByEmail(**pool, c.Email));
  (void)authService::customers::FindByVerificationToken(**pool, "v");
  (void)authService::customers::FindByResetToken(**pool, "r");
  (void)authService::customers::FindByProvider(**pool, "google", "g-1");
  // Sends the full-row UPDATE: it sets all twenty columns other than `id`, although the test
  // itself has changed no field since the insert.
  ASSERT_TRUE(authService::customers::Save(**pool, c));

  model::RefreshToken t;
  t.CustomerID = c.ID;
  t.TokenHash = std::string(64, 'a');
  t.ExpiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
  // Insert and lookup use the same hash, so the read that follows has a row to find.
  ASSERT_TRUE(authService::refreshTokens::Insert(**pool, t));
  ASSERT_TRUE(authService::refreshTokens::FindByHash(**pool, t.TokenHash));

  const auto products = productDescriptionService::New(*pool);
  // The fields are given with name first, yet the expected UPDATE sets `description` before
  // `name`: the text does not follow the order of the caller's list. Only the two columns given
  // are set. The expected existence check and the insert of a row of empty texts belong to this
  // call as well, as it is the only write to product texts here.
  ASSERT_TRUE(products.SaveProductDescription(7, 1, 1, {{"name", "N"}, {"description", "<p>d</p>"}}));
  ASSERT_TRUE(products.GetProductDescription(7, 1, 1));

  // LangsRepo is constructed without a pool, so the pool under test is put into the global db::DB
  // for the language reads. Without this their statements would not run on the logged connections.
  db::DB = *pool;
  // Five calls for five expected texts. GetById(3) accounts for the one with `id` = ?, and
  // GetById(0) for the one with no condition but `deleted_at` IS NULL, which takes the first
  // language by id.
  const langs::LangsRepo repo;
  (void)repo.GetActive();
  (void)repo.GetDefault();
  (void)repo.GetByISOCode("en");
  (void)repo.GetById(3);
  (void)repo.GetById(0);
  // Clears the global so that it does not keep the pool beyond this test.
  db::DB.reset();
  // The arrow reaches the shared pointer inside the result, so this gives up the test's own hold
  // on the pool and leaves the result object itself in place.
  pool->reset();

  // The threads of this database's connections, then the statements they prepared.
  const auto rows = db->Query(
      "SELECT CONVERT(`argument` USING utf8mb4) FROM `mysql`.`general_log` WHERE `command_type` = 'Prepare' "
      "AND `thread_id` IN (SELECT `thread_id` FROM `mysql`.`general_log` WHERE `command_type` = 'Connect' "
      "AND CONVERT(`argument` USING utf8mb4) LIKE '% on " +
      db->Name() + " %')");
  // Switched off only after the rows have been read. The setting is global and would otherwise go
  // on logging for every session.
  db->Exec("SET GLOBAL general_log = 0");
  // A set, because the same text may be prepared more than once, for example on two connections,
  // and should count once.
  std::set<std::string> prepared;
  for (const auto& r : rows) {
    // A log column can be NULL, so the value is tested before it is read.
    if (r[0] && *r[0] != "SELECT VERSION()") prepared.insert(*r[0]);  // the pool's own check
  }
  // The two loops together demand that the sets are equal: the first reports texts that were never
  // sent, the second texts nobody listed. EXPECT keeps going after a mismatch, so a reworded
  // statement shows up in one run as both its old and its new text.
  for (const auto& want : kExpected) EXPECT_TRUE(prepared.contains(want)) << "not sent: " << want;
  for (const auto& sent : prepared)
    EXPECT_TRUE(kExpected.contains(sent)) << "sent but not expected: " << sent;
}

}  // namespace
