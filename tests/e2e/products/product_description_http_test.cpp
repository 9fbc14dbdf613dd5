// The product description endpoints end to end: the built server on a real MariaDB with the
// demo data, signed in through the login endpoint with a real access token.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/support.hpp"
#include "platform/crypto/bcrypt.hpp"

namespace {

using testsupport::HeaderList;
using testsupport::Http;
using testsupport::HttpResponse;

// Sends real HTTP requests to one running server and compares the answers with what its database
// holds. The first SetUp builds the shared database, user, server and access token; later tests
// take pointers to the same ones, so whatever one test saves stays visible to the next. For that
// reason the saving tests work on different rows: product 1 in shop 1, product 1 in shop 2, and
// product 7. Expected messages are looked up in the translation tables rather than written out
// here, and saved texts are checked by reading the columns directly.
constexpr std::string_view kGet = "/api/v1/restricted/product-description/get-product-description";
constexpr std::string_view kSave = "/api/v1/restricted/product-description/save-product-description";
constexpr std::string_view kJSON = "application/json";

// The values go into the URL as they are, so a caller that wants a special character passes it
// percent-encoded: "%201" reaches the server as a blank followed by 1, and "%2B1" as +1.
std::string Query(std::string_view product, std::string_view shop, std::string_view lang) {
  return "?productID=" + std::string(product) + "&productShopID=" + std::string(shop) +
         "&productLangID=" + std::string(lang);
}

// One server and database for the whole program: started by the first test, so a peer that
// cannot be reached fails every test instead of skipping them.
struct Shared {
  // Declared before the server and therefore destroyed after it: members go in reverse order, so
  // the database object outlives the server that uses it.
  std::unique_ptr<testsupport::Database> db;
  std::unique_ptr<testsupport::Server> server;
  std::string token;

  // The order matters: the user must be in the database before the login, and the server needs the
  // database's settings to start. Each failure throws, which leaves the static in SetUp unbuilt.
  Shared() {
    db = testsupport::Database::Create(true);
    const std::string email = "editor@example.com", password = "Editor12345";
    // The table gets the bcrypt hash while the login below sends the plain password. A bcrypt hash
    // consists of letters, digits, '$', '.' and '/', so it can stand between SQL quotes without
    // escaping.
    auto hash = crypto::BcryptHash(password);
    if (!hash) throw std::runtime_error(hash.error().Text());
    db->Exec(
        "INSERT INTO qel_customers (email, password, first_name, last_name, role, provider, is_active, "
        "email_verified, lang, created_at, updated_at) VALUES ('" +
        email + "', '" + *hash + "', 'Edi', 'Tor', 'user', 'local', 1, 1, 'en', NOW(), NOW())");
    testsupport::ServerOptions opts;
    // This assignment replaces the whole map, so it has to come before the single settings below;
    // after them it would drop them.
    opts.env = db->ServerEnv();
    opts.env["AUTH_JWT_SECRET"] = "products-e2e-secret";
    opts.env["AUTH_JWT_EXPIRATION"] = "900";
    opts.env["AUTH_REFRESH_EXPIRATION"] = "3600";
    server = testsupport::Server::Start(opts);
    auto login = testsupport::Login(server->Port(), email, password);
    // The server's own output is added to the message because the body of a refused login alone
    // may not tell what went wrong at start.
    if (login.status != 200) {
      throw std::runtime_error("login failed: " + login.body + "\n" + server->Stdout() + server->Stderr());
    }
    token = testsupport::AccessToken(login);
  }
};

class ProductDescriptionHTTP : public testing::Test {
 protected:
  void SetUp() override {
    // Built when the first test gets here and kept until the program ends. If the constructor
    // throws, C++ counts the static as not initialised, so the next test tries again and fails
    // with its own message.
    static Shared shared;
    db_ = shared.db.get();
    server_ = shared.server.get();
    token_ = &shared.token;
  }

  // The token goes with each request, so a test of unauthenticated access has to call Http itself.
  // An empty contentType sends no such header at all, which the no_content_type case relies on.
  // The default "en" pairs with the default language 1 of Text().
  HttpResponse Call(std::string_view method, std::string_view target, std::string_view contentType = {},
                    std::string_view body = {}, std::string_view lang = "en") {
    HeaderList h{{"Authorization", "Bearer " + *token_}, {"Accept-Language", std::string(lang)}};
    if (!contentType.empty()) h.emplace_back("Content-Type", std::string(contentType));
    return Http(server_->Port(), method, target, h, body);
  }

