// The product editor's routes end to end: the product list, validators (ETag / If-Match), the
// history of saves with restore, and texts too long for their columns. Two built servers on one
// MariaDB database with the demo data: one with PRODUCT_TEXT_HISTORY=true (and a small
// PRODUCT_TEXT_HISTORY_KEEP), one with the defaults.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"
#include "platform/crypto/bcrypt.hpp"

namespace {

using testsupport::HeaderList;
using testsupport::Http;
using testsupport::HttpResponse;

// Runs two servers on one database and checks the product list, conditional saves, the history of
// saves and the limits on text length. A shared fixture builds the database, both servers and one
// token, and the tests reach the servers through small request helpers while checking the stored
// rows by SQL. The tests share the tables, so each keeps to its own products: the list reads shop
// 3, which the fixture fills, and the others insert rows in shop 1 and then save over HTTP. The
// last test needs a database without the history table and therefore makes its own database and
// server.
constexpr std::string_view kBase = "/api/v1/restricted/product-description/";
// HistoryAndRestore needs at least 3 here: it makes three revisions and afterwards still refers to
// the oldest of them, which a smaller number would already have removed.
constexpr int kKeep = 3;

// Has no leading "?", which Call adds, so that further parameters can simply be appended, as in
// ids + "&revision=5".
std::string Ids(int product, int shop, int lang) {
  return "productID=" + std::to_string(product) + "&productShopID=" + std::to_string(shop) +
         "&productLangID=" + std::to_string(lang);
}

struct Shared {
  // Declared first so that it is destroyed last, after both servers that work on it.
  std::unique_ptr<testsupport::Database> db;
  std::unique_ptr<testsupport::Server> history, plain;
  std::string token;
  // The id of the signed-in user, which the history must name as the author of a revision.
  uint64_t userID = 0;

  // The rows and the user are inserted before the servers start, and the login comes last since it
  // needs a running server. A throw leaves the static in SetUp unbuilt, so each test then fails
  // with the reason.
  Shared() {
    db = testsupport::Database::Create(true);
    const std::string email = "editor@example.com", password = "Editor12345";
    auto hash = crypto::BcryptHash(password);
    if (!hash) throw std::runtime_error(hash.error().Text());
    db->Exec(
        "INSERT INTO qel_customers (email, password, first_name, last_name, role, provider, is_active, "
        "email_verified, lang, created_at, updated_at) VALUES ('" +
        email + "', '" + *hash + "', 'Edi', 'Tor', 'user', 'local', 1, 1, 'en', NOW(), NOW())");
    // The insert leaves the id to the database, so it is read back by the email address.
    userID = std::stoull(*db->Query("SELECT id FROM qel_customers WHERE email = '" + email + "'")[0][0]);
    // Shop 3 is the list's own: products 10..129 named "Item N", three with names that test
    // case, wildcards and Polish letters, and one row in language 2.
    std::string values;
    // This gives 120 rows, and three more follow below, so language 1 of the shop has 123. With
    // the default page of 50 that makes pages of 50, 50 and 23, the numbers ListParameters
    // expects.
    for (int id = 10; id < 130; ++id) {
      values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(id) + ", 3, 1, 'Item " +
                std::to_string(id) + "')";
    }
    // Only product 500 has a '%' in its name and only 501 a '_', so a search that treated either
    // as a wildcard would find further rows and fail. Product 10 is also present in language 2,
    // which shows that the list keeps languages apart.
    db->Exec("INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name) VALUES " + values +
             ", (500, 3, 1, 'Big KETTLE 50% off'), (501, 3, 1, 'Kettle_mini'), (502, 3, 1, 'Czajnik Łódź'), "
             "(10, 3, 2, 'Przedmiot 10')");
    // Both servers get the same JWT secret. That is what lets the single token, issued by the
    // history server, be used on the plain one as well.
    auto start = [&](bool withHistory) {
      testsupport::ServerOptions opts;
      opts.env = db->ServerEnv();
      opts.env["AUTH_JWT_SECRET"] = "editor-e2e-secret";
      opts.env["AUTH_JWT_EXPIRATION"] = "900";
      opts.env["AUTH_REFRESH_EXPIRATION"] = "3600";
      if (withHistory) {
        opts.env["PRODUCT_TEXT_HISTORY"] = "true";
        opts.env["PRODUCT_TEXT_HISTORY_KEEP"] = std::to_string(kKeep);
      }
      return testsupport::Server::Start(opts);
    };
    history = start(true);
    plain = start(false);
    auto login = testsupport::Login(history->Port(), email, password);
    if (login.status != 200) throw std::runtime_error("login failed: " + login.body);
    token = testsupport::AccessToken(login);
  }
};

// The database lives as long as the program, so rows are not cleaned up between tests. Products
// 40, 41, 60 to 63, 70, 71 and 80 of shop 1 are taken; a new test should choose others, as 41 is
// expected to be missing and the others to start with known texts.
class ProductEditorHTTP : public testing::Test {
 protected:
  void SetUp() override {
    static Shared shared;
    s_ = &shared;
  }

