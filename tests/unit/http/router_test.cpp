// The route table's rules, driven through App::Serve.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/http/http.hpp"

namespace {

// Sends requests built by hand through App::Serve and checks which handlers run, in what order,
// and what comes back. Handlers either answer or hand on with c.Next(), so a request walks the
// table in registration order until something answers or the table runs out. The RouteTable
// fixture holds one larger table with a gate that asks for a token; the other tests build small
// apps for method lists, body limit, failures, locals and path length.
http::Request Req(std::string method, std::string target, http::Headers headers = {}, std::string body = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.remote_ip = "127.0.0.1";
  return r;
}

// The handler keeps its own copy of the text, so it can run long after the argument is gone.
http::Handler Answer(std::string text) {
  return [text](http::Ctx& c) -> http::Result {
    c.SendString(text);
    return {};
  };
}

// A gate like the authentication middleware: passes only with the right header.
http::Result Gate(http::Ctx& c) {
  if (c.Header("X-Token") != "ok") return errors::Fail(http::StatusError(401, "no token"));
  return c.Next();
}

// The shape of the product's table: global middleware, exact routes, gated groups, a
// gate registered after the routes it must not cover, and declining catch-alls last.
class RouteTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counts the requests that enter the table. The count must be one for each, whether a route
    // answers, the gate refuses or the walk ends in 405. Capturing `this` is sound because the app
    // is a member of the fixture.
    app_.Use([this](http::Ctx& c) {
      ++global_;
      return c.Next();
    });
    app_.Root().Get("/health", Answer("health"));
    app_.Root().Get("/swagger/assets", Answer("assets"));
    auto api = app_.Group("/api/v1");
    auto pub = api.Group("/public");
    // A gate given to a group covers its whole prefix, including paths that have no route:
    // /api/v1/restricted/anything is answered 401 without a token.
    auto restricted = api.Group("/restricted", {Gate});
    api.Get("/langs", Answer("langs"));
    auto auth = pub.Group("/auth");
    auth.Post("/login", Answer("login"));
    auth.Get("/google", Answer("google"));
    // The empty prefix puts the gate on everything under /api/v1/public/auth from this point on.
    // The login and google routes come earlier and answer before the walk gets here; moved above
    // them, this line would make them ask for a token too.
    auth.Group("", {Gate}).Get("/me", Answer("me"));
    restricted.Group("/pd").Get("/get", Answer("pd"));
    app_.Root().Get("/*", [](http::Ctx& c) { return c.Next(); });  // a static handler that finds nothing
    app_.Root().Get("/*", Answer("page"));
  }
  http::App app_;
  int global_ = 0;
};

