/*
 * Serves the site icon from the working directory and rewords a missing file's error before it
 * goes on to the error handling.
 */
#include "app/delivery/web/docs/docs.hpp"
#include "app/delivery/web/general/general.hpp"

namespace general {

void Favicon(http::App& app, const config::Config& cfg) {
  app.Root().Get("/favicon.ico", [](http::Ctx& c) -> http::Result {
    auto r = c.SendFile("assets/public/img/favicon.ico");
    // The icon is named relative to the public directory, also in the not-found text.
    if (!r && r.error().Status() == 404) {
      // Replaces the first error, so the reply does not carry the longer path on disk; the status
      // stays 404.
      return errors::Fail(http::StatusError(404, "sendfile: file img/favicon.ico not found"));
    }
    // A success, or a failure with another status, passes through unchanged.
    return r;
  });
  docs::Describe(app.Root(), "GET", "/favicon.ico",
                 {.tag = "Service",
                  .summary = "The site icon, assets/public/img/favicon.ico of the working folder",
                  .answers = {{.status = 200, .description = "The icon", .media = "image/x-icon"},
                              docs::Error(404, "No icon in the working folder")}});
}

}  // namespace general
