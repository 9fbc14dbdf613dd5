/*
 * Implements the response body and the context through which a handler reads its request and fills
 * its response. The constructor splits the target once; Query and Cookie scan their raw text again
 * on each call. Send, SendFile and Redirect write into `res_`. Conditional hashes the body as it
 * stands, so it has to run after the body is final.
 */
#include <cerrno>
#include <fstream>
#include <ostream>

#include "platform/crypto/sha256.hpp"
#include "platform/http/detail/file_cache.hpp"
#include "platform/http/detail/route.hpp"
#include "platform/http/detail/text.hpp"
#include "platform/http/detail/urlencoded.hpp"
#include "platform/http/static.hpp"

namespace http {

// The bytes are shared, not copied, as one piece at offset 0 of an empty text. The pointer must
// not be null, since size() dereferences it.
Body Body::Shared(std::shared_ptr<const std::string> bytes) {
  Body b;
  b.shared_.push_back(json::Splice{0, std::move(bytes), nullptr});
  return b;
}

size_t Body::size() const {
  size_t n = text_.size();
  for (const json::Splice& s : shared_) n += s.bytes->size();
  return n;
}

// Both go together: a shared piece holds an offset into the text, which would point past its end
// if only the text were cleared.
void Body::clear() {
  text_.clear();
  shared_.clear();
}

std::string Body::Text() const {
  std::string out;
  out.reserve(size());
  ForEachPiece([&](std::string_view piece) { out.append(piece); });
  return out;
}

bool operator==(const Body& b, std::string_view s) {
  if (b.shared_.empty()) return std::string_view(b.text_) == s;
  // Equal sizes are a precondition for the walk below: they keep remove_prefix within `s`, even
  // after a mismatch, as the remaining pieces are still visited.
  if (b.size() != s.size()) return false;
  bool same = true;
  b.ForEachPiece([&](std::string_view piece) {
    if (same && s.substr(0, piece.size()) != piece) same = false;
    s.remove_prefix(piece.size());
  });
  return same;
}

void PrintTo(const Body& b, std::ostream* os) { *os << '"' << b.Text() << '"'; }

namespace {

// The path part of a request target: origin form as usual, absolute form tolerated.
std::string_view RawPath(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (!target.starts_with('/')) {
    size_t scheme = target.find("://");
    if (scheme == std::string_view::npos) return target;
    size_t slash = target.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return target;
}

}  // namespace

// The target is read from `req_`, not from the moved-from parameter. "/A%20b/?x=1" yields query
// "x=1", path "/A b/" and match path "/a b".
Ctx::Ctx(App& app, Request req) : app_(app), req_(std::move(req)) {
  std::string_view target = req_.target;
  size_t q = target.find('?');
  if (q != std::string_view::npos) query_ = target.substr(q + 1);
  std::string_view raw = RawPath(target);
  // A malformed escape leaves the path as sent.
  if (!detail::PctDecode(raw, false, path_)) path_.assign(raw);
  match_path_ = MatchPath(path_);
  method_bit_ = MethodBit(req_.method);
}

std::string_view Ctx::ClientIP() const {
  return app_.Config().trusted_proxies.ClientIP(req_.remote_ip, req_.headers);
}

// The first matching key wins, unlike in form bodies. An empty value counts as missing: "page="
// with default "1" returns "1".
std::string Ctx::Query(std::string_view key, std::string_view def) const {
  std::string found;
  bool hit = false;
  std::string k;
  detail::ForEachRawPair(query_, [&](std::string_view rk, std::string_view rv) {
    if (hit) return;
    // A failed decode leaves its output unspecified, so the raw text is put back; the value below
    // is treated the same way.
    if (!detail::PctDecode(rk, true, k)) k.assign(rk);
    if (k != key) return;
    hit = true;
    if (!detail::PctDecode(rv, true, found)) found.assign(rv);
  });
  return found.empty() ? std::string(def) : found;
}

// Cookie names are compared with letter case, the header's name without. An absent cookie and an
// empty one both give an empty string.
std::string Ctx::Cookie(std::string_view name) const {
  for (const auto& [k, v] : req_.headers.All()) {
    if (!detail::EqualFold(k, "Cookie")) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view item = detail::Trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      if (detail::Trim(item.substr(0, eq)) != name) continue;
      std::string_view value = detail::Trim(item.substr(eq + 1));
      // Strips one pair of quotes; the size check keeps a lone quote from counting as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return {};
}

std::string Ctx::ContentType() const {
  std::string_view ct = req_.headers.Get("Content-Type");
  return detail::ToLower(detail::Trim(ct.substr(0, ct.find(';'))));
}

// Adds a header instead of replacing one, so each cookie gets its own.
void Ctx::SetCookie(const http::Cookie& c) { res_.headers.Add("Set-Cookie", FormatCookie(c)); }

void Ctx::Send(http::Body body, std::string_view content_type) {
  res_.body = std::move(body);
  res_.headers.Set("Content-Type", std::string(content_type));
}

void Ctx::Redirect(std::string_view location, int status) {
  res_.status = status;
  res_.headers.Set("Location", std::string(location));
}

// The content may be up to 10 seconds old, and its bytes are shared with the cache. On failure the
// response is left untouched and the error is returned to the caller.
Result Ctx::SendFile(std::string_view path) {
  auto file = detail::SharedFileCache().Get(std::string(path), std::chrono::seconds(10));
  if (!file) return errors::Fail(StatusError(404, "sendfile: file " + std::string(path) + " not found"));
  res_.body = http::Body::Shared(std::move(file->data));
  res_.headers.Set("Content-Type", std::string(MimeType(path)));
  return {};
}

namespace {

// Whether an If-None-Match value ("*", or entity tags separated by commas) lists `tag`.
bool NoneMatchLists(std::string_view header, std::string_view tag) {
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = detail::Trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (item == "*") return true;
    // Dropping the weak mark makes W/"x" match "x"; `tag` must come with its quotes.
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == tag) return true;
  }
  return false;
}

}  // namespace

// The hash covers the own text with each shared piece inserted at its offset: text "[]" with a
// piece at 1 hashes "[", the piece, "]". This needs the pieces in ascending order of `at`.
void Ctx::Conditional() {
  if (res_.status != 200) return;
  std::string digested;
  const std::string& own = res_.body.OwnText();
  size_t from = 0;
  for (const json::Splice& piece : res_.body.SharedPieces()) {
    digested.append(own, from, piece.at - from);
    // A stored digest stands in for the bytes and saves hashing them again, so the tag also
    // depends on whether a piece carries one.
    digested.append(piece.digest ? *piece.digest : *piece.bytes);
    from = piece.at;
  }
  digested.append(own, from);
  std::string tag = "\"" + crypto::SHA256Hex(digested) + "\"";
  // Has to be worked out before `tag` is moved into the header.
  const bool matched =
      req_.headers.Has("If-None-Match") && NoneMatchLists(req_.headers.Get("If-None-Match"), tag);
  res_.headers.Set("ETag", std::move(tag));
  if (!matched) return;
  res_.status = 304;
  res_.body.clear();
  res_.headers.Del("Content-Type");
}

// Other headers, such as cookies already set, survive the reset.
void Ctx::ResetResponse() {
  res_.status = 200;
  res_.body.clear();
  res_.headers.Del("Content-Type");
}

}  // namespace http