  // The server's own text for `key` ("error.err_bad_field") in language `lang`, as the demo data holds it.
  std::string Text(std::string_view key, int lang = 1) {
    // The first dot separates component and key: "error.err_bad_field" becomes component 'error'
    // and key 'err_bad_field'. Without a dot both halves would be the whole key, since npos + 1
    // wraps to 0.
    const auto dot = key.find('.');
    auto rows = db_->Query(
        "SELECT t.`data` FROM `qel_translations` t JOIN `qel_components` c ON c.`id` = t.`component_id` "
        "JOIN `qel_scopes` s ON s.`id` = t.`scope_id` WHERE s.`name` = 'Backend' AND t.`lang_id` = " +
        std::to_string(lang) + " AND c.`name` = '" + std::string(key.substr(0, dot)) + "' AND t.`key` = '" +
        std::string(key.substr(dot + 1)) + "'");
    // A missing row or a NULL text throws, so that a wrong key shows up as such and not as a
    // mismatch with an empty message.
    if (rows.empty() || !rows[0][0]) throw std::runtime_error("no demo translation for " + std::string(key));
    return *rows[0][0];
  }

  // No value means that the row does not exist; a NULL column comes back as "". Tests can
  // therefore tell a missing row from an empty text, but not NULL from an empty text. The column
  // name is quoted with backticks because `usage` is a reserved word in MariaDB.
  std::optional<std::string> Column(int product, int shop, int lang, std::string_view column) {
    auto rows =
        db_->Query("SELECT `" + std::string(column) +
                   "` FROM `ps_product_lang` WHERE `id_product` = " + std::to_string(product) +
                   " AND `id_shop` = " + std::to_string(shop) + " AND `id_lang` = " + std::to_string(lang));
    if (rows.empty()) return std::nullopt;
    return rows[0][0].value_or("");
  }

  // Also checks that the answer has no other member, so each use asserts the complete shape of the
  // object. A missing member makes at() throw, which fails the test.
  static std::string Body(const HttpResponse& r, std::string_view member) {
    const auto v = boost::json::parse(r.body);
    const auto& o = v.as_object();
    EXPECT_EQ(o.size(), 1u) << r.body;
    return std::string(o.at(member).as_string().c_str());
  }

