/*
 * Answers GET paths with the back office's files, falling back to its page so that client-side
 * routes survive a reload. Three handlers share one pattern and their registration order is the
 * lookup order, so the page has to come last.
 */
#include "app/delivery/web/docs/docs.hpp"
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
  // A name present in both directories is served from this one, as it is registered first.
  app.Root().Get("/*", http::Static("assets/public", Cached()));
  app.Root().Get("/*", http::Static("assets/public/dist", Cached()));
  // Client-side routes of the back office (and every other unknown GET path) get its page.
  app.Root().Get("/*", [](http::Ctx& c) { return c.SendFile("./assets/public/dist/index.html"); });
  // One description covers the three handlers, which share method and path.
  docs::Describe(
      app.Root(), "GET", "/*",
      {.tag = "Back office",
       .summary = "Any other GET path: a file of assets/public or assets/public/dist, else the back "
                  "office's page (client-side routes, unknown paths under /api/v1 too)",
       .answers = {{.status = 200,
                    .description = "The file or the back office's page",
                    .headers = {"Cache-Control"},
                    .media = "*/*"},
                   docs::Error(401, std::string(docs::kGateRefusal)),
                   docs::Error(404, "No back-office page in the working folder")}});
}

}  // namespace general
