#include "app/delivery/web/general/general.hpp"
#include "platform/http/static.hpp"

namespace general {
namespace {
http::StaticOptions Cached() {
  http::StaticOptions o;
  o.max_age = 30 * 24 * 3600;  // 30 days
  return o;
}
}  // namespace

void InitBo(http::App& app) {
  app.Root().Get("/*", http::Static("assets/public", Cached()));
  app.Root().Get("/*", http::Static("assets/public/dist", Cached()));
  // Client-side routes of the back office (and every other unknown GET path) get its page.
  app.Root().Get("/*", [](http::Ctx& c) { return c.SendFile("./assets/public/dist/index.html"); });
}

}  // namespace general