  // A POST is always declared as JSON, even with an empty body as restore sends it. `extra` is
  // taken by value so that its headers can be moved into the request.
  HttpResponse Call(testsupport::Server& server, std::string_view method, std::string_view route,
                    const std::string& query, std::string_view body = {}, HeaderList extra = {}) {
    HeaderList h{{"Authorization", "Bearer " + s_->token}, {"Accept-Language", "en"}};
    if (method == "POST") h.emplace_back("Content-Type", "application/json");
    for (auto& e : extra) h.push_back(std::move(e));
    return Http(server.Port(), method, std::string(kBase) + std::string(route) + "?" + query, h, body);
  }
  // A null server stands for the history server, here and in Save.
  HttpResponse Get(const std::string& ids, testsupport::Server* server = nullptr) {
    return Call(server ? *server : *s_->history, "GET", "get-product-description", ids);
  }
  // No value sends no If-Match header, while an empty string sends the header with an empty value.
  // The server has to treat the two differently: the first saves unconditionally, the second is
  // refused with 412.
  HttpResponse Save(const std::string& ids, std::string_view body, std::optional<std::string> ifMatch,
                    testsupport::Server* server = nullptr) {
    HeaderList extra;
    if (ifMatch) extra.emplace_back("If-Match", *ifMatch);
    return Call(server ? *server : *s_->history, "POST", "save-product-description", ids, body, extra);
  }

  // Fixed to language 1, which matches the "en" that Call sends with each request.
  std::string Text(std::string_view key) {
    const auto dot = key.find('.');
    auto rows = s_->db->Query(
        "SELECT t.`data` FROM `qel_translations` t JOIN `qel_components` c ON c.`id` = t.`component_id` "
        "JOIN `qel_scopes` s ON s.`id` = t.`scope_id` WHERE s.`name` = 'Backend' AND t.`lang_id` = 1 AND "
        "c.`name` = '" +
        std::string(key.substr(0, dot)) + "' AND t.`key` = '" + std::string(key.substr(dot + 1)) + "'");
    if (rows.empty() || !rows[0][0]) throw std::runtime_error("no translation for " + std::string(key));
    return *rows[0][0];
  }
  // Reads just the error text and accepts further members; tests that care about the exact shape
  // compare the whole body.
  std::string Error(const HttpResponse& r) {
    auto v = boost::json::parse(r.body);
    return std::string(v.at("error").as_string().c_str());
  }
  // No value means no such row, and a NULL name is given as "".
  std::optional<std::string> Name(int product, int shop, int lang) {
    auto rows = s_->db->Query(
        "SELECT `name` FROM `ps_product_lang` WHERE `id_product` = " + std::to_string(product) +
        " AND `id_shop` = " + std::to_string(shop) + " AND `id_lang` = " + std::to_string(lang));
    if (rows.empty()) return std::nullopt;
    return rows[0][0].value_or("");
  }
  // Counts in the table itself, because the plain server has no history route to ask. COUNT(*)
  // yields one row that is not NULL, so the result can be dereferenced without a check.
  int Revisions(int product, int shop, int lang) {
    return std::stoi(*s_->db->Query(
        "SELECT COUNT(*) FROM qel_product_text_history WHERE id_product = " + std::to_string(product) +
        " AND id_shop = " + std::to_string(shop) + " AND id_lang = " + std::to_string(lang))[0][0]);
  }
  // Writes past the servers, so the starting row leaves no revision and the counts in the tests
  // begin at 0. The name is put between quotes unescaped and must not contain a quote itself.
  void Row(int product, int shop, int lang, std::string_view name) {
    s_->db->Exec("INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name) VALUES (" +
                 std::to_string(product) + ", " + std::to_string(shop) + ", " + std::to_string(lang) + ", '" +
                 std::string(name) + "')");
  }

