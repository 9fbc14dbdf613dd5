// The product description handlers on the HTTP layer without a network or a database: the
// order of their checks and the answers of the failure table. The process has no database
// handle here, so a request that passes every check ends in the service's database error.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/delivery/web/api/restricted/productDescription.hpp"
#include "platform/http/http.hpp"

namespace {

// An app whose group stores `userID` (when given) as the gate would.
std::unique_ptr<http::App> AppWithUser(std::optional<uint64_t> userID) {
  auto app = std::make_unique<http::App>();
  // The lambda copies userID because it runs on later requests, after this function has returned.
  // Without an id it still calls Next, so the request reaches the route and the handler itself has
  // to notice the missing user.
  auto group = app->Group("/pd", {[userID](http::Ctx& c) {
                            if (userID) c.SetUserID(*userID);
                            return c.Next();
                          }});
  restricted::ProductDescriptionHandlerRoutes(group);
  return app;
}

// Runs one request through the app in process and returns the whole response. An empty contentType
// leaves the header out instead of sending it empty.
http::Response Serve(http::App& app, std::string method, std::string target, std::string contentType = {},
                     std::string body = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  if (!contentType.empty()) r.headers.Set("Content-Type", std::move(contentType));
  r.body = std::move(body);
  return app.Serve(std::move(r));
}

// Three ids that parse, for tests that need to get past the id check.
constexpr const char* kIDs = "?productID=1&productShopID=2&productLangID=3";

TEST(ProductDescriptionHandler, UserIDMustBeSet) {
  auto none = AppWithUser(std::nullopt);
  // Checked before the ids and the body, which are both bad here.
  auto g = Serve(*none, "GET", "/pd/get-product-description?productID=x");
  EXPECT_EQ(g.status, 400);
  EXPECT_EQ(g.body, R"({"error":"error.err_invalid_body"})");
  // The ids are missing as well, and on their own they would give err_bad_attribute before the
  // body is looked at. So err_invalid_body here can only come from the user check.
  auto s = Serve(*none, "POST", "/pd/save-product-description", "text/plain", "x");
  EXPECT_EQ(s.status, 400);
  EXPECT_EQ(s.body, R"({"error":"error.err_invalid_body"})");
}

TEST(ProductDescriptionHandler, IdentifiersParseAsSignedDecimal) {
  auto app = AppWithUser(uint64_t{7});
  // The two answers tell the cases apart: a refused id stops with 400, while a parsed one travels
  // on to the missing database and ends in 500.
  const std::string bad = R"({"error":"error.err_bad_attribute"})";
  const std::string dbError = R"({"error":"error.err_internal_server_error"})";
  struct Case {
    const char* id;
    bool parses;
  };
  // The ids are already percent-encoded, since a bare plus in a query commonly decodes to a space:
  // %2B is a plus, %20 a space, and %EF%BC%91 the full-width digit one. Values outside int64_t are
  // refused, not clamped as parseLangIDParam does: 9223372036854775807 parses, 9223372036854775808
  // does not.
  for (auto [id, parses] : {Case{"1", true},
                            Case{"%2B1", true},
                            Case{"-1", true},
                            Case{"007", true},
                            Case{"9223372036854775807", true},
                            Case{"-9223372036854775808", true},
                            Case{"9223372036854775808", false},
                            Case{"-9223372036854775809", false},
                            Case{"18446744073709551616", false},
                            Case{"", false},
                            Case{"%2B", false},
                            Case{"-", false},
                            Case{"%2B-1", false},
                            Case{"1.0", false},
                            Case{"1e3", false},
                            Case{"%201", false},
                            Case{"1%20", false},
                            Case{"0x10", false},
                            Case{"1_000", false},
                            Case{"%EF%BC%91", false}}) {
    // One parameter takes the tested value while the other two stay 1, so a failure points to that
    // parameter.
    for (const char* param : {"productID", "productShopID", "productLangID"}) {
      std::string q = std::string("?productID=1&productShopID=1&productLangID=1");
      // The name together with "=1" occurs once in the query, so find hits the right place. For
      // productShopID and %2B1 the query becomes ?productID=1&productShopID=%2B1&productLangID=1.
      const std::string from = std::string(param) + "=1";
      q.replace(q.find(from), from.size(), std::string(param) + "=" + id);
      auto r = Serve(*app, "GET", "/pd/get-product-description" + q);
      EXPECT_EQ(r.body, parses ? dbError : bad) << param << "=" << id;
      EXPECT_EQ(r.status, parses ? 500 : 400) << param << "=" << id;
    }
  }
}

TEST(ProductDescriptionHandler, SaveChecksIdsThenBodyThenService) {
  auto app = AppWithUser(uint64_t{7});
  // productLangID is missing and the body is bad too; the attribute error shows that the ids are
  // checked first.
  auto ids =
      Serve(*app, "POST", "/pd/save-product-description?productID=1&productShopID=2", "text/plain", "x");
  EXPECT_EQ(ids.status, 400);
  EXPECT_EQ(ids.body, R"({"error":"error.err_bad_attribute"})");

  // The ids are good here, so the body decides. The first row is valid JSON under the wrong
  // content type; the other JSON rows have the right type but a member that is no string, a top
  // level that is no object, or a cut-off text.
  for (auto [type, body] : {std::pair{"text/plain", R"({"name":"x"})"},
                            {"application/json", R"({"name":1})"},
                            {"application/json", R"({"name":true})"},
                            {"application/json", R"({"name":[]})"},
                            {"application/json", "[]"},
                            {"application/json", "{"},
                            {"application/xml", "<a/>"}}) {
    auto r = Serve(*app, "POST", std::string("/pd/save-product-description") + kIDs, type, body);
    EXPECT_EQ(r.status, 400) << type << " " << body;
    EXPECT_EQ(r.body, R"({"error":"error.err_invalid_body"})") << type << " " << body;
  }

  struct Case {
    const char* body;
    int status;
    const char* answer;
  };
  // These bodies decode, so the answer comes from the service. The first two stop at its column
  // and markup checks. A null name and an empty object are no errors in themselves: both get as
  // far as the database.
  for (auto [body, status, answer] :
       {Case{R"({"meta_keywords":"x"})", 400, R"({"error":"error.err_bad_field"})"},
        Case{R"({"description":"text"})", 400, R"({"error":"error.err_invalid_html"})"},
        Case{R"({"description":"<p>ok</p>","name":null})", 500,
             R"({"error":"error.err_internal_server_error"})"},
        Case{"{}", 500, R"({"error":"error.err_internal_server_error"})"}}) {
    // The media type is matched without regard to case, and a charset parameter does not get in
    // the way.
    auto r = Serve(*app, "POST", std::string("/pd/save-product-description") + kIDs,
                   "Application/JSON; charset=UTF-8", body);
    EXPECT_EQ(r.status, status) << body;
    EXPECT_EQ(r.body, answer) << body;
  }
}

TEST(ProductDescriptionHandler, RoutesAndMethods) {
  auto app = AppWithUser(uint64_t{7});
  // The path exists under the other method, so the answer is 405 and not 404.
  EXPECT_EQ(Serve(*app, "POST", std::string("/pd/get-product-description") + kIDs).status, 405);
  EXPECT_EQ(Serve(*app, "GET", std::string("/pd/save-product-description") + kIDs).status, 405);
}

}  // namespace
