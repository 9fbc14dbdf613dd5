// The language endpoints, the language stage and the settings endpoint of the built
// server over HTTP, against a real MariaDB with the demo data.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"
#include "platform/crypto/sha256.hpp"

namespace {

// This program locks a table and reads the process list as fast as it can; it runs on a MariaDB of
// its own, away from the test command's shared server.
const auto* const own = testing::AddGlobalTestEnvironment(new testsupport::OwnMariaDB(__FILE__));

using testsupport::Http;
using testsupport::HttpResponse;

bool Contains(const std::string& body, std::string_view part) { return body.find(part) != std::string::npos; }

class LangsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A peer that cannot be reached fails every test of the suite (in SetUp), never skips it.
    try {
      StartPeers();
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    }
  }
  static void StartPeers() {
    db_ = testsupport::Database::Create(/*demo=*/true).release();
    // Two more languages so that every language source can name a different one.
    db_->Exec(
        "INSERT INTO `qel_language` (`id`, `created_at`, `name`, `iso_code`, `lang_code`, `date_format`, "
        "`date_format_short`, `is_default`, `active`, `flag`) VALUES "
        "(3, '2025-01-01 00:00:00', 'Deutsch', 'de', 'de-de', 'd.m.Y H:i:s', 'd.m.Y', 0, 1, 'de'),"
        "(4, '2025-01-01 00:00:00', 'Français', 'fr', 'fr-fr', 'd/m/Y H:i:s', 'd/m/Y', 0, 0, 'fr'),"
        "(5, '2025-01-01 00:00:00', 'Italiano', 'it', 'it-it', 'd/m/Y H:i:s', 'd/m/Y', 0, 1, 'it')");
    db_->Exec(
        "INSERT INTO `qel_translations` (`lang_id`, `scope_id`, `component_id`, `key`, `data`) VALUES "
        "(3, 1, 1, 'translations_loaded', 'Übersetzungen geladen'),"
        "(4, 1, 1, 'translations_loaded', 'Traductions chargées')");
    testsupport::ServerOptions o;
    o.env = db_->ServerEnv();
    server_ = testsupport::Server::Start(o).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr) << setup_error_; }

  static HttpResponse Get(std::string_view target, const testsupport::HeaderList& headers = {}) {
    return Http(server_->Port(), "GET", target, headers);
  }
  // The language the request was answered in, told by the translated envelope message.
  static std::string LanguageOf(std::string_view target, const testsupport::HeaderList& headers = {}) {
    HttpResponse r = Get(target, headers);
    for (auto [text, code] : {std::pair{"Translations loaded", "en"},
                              {"Tłumaczenia wczytane", "pl"},
                              {"Übersetzungen geladen", "de"},
                              {"Traductions chargées", "fr"},
                              {"Translations could not be loaded", "en"},
                              {"Nie udało się wczytać tłumaczeń", "pl"}}) {
      if (Contains(r.body, std::string("\"message\":\"") + text + "\"")) return code;
    }
    return "? " + std::to_string(r.status) + " " + r.body.substr(0, 80);
  }

  static testsupport::Database* db_;
  static testsupport::Server* server_;
  static std::string setup_error_;
};
testsupport::Database* LangsE2E::db_ = nullptr;
testsupport::Server* LangsE2E::server_ = nullptr;
std::string LangsE2E::setup_error_;

