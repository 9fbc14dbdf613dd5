// GET /api/v1/docs/ and its files: the viewer (the npm package swagger-ui-dist, fetched and
// checked at build time by scripts/fetch_docs_viewer.sh) is built into the program, so the page
// works without any network but the server's own.
#include <string>
#include <string_view>

#include "app/delivery/web/docs/docs.hpp"

// Each file's bytes between two symbols, taken in by the assembler from the build tree.
#define KELVO_EMBED(name, file)                                                                      \
  __asm__(".section .rodata\n.global " #name "_begin\n" #name "_begin:\n.incbin \"" KELVO_VIEWER_DIR \
          "/" file "\"\n.global " #name "_end\n" #name "_end:\n.previous\n");                        \
  extern "C" const char name##_begin[];                                                              \
  extern "C" const char name##_end[];

// The two labels bracket the file's raw bytes, with no terminator added, so a length can only come
// from end minus begin. The C linkage keeps the declared names equal to the assembler's labels,
// and .previous returns to the section in use before, so later code does not land in .rodata. A
// file absent from the build tree stops the build.
KELVO_EMBED(kelvo_viewer_css, "swagger-ui.css")
KELVO_EMBED(kelvo_viewer_bundle, "swagger-ui-bundle.js")
KELVO_EMBED(kelvo_viewer_preset, "swagger-ui-standalone-preset.js")
KELVO_EMBED(kelvo_viewer_license, "LICENSE")
KELVO_EMBED(kelvo_viewer_notice, "NOTICE")

namespace docs {
namespace {

// The absolute paths here must match the group and the kFiles rows registered below, or the page
// loads without its viewer. The setup waits for window.onload because it uses globals that the two
// scripts above it define.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>Kelvo Manager API</title>
  <link rel="stylesheet" href="/api/v1/docs/swagger-ui.css">
</head>
<body>
  <div id="docs"></div>
  <script src="/api/v1/docs/swagger-ui-bundle.js"></script>
  <script src="/api/v1/docs/swagger-ui-standalone-preset.js"></script>
  <script>
    window.onload = function () {
      window.ui = SwaggerUIBundle({
        url: "/api/v1/docs/openapi.json",
        dom_id: "#docs",
        deepLinking: true,
        presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
        layout: "StandaloneLayout"
      });
    };
  </script>
  <p style="font:12px sans-serif;margin:1em">The viewer is Swagger UI 5.11.0 (swagger-ui-dist),
    <a href="/api/v1/docs/LICENSE">Apache License 2.0</a>, <a href="/api/v1/docs/NOTICE">notice</a>.</p>
</body>
</html>
)html";

// One served file: its path below the docs group, its full content type, and its bytes as the
// half-open range from begin to end.
struct File {
  std::string_view path, type;
  const char* begin;
  const char* end;
};
// The route handlers keep references to these rows, so the table must stay in static storage. A
// further file needs both an embed line above and a row here.
const File kFiles[] = {
    {"/swagger-ui.css", "text/css; charset=utf-8", kelvo_viewer_css_begin, kelvo_viewer_css_end},
    {"/swagger-ui-bundle.js", "text/javascript; charset=utf-8", kelvo_viewer_bundle_begin,
     kelvo_viewer_bundle_end},
    {"/swagger-ui-standalone-preset.js", "text/javascript; charset=utf-8", kelvo_viewer_preset_begin,
     kelvo_viewer_preset_end},
    {"/LICENSE", "text/plain; charset=utf-8", kelvo_viewer_license_begin, kelvo_viewer_license_end},
    {"/NOTICE", "text/plain; charset=utf-8", kelvo_viewer_notice_begin, kelvo_viewer_notice_end},
};

}  // namespace

void InitDocs(http::Router api) {
  http::Router r = api.Group("/docs");
  r.Get("", [](http::Ctx& c) -> http::Result {
    c.Send(std::string(kPage), "text/html; charset=utf-8");
    return {};
  });
  Describe(r, "GET", "",
           {.tag = "Documentation",
            .summary = "This documentation's page",
            .answers = {{.status = 200,
                         .description = "The page, its viewer served by this server",
                         .media = "text/html"}}});
  r.Get("/openapi.json", [](http::Ctx& c) -> http::Result {
    // Asked for at request time, since Seal runs after the routes are registered; a copy taken
    // here would be the empty text from before.
    c.Send(Sealed(), "application/json");
    return {};
  });
  Describe(r, "GET", "/openapi.json",
           {.tag = "Documentation",
            .summary = "This document (OpenAPI 3.1), generated from the route table",
            .answers = {{.status = 200,
                         .description = "The document",
                         .body = Object({{"openapi", String()}, {"paths", MapOf(Object({}))}})}}});
  for (const auto& f : kFiles) {
    // The loop variable is itself a reference, so the capture refers to the row in kFiles and
    // outlives the loop. Looping by value would leave the handler with a dangling reference.
    r.Get(f.path, [&f](http::Ctx& c) -> http::Result {
      c.Send(std::string(f.begin, f.end), std::string(f.type));
      return {};
    });
    // The described media type drops the parameters: in "text/css; charset=utf-8" the semicolon is
    // at 8, leaving "text/css". A type without a semicolon would be kept whole.
    Describe(r, "GET", f.path,
             {.tag = "Documentation",
              .summary = "A file of the documentation page's viewer",
              .answers = {{.status = 200,
                           .description = "The file",
                           .media = std::string(f.type.substr(0, f.type.find(';')))}}});
  }
}

}  // namespace docs
