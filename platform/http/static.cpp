// Static files. The request path is mapped below the root only when no segment could climb
// out of it ("..", after percent-decoding), and it holds no backslash or NUL. Symbolic links
// inside the root are followed: the tree is the operator's (a build folder linked into
// place is common), while the request path alone cannot leave it.
#include "platform/http/static.hpp"

#include <sys/stat.h>

#include "platform/http/detail/file_cache.hpp"
#include "platform/http/detail/text.hpp"

namespace http {

namespace {

// The path below the root, without its leading slash; nullopt when it must not be served.
std::optional<std::string> Relative(std::string_view path, std::string_view prefix) {
  // An empty prefix or "/" strips nothing. The match ignores case, so "/Assets/a.css" under the
  // prefix "/assets" leaves "/a.css".
  if (!prefix.empty() && prefix != "/") {
    if (path.size() < prefix.size() || !detail::EqualFold(path.substr(0, prefix.size()), prefix))
      return std::nullopt;
    path.remove_prefix(prefix.size());
    // The prefix has to end at a segment boundary: with "/assets", the path "/assetsx" leaves "x"
    // and is refused, while "/assets" itself leaves nothing and means the root.
    if (!path.empty() && path.front() != '/') return std::nullopt;
  }
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
    return std::nullopt;
  std::string out;
  // The path is rebuilt segment by segment, dropping empty ones and ".", so "/a//./b/" becomes
  // "a/b" and "/" becomes an empty string.
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    // Refused even where the climb would end inside the root, as in "a/../b".
    if (seg == "..") return std::nullopt;
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  return out;
}

// Held by shared_ptr in the handler's closure, so copies of the handler use one file cache and the
// state lives as long as the last of them.
struct StaticState {
  std::string root;
  StaticOptions opts;
  std::string cache_control;
  detail::FileCache cache;
};

}  // namespace

Handler Static(std::string root, StaticOptions opts) {
  auto st = std::make_shared<StaticState>();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Trailing slashes are trimmed by now, so joining root and path with "/" adds just one; only a
  // root of "/" keeps its own.
  st->root = std::move(root);
  if (opts.max_age > 0) st->cache_control = "public, max-age=" + std::to_string(opts.max_age);
  st->opts = std::move(opts);
  return [st](Ctx& c) -> Result {
    // Other methods pass on with the response untouched, unlike a miss, which resets it first.
    if (c.Method() != "GET" && c.Method() != "HEAD") return c.Next();
    auto rel = Relative(c.Path(), st->opts.prefix);
    if (rel) {
      std::string file = rel->empty() ? st->root : st->root + "/" + *rel;
      struct stat sb {};
      // A directory stands for its index file, without a redirect: "docs" under "/srv" turns into
      // "/srv/docs/index.html". A failed stat leaves the name alone and lets the cache lookup
      // decide.
      if (::stat(file.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) file += "/" + st->opts.index;
      if (auto f = st->cache.Get(file, st->opts.cache_duration)) {
        c.Status(200);
        // The type comes from the final file name, so a directory request gets the type of its
        // index file.
        c.Send(Body::Shared(std::move(f->data)), MimeType(file));
        if (!st->cache_control.empty()) c.Set("Cache-Control", st->cache_control);
        return {};
      }
    }
    // Refused paths and files the cache could not supply both end here, so the next handler cannot
    // tell them apart.
    c.ResetResponse();
    return c.Next();
  };
}

std::string_view MimeType(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".xml", "text/xml; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".gz", "application/gzip"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  // Only the last segment counts, so the dot in "v1.2/readme" is not taken for an extension.
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot decides: "app.js.map" is looked up as ".map", and "a.tar.gz" as ".gz".
  size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot);
    for (const auto& t : kTypes) {
      // The returned view points at a string literal and stays valid after the call, whatever
      // happens to the path.
      if (detail::EqualFold(t.ext, ext)) return t.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace http
