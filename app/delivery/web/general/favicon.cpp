#include "app/delivery/web/general/general.hpp"

namespace general {

void Favicon(http::App& app, const config::Config& cfg) {
  app.Root().Get("/favicon.ico", [](http::Ctx& c) -> http::Result {
    auto r = c.SendFile("assets/public/img/favicon.ico");
    // The icon is named relative to the public directory, also in the not-found text.
    if (!r && r.error().Status() == 404) {
      return errors::Fail(http::StatusError(404, "sendfile: file img/favicon.ico not found"));
    }
    return r;
  });
}

}  // namespace general
