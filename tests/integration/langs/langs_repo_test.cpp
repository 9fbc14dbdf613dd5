// The language repository and service against a real MariaDB loaded with deploy/schema.sql.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/db/db.hpp"
#include "app/langs/langs.hpp"
#include "app/service/langsService/service.hpp"
#include "app/utils/i18n/i18n.hpp"
#include "common/support.hpp"
#include "platform/http/http.hpp"
#include "platform/sql/sql.hpp"

namespace {

// Each test gets a fresh database and puts a pool on it into the global db::DB. Neither the
// repository nor the service is handed a pool: both reach the database through that global, so a
// test can cut them off by resetting it. The translation cache is global too, and both are cleared
// after each test.
class LangsRepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testsupport::Database::Create();
    auto pool = sql::Pool::Open(db_->PoolOptions());
    ASSERT_TRUE(pool) << pool.error().Text();
    db::DB = *pool;
  }
  void TearDown() override {
    db::DB.reset();
    // Loading an empty set replaces the cached texts, so the next test sees bare keys such as
    // "message_ok" until it loads its own.
    ASSERT_TRUE(i18n::TransStore().LoadTranslations({}));
  }

  // Languages covering every filter: inactive default, deleted default, two live defaults.
  void InsertLanguages() {
    // Row 1 also has fractional seconds and no update time, and row 5 is right-to-left with an
    // Arabic name; the column test reads these back.
    db_->Exec(
        "INSERT INTO `qel_language` (`id`, `created_at`, `updated_at`, `deleted_at`, `name`, `iso_code`, "
        "`lang_code`, `date_format`, `date_format_short`, `rtl`, `is_default`, `active`, `flag`) VALUES "
        "(1, '2025-03-04 05:06:07.250', NULL, NULL, 'English', 'en', 'en-us', 'm/d/Y H:i:s', 'm/d/Y', 0, 0, "
        "1, 'gb'),"
        "(2, '2025-01-01 00:00:00', '2025-02-01 10:00:00', NULL, 'Polski', 'pl', 'pl-pl', 'd.m.Y', 'd.m', 0, "
        "1, 0, "
        "'pl'),"
        "(3, '2025-01-01 00:00:00', NULL, '2025-01-02 00:00:00', 'Deutsch', 'de', 'de-de', 'd.m.Y', 'd.m', "
        "0, 1, 1, "
        "'de'),"
        "(4, '2025-01-01 00:00:00', NULL, NULL, 'Français', 'fr', 'fr-fr', 'd/m/Y', 'd/m', 0, 1, 1, 'fr'),"
        "(5, '2025-01-01 00:00:00', NULL, NULL, 'العربية', 'ar', 'ar-sa', 'd/m/Y', 'd/m', 1, 0, 1, 'sa')");
  }

  void InsertTranslations() {
    db_->Exec("INSERT INTO `qel_scopes` (`id`, `name`) VALUES (7, 'Backend'), (8, 'Frontend')");
    db_->Exec("INSERT INTO `qel_components` (`id`, `name`) VALUES (11, 'be'), (12, 'error'), (13, 'menu')");
    // Five rows, one of them with NULL text. Languages 2 and 3 have one each, to show that a load
    // does not filter by the state of the language. Scope and component ids do not overlap, so
    // mixing them up would show.
    db_->Exec(
        "INSERT INTO `qel_translations` (`lang_id`, `scope_id`, `component_id`, `key`, `data`) VALUES "
        "(1, 7, 11, 'message_ok', 'OK'), (1, 7, 12, 'err_bad_field', NULL), (2, 7, 11, 'message_ok', "
        "'Dobrze'), "
        "(3, 7, 11, 'message_ok', 'Gut'), (1, 8, 13, 'home', 'Home')");
  }

  std::unique_ptr<testsupport::Database> db_;
  langs::LangsRepo repo_;
  http::App app_;
};

