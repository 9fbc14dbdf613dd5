/*
 * Reports that the process answers HTTP, with the configured name and version, touching nothing
 * but the configuration.
 */
#include <map>
#include <string>

#include "app/delivery/web/docs/docs.hpp"
#include "app/delivery/web/general/general.hpp"

namespace general {

void InitHealth(http::App& app, const config::Config& cfg) {
  // The configuration is captured by reference and read at each request, so it must outlive the
  // app. The three members written here and those in the description below have to be changed
  // together.
  app.Root().Get("/health", [&cfg](http::Ctx& c) -> http::Result {
    // A map, so the members come sorted: app, status, version.
    c.JSON(std::map<std::string, std::string>{
        {"app", cfg.App.Name}, {"status", "ok"}, {"version", cfg.App.Version}});
    return {};
  });
  docs::Describe(app.Root(), "GET", "/health",
                 {.tag = "Service",
                  .summary = "Liveness: the name and configured version; never reads the database",
                  .answers = {{.status = 200,
                               .description = "The server serves HTTP",
                               .body = docs::Object({{"app", docs::String()},
                                                     {"status", docs::String()},
                                                     {"version", docs::String()}})}}});
}

}  // namespace general
