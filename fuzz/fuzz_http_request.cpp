// Raw bytes through the request parser, the route table and the response writer, as one
// connection would see them.
#include <fcntl.h>

#include <cstdint>
#include <string_view>

#include "platform/http/bind.hpp"
#include "platform/http/detail/wire.hpp"
#include "platform/http/middleware.hpp"
#include "platform/http/static.hpp"

namespace {

// Builds the app on the first call and returns that same one afterwards, so every input runs
// against one set of routes. The pointer is never deleted, so no destructor of the app runs at
// exit.
http::App& TheApp() {
  static http::App* app = [] {
    http::AppConfig cfg;
    // Both limits also reach the parser through app.Config(), so short inputs are enough to run
    // past them.
    cfg.body_limit = 4096;
    cfg.header_limit = 2048;
    auto* a = new http::App(cfg);
    a->Use(http::Recover());
    a->Use(http::Logger({.fd = ::open("/dev/null", O_WRONLY), .color = false}));
    // Query and cookie text goes straight into a response header, so raw input reaches the header
    // writer on routes that do not echo it themselves.
    a->Use([](http::Ctx& c) {
      c.Set("X-Lang", c.Query("lang_id") + c.Cookie("lang_id"));
      return c.Next();
    });
    auto api = a->Group("/api/v1");
    api.Group("/restricted", {[](http::Ctx& c) {
                if (c.Header("Authorization").empty())
                  return http::Result(errors::Fail(http::StatusError(401, "no")));
                return c.Next();
              }})
        .Get("/x", [](http::Ctx& c) -> http::Result {
          c.JSON(std::string(c.Path()));
          return {};
        });
    api.Post("/bind", [](http::Ctx& c) -> http::Result {
      auto f = http::BindFields(c);
      c.Status(f ? 200 : 400).SendString(f ? std::to_string(f->size()) : f.error().Text());
      return {};
    });
    // Throws instead of returning an error, so an input can take the exception path through Serve.
    a->Root().Get("/throw", [](http::Ctx&) -> http::Result { throw std::runtime_error("boom"); });
    a->Root().Get("/*", http::Static("/nonexistent-kelvo-fuzz-root"));
    a->Root().Get("/*", [](http::Ctx& c) -> http::Result {
      // Request text reaches two more headers here: the path as a cookie value, and the "to"
      // parameter as the redirect target, "/" when it is missing.
      http::Cookie k{.name = "k", .value = std::string(c.Path()), .path = "/"};
      c.SetCookie(k);
      c.Redirect(c.Query("to", "/"));
      return {};
    });
    return a;
  }();
  return *app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::App& app = TheApp();
  auto parsed =
      http::detail::ParseRequests(std::string_view(reinterpret_cast<const char*>(data), size), app.Config());
  std::string head;
  for (auto& req : parsed.requests) {
    // Read before the request is moved into Serve; afterwards req.method could no longer be relied
    // on.
    bool is_head = req.method == "HEAD";
    http::Response res = app.Serve(std::move(req));
    head.clear();
    http::detail::AppendResponseHead(head, res, is_head, !http::detail::WantsClose(res), false);
  }
  // A refusal is answered after the requests parsed ahead of it, with an empty Request because the
  // refused one has no parsed form.
  if (parsed.refusal) {
    http::Response res = app.ServeError(http::Request{}, *parsed.refusal);
    head.clear();
    http::detail::AppendResponseHead(head, res, false, false, false);
  }
  return 0;
}
