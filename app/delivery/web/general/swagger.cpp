/*
 * Serves the fixed API document and a page that displays it, apart from the generated document
 * under /api/v1/docs. The routes are registered first and described after, through one small
 * helper. A browser sent to /swagger is redirected to the page, which then fetches /openapi.json,
 * so these paths depend on one another.
 */
#include <string>
#include <string_view>

#include "app/api/api.hpp"
#include "app/delivery/web/docs/docs.hpp"
#include "app/delivery/web/general/general.hpp"
#include "platform/http/static.hpp"

namespace general {
namespace {

// The documentation page: Swagger UI 5.11.0 from a CDN, reading /openapi.json. The integrity
// hashes (of the swagger-ui-dist 5.11.0 package files) keep the browser from running anything
// else the CDN might hand out under those addresses.
constexpr std::string_view swaggerHTML = R"html(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>API Documentation</title>
  <link rel="stylesheet" href="https://unpkg.com/swagger-ui-dist@5.11.0/swagger-ui.css"
        integrity="sha384-+yyzNgM3K92sROwsXxYCxaiLWxWJ0G+v/9A+qIZ2rgefKgkdcmJI+L601cqPD/Ut" crossorigin="anonymous">
</head>
<body>
  <div id="swagger-ui"></div>
  <script src="https://unpkg.com/swagger-ui-dist@5.11.0/swagger-ui-bundle.js"
          integrity="sha384-qn5tagrAjZi8cSmvZ+k3zk4+eDEEUcP9myuR2J6V+/H6rne++v6ChO7EeHAEzqxQ" crossorigin="anonymous"></script>
  <script src="https://unpkg.com/swagger-ui-dist@5.11.0/swagger-ui-standalone-preset.js"
          integrity="sha384-SiLF+uYBf9lVQW98s/XUYP14enXJN31bn0zu3BS1WFqr5hvnMF+w132WkE/v0uJw" crossorigin="anonymous"></script>
  <script>
    window.onload = function () {
      window.ui = SwaggerUIBundle({
        url: "/openapi.json",
        dom_id: "#swagger-ui",
        deepLinking: true,
        presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
        layout: "StandaloneLayout"
      });
    };
  </script>
</body>
</html>
)html";

}  // namespace

// Registers the routes on the root router itself, held by reference, and describes them on that
// same router with the paths they were registered under.
void InitSwagger(http::App& app) {
  http::Router& r = app.Root();
  r.Get("/openapi.json", [](http::Ctx& c) -> http::Result {
    // Copies the built-in text for each reply, so the constant is never handed over or changed.
    c.Send(std::string(api::ApenapiJson), "application/json");
    return {};
  });
  r.Get("/swagger", [](http::Ctx& c) -> http::Result {
    // A temporary redirect, which browsers do not keep by default, so the page's address can
    // change later.
    c.Redirect("/swagger/index.html", 302);
    return {};
  });
  r.Get("/swagger/index.html", [](http::Ctx& c) -> http::Result {
    // The type names no charset; the page's own meta tag declares UTF-8.
    c.Send(std::string(swaggerHTML), "text/html");
    return {};
  });
  // Exactly this path (no wildcard): only the directory's index file can be served here.
  http::StaticOptions assets;
  // The prefix equals the whole route path, which leaves no remainder to name another file in the
  // directory.
  assets.prefix = "/swagger/assets";
  r.Get("/swagger/assets", http::Static("app/api/swagger/assets", assets));
  // Fills in what the four descriptions share: the method, the tag and a single answer. The
  // reference to the router is fine here because the helper is used only within this function.
  const auto doc = [&r](std::string_view path, std::string summary, docs::Answer answer) {
    docs::Describe(r, "GET", path,
                   {.tag = "Service", .summary = std::move(summary), .answers = {std::move(answer)}});
  };
  doc("/openapi.json",
      "The fixed OpenAPI 3.0 document built into the server (see /api/v1/docs/openapi.json for "
      "the generated one)",
      {.status = 200, .description = "The document", .body = docs::Object({{"openapi", docs::String()}})});
  // Describes the redirect itself, with its Location header, and not the page it leads to.
  doc("/swagger", "Redirect to the fixed documentation page",
      {.status = 302,
       .description = "To /swagger/index.html",
       .headers = {"Location"},
       .media = "text/plain"});
  doc("/swagger/index.html", "The fixed documentation page; its viewer loads from a public network",
      {.status = 200, .description = "The page", .media = "text/html"});
  doc("/swagger/assets", "The index file of app/api/swagger/assets, when there is one",
      {.status = 200, .description = "The file", .media = "text/html"});
}

}  // namespace general
