/*
 * Decodes a request body into a map from field name to text. BindFields decides which thread does
 * the work, BindBody picks a decoder by media type, and the decoders hand each field to Store,
 * which applies the `only` filter. The decoders keep no state beyond their arguments and locals,
 * so the same call can run on either thread. A decoder that fails returns an error in place of the
 * map, so fields stored before the failure never reach the caller.
 */
#include "platform/http/bind.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <optional>

#include "platform/fiber/fiber.hpp"
#include "platform/http/detail/text.hpp"
#include "platform/http/detail/urlencoded.hpp"

namespace http {

namespace {

errors::Error BindError(std::string text) { return errors::New("bind: " + std::move(text)); }

// The name under which a member or field is kept: itself when every name is read, else the
// requested name it matches without letter case, an exact match first.
const std::string_view* Wanted(std::string_view key, std::span<const std::string_view> only) {
  // Two passes let an exact match win whatever the order: with `only` {"email", "Email"} and key
  // "Email", a single case-blind pass would stop at "email". The result points into `only`, so it
  // lives as long as the caller's array.
  for (const auto& w : only) {
    if (w == key) return &w;
  }
  for (const auto& w : only) {
    if (detail::EqualFold(w, key)) return &w;
  }
  return nullptr;
}

// Assignment, not insertion, makes the last value win: "a=1&a=2" leaves "2". With a filter,
// "Email" and "EMAIL" both land in the requested "email".
void Store(Fields& out, std::string_view key, std::string value, std::span<const std::string_view> only) {
  if (only.empty()) {
    out[std::string(key)] = std::move(value);
  } else if (const auto* w = Wanted(key, only)) {
    out[std::string(*w)] = std::move(value);
  }
}

errors::Result<Fields> BindJSON(std::string_view body, std::span<const std::string_view> only) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  if (ec) return errors::Fail(BindError("invalid JSON: " + ec.message()));
  Fields out;
  // A body that is just `null` counts as an object without members; an empty body is a parse error
  // above.
  if (v.is_null()) return out;
  if (!v.is_object()) return errors::Fail(BindError("JSON body is not an object"));
  for (const auto& kv : v.get_object()) {
    std::string_view key(kv.key().data(), kv.key().size());
    // Filtering comes before the kind check: {"age":5,"name":"x"} binds when only "name" is
    // wanted, but fails when every member is read.
    if (!only.empty() && Wanted(key, only) == nullptr) continue;
    if (kv.value().is_string()) {
      const auto& s = kv.value().get_string();
      Store(out, key, std::string(s.data(), s.size()), only);
    } else if (kv.value().is_null()) {
      // The entry exists with an empty text, so a null member differs from an absent one.
      Store(out, key, std::string(), only);
    } else {
      return errors::Fail(BindError("member \"" + std::string(key) + "\" is not a string"));
    }
  }
  return out;
}

errors::Result<Fields> BindURLEncoded(std::string_view body, std::span<const std::string_view> only) {
  Fields out;
  bool bad = false;
  std::string k, v;
  // The body is split before it is decoded, so an escaped separator stays in the value: "a=1%262"
  // gives "1&2". The iteration cannot be stopped from inside, so `bad` turns the remaining calls
  // into no-ops.
  detail::ForEachRawPair(body, [&](std::string_view rk, std::string_view rv) {
    if (bad) return;
    if (!detail::PctDecode(rk, true, k) || !detail::PctDecode(rv, true, v)) {
      bad = true;
      return;
    }
    // An item with an empty name, such as "=x", is dropped, but its escapes have been checked by
    // then.
    if (!k.empty()) Store(out, k, v, only);
  });
  if (bad) return errors::Fail(BindError("malformed percent-encoding in form body"));
  return out;
}

// A parameter of a header value such as `form-data; name="x"` or `multipart/form-data; boundary=y`.
std::optional<std::string> Param(std::string_view header, std::string_view name) {
  // Starting at the first ';' skips the leading media type or disposition. Each round reads one
  // parameter, and the first one with the wanted name is returned.
  size_t semi = header.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = header.substr(semi + 1);
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = detail::Trim(rest.substr(0, eq));
    rest = rest.substr(eq + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::string value;
    size_t consumed = 0;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      bool closed = false;
      for (; i < rest.size(); ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          value.push_back(rest[++i]);
        } else if (rest[i] == '"') {
          closed = true;
          break;
        } else {
          value.push_back(rest[i]);
        }
      }
      if (!closed) return std::nullopt;
      // Counts both quotes, so the search for the next ';' starts behind the closing one: in
      // `name="a;b"; filename=x` the inner ';' does not split the value.
      consumed = i + 1;
    } else {
      consumed = std::min(rest.find(';'), rest.size());
      value = std::string(detail::Trim(rest.substr(0, consumed)));
    }
    if (detail::EqualFold(key, name)) return value;
    std::string_view after = rest.substr(consumed);
    size_t next = after.find(';');
    if (next == std::string_view::npos) return std::nullopt;
    // `after` is a view into `header`, so the pointer difference turns its position back into an
    // offset there.
    semi = static_cast<size_t>(after.data() - header.data()) + next;
  }
  return std::nullopt;
}