TEST_F(RouteTable, MatchesInRegistrationOrder) {
  struct Case {
    std::string method, target;
    bool token;
    int status;
    std::string body, allow;
  };
  // Allow gathers the methods of the routes that match the path, and GET brings HEAD along. The
  // catch-alls match every path with GET, so even /nothing-here gives 405 and not 404. For PUT on
  // the login path with a token, the login route adds POST to the list; without a token the gate
  // answers first and no list is sent.
  const std::vector<Case> cases = {
      {"GET", "/health", false, 200, "health", ""},
      {"GET", "/HEALTH", false, 200, "health", ""},
      {"GET", "/health/", false, 200, "health", ""},
      {"GET", "/health//", false, 200, "page", ""},  // only one trailing slash is ignored
      {"GET", "/health?x=1", false, 200, "health", ""},
      {"GET", "/healthz", false, 200, "page", ""},
      {"GET", "/swagger/assets", false, 200, "assets", ""},
      {"GET", "/swagger/assets/app.css", false, 200, "page", ""},  // exact routes match only their path
      {"POST", "/api/v1/public/auth/login", false, 200, "login", ""},
      {"GET", "/api/v1/public/auth/google", false, 200, "google", ""},
      {"GET", "/api/v1/public/auth/me", false, 401, "no token", ""},
      {"GET", "/api/v1/public/auth/me", true, 200, "me", ""},
      {"GET", "/api/v1/public/auth/unknown", false, 401, "no token", ""},
      {"GET", "/api/v1/public/auth/unknown", true, 200, "page", ""},
      {"GET", "/api/v1/restricted", false, 401, "no token", ""},
      {"GET", "/api/v1/restricted/anything", false, 401, "no token", ""},
      {"GET", "/api/v1/restricted/anything", true, 200, "page", ""},
      {"GET", "/api/v1/restricted/pd/get", true, 200, "pd", ""},
      {"GET", "/api/v1/Restricted/PD/get/", true, 200, "pd", ""},
      {"GET", "/api/v1/restrictedness", false, 200, "page", ""},  // a prefix ends at a slash
      {"GET", "/api/v1/unknown", false, 200, "page", ""},
      {"GET", "/api/v1/langs", false, 200, "langs", ""},
      {"POST", "/health", false, 405, "Method Not Allowed", "GET, HEAD"},
      {"POST", "/nothing-here", false, 405, "Method Not Allowed", "GET, HEAD"},
      {"DELETE", "/api/v1/langs", false, 405, "Method Not Allowed", "GET, HEAD"},
      // The gate is middleware for every method; behind it the walk runs out.
      {"PUT", "/api/v1/public/auth/login", false, 401, "no token", ""},
      {"PUT", "/api/v1/public/auth/login", true, 405, "Method Not Allowed", "GET, HEAD, POST"},
      {"BREW", "/health", false, 405, "Method Not Allowed", "GET, HEAD"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.target + (tc.token ? " (token)" : ""));
    http::Headers h;
    if (tc.token) h.Set("X-Token", "ok");
    // The fixture serves the whole table of cases, so the count has to start over for each
    // request.
    global_ = 0;
    http::Response res = app_.Serve(Req(tc.method, tc.target, h));
    EXPECT_EQ(res.status, tc.status);
    EXPECT_EQ(res.body, tc.body);
    EXPECT_EQ(res.headers.Get("Allow"), tc.allow);
    EXPECT_EQ(global_, 1);
  }
}

