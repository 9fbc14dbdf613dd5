// SQL metacharacters and LIKE wildcards in every value that reaches the database: e-mail
// addresses, one-time and refresh tokens, Accept-Language, product column values and column
// names. Each must act as the literal text it is: no other row found, changed or removed, and
// every table intact afterwards. lang_id values and product ids are numbers whose hostile forms
// the language and product e2e tests already refuse.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <vector>

#include "common/support.hpp"
#include "platform/crypto/bcrypt.hpp"
#include "platform/crypto/sha256.hpp"

namespace {

using testsupport::HeaderList;
using testsupport::Http;
using testsupport::HttpResponse;

// Seeds a database with known accounts, runs the server on it and sends hostile texts through the
// HTTP interface, then reads the tables directly to see what the requests did. Many endpoints
// answer an unknown value and a harmless one alike, so the proof often lies in snapshots taken
// before the hostile requests and compared after them. The tests share one database and one
// server, so rows written by one remain for the next. Each test also sends a sound value, which
// shows that a refusal is not the only answer it can get.
constexpr const char* kPassword = "Meta1Passw0rd";
constexpr const char* kAuth = "/api/v1/public/auth";

// Texts that change a statement built by concatenation, or match more than themselves in LIKE.
const std::vector<std::string> kHostile = {"' OR '1'='1",
                                           "' OR 1=1 -- ",
                                           "\" OR \"\"=\"",
                                           "x' OR email LIKE '%",
                                           "%",
                                           "_",
                                           "%%",
                                           "\\",
                                           "\\' OR 1=1 #",
                                           "'; DELETE FROM qel_customers; -- ",
                                           "1' UNION SELECT * FROM qel_customers -- ",
                                           "`",
                                           "*/ OR /* 1=1",
                                           "' OR SLEEP(0) OR '"};

// Serializing escapes quotes and backslashes, so a hostile text arrives as the value of its field
// and cannot break the JSON around it.
std::string Json(const boost::json::object& o) { return boost::json::serialize(o); }

// The database and server are created once for the suite and held by static pointers, which own
// them until the suite is torn down.
class SqlMetacharacters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = testsupport::Database::Create(/*demo=*/true).release();
    // Cost 4 is the lowest bcrypt allows and keeps the hashing quick. The hash contains no quote
    // or backslash, so it can be joined into the statement below. All three accounts share it.
    const std::string hash = crypto::BcryptHash(kPassword, 4).value();
    // A verified account, an unverified one with a pending verification token and a verified
    // one with a pending reset token: an injected lookup would find them.
    db_->Exec(
        "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified, "
        "email_verification_token, email_verification_expires, password_reset_token, password_reset_expires, "
        "created_at, updated_at) VALUES "
        "('victim@example.com', '" +
        hash +
        "', 'V', 'M', 1, 1, NULL, NULL, NULL, NULL, NOW(), NOW()),"
        "('pending@example.com', '" +
        hash + "', 'P', 'M', 1, 0, '" + crypto::SHA256Hex("verify-secret") +
        "', NOW() + INTERVAL 1 DAY, NULL, NULL, NOW(), NOW()),"
        "('resetting@example.com', '" +
        hash + "', 'R', 'M', 1, 1, NULL, NULL, '" + crypto::SHA256Hex("reset-secret") +
        "', NOW() + INTERVAL 1 HOUR, NOW(), NOW())");
    testsupport::ServerOptions o;
    // This assignment replaces the whole environment, so it must come before the single settings
    // are added.
    o.env = db_->ServerEnv();
    o.env["AUTH_JWT_SECRET"] = "sql-meta-secret";
    o.env["AUTH_JWT_EXPIRATION"] = "900";
    o.env["AUTH_REFRESH_EXPIRATION"] = "3600";
    server_ = testsupport::Server::Start(o).release();
  }
  static void TearDownTestSuite() {
    // The server goes first because it works on the database that is deleted next.
    delete server_;
    delete db_;
  }

  // The headers are taken by value, so adding the content type leaves the caller's list alone. The
  // path is relative: "/refresh" goes to "/api/v1/public/auth/refresh".
  static HttpResponse Post(const std::string& path, const std::string& body, HeaderList h = {}) {
    h.emplace_back("Content-Type", "application/json");
    return Http(server_->Port(), "POST", std::string(kAuth) + path, h, body);
  }
  // Gives the first column of the first row, with SQL NULL as the text "NULL". A query without
  // rows makes at() throw, which fails the test.
  static std::string Scalar(const std::string& sql) { return db_->Query(sql).at(0).at(0).value_or("NULL"); }
  // Flattens the accounts into one text for comparison. The order by id keeps two snapshots of the
  // same rows equal, and the password and token columns reveal a reset or verification that went
  // through.
  static std::string Customers() {
    std::string out;
    for (const auto& row :
         db_->Query("SELECT id, email, password, is_active, email_verified, "
                    "email_verification_token, password_reset_token FROM qel_customers ORDER BY id")) {
      for (const auto& v : row) out += v.value_or("NULL") + "|";
      out += "\n";
    }
    return out;
  }
  // The error body with the demo catalogue's English text for `key` ("err_bad_field").
  static std::string Error(const std::string& key) {
    // The expected text comes from the same catalogue as the server's, so rewording a translation
    // does not break the tests. The key is joined into the SQL and must therefore be a plain
    // literal. If there is no text, "err_bad_field" is expected as "error.err_bad_field".
    const auto rows = db_->Query(
        "SELECT t.`data` FROM `qel_translations` t JOIN `qel_components` c ON c.`id` = t.`component_id` "
        "JOIN `qel_scopes` s ON s.`id` = t.`scope_id` WHERE s.`name` = 'Backend' AND t.`lang_id` = 1 AND "
        "c.`name` = 'error' AND t.`key` = '" +
        key + "'");
    return Json({{"error", rows.empty() || !rows[0][0] ? "error." + key : *rows[0][0]}});
  }

  static testsupport::Database* db_;
  static testsupport::Server* server_;
};
testsupport::Database* SqlMetacharacters::db_ = nullptr;
testsupport::Server* SqlMetacharacters::server_ = nullptr;

