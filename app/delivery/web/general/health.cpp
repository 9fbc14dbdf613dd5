#include <map>
#include <string>

#include "app/delivery/web/general/general.hpp"

namespace general {

void InitHealth(http::App& app, const config::Config& cfg) {
  app.Root().Get("/health", [&cfg](http::Ctx& c) -> http::Result {
    // A map, so the members come sorted: app, status, version.
    c.JSON(std::map<std::string, std::string>{
        {"app", cfg.App.Name}, {"status", "ok"}, {"version", cfg.App.Version}});
    return {};
  });
}

}  // namespace general
