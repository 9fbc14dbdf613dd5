// The error handler, CORS and the service endpoints, run through App::Serve without a network.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/api/api.hpp"
#include "app/config/config.hpp"
#include "app/delivery/middleware/cors.hpp"
#include "app/delivery/web/error_handler.hpp"
#include "app/delivery/web/general/general.hpp"
#include "platform/http/http.hpp"
#include "platform/http/middleware.hpp"

namespace {

// Builds the request by hand and passes it straight to Serve, so middleware, routing and the error
// handler run as one synchronous call. No headers are set, so a test that needs one has to extend
// this helper.
http::Response Do(http::App& app, std::string method, std::string target, std::string body = "") {
  http::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.body = std::move(body);
  req.remote_ip = "127.0.0.1";
  return app.Serve(std::move(req));
}

// Each test gets its own app, so routes and middleware from one test can't affect another. Only
// the error handler is installed here; tests add Recover or CORS themselves.
std::unique_ptr<http::App> NewApp() {
  http::AppConfig c;
  c.error_handler = web::customErrorHandler;
  return std::make_unique<http::App>(std::move(c));
}

TEST(CustomErrorHandler, StatusOfTheErrorItselfElse500) {
  auto app = NewApp();
  // The /throw case depends on this: the exception has to become an error before
  // customErrorHandler can render it as JSON.
  app->Use(http::Recover());
  // The handlers below capture this by reference, which works because every request finishes
  // inside this test body.
  const errors::Error teapot = http::StatusError(418, "short and stout");
  app->Root().Get("/status", [&](http::Ctx&) -> http::Result { return errors::Fail(teapot); });
  app->Root().Get("/plain",
                  [](http::Ctx&) -> http::Result { return errors::Fail(errors::New("disk on fire")); });
  // A status inside a wrapped cause does not count.
  app->Root().Get("/wrapped",
                  [&](http::Ctx&) -> http::Result { return errors::Fail(errors::Wrap("outer", teapot)); });
  app->Root().Get("/throw",
                  [](http::Ctx&) -> http::Result { throw std::runtime_error("unexpected <thing>"); });

  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"/status", 418, R"({"error":"short and stout"})"},
      {"/plain", 500, R"({"error":"disk on fire"})"},
      {"/wrapped", 500, R"({"error":"outer: short and stout"})"},
      {"/throw", 500, R"({"error":"unexpected \u003cthing\u003e"})"},
  };
  for (const auto& c : cases) {
    auto res = Do(*app, "GET", c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.body, c.body) << c.path;
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/json; charset=utf-8") << c.path;
  }
}

TEST(CustomErrorHandler, LayerErrors) {
  auto app = NewApp();
  app->Root().Get("/only-get", [](http::Ctx& c) -> http::Result {
    c.SendString("x");
    return {};
  });
  // The path exists but only for GET, so the 405 comes from routing, not from a handler. Allow
  // also lists HEAD, although only Get was called.
  auto res = Do(*app, "POST", "/only-get");
  EXPECT_EQ(res.status, 405);
  EXPECT_EQ(res.body, R"({"error":"Method Not Allowed"})");
  EXPECT_EQ(res.headers.Get("Allow"), "GET, HEAD");
}

TEST(CORS, HeadersOnEveryAnswerAndPreflightAnsweredAtOnce) {
  auto app = NewApp();
  app->Use(middleware::CORSMiddleware());
  int reached = 0;
  app->Root().Get("/thing", [&](http::Ctx& c) -> http::Result {
    ++reached;
    c.SendString("thing");
    return {};
  });
  // GET reaches the handler, OPTIONS is answered by the middleware and POST has no route here, so
  // the CORS headers must also survive an error answer.
  for (const char* method : {"GET", "OPTIONS", "POST"}) {
    auto res = Do(*app, method, "/thing");
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), "*") << method;
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS") << method;
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Headers"), "Content-Type, Authorization") << method;
  }
  // Of the three requests only GET ran the handler.
  EXPECT_EQ(reached, 1);
  // The second path has no route, yet preflight still gets 200 rather than a 404.
  for (const char* path : {"/thing", "/nowhere/at/all"}) {
    auto res = Do(*app, "OPTIONS", path);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.body, "OK") << path;
    EXPECT_TRUE(res.headers.Get("Content-Type").starts_with("text/plain")) << path;
  }
  EXPECT_EQ(reached, 1);
}

TEST(ServiceEndpoints, HealthAndDocumentation) {
  config::Config cfg;
  cfg.App.Name = "Name with \"quotes\" & <tags>";
  cfg.App.Version = "7.1";
  auto app = NewApp();
  general::InitHealth(*app, cfg);
  general::InitSwagger(*app);

  auto health = Do(*app, "GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body,
            R"({"app":"Name with \"quotes\" \u0026 \u003ctags\u003e","status":"ok","version":"7.1"})");
  EXPECT_EQ(health.headers.Get("Content-Type"), "application/json; charset=utf-8");

  auto doc = Do(*app, "GET", "/openapi.json");
  EXPECT_EQ(doc.status, 200);
  EXPECT_EQ(doc.body, api::ApenapiJson);
  EXPECT_EQ(doc.headers.Get("Content-Type"), "application/json");

  // Do returns the 302 itself and follows nothing, so the target page is requested separately
  // below.
  auto redirect = Do(*app, "GET", "/swagger");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.headers.Get("Location"), "/swagger/index.html");

  auto page = Do(*app, "GET", "/swagger/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.Get("Content-Type"), "text/html");
  // Only fragments are checked, so the rest of the page may change freely. The bundle version is
  // part of the match, while the integrity hash is matched by its prefix alone.
  for (const char* part : {"<html lang=\"en\">", "<title>API Documentation</title>", "id=\"swagger-ui\"",
                           "swagger-ui-dist@5.11.0/swagger-ui-bundle.js", "swagger-ui-standalone-preset.js",
                           "url: \"/openapi.json\"", "dom_id: \"#swagger-ui\"", "deepLinking: true",
                           "layout: \"StandaloneLayout\"", "integrity=\"sha384-"}) {
    EXPECT_NE(page.body.Text().find(part), std::string::npos) << part;
  }
}

}  // namespace