TEST_F(RouteTable, HeadRunsTheGetRouteWithoutBody) {
  http::Response res = app_.Serve(Req("HEAD", "/health"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  // The length is that of the text GET would send, "health", although the body itself is left out.
  EXPECT_EQ(res.headers.Get("Content-Length"), "6");
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
}

TEST(Router, NotFoundAndMethodListWithoutCatchAll) {
  http::App app;
  auto noop = [](http::Ctx& c) -> http::Result {
    c.SendString("x");
    return {};
  };
  // Registered as PATCH, PUT, POST, GET, while the expected Allow text reads GET, HEAD, POST, PUT,
  // PATCH: the list has an order of its own and does not follow registration.
  app.Root().Add("PATCH", "/both", noop).Add("PUT", "/both", noop).Post("/both", noop).Get("/both", noop);
  app.Root().Get("/declines", [](http::Ctx& c) { return c.Next(); });
  // An empty path on the root is the route for "/".
  app.Root().Get("", [](http::Ctx& c) -> http::Result {
    c.SendString("root");
    return {};
  });

  struct Case {
    std::string method, target;
    int status;
    std::string body, allow;
  };
  // The 404 text names the path without its query and with < and > escaped for HTML, so /a<b>
  // shows up as /a&lt;b&gt;.
  const std::vector<Case> cases = {
      {"DELETE", "/both", 405, "Method Not Allowed", "GET, HEAD, POST, PUT, PATCH"},
      {"GET", "/nope?q=1", 404, "Cannot GET /nope", ""},
      {"POST", "/a<b>", 404, "Cannot POST /a&lt;b&gt;", ""},
      // A route of the method was reached and declined: not found, not "not allowed".
      {"GET", "/declines", 404, "Cannot GET /declines", ""},
      {"GET", "/", 200, "root", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.target);
    http::Response res = app.Serve(Req(tc.method, tc.target));
    EXPECT_EQ(res.status, tc.status);
    EXPECT_EQ(res.body, tc.body);
    EXPECT_EQ(res.headers.Get("Allow"), tc.allow);
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST(Router, OversizedBodyIsRefusedBeforeAnyHandler) {
  int calls = 0;
  errors::Error seen = errors::New("none");
  http::AppConfig cfg;
  // The limit itself is still allowed: a body of 10 bytes passes and one of 11 is refused.
  cfg.body_limit = 10;
  cfg.error_handler = [&](http::Ctx& c, const errors::Error& err) -> http::Result {
    seen = err;
    c.Status(err.Status()).SendString("handled: " + err.Text());
    return {};
  };
  http::App app(cfg);
  // Middleware and route share one counter. It stays at 0 for the refused request, which goes
  // straight to the error handler, and reaches 2 for the one that fits, one step from each.
  app.Use([&](http::Ctx& c) {
    ++calls;
    return c.Next();
  });
  app.Root().Post("/x", [&](http::Ctx& c) -> http::Result {
    ++calls;
    c.SendString("ok");
    return {};
  });
  http::Response big = app.Serve(Req("POST", "/x", {}, std::string(11, 'a')));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "handled: Request Entity Too Large");
  EXPECT_EQ(seen.Status(), 413);
  EXPECT_EQ(calls, 0);
  http::Response fits = app.Serve(Req("POST", "/x", {}, std::string(10, 'a')));
  EXPECT_EQ(fits.body, "ok");
  EXPECT_EQ(calls, 2);
}

TEST(Router, ErrorHandlerFailureAndEscapingExceptionsGive500) {
  http::AppConfig cfg;
  // No route matches /none, so the not-found error comes here, and this handler fails in turn. The
  // app then has to answer 500 without it.
  cfg.error_handler = [](http::Ctx&, const errors::Error&) -> http::Result {
    return errors::Fail(errors::New("cannot write"));
  };
  http::App failing(cfg);
  http::Response r1 = failing.Serve(Req("GET", "/none"));
  EXPECT_EQ(r1.status, 500);

  http::App app;
  // This app has no recovery stage and no error handler of its own, so Serve itself must catch the
  // exception and turn its text into the body.
  app.Root().Get("/throw", [](http::Ctx&) -> http::Result { throw std::runtime_error("boom"); });
  http::Response r2 = app.Serve(Req("GET", "/throw"));
  EXPECT_EQ(r2.status, 500);
  EXPECT_EQ(r2.body, "boom");
}

TEST(Router, LocalsFlowFromMiddlewareToHandler) {
  struct Who {
    std::string name;
  };
  http::App app;
  // A second SetUserID replaces the first, so 43 is read back.
  app.Use([](http::Ctx& c) {
    c.SetUserID(42);
    c.SetUserID(43);
    c.SetUser(Who{"ada"});
    return c.Next();
  });
  app.Root().Get("/", [](http::Ctx& c) -> http::Result {
    // The user is looked up by type: asking for Who finds it, while asking for std::string below
    // gives null and adds no " !". The language was not set, so that value is empty.
    const Who* who = c.User<Who>();
    c.SendString(std::to_string(c.UserID().value_or(0)) + " " + (who ? who->name : "-") +
                 (c.LangID() ? " lang" : " no lang") + (c.User<std::string>() ? " !" : ""));
    return {};
  });
  EXPECT_EQ(app.Serve(Req("GET", "/")).body, "43 ada no lang");
}

TEST(Router, LongestRoutePathCountsPrefixes) {
  http::App app;
  auto g = app.Group("/api/v1/restricted").Group("/product-description");
  g.Post("/save-product-description", Answer(""));
  app.Root().Get("/*", Answer(""));
  // Group prefixes count in full: 18 for /api/v1/restricted, 20 for /product-description and 25
  // for /save-product-description make 63.
  EXPECT_EQ(app.LongestRoutePath(), 63u);
}

}  // namespace