TEST_F(LangsE2E, ActiveLanguages) {
  HttpResponse r = Get("/api/v1/langs");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(r.body.starts_with(R"({"message":"OK","items":[{"id":1,"created_at":"2025-01-01T00:00:00)"))
      << r.body;
  EXPECT_TRUE(Contains(
      r.body, R"("name":"English","iso_code":"en","lang_code":"en-us","date_format":"m/d/Y H:i:s",)"
              R"("date_format_short":"m/d/Y","rtl":false,"is_default":true,"active":true,"flag":"gb"})"))
      << r.body;
  EXPECT_TRUE(Contains(r.body, R"("name":"Polski")"));
  EXPECT_FALSE(Contains(r.body, R"("name":"Français")"));  // inactive
  EXPECT_FALSE(Contains(r.body, "updated_at"));
  EXPECT_FALSE(Contains(r.body, "deleted_at"));
  EXPECT_TRUE(r.body.ends_with(R"(],"count":4})")) << r.body;
}

TEST_F(LangsE2E, TranslationsSelection) {
  HttpResponse all = Get("/api/v1/translations");
  ASSERT_EQ(all.status, 200);
  EXPECT_TRUE(all.body.starts_with(R"({"message":"Translations loaded","items":{"1":{"Backend":{"auth":{)"))
      << all.body.substr(0, 200);
  EXPECT_TRUE(Contains(all.body, R"("2":{"Backend":)"));
  EXPECT_TRUE(Contains(all.body, R"("common":{"cancel":"Cancel","loading":"Loading…","save":"Save"}})"));
  EXPECT_FALSE(Contains(all.body, "\"count\""));
  // A lang_id that is no number selects every language, as 0 does.
  EXPECT_EQ(Get("/api/v1/translations?lang_id=abc").body, all.body);
  EXPECT_EQ(Get("/api/v1/translations?lang_id=0&scope=Nope&components=x").body, all.body);

  // A scope without components gives every component of it, here the demo back office's
  // labels and the shared words.
  HttpResponse pl = Get("/api/v1/translations?lang_id=2&scope=Frontend");
  ASSERT_EQ(pl.status, 200);
  EXPECT_TRUE(
      pl.body.starts_with(R"({"message":"Tłumaczenia wczytane","items":{"2":{"Frontend":{"backoffice":{)"))
      << pl.body;
  EXPECT_TRUE(
      pl.body.ends_with(R"("common":{"cancel":"Anuluj","loading":"Wczytywanie…","save":"Zapisz"}}}}})"))
      << pl.body;
  EXPECT_EQ(Get("/api/v1/translations?lang_id=2&scope=Frontend&components=common").body,
            R"({"message":"Tłumaczenia wczytane","items":{"2":{"Frontend":{"common":{"cancel":"Anuluj",)"
            R"("loading":"Wczytywanie…","save":"Zapisz"}}}}})");
  HttpResponse one = Get("/api/v1/translations?lang_id=1&scope=Backend&components=product_description");
  EXPECT_EQ(one.body, R"({"message":"Translations loaded","items":{"1":{"Backend":{"product_description":)"
                      R"({"successfully_updated_fields":"The product description has been updated"}}}}})");

  struct Bad {
    const char* target;
    const char* message;
  };
  // Language 5 exists but has no texts: the request is answered in it, so with the bare key.
  for (const auto& b :
       {Bad{"/api/v1/translations?lang_id=5", "translations_not_loaded"},
        Bad{"/api/v1/translations?lang_id=-1", "Translations could not be loaded"},
        Bad{"/api/v1/translations?lang_id=99999999999999999999999", "Translations could not be loaded"},
        Bad{"/api/v1/translations?lang_id=1&scope=Nope", "Translations could not be loaded"},
        Bad{"/api/v1/translations?lang_id=2&scope=Backend&components=be,error",
            "Nie udało się wczytać tłumaczeń"},
        Bad{"/api/v1/translations?lang_id=1&scope=Backend&components=%27%20OR%201%3D1",
            "Translations could not be loaded"}}) {
    HttpResponse r = Get(b.target);
    EXPECT_EQ(r.status, 400) << b.target;
    EXPECT_EQ(r.body, std::string(R"({"message":")") + b.message + "\"}") << b.target;
  }
}

TEST_F(LangsE2E, LanguageStagePrecedence) {
  const std::string t = "/api/v1/translations?scope=Backend";
  EXPECT_EQ(LanguageOf(t), "en");                                           // the default
  EXPECT_EQ(LanguageOf(t, {{"Accept-Language", "fr-FR,pl;q=0.9"}}), "fr");  // inactive, still found
  EXPECT_EQ(LanguageOf(t, {{"Cookie", "lang_id=2"}, {"Accept-Language", "fr"}}), "pl");
  EXPECT_EQ(LanguageOf(t + "&lang_id=3", {{"Cookie", "lang_id=2"}, {"Accept-Language", "fr"}}), "de");
  EXPECT_EQ(LanguageOf(t + "&lang_id=0003"), "de");  // leading zeros are digits too

  // Query values that fail in any way fall through to the cookie.
  for (const char* bad : {"0", "abc", "-3", "+3", "3.0", "%203", "3%20", "4294967296", "18446744073709551619",
                          "999", "%27%20OR%201%3D1"}) {
    EXPECT_EQ(LanguageOf(t + "&lang_id=" + bad, {{"Cookie", "lang_id=2"}}), "pl") << bad;
  }
  // Cookie values that fail fall through to Accept-Language.
  for (const char* bad : {"0", "x", "-2", "4294967297", "99"}) {
    EXPECT_EQ(LanguageOf(t, {{"Cookie", std::string("lang_id=") + bad}, {"Accept-Language", "de"}}), "de")
        << bad;
  }
  // Only the first Accept-Language entry counts; anything unknown ends at the default.
  for (const char* header : {"xx-XX,pl;q=0.9", "*", ",pl", "' OR '1'='1", "pl\xff", "zz;q=1"}) {
    EXPECT_EQ(LanguageOf(t, {{"Accept-Language", header}}), "en") << header;
  }
  EXPECT_EQ(LanguageOf(t, {{"Accept-Language", std::string(4000, 'a')}}), "en");
  EXPECT_EQ(LanguageOf(t, {{"Accept-Language", "  PL-pl ; q=0.3"}}), "pl");
}

TEST_F(LangsE2E, ReloadPicksUpNewRows) {
  db_->Exec(
      "INSERT INTO `qel_translations` (`lang_id`, `scope_id`, `component_id`, `key`, `data`) VALUES "
      "(1, 2, 6, 'reload_probe', 'Fresh text')");
  EXPECT_FALSE(Contains(Get("/api/v1/translations?lang_id=1&scope=Frontend").body, "Fresh text"));
  HttpResponse r = Get("/api/v1/translations/reload", {{"Cookie", "lang_id=2"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"message":"Tłumaczenia zostały przeładowane","items":{"status":"success"}})");
  EXPECT_TRUE(
      Contains(Get("/api/v1/translations?lang_id=1&scope=Frontend").body, R"("reload_probe":"Fresh text")"));
}

TEST_F(LangsE2E, OverlappingReloadsShareOneRead) {
  std::vector<std::future<HttpResponse>> answers;  // outlives the lock, so a failed check unlocks first
  // While the table is locked every read of it waits in the database, where it can be counted.
  testsupport::Session lock = db_->OpenSession();
  lock.Exec("LOCK TABLES `qel_translations` WRITE");
  for (int i = 0; i < 16; ++i) {
    answers.push_back(std::async(std::launch::async, [] { return Get("/api/v1/translations/reload"); }));
  }
  auto reads = [] {
    return std::stoi(
        *db_->Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + db_->Name() +
                    "' AND INFO LIKE '%FROM `qel_translations`%' AND INFO NOT LIKE '%PROCESSLIST%'")[0][0]);
  };
  int most = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto now = start; now - start < std::chrono::seconds(10) && most == 0;
       now = std::chrono::steady_clock::now()) {
    most = reads();
  }
  ASSERT_GE(most, 1) << "no reload reached the database";
  // Every request has long arrived after a second; none may start a read of its own.
  for (const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
       std::chrono::steady_clock::now() < settled;) {
    most = std::max(most, reads());
  }
  EXPECT_EQ(most, 1);
  lock.Exec("UNLOCK TABLES");
  for (auto& a : answers) {
    HttpResponse r = a.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"message":"Translations reloaded","items":{"status":"success"}})");
  }
}