  Shared* s_ = nullptr;
};

TEST_F(ProductEditorHTTP, ListParameters) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<uint64_t> ids;  // the page's product ids in order
    // The value to pass as `after` to get the following page, which is the last id of this page;
    // without a value the answer must say null.
    std::optional<uint64_t> next;
  };
  // Both ends are included: range(10, 59) is 50 ids, one default page.
  auto range = [](uint64_t from, uint64_t to) {
    std::vector<uint64_t> v;
    for (uint64_t i = from; i <= to; ++i) v.push_back(i);
    return v;
  };
  auto join = [](std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The search matches a whole product id or a part of the name: q=10 finds product 10 and the
  // names with 10 in them, Item 100 to Item 110. With "50%" only product 500 is found, since a
  // wildcard would also bring Item 50. In exactly_full_last_page three rows fill a page of three
  // and nothing follows, so `next` must be null: a full page is no proof of another one.
  const std::vector<Case> cases{
      {"first_page_of_50", "productShopID=3&productLangID=1", range(10, 59), 59},
      {"empty_values_are_defaults", "productShopID=3&productLangID=1&q=&after=&limit=", range(10, 59), 59},
      {"second_page", "productShopID=3&productLangID=1&after=59", range(60, 109), 109},
      {"last_page", "productShopID=3&productLangID=1&after=109", join(range(110, 129), {500, 501, 502}),
       std::nullopt},
      {"exactly_full_last_page",
       "productShopID=3&productLangID=1&after=129&limit=3",
       {500, 501, 502},
       std::nullopt},
      {"limit_1", "productShopID=3&productLangID=1&limit=1", {10}, 10},
      {"limit_100", "productShopID=3&productLangID=1&limit=100", range(10, 109), 109},
      {"beyond_the_end", "productShopID=3&productLangID=1&after=502", {}, std::nullopt},
      {"name_any_case", "productShopID=3&productLangID=1&q=kettle", {500, 501}, std::nullopt},
      {"name_upper_case", "productShopID=3&productLangID=1&q=KETTLE", {500, 501}, std::nullopt},
      {"percent_is_literal", "productShopID=3&productLangID=1&q=50%25", {500}, std::nullopt},
      {"underscore_is_literal", "productShopID=3&productLangID=1&q=_", {501}, std::nullopt},
      {"bang_is_literal", "productShopID=3&productLangID=1&q=!", {}, std::nullopt},
      {"polish_any_case", "productShopID=3&productLangID=1&q=%C5%81%C3%B3d%C5%BA", {502}, std::nullopt},
      {"product_id", "productShopID=3&productLangID=1&q=500", {500}, std::nullopt},
      {"id_or_name_paged", "productShopID=3&productLangID=1&q=10&after=10", range(100, 110), std::nullopt},
      {"id_or_name_limited", "productShopID=3&productLangID=1&q=10&limit=2", {10, 100}, 100},
      {"other_language", "productShopID=3&productLangID=2", {10}, std::nullopt},
      {"no_such_shop", "productShopID=99&productLangID=1", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = Call(*s_->plain, "GET", "list", c.query);
    // Stops the test, because the body of an error has no items to parse below.
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
    const auto v = boost::json::parse(r.body);
    std::vector<uint64_t> ids;
    for (const auto& item : v.at("items").as_array()) {
      // The parser stores small numbers as signed, so as_uint64() would fail here; to_number
      // converts whichever kind is held.
      ids.push_back(item.at("productID").to_number<uint64_t>());
      EXPECT_TRUE(item.at("name").is_string()) << c.name;
    }
    EXPECT_EQ(ids, c.ids) << c.name;
    if (c.next) {
      EXPECT_EQ(v.at("next").to_number<uint64_t>(), *c.next) << c.name;
    } else {
      // at() throws on a missing member, so this demands that `next` is present and null, not left
      // out.
      EXPECT_TRUE(v.at("next").is_null()) << c.name << ": " << r.body;
    }
  }
  auto names = Call(*s_->plain, "GET", "list", "productShopID=3&productLangID=1&q=500");
  // Comparing the whole text fixes what the loop leaves open: the order of the members and that
  // there are no others.
  EXPECT_EQ(names.body, R"({"items":[{"productID":500,"name":"Big KETTLE 50% off"}],"next":null})");

  // 0 and 101 lie just outside the allowed limits, whose ends 1 and 100 are accepted in the table
  // above. An empty value counts as the default, but a blank before the number (%2050) is refused.
  const std::vector<std::pair<const char*, std::string>> refused{
      {"no_shop", "productLangID=1"},
      {"no_language", "productShopID=3"},
      {"empty_shop", "productShopID=&productLangID=1"},
      {"shop_not_a_number", "productShopID=x&productLangID=1"},
      {"language_decimal_point", "productShopID=3&productLangID=1.0"},
      {"after_not_a_number", "productShopID=3&productLangID=1&after=abc"},
      {"limit_0", "productShopID=3&productLangID=1&limit=0"},
      {"limit_101", "productShopID=3&productLangID=1&limit=101"},
      {"limit_negative", "productShopID=3&productLangID=1&limit=-1"},
      {"limit_blank", "productShopID=3&productLangID=1&limit=%2050"},
  };
  for (const auto& [name, query] : refused) {
    auto r = Call(*s_->plain, "GET", "list", query);
    EXPECT_EQ(r.status, 400) << name << ": " << r.body;
    // The message is placed in the expected JSON as it is, which works as long as the translation
    // has no character that JSON must escape.
    EXPECT_EQ(r.body, R"({"error":")" + Text("error.err_invalid_parameter") + R"("})") << name;
  }
  // Goes through Http because Call would add the token; the parameters are valid, so only the
  // missing sign-in can be the cause.
  EXPECT_EQ(
      Http(s_->plain->Port(), "GET", std::string(kBase) + "list?productShopID=3&productLangID=1").status,
      401);
}

TEST_F(ProductEditorHTTP, ValidatorStates) {
  Row(40, 1, 1, "validated");
  const std::string ids = Ids(40, 1, 1);
  auto read = Get(ids);
  ASSERT_EQ(read.status, 200) << read.body;
  // Kept for the whole test: after the first successful change it serves as the outdated
  // validator.
  const std::string first = read.Header("ETag");
  // 66 characters are the two quotes and 64 between them. The quotes are part of the value, as
  // HTTP requires for an entity tag, and have to be sent back in If-Match.
  ASSERT_EQ(first.size(), 66u) << first;
  EXPECT_EQ(first.front(), '"');
  EXPECT_EQ(first.back(), '"');
  // The same texts give the same validator on another instance.
  EXPECT_EQ(Get(ids, s_->plain.get()).Header("ETag"), first);
  // A column a save cannot change does not change the validator.
  s_->db->Exec("UPDATE ps_product_lang SET meta_keywords = 'k' WHERE id_product = 40 AND id_shop = 1");
  EXPECT_EQ(Get(ids).Header("ETag"), first);

  struct Case {
    const char* name;
    std::string ifMatch;  // "{current}" and "{first}" stand for those validators
    std::string body;
    int status;
    // Whether the save should alter the row; the stored name and the validator must then both
    // differ, or both stay the same.
    bool changes;
  };
  const std::string conflict = Text("error.err_edit_conflict");
  // The cases build on each other and must keep their order. "stale" works only because "current"
  // has already replaced the first texts, and current_no_change sends v4 because list_with_current
  // was the last to be saved. A weak tag is refused even with the right content, since If-Match
  // compares strongly.
  const std::vector<Case> cases{
      {"current", "{current}", R"({"name":"v1"})", 200, true},
      {"stale", "{first}", R"({"name":"v2"})", 412, false},
      {"any", "*", R"({"name":"v3"})", 200, true},
      {"list_with_current", R"("0000", {current})", R"({"name":"v4"})", 200, true},
      {"weak_current", "W/{current}", R"({"name":"v5"})", 412, false},
      {"unquoted", "abc", R"({"name":"v6"})", 412, false},
      {"empty_value", "", R"({"name":"v7"})", 412, false},
      {"current_no_change", "{current}", R"({"name":"v4"})", 200, false},
      {"current_empty_body", "{current}", "{}", 200, false},
  };
  for (const auto& c : cases) {
    // Read again for each case, since the successful ones change it.
    const std::string current = Get(ids).Header("ETag");
    const auto before = Name(40, 1, 1);
    std::string header = c.ifMatch;
    for (auto [mark, value] :
         {std::pair{std::string("{current}"), current}, {std::string("{first}"), first}}) {
      // The marks are replaced by the validators including their quotes, so the list case becomes
      // "0000" followed by a complete quoted tag. Values without a mark are sent unchanged.
      if (auto at = header.find(mark); at != std::string::npos) header.replace(at, mark.size(), value);
    }
    auto r = Save(ids, c.body, header);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    const auto after = Get(ids).Header("ETag");
    if (c.status == 200) {
      // The tag in the answer must be the one that a read gives next, so a client can go on saving
      // without reading the row again.
      EXPECT_EQ(r.Header("ETag"), after) << c.name;
    } else {
      EXPECT_EQ(Error(r), conflict) << c.name;
      // A refused save gives no validator: a client that received the current one here could
      // overwrite texts it has never seen.
      EXPECT_EQ(r.Header("ETag"), "") << c.name;
    }
    EXPECT_EQ(Name(40, 1, 1) != before, c.changes) << c.name;
    // Together with the line above, this ties the validator to the texts: it changes exactly when
    // the save changes something, so saving v4 over v4 or sending {} keeps it.
    EXPECT_EQ(after != current, c.changes) << c.name;
  }

  // A missing row: "*" and any tag refuse and create nothing; without If-Match it is created.
  for (const std::string& tag : {std::string("*"), first}) {
    auto r = Save(Ids(41, 1, 1), R"({"name":"new"})", tag);
    EXPECT_EQ(r.status, 412) << tag << ": " << r.body;
    // No value, so the refused save did not leave an empty row behind either.
    EXPECT_FALSE(Name(41, 1, 1)) << tag;
  }
  // The checks of the body come before the precondition.
  EXPECT_EQ(Save(ids, R"({"link_rewrite":"x"})", std::string("\"stale\"")).status, 400);
  // Without If-Match the specified answer: the message and no validator.
  auto unconditional = Save(ids, R"({"name":"plain"})", std::nullopt, s_->plain.get());
  EXPECT_EQ(unconditional.status, 200);
  EXPECT_EQ(unconditional.body,
            R"({"message":")" + Text("product_description.successfully_updated_fields") + R"("})");
  // An ETag appears only in answers to saves that sent If-Match.
  EXPECT_EQ(unconditional.Header("ETag"), "");
  EXPECT_EQ(Name(40, 1, 1), "plain");
  // The plain server checks If-Match too.
  EXPECT_EQ(Save(ids, R"({"name":"x"})", first, s_->plain.get()).status, 412);
}

// Saves racing with one validator: exactly one wins, the others are refused, and the row
// holds the winner's texts (whole) with one revision for it.
TEST_F(ProductEditorHTTP, ParallelSavesWithOneValidator) {
  constexpr int kRounds = 4, kSavers = 8;
  for (int round = 0; round < kRounds; ++round) {
    const int product = 60 + round;
    Row(product, 1, 1, "start");
    const std::string ids = Ids(product, 1, 1);
    // Read once before the threads start, so all eight savers hold the same validator and only the
    // first to be applied can still match it.
    const std::string tag = Get(ids).Header("ETag");
    // Sized in advance, so each thread writes to its own element and no lock is needed; growing
    // the vector from the threads would be a data race.
    std::vector<HttpResponse> answers(kSavers);
    std::vector<std::thread> savers;
    for (int i = 0; i < kSavers; ++i) {
      // i is captured by value because the loop goes on changing it while the thread runs. The
      // other captures are references, which stay valid since the threads are joined within the
      // same round.
      savers.emplace_back([&, i] {
        const std::string v = "r" + std::to_string(round) + "s" + std::to_string(i);
        // Each saver writes the same text to name and meta_title, so a row mixed from two saves
        // would show two different values. Even savers use the history server and odd ones the
        // plain server: the check must therefore hold between two servers, and a lock inside one
        // of them would not be enough.
        answers[i] = Save(ids, R"({"name":")" + v + R"(","meta_title":")" + v + R"("})", tag,
                          i % 2 ? s_->plain.get() : s_->history.get());
      });
    }
    // All threads have to end before the answers are read.
    for (auto& t : savers) t.join();
    std::vector<int> won;
    for (int i = 0; i < kSavers; ++i) {
      if (answers[i].status == 200) {
        won.push_back(i);
      } else {
        // The losers must get the conflict answer, not a server error from colliding in the
        // database.
        EXPECT_EQ(answers[i].status, 412) << answers[i].body;
      }
    }
    // Stops the test, because won[0] below needs an element.
    ASSERT_EQ(won.size(), 1u) << "round " << round;
    const std::string v = "r" + std::to_string(round) + "s" + std::to_string(won[0]);
    EXPECT_EQ(Name(product, 1, 1), v);
    EXPECT_EQ(*s_->db->Query("SELECT meta_title FROM ps_product_lang WHERE id_product = " +
                             std::to_string(product) + " AND id_shop = 1 AND id_lang = 1")[0][0],
              v);
    // The winner through the history server leaves a revision; through the plain one none.
    EXPECT_EQ(Revisions(product, 1, 1), won[0] % 2 ? 0 : 1) << "round " << round;
  }
}

TEST_F(ProductEditorHTTP, HistoryAndRestore) {
  Row(70, 1, 1, "first");
  const std::string ids = Ids(70, 1, 1);
  // Changes both fields, name from first to second and meta_title from empty to t2. The next save
  // sends t2 again, so it changes only the name, and its revision must list nothing else.
  ASSERT_EQ(Save(ids, R"({"name":"second","meta_title":"t2"})", Get(ids).Header("ETag")).status, 200);
  ASSERT_EQ(Save(ids, R"({"name":"third","meta_title":"t2"})", std::nullopt).status, 200);
  // A save that changes nothing records nothing.
  ASSERT_EQ(Save(ids, R"({"name":"third"})", std::nullopt).status, 200);

  auto h = Call(*s_->history, "GET", "history", ids);
  ASSERT_EQ(h.status, 200) << h.body;
  // `auto` makes a value of its own; a reference would point into the parsed document, which is
  // gone after this statement.
  auto items = boost::json::parse(h.body).at("items").as_array();
  ASSERT_EQ(items.size(), 2u) << h.body;
  const auto& newest = items[0].as_object();
  const auto& older = items[1].as_object();
  // The list starts with the newest save, and revision numbers grow with time.
  EXPECT_GT(newest.at("revision").to_number<uint64_t>(), older.at("revision").to_number<uint64_t>());
  // `before` holds the former values of just those fields that the save changed.
  EXPECT_EQ(boost::json::serialize(newest.at("before")), R"({"name":"second"})");
  EXPECT_EQ(boost::json::serialize(older.at("before")), R"({"meta_title":"","name":"first"})");
  EXPECT_EQ(newest.at("user_id").to_number<uint64_t>(), s_->userID);
  EXPECT_EQ(newest.at("email").as_string(), "editor@example.com");
  EXPECT_TRUE(newest.at("saved_at").is_string());

  // Restore the first save's former values: a save like any other, with a revision of its own.
  const uint64_t firstRevision = older.at("revision").to_number<uint64_t>();
  // The revision to restore is the first save, whose `before` is {"meta_title":"","name":"first"};
  // restoring it puts back the state in which the row was inserted.
  const std::string restore = ids + "&revision=" + std::to_string(firstRevision);
  auto stale = Call(*s_->history, "POST", "restore", restore, {}, {{"If-Match", "\"stale\""}});
  EXPECT_EQ(stale.status, 412) << stale.body;
  // The body is empty, as the texts come from the revision. The precondition is checked as for a
  // save: the stale tag above was refused with 412.
  auto r = Call(*s_->history, "POST", "restore", restore, {}, {{"If-Match", Get(ids).Header("ETag")}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("ETag"), Get(ids).Header("ETag"));
  EXPECT_EQ(Name(70, 1, 1), "first");
  // Two saves and the restore. This is exactly kKeep, so the oldest revision is still stored when
  // the refusals below refer to it.
  EXPECT_EQ(Revisions(70, 1, 1), 3);
  auto again = boost::json::parse(Call(*s_->history, "GET", "history", ids).body).at("items").as_array();
  // The revision of the restore holds what it replaced, so a restore can itself be undone in the
  // same way.
  EXPECT_EQ(boost::json::serialize(again[0].at("before")), R"({"meta_title":"t2","name":"third"})");

  // In the second case the revision exists but belongs to product 70, while the query names
  // product 71: a revision may only be restored to its own row.
  for (const auto& [name, query] : std::vector<std::pair<const char*, std::string>>{
           {"unknown_revision", ids + "&revision=999999"},
           {"other_row's_revision", Ids(71, 1, 1) + "&revision=" + std::to_string(firstRevision)},
           {"no_revision", ids},
           {"revision_not_a_number", ids + "&revision=x"}}) {
    auto refused = Call(*s_->history, "POST", "restore", query);
    EXPECT_EQ(refused.status, 400) << name << ": " << refused.body;
    EXPECT_EQ(Error(refused), Text("error.err_invalid_parameter")) << name;
  }

  // PRODUCT_TEXT_HISTORY_KEEP: the newest revisions stay.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(Save(ids, R"({"name":"n)" + std::to_string(i) + R"("})", std::nullopt).status, 200);
  // Four saves on top of three revisions make seven, of which three stay. Going back from n3, the
  // saves had replaced n2, n1 and n0, so these are the `before` names from newest to oldest.
  auto kept = boost::json::parse(Call(*s_->history, "GET", "history", ids).body).at("items").as_array();
  ASSERT_EQ(kept.size(), static_cast<size_t>(kKeep));
  EXPECT_EQ(boost::json::serialize(kept[0].at("before")), R"({"name":"n2"})");
  EXPECT_EQ(boost::json::serialize(kept[2].at("before")), R"({"name":"n0"})");

  // Without the setting the history routes do not exist: they are answered as a path that never
  // existed is.
  for (std::string_view method : {"GET", "POST"}) {
    // The answer for an unknown path is fetched and compared instead of written out, once per
    // method because it may differ between GET and POST.
    auto none = Call(*s_->plain, method, "no-such-route", ids);
    for (std::string_view route : {"history", "restore"}) {
      auto off = Call(*s_->plain, method, route, restore);
      EXPECT_EQ(off.status, none.status) << method << " " << route;
      EXPECT_EQ(off.body, none.body) << method << " " << route;
    }
  }
}

TEST_F(ProductEditorHTTP, TextTooLongNamesTheField) {
  Row(80, 1, 1, "fits");
  const std::string ids = Ids(80, 1, 1);
  // One character more than the 128 that the name column holds.
  const std::string tooLong(129, 'x');
  std::string polish;  // 128 characters of two bytes each fit varchar(128)
  // In UTF-8 this letter takes two bytes, so the text has 128 characters but 256 bytes. It is
  // saved further down, which shows that the limit counts characters.
  for (int i = 0; i < 128; ++i) polish += "ł";
  struct Case {
    const char* name;
    testsupport::Server* server;
    std::optional<std::string> ifMatch;
  };
  // The same text is tried on the three ways to save: plain, with history and with a precondition.
  // "*" is met because the row exists, so the length is the only reason left to refuse.
  for (const auto& c : {Case{"plain_save", s_->plain.get(), std::nullopt},
                        Case{"history_save", s_->history.get(), std::nullopt},
                        Case{"conditional_save", s_->plain.get(), std::string("*")}}) {
    // The valid meta_title comes first so that the answer has to name the field at fault, not
    // simply the first one in the body.
    auto r = Save(ids, R"({"meta_title":"changed","name":")" + tooLong + R"("})", c.ifMatch, c.server);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
    EXPECT_EQ(r.body, R"({"error":")" + Text("error.err_text_too_long") + R"(","field":"name"})") << c.name;
    // The old name stays whole; the text must not be cut to 128 characters and stored.
    EXPECT_EQ(Name(80, 1, 1), "fits") << c.name;
  }
  // The refused save through the history server must not leave a revision for a change that never
  // happened.
  EXPECT_EQ(Revisions(80, 1, 1), 0);
  EXPECT_EQ(Save(ids, R"({"name":")" + polish + R"("})", std::string("*")).status, 200);
  EXPECT_EQ(Name(80, 1, 1), polish);
}

TEST_F(ProductEditorHTTP, FieldsWithSizes) {
  auto r = Call(*s_->history, "GET", "fields", "");
  ASSERT_EQ(r.status, 200) << r.body;
  // The exact text also fixes the order of the fields and which ones there are: link_rewrite and
  // meta_keywords do not appear. The 128 for name is the limit that TextTooLongNamesTheField goes
  // one beyond.
  EXPECT_EQ(r.body, R"({"items":[{"name":"description","max_length":65535,"xhtml":true},)"
                    R"({"name":"description_short","max_length":65535,"xhtml":true},)"
                    R"({"name":"meta_description","max_length":512,"xhtml":false},)"
                    R"({"name":"meta_title","max_length":128,"xhtml":false},)"
                    R"({"name":"name","max_length":128,"xhtml":false},)"
                    R"({"name":"available_now","max_length":255,"xhtml":false},)"
                    R"({"name":"available_later","max_length":255,"xhtml":false},)"
                    R"({"name":"usage","max_length":65535,"xhtml":true}],"history":true})");
  // The route exists on both servers, and the flag tells a client whether the history routes can
  // be used.
  EXPECT_NE(Call(*s_->plain, "GET", "fields", "").body.find(R"("history":false)"), std::string::npos);
}

// A database without the history table: the server creates it at start and says so once.
TEST(ProductTextHistoryTable, CreatedAtStartWhenMissing) {
  // A database of its own, since dropping the table in the shared one would take the history from
  // the other tests.
  auto db = testsupport::Database::Create(false);
  // Has to happen before the server starts, because the table is looked for at start.
  db->Exec("DROP TABLE qel_product_text_history");
  testsupport::ServerOptions opts;
  opts.env = db->ServerEnv();
  opts.env["AUTH_JWT_SECRET"] = "editor-e2e-secret";
  opts.env["PRODUCT_TEXT_HISTORY"] = "true";
  auto server = testsupport::Server::Start(opts);
  const std::string line = "PRODUCT_TEXT_HISTORY: created the table qel_product_text_history";
  // Both streams are joined, so the test does not depend on which one the line is written to.
  const std::string out = server->Stdout() + server->Stderr();
  EXPECT_NE(out.find(line), std::string::npos) << out;
  // The first and the last occurrence are the same, so the line appears once. Without the check
  // above this would also pass when the line is missing, as both searches would then give npos.
  EXPECT_EQ(out.find(line), out.rfind(line));
  EXPECT_EQ(db->Query("SHOW TABLES LIKE 'qel_product_text_history'").size(), 1u);
}

}  // namespace
