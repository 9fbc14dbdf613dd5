// Static files and SendFile over a temporary tree.
#include "platform/http/static.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Creates the parent directories first, because an ofstream does not create them and a failed open
// would pass silently here. Binary mode keeps the size on disk equal to the text, which the
// Content-Length check relies on. Writing to an existing path truncates it, so a second call
// replaces the content.
void Write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The target goes in raw, with percent escapes still encoded, so decoding is left to the code
// under test.
http::Request Get(std::string target, std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  return r;
}

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("kelvo_static_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The process id and test name keep tests in parallel processes apart; removing the directory
    // first clears leftovers of a run that had the same pid.
    fs::remove_all(base_);
    root_ = base_ / "public";
    Write(root_ / "app.js", "console.log(1)");
    Write(root_ / "dist" / "index.html", "<p>dist</p>");
    Write(root_ / "empty" / "note.txt", "n");
    Write(root_ / "a b.css", "body{}");
    // Lies beside root_, not below it, so the traversal cases aim at a file that really exists: a
    // handler that left its root would return "top secret" instead of falling through.
    Write(base_ / "secret.txt", "top secret");
  }
  void TearDown() override { fs::remove_all(base_); }

  // Static handler first, then a marker that shows the request fell through.
  std::unique_ptr<http::App> MakeApp(http::StaticOptions opts, std::string route = "/*") {
    auto app = std::make_unique<http::App>();
    app->Root().Get(route, http::Static(root_.string(), opts));
    // Putting the status into the body proves that the static handler passed the request on with
    // 200 still set, not with a 404 already recorded.
    app->Root().Get("/*", [](http::Ctx& c) -> http::Result {
      c.SendString("fallthrough " + std::to_string(c.StatusCode()));
      return {};
    });
    return app;
  }

  // base_ is the whole tree that TearDown deletes; root_ is the part inside it that is handed to
  // the handlers.
  fs::path base_, root_;
};

TEST_F(StaticFiles, ServesFilesAndIndexesAndFallsThroughOtherwise) {
  // 2592000 seconds are 30 days of 86400 seconds; the same number must reappear in the
  // Cache-Control header.
  auto app = MakeApp({.max_age = 2592000});
  struct Case {
    std::string target, body, type;
  };
  const std::vector<Case> cases = {
      {"/app.js", "console.log(1)", "text/javascript; charset=utf-8"},
      {"/APP.JS", "fallthrough 200", "text/plain; charset=utf-8"},  // file names keep their case
      {"/dist", "<p>dist</p>", "text/html; charset=utf-8"},
      {"/dist/", "<p>dist</p>", "text/html; charset=utf-8"},
      {"/a%20b.css", "body{}", "text/css; charset=utf-8"},
      {"/", "fallthrough 200", "text/plain; charset=utf-8"},       // no index.html at the top
      {"/empty", "fallthrough 200", "text/plain; charset=utf-8"},  // directory without index: no listing
      {"/products/12", "fallthrough 200", "text/plain; charset=utf-8"},
      {"/../secret.txt", "fallthrough 200", "text/plain; charset=utf-8"},
      {"/%2e%2e/secret.txt", "fallthrough 200", "text/plain; charset=utf-8"},
      {"/dist/%2E%2E/%2e%2e/secret.txt", "fallthrough 200", "text/plain; charset=utf-8"},
      {"/..%2fsecret.txt", "fallthrough 200", "text/plain; charset=utf-8"},
      {"/..%5csecret.txt", "fallthrough 200", "text/plain; charset=utf-8"},
      {"/app.js%00.png", "fallthrough 200", "text/plain; charset=utf-8"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    http::Response res = app->Serve(Get(tc.target));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, tc.body);
    EXPECT_EQ(res.headers.Get("Content-Type"), tc.type);
    // The expected body tells which handler should have answered, so caching headers are required
    // on files and must not leak onto responses of the next handler.
    bool served = !tc.body.starts_with("fallthrough");
    EXPECT_EQ(res.headers.Get("Cache-Control"), served ? "public, max-age=2592000" : "");
  }
}