// With I18N_RELOAD_INTERVAL the server notices an edit made in the database by itself, here
// one that keeps the row count.
TEST(LangsReloadInterval, EditInTheDatabaseIsLoaded) {
  auto db = testsupport::Database::Create(/*demo=*/true);
  testsupport::ServerOptions o;
  o.env = db->ServerEnv();
  o.env["I18N_RELOAD_INTERVAL"] = "200ms";
  auto server = testsupport::Server::Start(o);
  const std::string target = "/api/v1/translations?lang_id=1&scope=Backend&components=be";
  ASSERT_TRUE(Contains(Http(server->Port(), "GET", target).body, R"("message_ok":"OK")"));
  db->Exec("UPDATE `qel_translations` SET `data` = 'Okay' WHERE `lang_id` = 1 AND `key` = 'message_ok'");
  EXPECT_TRUE(server->WaitForStderr("Translations changed in the database: reloaded")) << server->Stderr();
  EXPECT_TRUE(Contains(Http(server->Port(), "GET", target).body, R"("message_ok":"Okay")"));
}

// The strong validator of the language list and the catalogue answers: the SHA-256 of the
// answer's bytes, where the stored catalogue text counts by its own SHA-256; the same on two
// instances of one catalogue; a matching If-None-Match gets 304 without a body.
TEST(LangsConditional, StrongETagsAndNotModified) {
  auto db = testsupport::Database::Create(/*demo=*/true);
  testsupport::ServerOptions o;
  o.env = db->ServerEnv();
  auto one = testsupport::Server::Start(o);
  auto two = testsupport::Server::Start(o);
  auto quoted = [](const std::string& hex) { return "\"" + hex + "\""; };
  // The tag a catalogue answer {"message":…,"items":<stored text>} must carry.
  auto catalogueTag = [&](const std::string& body) {
    const std::string items = "\"items\":";
    const size_t at = body.find(items) + items.size();
    const std::string stored = body.substr(at, body.size() - at - 1);
    return quoted(crypto::SHA256Hex(body.substr(0, at) + crypto::SHA256Hex(stored) + "}"));
  };
  struct Target {
    const char* path;
    bool catalogue;  // the answer shares the stored catalogue text
  } targets[] = {
      {"/api/v1/langs", false},
      {"/api/v1/translations", true},
      {"/api/v1/translations?lang_id=1&scope=Frontend", true},
      {"/api/v1/translations?lang_id=2&scope=Backend&components=be", true},
  };
  std::vector<std::string> tags;
  for (const auto& t : targets) {
    HttpResponse a = Http(one->Port(), "GET", t.path), b = Http(two->Port(), "GET", t.path);
    ASSERT_EQ(a.status, 200) << t.path << ": " << a.body;
    const std::string tag = a.Header("ETag");
    EXPECT_EQ(tag, t.catalogue ? catalogueTag(a.body) : quoted(crypto::SHA256Hex(a.body))) << t.path;
    EXPECT_EQ(b.Header("ETag"), tag) << t.path << ": another instance";
    EXPECT_EQ(b.body, a.body) << t.path;
    EXPECT_EQ(a.Header("Content-Type"), "application/json; charset=utf-8") << t.path;
    tags.push_back(tag);

    struct Condition {
      std::string ifNoneMatch;
      int status;
    } conditions[] = {
        {tag, 304},         {"\"other\", " + tag, 304},           {"W/" + tag, 304}, {"*", 304},
        {"\"other\"", 200}, {tag.substr(1, tag.size() - 2), 200},  // unquoted: no entity tag
    };
    for (const auto& cond : conditions) {
      for (const char* method : {"GET", "HEAD"}) {
        HttpResponse r = Http(two->Port(), method, t.path, {{"If-None-Match", cond.ifNoneMatch}});
        EXPECT_EQ(r.status, cond.status) << method << " " << t.path << " If-None-Match: " << cond.ifNoneMatch;
        EXPECT_EQ(r.Header("ETag"), tag) << method << " " << t.path;
        if (cond.status == 304) {
          EXPECT_EQ(r.body, "") << t.path;
          EXPECT_EQ(r.Header("Content-Length"), "") << t.path;
          EXPECT_EQ(r.Header("Content-Type"), "") << t.path;
        } else if (std::string_view(method) == "GET") {
          EXPECT_EQ(r.body, a.body) << t.path;
        }
      }
    }
  }
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(std::unique(tags.begin(), tags.end()), tags.end()) << "two answers with one tag";
  // Another language's message is another answer, so another tag.
  HttpResponse polish = Http(one->Port(), "GET", targets[1].path, {{"Accept-Language", "pl"}});
  EXPECT_NE(polish.Header("ETag"), Http(one->Port(), "GET", targets[1].path).Header("ETag"));
  EXPECT_EQ(polish.Header("ETag"), catalogueTag(polish.body));
  // An edited text changes the tag once the catalogue is reloaded; a refusal carries none.
  const std::string before = Http(one->Port(), "GET", targets[3].path).Header("ETag");
  db->Exec("UPDATE `qel_translations` SET `data` = 'Okay' WHERE `lang_id` = 2 AND `key` = 'message_ok'");
  ASSERT_EQ(Http(one->Port(), "GET", "/api/v1/translations/reload").status, 200);
  EXPECT_NE(Http(one->Port(), "GET", targets[3].path).Header("ETag"), before);
  HttpResponse refused =
      Http(one->Port(), "GET", "/api/v1/translations?lang_id=99", {{"If-None-Match", "*"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Header("ETag"), "");
}

// LANGS_CACHE: while the languages table is write-locked (so any read of it waits in the
// database) the language stage still answers from its copy; without the setting the same
// request waits on the table. The copy follows edits on a reload and on each interval check.
TEST(LangsCache, TheStageAnswersFromItsCopy) {
  auto db = testsupport::Database::Create(/*demo=*/true);
  db->Exec(
      "INSERT INTO `qel_language` (`id`, `created_at`, `name`, `iso_code`, `lang_code`, `date_format`, "
      "`date_format_short`, `is_default`, `active`, `flag`) VALUES "
      "(3, '2025-01-01 00:00:00', 'Deutsch', 'DE', 'de-de', 'd.m.Y H:i:s', 'd.m.Y', 0, 1, 'de')");
  db->Exec(
      "INSERT INTO `qel_translations` (`lang_id`, `scope_id`, `component_id`, `key`, `data`) VALUES "
      "(3, 1, 1, 'translations_loaded', 'Übersetzungen geladen')");
  testsupport::ServerOptions o;
  o.env = db->ServerEnv();
  auto plain = testsupport::Server::Start(o);
  o.env["LANGS_CACHE"] = "true";
  o.env["I18N_RELOAD_INTERVAL"] = "300ms";
  auto cached = testsupport::Server::Start(o);
  EXPECT_TRUE(cached->WaitForStderr("Languages answered from memory (LANGS_CACHE)")) << cached->Stderr();
  EXPECT_EQ(plain->Stderr().find("LANGS_CACHE"), std::string::npos);
  const std::string target = "/api/v1/translations?scope=Backend&components=be";
  auto message = [&](const testsupport::Server& s, const testsupport::HeaderList& h) {
    HttpResponse r = Http(s.Port(), "GET", target, h);
    const size_t at = r.body.find(R"("message":")");
    return at == std::string::npos ? r.body : r.body.substr(at + 11, r.body.find('"', at + 11) - at - 11);
  };
  struct Source {
    testsupport::HeaderList headers;
    const char* message;
  } sources[] = {
      {{}, "Translations loaded"},                                         // the default language
      {{{"Accept-Language", "de-DE,en;q=0.5"}}, "Übersetzungen geladen"},  // the code's case aside
      {{{"Cookie", "lang_id=2"}}, "Tłumaczenia wczytane"},
      {{{"Accept-Language", "xx"}}, "Translations loaded"},
  };
  for (const auto& src : sources) {
    EXPECT_EQ(message(*cached, src.headers), src.message);
    EXPECT_EQ(message(*plain, src.headers), src.message);
  }

  {
    testsupport::Session lock = db->OpenSession();
    lock.Exec("LOCK TABLES `qel_language` WRITE");
    for (const auto& src : sources) EXPECT_EQ(message(*cached, src.headers), src.message) << "table locked";
    EXPECT_EQ(Http(cached->Port(), "GET", "/health?lang_id=2").status, 200);
    // Without the cache the stage's query waits for the lock.
    auto waiting = std::async(std::launch::async, [&] { return Http(plain->Port(), "GET", "/health"); });
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(1)), std::future_status::timeout)
        << "the stage answered without reading the locked table";
    lock.Exec("UNLOCK TABLES");
    EXPECT_EQ(waiting.get().status, 200);
  }

  // An edited code reaches the copy with a reload, and by the interval check.
  db->Exec("UPDATE `qel_language` SET `iso_code` = 'ge' WHERE `id` = 3");
  ASSERT_EQ(Http(cached->Port(), "GET", "/api/v1/translations/reload").status, 200);
  EXPECT_EQ(message(*cached, {{"Accept-Language", "ge"}}), "Übersetzungen geladen");
  db->Exec("UPDATE `qel_language` SET `is_default` = (`id` = 2)");
  std::string seen;
  for (int i = 0; i < 100 && seen != "Tłumaczenia wczytane"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = message(*cached, {});
  }
  EXPECT_EQ(seen, "Tłumaczenia wczytane") << "the new default within the interval";
  EXPECT_EQ(message(*plain, {}), "Tłumaczenia wczytane");
}