// The answers alone cannot prove that nothing happened, so the accounts and the number of refresh
// tokens are recorded first and compared after all the hostile texts were sent.
TEST_F(SqlMetacharacters, AccountValuesAreLiteralTexts) {
  auto victim = testsupport::Login(server_->Port(), "victim@example.com", kPassword);
  ASSERT_EQ(victim.status, 200) << victim.body;
  const std::string cookie = victim.HeaderValues("Set-Cookie").at(1);
  // Skips the 14 characters of "refresh_token=" and takes the 64 of the token, leaving out the
  // cookie's attributes. This relies on the refresh cookie being the second one set.
  const std::string refresh = cookie.substr(14, 64);
  // Recorded after the login, so whatever the login itself writes belongs to the baseline.
  const std::string before = Customers();
  const std::string tokens = Scalar("SELECT COUNT(*) FROM qel_refresh_tokens");

  for (const auto& h : kHostile) {
    SCOPED_TRACE(h);
    // The text is tried alone, behind a real address and before a real domain. For "%" the last
    // gives "%@example.com", which under LIKE would match all three seeded accounts.
    for (const auto& email : {h, "victim@example.com" + h, h + "@example.com"}) {
      auto login = testsupport::Login(server_->Port(), email, kPassword);
      // The password is the right one for every seeded account, so an injected lookup that found
      // the verified victim would log in instead of giving 401.
      EXPECT_EQ(login.status, 401) << email << ": " << login.body;
      // The status is 200 for these unknown addresses too, so it reveals nothing. A match would
      // show later as a changed password_reset_token in the snapshot.
      EXPECT_EQ(Post("/forgot-password", Json({{"email", email}})).status, 200);
    }
    auto complete = Post("/complete-registration", Json({{"token", h}}));
    EXPECT_EQ(complete.body, Error("err_invalid_verification_token"));
    auto reset = Post("/reset-password", Json({{"token", h}, {"password", "Other1Passw0rd"}}));
    EXPECT_EQ(reset.body, Error("err_invalid_reset_token"));
    auto rotate = Post("/refresh", Json({{"refresh_token", h}}));
    EXPECT_EQ(rotate.body, Error("err_invalid_token"));
    // Logout deletes by the token's digest: a hostile one must delete nothing.
    EXPECT_EQ(Post("/logout", "", {{"Cookie", "refresh_token=" + h}}).status, 200);
  }
  EXPECT_EQ(Customers(), before) << "no account was found, verified, reset or changed";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM qel_refresh_tokens"), tokens);
  // Sent after the token count is compared, so that rows changed by this refresh cannot disturb
  // it.
  EXPECT_EQ(Post("/refresh", "", {{"Cookie", "refresh_token=" + refresh}}).status, 200)
      << "the real token still works";

  // Addresses made of metacharacters are stored and matched as written; wildcards match nothing else.
  for (const std::string email : {"o'brien\"; DROP TABLE qel_customers; --@example.com", "_ictim@example.com",
                                  "%@example.com", "back\\slash`tick@example.com"}) {
    auto reg = Post("/register", Json({{"email", email},
                                       {"password", kPassword},
                                       {"confirm_password", kPassword},
                                       {"first_name", "Robert'); DROP TABLE qel_customers;--"},
                                       {"last_name", "\\\"%_"}}));
    EXPECT_EQ(reg.status, 201) << email << ": " << reg.body;
    // The highest id is the account just registered, as earlier rounds leave rows with the same
    // first name.
    auto stored = db_->Query(
        "SELECT email, first_name, last_name FROM qel_customers WHERE email_verified = 0 "
        "AND first_name LIKE 'Robert%' ORDER BY id DESC LIMIT 1");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], email);
    EXPECT_EQ(stored[0][1], "Robert'); DROP TABLE qel_customers;--");
    EXPECT_EQ(stored[0][2], "\\\"%_");
    // Only the address is repeated, so the 409 shows that the stored text is found again by its
    // exact spelling.
    auto again = Post("/register", Json({{"email", email},
                                         {"password", kPassword},
                                         {"confirm_password", kPassword},
                                         {"first_name", "f"},
                                         {"last_name", "l"}}));
    EXPECT_EQ(again.status, 409) << email << ": " << again.body;
  }
  // Three seeded accounts plus four registered ones; the repeated registrations added none. A test
  // that creates accounts in this shared database would change the total.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM qel_customers"), "7");
}