TEST_F(StaticFiles, HeadKeepsLengthAndOtherMethodsPass) {
  auto app = MakeApp({});
  http::Response head = app->Serve(Get("/app.js", "HEAD"));
  EXPECT_EQ(head.body, "");
  // "console.log(1)" has 14 bytes; HEAD drops the body but still reports that length. The route
  // was added with Get, so GET routes answer HEAD as well.
  EXPECT_EQ(head.headers.Get("Content-Length"), "14");
  EXPECT_EQ(head.headers.Get("Cache-Control"), "");

  // Registered under POST so that the request reaches the static handler itself. With MakeApp the
  // GET routes would not match and the handler's own pass-on for other methods would stay
  // untested.
  http::App post_app;
  post_app.Root().Add("POST", "/*", http::Static(root_.string()));
  post_app.Root().Add("POST", "/*", [](http::Ctx& c) -> http::Result {
    c.SendString("next");
    return {};
  });
  EXPECT_EQ(post_app.Serve(Get("/app.js", "POST")).body, "next");
}

TEST_F(StaticFiles, PrefixIsStrippedOnAnExactRoute) {
  // Stripping the prefix from the whole path leaves just the root directory, so an index.html is
  // needed there; SetUp creates none at the top.
  Write(root_ / "index.html", "<p>top</p>");
  auto app = MakeApp({.prefix = "/swagger/assets"}, "/swagger/assets");
  EXPECT_EQ(app->Serve(Get("/swagger/assets")).body, "<p>top</p>");
  // Route and prefix ignore case and a trailing slash, unlike file names, where /APP.JS does not
  // find app.js.
  EXPECT_EQ(app->Serve(Get("/Swagger/Assets/")).body, "<p>top</p>");
  EXPECT_EQ(app->Serve(Get("/swagger/assets/app.js")).body, "fallthrough 200");  // exact route only
}

TEST_F(StaticFiles, CacheKeepsContentForItsDuration) {
  auto cached = MakeApp({});
  auto uncached = MakeApp({.cache_duration = std::chrono::seconds(0)});
  // These first requests must come before the rewrite below: they fill the cache whose old content
  // is expected afterwards. A duration of zero makes the other app read the file again.
  EXPECT_EQ(cached->Serve(Get("/app.js")).body, "console.log(1)");
  EXPECT_EQ(uncached->Serve(Get("/app.js")).body, "console.log(1)");
  Write(root_ / "app.js", "changed");
  EXPECT_EQ(cached->Serve(Get("/app.js")).body, "console.log(1)");
  EXPECT_EQ(uncached->Serve(Get("/app.js")).body, "changed");
}

TEST_F(StaticFiles, SendFile) {
  http::App app;
  std::string file = (root_ / "dist" / "index.html").string();
  app.Root().Get("/page", [&](http::Ctx& c) { return c.SendFile(file); });
  // A relative path depends on the working directory of the test run and must not exist there. The
  // 404 body repeats the path as it was given.
  app.Root().Get("/missing", [](http::Ctx& c) { return c.SendFile("./assets/public/dist/index.html"); });
  http::Response page = app.Serve(Get("/page"));
  EXPECT_EQ(page.body, "<p>dist</p>");
  EXPECT_EQ(page.headers.Get("Content-Type"), "text/html; charset=utf-8");
  http::Response missing = app.Serve(Get("/missing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "sendfile: file ./assets/public/dist/index.html not found");
}

TEST(MimeType, ByExtension) {
  EXPECT_EQ(http::MimeType("img/favicon.ico"), "image/x-icon");
  // The extension is matched without regard to case.
  EXPECT_EQ(http::MimeType("a/B.SVG"), "image/svg+xml");
  EXPECT_EQ(http::MimeType("x.json"), "application/json");
  // Only the last path component counts: the dot in "dir.d" does not start an extension, so the
  // generic binary type is the result.
  EXPECT_EQ(http::MimeType("dir.d/noext"), "application/octet-stream");
}

}  // namespace
