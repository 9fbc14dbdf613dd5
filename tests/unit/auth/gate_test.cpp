// The authentication gate's refusals that need no database, on the route table directly
// (the wire would trim the blank after "Bearer").
#include <gtest/gtest.h>

#include "app/delivery/middleware/auth.hpp"

namespace {

// Sends requests with different Authorization and Cookie headers through the gate and checks which
// of three refusals comes back. The route behind the gate answers "passed", so a request let
// through by mistake would differ in both status and body.
TEST(AuthGate, FindsTheTokenOrRefuses) {
  http::App app;
  auto group = app.Group("/r", {middleware::AuthMiddleware()});
  group.Get("/x", [](http::Ctx& c) -> http::Result {
    c.SendString("passed");
    return {};
  });
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  const std::string required = R"({"error":"authorization token required"})";
  const std::string format = R"({"error":"invalid authorization header format"})";
  const std::string invalid = R"({"error":"invalid or expired token"})";
  // A missing or empty token source gives "required", a header that is not "Bearer", one blank and
  // a token without blanks gives "format", and a well-formed one that fails validation gives
  // "invalid". "Bearer " with nothing after it has the right form, so its empty token is refused
  // as invalid. A bad header is not rescued by a cookie.
  const Case cases[] = {
      {"nothing", {}, required},
      {"empty cookie", {{"Cookie", "access_token="}}, required},
      {"Bearer and one blank: an empty token", {{"Authorization", "Bearer "}}, invalid},
      {"Bearer alone", {{"Authorization", "Bearer"}}, format},
      {"two blanks", {{"Authorization", "Bearer  t"}}, format},
      {"trailing blank after the token", {{"Authorization", "Bearer t "}}, format},
      {"lower case", {{"Authorization", "bearer t"}}, format},
      {"a tab is not a blank", {{"Authorization", "Bearer\tt"}}, format},
      {"header wins over the cookie", {{"Authorization", "Basic x"}, {"Cookie", "access_token=t"}}, format},
      {"cookie only", {{"Cookie", "access_token=t"}}, invalid},
      {"Bearer and a token", {{"Authorization", "Bearer a.b.c"}}, invalid},
  };
  for (const auto& c : cases) {
    http::Request req;
    req.method = "GET";
    req.target = "/r/x";
    for (const auto& [k, v] : c.headers) req.headers.Add(k, v);
    // Serve is called directly, so the header values reach the gate exactly as written in the
    // table.
    const http::Response res = app.Serve(std::move(req));
    EXPECT_EQ(res.status, 401) << c.name;
    EXPECT_EQ(res.body, c.body) << c.name;
  }
}

}  // namespace