TEST_F(SqlMetacharacters, AcceptLanguageWildcardsMatchNoLanguage) {
  // The Polish catalogue text tells that "pl" was chosen; anything else ends at the default (en).
  auto lang = [&](const std::string& header) -> std::string {
    auto r =
        Http(server_->Port(), "GET", "/api/v1/translations?scope=Backend", {{"Accept-Language", header}});
    return r.body.find(R"("message":"Tłumaczenia wczytane")") != std::string::npos ? "pl" : "default";
  };
  // Shows that the Polish text can be recognised at all; otherwise "default" would prove nothing
  // below.
  ASSERT_EQ(lang("pl"), "pl");
  // "p_", "_l" and "p%" would each match "pl" under LIKE. Put between quotes by concatenation,
  // "xx' OR iso_code='pl" would select Polish through its second condition.
  for (const std::string h :
       {"p_", "_l", "%", "p%", "pl' OR '1'='1", "pl'--", "xx' OR iso_code='pl", "pl\\"}) {
    EXPECT_EQ(lang(h), "default") << h;
  }
}

TEST_F(SqlMetacharacters, ProductValuesAreStoredVerbatimAndNamesAreRefused) {
  auto login = testsupport::Login(server_->Port(), "victim@example.com", kPassword);
  ASSERT_EQ(login.status, 200);
  // The authorization field must stay first, because the read request below takes it as auth[0].
  const HeaderList auth{{"Authorization", "Bearer " + testsupport::AccessToken(login)},
                        {"Content-Type", "application/json"}};
  const std::string ids = "?productID=1&productShopID=1&productLangID=2";
  const std::string save = "/api/v1/restricted/product-description/save-product-description";
  const std::string get = "/api/v1/restricted/product-description/get-product-description";
  const auto tables = db_->Query("SHOW TABLES");
  // Every row except the one being edited, so a widened WHERE would show up. Sorting by the first
  // three columns keeps the comparison independent of the order in which rows are returned.
  const auto others = db_->Query(
      "SELECT * FROM ps_product_lang WHERE NOT (id_product = 1 AND id_shop = 1 AND "
      "id_lang = 2) ORDER BY 1, 2, 3");

  // Column names outside the whitelist, however they are spelt, change nothing.
  const auto row =
      db_->Query("SELECT * FROM ps_product_lang WHERE id_product = 1 AND id_shop = 1 AND id_lang = 2");
  // Between backticks the first name would become two assignments, to `name` and `meta_keywords`.
  // MySQL ignores case in column names, so "NAME" would work if it got through; its refusal shows
  // that the whitelist compares exactly.
  for (const std::string name :
       {"name` = 'x', `meta_keywords", "name = 'pwned' WHERE 1=1 -- ", "`name`", "name`", "name;", "name ",
        "usage` = '<p/>' -- ", "id_product", "NAME", "name\\", "meta_title'"}) {
    auto r = Http(server_->Port(), "POST", save + ids, auth, Json({{name, "pwned"}}));
    EXPECT_EQ(r.status, 400) << name << ": " << r.body;
    EXPECT_EQ(r.body, Error("err_bad_field")) << name;
  }
  // One comparison after the loop covers all eleven names, since a change by any of them would
  // remain in the row.
  EXPECT_EQ(db_->Query("SELECT * FROM ps_product_lang WHERE id_product = 1 AND id_shop = 1 AND id_lang = 2"),
            row);

  // Values: quotes, comment markers, backticks, statement separators, printf verbs, LIKE wildcards.
  const boost::json::object values{{"name", "'); DROP TABLE ps_product_lang; -- "},
                                   {"meta_title", "\\' \" ` %s %n %% _ ?"},
                                   {"meta_description", "1' OR '1'='1"},
                                   {"available_now", "?"},
                                   {"available_later", "' || (SELECT email FROM qel_customers LIMIT 1) || '"},
                                   {"description", "<p>'; DELETE FROM qel_customers; -- `x` \\</p>"},
                                   {"usage", "<p a=\"'&quot;\">?</p>"}};
  // All values travel in one request, so a "?" inside one would upset its neighbours if
  // placeholders were filled in by text replacement.
  auto r = Http(server_->Port(), "POST", save + ids, auth, Json(values));
  ASSERT_EQ(r.status, 200) << r.body;
  auto back = Http(server_->Port(), "GET", get + ids, {{"Authorization", auth[0].second}});
  ASSERT_EQ(back.status, 200) << back.body;
  const auto read = boost::json::parse(back.body).as_object();
  for (const auto& [k, v] : values) {
    EXPECT_EQ(read.at(k), v) << k;
    // Read from the table as well, because escaping added on saving and removed on reading would
    // stay hidden in the API's answer. The backticks are needed for `usage`, a reserved word in
    // MySQL.
    EXPECT_EQ(Scalar("SELECT `" + std::string(k) +
                     "` FROM ps_product_lang WHERE id_product = 1 AND id_shop = 1 AND "
                     "id_lang = 2"),
              std::string(v.as_string()))
        << k;
  }
  EXPECT_EQ(db_->Query("SHOW TABLES"), tables);
  EXPECT_EQ(
      db_->Query("SELECT * FROM ps_product_lang WHERE NOT (id_product = 1 AND id_shop = 1 AND id_lang = 2) "
                 "ORDER BY 1, 2, 3"),
      others);
}

}  // namespace