  // None of the three pointers owns anything; they point into the static in SetUp, which outlives
  // each fixture object.
  testsupport::Database* db_ = nullptr;
  testsupport::Server* server_ = nullptr;
  const std::string* token_ = nullptr;
};

TEST_F(ProductDescriptionHTTP, BehindTheAuthenticationGate) {
  // Uses Http directly because Call would add the token. The POST has neither body nor content
  // type and still must give 401, not 400: the gate answers before the request is looked at.
  for (auto [method, path] : {std::pair{"GET", kGet}, {"POST", kSave}}) {
    auto r = Http(server_->Port(), method, std::string(path) + Query("1", "1", "1"));
    EXPECT_EQ(r.status, 401) << method << " " << r.body;
  }
}

TEST_F(ProductDescriptionHTTP, ReadsTheRecordWithMembersInOrder) {
  auto r = Call("GET", std::string(kGet) + Query("1", "1", "2"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  const auto v = boost::json::parse(r.body);
  std::vector<std::string> keys;
  // A boost::json object is iterated in the order in which its members were parsed, so this
  // collects the order of the members in the answer's text, which a lookup by name would not show.
  for (const auto& m : v.as_object()) keys.emplace_back(m.key());
  const std::vector<std::string> expected{
      "product_id",    "shop_id",          "lang_id",           "description",        "description_short",
      "link_rewrite",  "meta_description", "meta_keywords",     "meta_title",         "name",
      "available_now", "available_later",  "delivery_in_stock", "delivery_out_stock", "usage"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(v.at("product_id").as_int64(), 1);
  EXPECT_EQ(v.at("lang_id").as_int64(), 2);
  EXPECT_EQ(v.at("name").as_string(), "Czajnik termiczny");
  EXPECT_EQ(std::string(v.at("description").as_string().c_str()), *Column(1, 1, 2, "description"));
  // Markup travels escaped inside the JSON text.
  EXPECT_NE(r.body.find("\\u003cp\\u003e"), std::string::npos);
}

// One request and its expected refusal. The key is a translation key for Text(), not the message
// itself.
struct Failure {
  const char* name;
  std::string method, target, contentType, body;
  int status;
  std::string key;
};

TEST_F(ProductDescriptionHTTP, FailureTable) {
  const std::string get(kGet), save(kSave);
  // A body that is acceptable in itself, so that in the cases using it only the content type can
  // be the cause of the refusal.
  const std::string ok = R"({"name":"x"})";
  // Several cases carry more than one fault to fix the order of the checks: ids_before_body has a
  // bad id, a wrong content type and a junk body, and the id is reported; bad_field_before_html
  // has a text without markup and a forbidden field, and the field is reported.
  // 9223372036854775808 is 2^63, one more than the largest int64. In html_entity the cause is
  // &nbsp;, which XML does not predefine.
  const std::vector<Failure> cases{
      {"no_shop_id", "GET", get + "?productID=1&productLangID=1", "", "", 400, "error.err_bad_attribute"},
      {"empty_id", "GET", get + Query("", "1", "1"), "", "", 400, "error.err_bad_attribute"},
      {"decimal_point", "GET", get + Query("1.0", "1", "1"), "", "", 400, "error.err_bad_attribute"},
      {"leading_space", "GET", get + Query("%201", "1", "1"), "", "", 400, "error.err_bad_attribute"},
      {"trailing_space", "GET", get + Query("1", "1%20", "1"), "", "", 400, "error.err_bad_attribute"},
      {"hexadecimal", "GET", get + Query("1", "1", "0x1"), "", "", 400, "error.err_bad_attribute"},
      {"not_a_number", "GET", get + Query("one", "1", "1"), "", "", 400, "error.err_bad_attribute"},
      {"beyond_int64", "GET", get + Query("9223372036854775808", "1", "1"), "", "", 400,
       "error.err_bad_attribute"},
      {"double_sign", "GET", get + Query("--1", "1", "1"), "", "", 400, "error.err_bad_attribute"},
      {"no_row", "GET", get + Query("1", "1", "3"), "", "", 500, "error.err_internal_server_error"},
      // A negative id parses (it names no row of the unsigned keys).
      {"negative_id", "GET", get + Query("-1", "1", "1"), "", "", 500, "error.err_internal_server_error"},
      {"ids_before_body", "POST", save + Query("1", "1", "x"), "text/plain", "junk", 400,
       "error.err_bad_attribute"},
      {"text_plain", "POST", save + Query("1", "1", "1"), "text/plain", ok, 400, "error.err_invalid_body"},
      {"no_content_type", "POST", save + Query("1", "1", "1"), "", ok, 400, "error.err_invalid_body"},
      {"number_member", "POST", save + Query("1", "1", "1"), "application/json", R"({"name":5})", 400,
       "error.err_invalid_body"},
      {"object_member", "POST", save + Query("1", "1", "1"), "application/json", R"({"name":{}})", 400,
       "error.err_invalid_body"},
      {"json_array", "POST", save + Query("1", "1", "1"), "application/json", R"(["name"])", 400,
       "error.err_invalid_body"},
      {"broken_json", "POST", save + Query("1", "1", "1"), "application/json", R"({"name":)", 400,
       "error.err_invalid_body"},
      {"not_whitelisted", "POST", save + Query("1", "1", "1"), "application/json", R"({"meta_keywords":"k"})",
       400, "error.err_bad_field"},
      {"capitalised", "POST", save + Query("1", "1", "1"), "application/json", R"({"Name":"k"})", 400,
       "error.err_bad_field"},
      {"bad_field_before_html", "POST", save + Query("1", "1", "1"), "application/json",
       R"({"description":"plain","link_rewrite":"x"})", 400, "error.err_bad_field"},
      {"plain_description", "POST", save + Query("1", "1", "1"), "application/json",
       R"({"description":"plain"})", 400, "error.err_invalid_html"},
      {"html_entity", "POST", save + Query("1", "1", "1"), "application/json",
       R"({"usage":"<p>a&nbsp;b</p>"})", 400, "error.err_invalid_html"},
      {"empty_usage", "POST", save + Query("1", "1", "1"), "application/x-www-form-urlencoded", "usage=", 400,
       "error.err_invalid_html"},
  };
  // The full table is compared before and after the loop, so a refused save that wrote to some
  // other row or column would be noticed too. The ORDER BY keeps the row order the same for both
  // reads.
  const auto before = db_->Query("SELECT * FROM `ps_product_lang` ORDER BY 1, 2, 3");
  for (const auto& c : cases) {
    auto r = Call(c.method, c.target, c.contentType, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(Body(r, "error"), Text(c.key)) << c.name;
  }
  EXPECT_EQ(db_->Query("SELECT * FROM `ps_product_lang` ORDER BY 1, 2, 3"), before);
}

TEST_F(ProductDescriptionHTTP, ErrorsAreInTheRequestLanguage) {
  auto r = Call("GET", std::string(kGet) + Query("1", "1", "1.5"), {}, {}, "pl");
  EXPECT_EQ(r.status, 400);
  // Language 2 is the one that "pl" selects; the other tests send "en" and compare with language
  // 1.
  EXPECT_EQ(Body(r, "error"), Text("error.err_bad_attribute", 2));
}

TEST_F(ProductDescriptionHTTP, SavesJsonAndReadsItBack) {
  // &amp; is one of the entities XML itself defines, so this text passes where the &nbsp; of the
  // failure table does not.
  const std::string description = "<p>New <em>text</em> &amp; more</p><p>second</p>";
  // The name holds both kinds of quote and a backslash, which have to survive JSON decoding, the
  // SQL statement and the way back unchanged.
  boost::json::object body{
      {"description", description}, {"name", "Kettle \"Pro\" 'x' \\ 1"}, {"meta_title", nullptr}};
  auto r = Call("POST", std::string(kSave) + Query("1", "1", "1"), "application/json; charset=utf-8",
                boost::json::serialize(body));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r, "message"), Text("product_description.successfully_updated_fields"));
  EXPECT_EQ(Column(1, 1, 1, "description"), description);
  EXPECT_EQ(Column(1, 1, 1, "name"), "Kettle \"Pro\" 'x' \\ 1");
  EXPECT_EQ(Column(1, 1, 1, "meta_title"), "");  // null counts as an empty text
  // The body did not name this column, so it must keep the value of the demo data.
  EXPECT_EQ(Column(1, 1, 1, "link_rewrite"), "thermo-kettle");

  // An explicit sign and leading zeros are allowed ("+" itself would arrive as a blank).
  auto back = Call("GET", std::string(kGet) + Query("%2B1", "01", "1"));
  ASSERT_EQ(back.status, 200) << back.body;
  const auto v = boost::json::parse(back.body);
  EXPECT_EQ(v.at("description").as_string(), description);
  EXPECT_EQ(v.at("meta_title").as_string(), "");
}

TEST_F(ProductDescriptionHTTP, SavesFormBodies) {
  // Form decoding is tested twice: the percent escapes must become <p>Stir</p>, and the plus sign
  // in "Second+name" a blank.
  auto form = Call("POST", std::string(kSave) + Query("1", "2", "1"), "application/x-www-form-urlencoded",
                   "usage=%3Cp%3EStir%3C%2Fp%3E&name=first&name=Second+name");
  ASSERT_EQ(form.status, 200) << form.body;
  EXPECT_EQ(Column(1, 2, 1, "usage"), "<p>Stir</p>");
  EXPECT_EQ(Column(1, 2, 1, "name"), "Second name");  // a repeated field counts with its last value

  // In multipart the line break before a boundary belongs to the boundary, so the first value is
  // "In stock" with nothing after it. The blank line ends the headers of a part, and the last
  // boundary needs the closing "--".
  const std::string boundary = "kelvoBoundary42";
  const std::string multipart =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"available_now\"\r\n\r\nIn stock\r\n--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"description_short\"\r\n\r\n"
      "<b>Short</b>\r\n--" +
      boundary + "--\r\n";
  auto mp = Call("POST", std::string(kSave) + Query("1", "2", "1"),
                 "multipart/form-data; boundary=" + boundary, multipart);
  ASSERT_EQ(mp.status, 200) << mp.body;
  EXPECT_EQ(Column(1, 2, 1, "available_now"), "In stock");
  EXPECT_EQ(Column(1, 2, 1, "description_short"), "<b>Short</b>");
  // Written by the form save above and not named in the multipart body: a save touches only the
  // fields it is sent.
  EXPECT_EQ(Column(1, 2, 1, "usage"), "<p>Stir</p>");
}

TEST_F(ProductDescriptionHTTP, EmptySaveCreatesTheMissingRow) {
  // The precondition of the test: if the row were already there, the checks below would pass
  // without showing that the save creates it. The check is on the optional, so a row with an empty
  // name would fail here.
  ASSERT_FALSE(Column(7, 1, 2, "name"));
  auto r = Call("POST", std::string(kSave) + Query("7", "1", "2"), "application/json", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r, "message"), Text("product_description.successfully_updated_fields"));
  // An empty text instead of no value shows that the row now exists.
  EXPECT_EQ(Column(7, 1, 2, "name"), "");
  // Reading a row that does not exist gives 500 (no_row in the failure table), so 200 here
  // confirms the new row through the server as well.
  auto read = Call("GET", std::string(kGet) + Query("7", "1", "2"));
  EXPECT_EQ(read.status, 200) << read.body;
}

}  // namespace