errors::Result<Fields> BindMultipart(std::string_view content_type, std::string_view body,
                                     std::span<const std::string_view> only) {
  auto boundary = Param(content_type, "boundary");
  // RFC 2046 limits a boundary to 70 characters. An empty one would reduce the delimiter to "--",
  // which ordinary content may contain.
  if (!boundary || boundary->empty() || boundary->size() > 70) {
    return errors::Fail(BindError("multipart body without a valid boundary"));
  }
  auto fail = [] { return errors::Fail(BindError("malformed multipart body")); };
  const std::string delim = "--" + *boundary;
  // The first delimiter may follow a preamble; every later one starts on a new line.
  size_t pos = body.starts_with(delim) ? 0 : body.find("\r\n" + delim);
  if (pos == std::string_view::npos) return fail();
  // Moves just past the boundary, counting the line break when a preamble came first. With
  // boundary "b", "--b" gives 3, and "x\r\n--b" is found at 1 and gives 1 + 3 + 2 = 6.
  pos += body.starts_with(delim) ? delim.size() : delim.size() + 2;
  Fields out;
  const std::string next_delim = "\r\n" + delim;
  // Each round begins with `pos` right behind a delimiter and ends behind a later one, so the loop
  // always advances. Text after the closing delimiter is not read.
  for (;;) {
    std::string_view rest = body.substr(pos);
    if (rest.starts_with("--")) return out;  // closing delimiter
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Only blanks may stand between the boundary and its line break; with boundary "b", a line
    // "--bc" is refused here.
    if (!rest.starts_with("\r\n")) return fail();
    rest.remove_prefix(2);
    size_t head_end = rest.find("\r\n\r\n");
    std::string_view head;
    std::string_view content_start;
    // Must be tested before `head_end` is used: with no header fields, the blank line found there
    // could lie inside the content, which would then be read as headers.
    if (rest.starts_with("\r\n")) {  // a part without header fields
      content_start = rest.substr(2);
    } else {
      if (head_end == std::string_view::npos) return fail();
      head = rest.substr(0, head_end);
      content_start = rest.substr(head_end + 4);
    }
    // The line break before a delimiter belongs to the delimiter, so it is not part of the
    // content, while earlier line breaks are kept.
    size_t end = content_start.find(next_delim);
    if (end == std::string_view::npos) return fail();
    std::string_view content = content_start.substr(0, end);
    std::optional<std::string> name;
    bool is_file = false;
    while (!head.empty()) {
      size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return fail();
      if (!detail::EqualFold(detail::Trim(line.substr(0, colon)), "Content-Disposition")) continue;
      std::string_view value = line.substr(colon + 1);
      name = Param(value, "name");
      // The mere presence of the parameter marks a file, even with an empty name.
      is_file = Param(value, "filename").has_value();
    }
    // File parts and parts without a name are skipped without an error, though their framing has
    // been checked like that of the others.
    if (name && !name->empty() && !is_file) Store(out, *name, std::string(content), only);
    pos = static_cast<size_t>(content_start.data() - body.data()) + end + next_delim.size();
  }
}

}  // namespace

errors::Result<Fields> BindBody(std::string_view content_type_header, std::string_view body,
                                std::span<const std::string_view> only) {
  // Parameters and letter case play no part in the choice: "Application/JSON; charset=utf-8"
  // selects the JSON decoder. BindMultipart still receives the whole header, because it needs the
  // boundary.
  std::string type =
      detail::ToLower(detail::Trim(content_type_header.substr(0, content_type_header.find(';'))));
  if (type == "application/json") return BindJSON(body, only);
  if (type == "application/x-www-form-urlencoded") return BindURLEncoded(body, only);
  if (type == "multipart/form-data") return BindMultipart(content_type_header, body, only);
  if (type.empty()) return errors::Fail(BindError("request has no content type"));
  return errors::Fail(BindError("unsupported content type " + type));
}

errors::Result<Fields> BindFields(const Ctx& c, std::span<const std::string_view> only) {
  // Binding costs up to about 30 ns a byte (a body of many short members, bench/bind_bench):
  // from 32 KiB on it passes 1 ms, so larger bodies are bound on the compute pool while the
  // network thread serves its other connections.
  constexpr size_t kComputeBytes = 32 << 10;
  // 32767 bytes are bound right here, 32768 go to the pool.
  if (c.Body().size() < kComputeBytes) return BindBody(c.Header("Content-Type"), c.Body(), only);
  std::optional<errors::Result<Fields>> bound;
  // The lambda works on this frame by reference, and `bound` is read right after, so this relies
  // on Compute returning only once the lambda has finished.
  fiber::Compute([&] { bound.emplace(BindBody(c.Header("Content-Type"), c.Body(), only)); });
  return std::move(*bound);
}

}  // namespace http
