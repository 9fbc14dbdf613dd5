#pragma once
// Static files from a directory: index files, no listings, no ranges, no compression;
// paths that would leave the root count as not found ("..", also percent-encoded, a
// backslash or NUL anywhere). Symbolic links inside the root are followed: the tree is the
// operator's. Only GET and HEAD are served. When nothing is found the handler clears its
// answer (Ctx::ResetResponse) and calls Next.
#include <chrono>
#include <string>

#include "platform/http/http.hpp"

namespace http {

struct StaticOptions {
  // Route prefix stripped from the request path before it is mapped below `root`.
  std::string prefix{};
  std::string index = "index.html";
  // Sent as "Cache-Control: public, max-age=N" with served files when above 0.
  int max_age = 0;
  // How long an opened file may be kept in memory (0: never).
  std::chrono::seconds cache_duration{10};
};

Handler Static(std::string root, StaticOptions opts = {});

// Content type for a file name's extension ("text/html; charset=utf-8", ...).
std::string_view MimeType(std::string_view path);

}  // namespace http