// Sorts the ids so that the comparison does not depend on the order in which the rows come back.
std::vector<uint64_t> Ids(const std::vector<view::Language>& list) {
  std::vector<uint64_t> ids;
  for (const auto& l : list) ids.push_back(l.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(LangsRepoTest, ReadsSkipDeletedRowsAndIgnoreActive) {
  InsertLanguages();
  auto active = repo_.GetActive();
  ASSERT_TRUE(active) << active.error().Text();
  // Row 2 is missing as inactive and row 3 as deleted. The lookups below skip deleted rows only,
  // so they do find row 2.
  EXPECT_EQ(Ids(*active), (std::vector<uint64_t>{1, 4, 5}));

  // Two live defaults (2 inactive, 4) and a deleted one (3): the smallest live id wins.
  auto def = repo_.GetDefault();
  ASSERT_TRUE(def) << def.error().Text();
  EXPECT_EQ(def->ID, 2u);
  EXPECT_FALSE(def->Active);

  struct ByCode {
    const char* code;
    uint64_t want;  // 0: not found
  };
  // Codes match without regard to case, so "PL" finds row 2. An empty code is not a miss but gives
  // the live row with the smallest id, 1. The quoted text is treated as a value and matches
  // nothing.
  for (const auto& c : std::vector<ByCode>{
           {"pl", 2}, {"PL", 2}, {"fr", 4}, {"de", 0}, {"xx", 0}, {"", 1}, {"' OR '1'='1", 0}}) {
    auto l = repo_.GetByISOCode(c.code);
    if (c.want == 0) {
      ASSERT_FALSE(l) << c.code;
      // The cause must be the missing row, not some other database failure.
      EXPECT_TRUE(errors::Is(l.error(), sql::ErrNoRows)) << l.error().Text();
    } else {
      ASSERT_TRUE(l) << c.code << ": " << l.error().Text();
      EXPECT_EQ(l->ID, c.want) << c.code;
    }
  }
  // Id 0 behaves like the empty code and gives row 1; a deleted id and an unknown one both count
  // as not found, written as 0.
  for (auto [id, want] :
       std::vector<std::pair<uint64_t, uint64_t>>{{2, 2}, {5, 5}, {3, 0}, {999, 0}, {0, 1}}) {
    auto l = repo_.GetById(id);
    EXPECT_EQ(l ? l->ID : 0, want) << id;
  }
}

TEST_F(LangsRepoTest, ColumnsAreReadIntoTheView) {
  InsertLanguages();
  auto en = repo_.GetById(1);
  ASSERT_TRUE(en);
  EXPECT_EQ(en->Name, "English");
  EXPECT_EQ(en->ISOCode, "en");
  EXPECT_EQ(en->LangCode, "en-us");
  EXPECT_EQ(en->DateFormat, "m/d/Y H:i:s");
  EXPECT_EQ(en->DateFormatShort, "m/d/Y");
  EXPECT_FALSE(en->UpdatedAt);
  EXPECT_FALSE(en->DeletedAt);
  EXPECT_TRUE(en->Active);
  EXPECT_EQ(en->Flag, "gb");
  // Stored as local time; written back as the same local wall-clock time.
  std::string created = json::FormatTime(en->CreatedAt);
  // The first 22 characters run up to the hundredths of a second, which leaves out the zone offset
  // and so keeps the check independent of the machine's time zone.
  EXPECT_EQ(created.substr(0, 22), "2025-03-04T05:06:07.25") << created;

  auto pl = repo_.GetById(2);
  ASSERT_TRUE(pl);
  ASSERT_TRUE(pl->UpdatedAt);
  EXPECT_EQ(json::FormatTime(*pl->UpdatedAt).substr(0, 19), "2025-02-01T10:00:00");
  auto ar = repo_.GetById(5);
  ASSERT_TRUE(ar);
  EXPECT_EQ(ar->Name, "العربية");
  EXPECT_TRUE(ar->RTL);
}

TEST_F(LangsRepoTest, EmptyTable) {
  auto active = repo_.GetActive();
  ASSERT_TRUE(active);
  EXPECT_TRUE(active->empty());
  EXPECT_FALSE(repo_.GetDefault());
  // The empty code finds the first live row when there is one; with no rows it has to fail as
  // well.
  EXPECT_FALSE(repo_.GetByISOCode(""));

  http::Ctx c(app_, http::Request{"GET", "/", {}, "", "127.0.0.1"});
  auto env = langsService::LangSrv().GetActive(c);
  EXPECT_EQ(c.StatusCode(), 200);
  // No rows must encode as an empty array, not null. The message is the bare key because no
  // translations are loaded.
  EXPECT_EQ(json::Encode(env), R"({"message":"message_ok","items":[],"count":0})");
}

TEST_F(LangsRepoTest, AllTranslationsWithNamesAndNulls) {
  InsertLanguages();
  InsertTranslations();
  auto rows = repo_.GetAllTranslations();
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_EQ(rows->size(), 5u);
  // The checks on the NULL row sit inside an if, so this flag makes the test fail when the row is
  // not returned at all.
  bool saw_null = false;
  for (const auto& t : *rows) {
    EXPECT_EQ(t.Scope.ID, t.ScopeID);
    EXPECT_EQ(t.Component.ID, t.ComponentID);
    EXPECT_EQ(t.Scope.Name, t.ScopeID == 7 ? "Backend" : "Frontend");
    if (t.Key == "err_bad_field") {
      saw_null = true;
      EXPECT_FALSE(t.Data);
      EXPECT_EQ(t.Component.Name, "error");
    }
  }
  EXPECT_TRUE(saw_null);

  // The cache holds every language's rows, deleted (3) and inactive (2) ones too.
  ASSERT_TRUE(langsService::LangSrv().LoadTranslations());
  EXPECT_EQ(i18n::T___(1, "message_ok"), "OK");
  EXPECT_EQ(i18n::T___(2, "message_ok"), "Dobrze");
  EXPECT_EQ(i18n::T___(3, "message_ok"), "Gut");
  // A NULL text counts as a translation that exists and is empty: the lookup reports no error.
  auto [text, err] = i18n::TransStore().Get(1, "Backend", "error", "err_bad_field");
  EXPECT_FALSE(err);
  EXPECT_EQ(text, "");
}

// The fingerprint follows every change of what a load reads, also when the row count stays.
TEST_F(LangsRepoTest, FingerprintChangesWithTheCatalogue) {
  auto fingerprint = [&] {
    auto fp = repo_.GetTranslationsFingerprint();
    EXPECT_TRUE(fp) << fp.error().Text();
    // On failure the empty string is returned after the failure is recorded, so the rest of the
    // test still runs.
    return fp ? *fp : std::string();
  };
  EXPECT_EQ(fingerprint(), "0:0");
  InsertLanguages();
  InsertTranslations();
  // Gives the two texts known values of equal length, which the edits below build on.
  db_->Exec("UPDATE `qel_translations` SET `data` = 'Ab' WHERE `lang_id` = 1 AND `key` = 'message_ok'");
  db_->Exec("UPDATE `qel_translations` SET `data` = 'Cd' WHERE `lang_id` = 1 AND `key` = 'home'");
  std::string seen = fingerprint();
  // The part before the colon is the row count, 5 here and 0 for the empty tables above.
  EXPECT_TRUE(seen.starts_with("5:")) << seen;
  EXPECT_EQ(fingerprint(), seen) << "nothing changed";
  // The order matters. The first edit leaves message_ok as 'Ok' and home as 'Cd', and the second
  // swaps exactly these two, so neither the count nor the total length changes. Only the last edit
  // changes the number of rows, from 5 to 4.
  const char* edits[] = {
      "UPDATE `qel_translations` SET `data` = 'Ok' WHERE `lang_id` = 1 AND `key` = 'message_ok'",
      // Two texts of the same length swapped.
      "UPDATE `qel_translations` SET `data` = IF(`key` = 'home', 'Ok', 'Cd') WHERE `lang_id` = 1 AND "
      "`key` IN ('home', 'message_ok')",
      "UPDATE `qel_scopes` SET `name` = 'Frontend2' WHERE `id` = 8",
      "UPDATE `qel_components` SET `name` = 'mnu' WHERE `id` = 13",
      "UPDATE `qel_translations` SET `data` = 'x' WHERE `data` IS NULL",
      "UPDATE `qel_translations` SET `key` = 'homes' WHERE `key` = 'home'",
      "DELETE FROM `qel_translations` WHERE `lang_id` = 3",
  };
  for (const char* edit : edits) {
    db_->Exec(edit);
    std::string now = fingerprint();
    EXPECT_NE(now, seen) << edit;
    // Each edit is compared with the state just before it, not with the first fingerprint.
    seen = now;
  }
}

TEST_F(LangsRepoTest, FailedReloadKeepsTheOldCache) {
  InsertLanguages();
  InsertTranslations();
  ASSERT_TRUE(langsService::LangSrv().LoadTranslations());
  // Adds a text for the message that a failed reload answers with. Seeing that text in the 500
  // response below shows it was translated from the cache kept from before.
  db_->Exec("INSERT INTO `qel_translations` VALUES (1, 7, 11, 'langs_not_loaded', 'Reload failed')");
  ASSERT_TRUE(langsService::LangSrv().ReloadTranslations());
  // Renaming makes the next load fail but keeps the rows, so the second half of the test can bring
  // them back.
  db_->Exec("RENAME TABLE `qel_translations` TO `qel_translations_gone`");

  http::Ctx c(app_, http::Request{"GET", "/", {}, "", "127.0.0.1"});
  c.SetLangID(1);
  auto env = langsService::LangSrv().ReloadTranslationsResponse(c);
  EXPECT_EQ(c.StatusCode(), 500);
  EXPECT_EQ(json::Encode(env), R"({"message":"Reload failed"})");
  EXPECT_EQ(i18n::T___(1, "message_ok"), "OK");

  db_->Exec("RENAME TABLE `qel_translations_gone` TO `qel_translations`");
  db_->Exec("UPDATE `qel_translations` SET `data` = 'Fine' WHERE `key` = 'message_ok' AND `lang_id` = 1");
  // The same context is used again, so the status must change from 500 to 200. No text exists for
  // "langs_loaded", hence the bare key in the answer.
  auto ok = langsService::LangSrv().ReloadTranslationsResponse(c);
  EXPECT_EQ(c.StatusCode(), 200);
  EXPECT_EQ(json::Encode(ok), R"({"message":"langs_loaded","items":{"status":"success"}})");
  EXPECT_EQ(i18n::T___(1, "message_ok"), "Fine");
}

TEST_F(LangsRepoTest, NoConnectionFailsEveryOperationAtOnce) {
  InsertLanguages();
  InsertTranslations();
  ASSERT_TRUE(langsService::LangSrv().LoadTranslations());
  // The cache was filled just before, so what is checked from here on is that losing the pool
  // fails the queries but leaves the cached texts in place.
  db::DB.reset();
  EXPECT_TRUE(errors::Is(repo_.GetActive().error(), db::ErrNoConnection));
  EXPECT_TRUE(errors::Is(repo_.GetAllTranslations().error(), db::ErrNoConnection));
  EXPECT_TRUE(errors::Is(repo_.GetDefault().error(), db::ErrNoConnection));
  EXPECT_TRUE(errors::Is(repo_.GetByISOCode("en").error(), db::ErrNoConnection));
  EXPECT_TRUE(errors::Is(repo_.GetById(1).error(), db::ErrNoConnection));
  EXPECT_FALSE(langsService::LangSrv().LoadTranslations());
  EXPECT_EQ(i18n::T___(1, "message_ok"), "OK");

  http::Ctx c(app_, http::Request{"GET", "/", {}, "", "127.0.0.1"});
  c.SetLangID(1);
  auto env = langsService::LangSrv().GetActive(c);
  EXPECT_EQ(c.StatusCode(), 400);
  // The fixture has no text for "message_nok", so the key itself comes back even though language 1
  // is set and the cache is loaded.
  EXPECT_EQ(json::Encode(env), R"({"message":"message_nok"})");
}

}  // namespace

namespace {

// The demo data loads into a fresh database, loads a second time without change, and
// feeds the cache with real texts.
TEST(DemoLanguages, LoadTwiceAndTranslate) {
  auto db = testsupport::Database::Create(/*demo=*/true);
  std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/deploy/required/10-languages.sql");
  std::stringstream sql;
  sql << in.rdbuf();
  // The database already holds the demo data from Create, so this is the second load. A count of 2
  // afterwards shows that no language was added twice.
  db->Exec(sql.str());
  EXPECT_EQ(db->Query("SELECT COUNT(*) FROM `qel_language`")[0][0], "2");
  auto env = db->ServerEnv();
  // Builds the options from the server's environment values instead of PoolOptions(); the port
  // arrives as text and has to be converted.
  sql::Options o{env["DB_HOST"], std::stoi(env["DB_PORT"]), env["DB_USER"], env["DB_PASSWORD"],
                 env["DB_NAME"]};
  auto pool = sql::Pool::Open(o);
  ASSERT_TRUE(pool) << pool.error().Text();
  db::DB = *pool;
  ASSERT_TRUE(langsService::LangSrv().LoadTranslations());
  EXPECT_EQ(i18n::T___(1, "error.err_invalid_body"), "Invalid request body");
  EXPECT_EQ(i18n::T___(2, "email.email_greeting"), "Dzień dobry,");
  auto def = langsService::LangSrv().GetDefaultLanguage();
  ASSERT_TRUE(def);
  EXPECT_EQ(def->ISOCode, "en");
  // This test has no fixture, so it must clear the global pool and the cache itself, or later
  // tests would see the demo texts.
  db::DB.reset();
  ASSERT_TRUE(i18n::TransStore().LoadTranslations({}));
}

}  // namespace