TEST_F(LangsE2E, SettingsWithDatabase) {
  HttpResponse r = Get("/api/v1/settings");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.starts_with(R"({"message":"OK","items":{"app":{"name":"Kelvo Manager",)")) << r.body;
  EXPECT_TRUE(r.body.ends_with(R"(},"count":0})")) << r.body;
}

// The database is unreachable from the start: the server still serves, every language
// read fails, and every message is its bare key.
TEST(LangsWithoutDatabase, ServesWithFallbacks) {
  testsupport::ServerOptions o;
  o.env = {{"DB_HOST", "127.0.0.1"},
           {"DB_PORT", std::to_string(testsupport::FreePort())},
           {"DB_USER", "nobody"},
           {"DB_PASSWORD", "x"},
           {"DB_NAME", "none"}};
  auto server = testsupport::Server::Start(o);
  int port = server->Port();
  EXPECT_TRUE(server->WaitForStderr("Warning: Failed to load translations on startup: ")) << server->Stderr();

  EXPECT_EQ(Http(port, "GET", "/health").status, 200);
  HttpResponse langs = Http(port, "GET", "/api/v1/langs?lang_id=1", {{"Accept-Language", "en"}});
  EXPECT_EQ(langs.status, 400);
  EXPECT_EQ(langs.body, R"({"message":"message_nok"})");
  HttpResponse reload = Http(port, "GET", "/api/v1/translations/reload");
  EXPECT_EQ(reload.status, 500);
  EXPECT_EQ(reload.body, R"({"message":"langs_not_loaded"})");
  HttpResponse all = Http(port, "GET", "/api/v1/translations");
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(all.body, R"({"message":"translations_loaded","items":{}})");
  EXPECT_EQ(Http(port, "GET", "/api/v1/translations?lang_id=1").status, 400);

  HttpResponse s = Http(port, "GET", "/api/v1/settings");
  ASSERT_EQ(s.status, 200);
  std::string want_prefix =
      R"({"message":"message_ok","items":{"app":{"name":"Kelvo Manager","environment":"development",)"
      R"("base_url":"http://localhost:5173","password_regex":"^(?=.*[a-z])(?=.*[A-Z])(?=.*\\d).{10,}$"},)"
      R"("server":{"port":)" +
      std::to_string(port) +
      R"(,"host":"127.0.0.1"},)"
      R"("auth":{"jwt_expiration":0,"refresh_expiration":0},"features":{"email_enabled":false,"oauth_google":false},)"
      R"("version":{)";
  EXPECT_TRUE(s.body.starts_with(want_prefix)) << s.body;
  EXPECT_TRUE(s.body.ends_with(R"(}},"count":0})")) << s.body;

  o.env["OAUTH_GOOGLE_CLIENT_ID"] = "client";
  o.env["EMAIL_ENABLED"] = "true";
  auto with_features = testsupport::Server::Start(o);
  EXPECT_TRUE(Contains(Http(with_features->Port(), "GET", "/api/v1/settings").body,
                       R"("features":{"email_enabled":true,"oauth_google":true})"));
}

}  // namespace
