/*
 * Translates between Beast's HTTP/1 parser and the program's own requests and responses. Incoming
 * bytes pass through a parser with configured limits, the framing is checked once the header is
 * complete, and the finished message is then moved out. Parser errors become either an error
 * answer or none at all. ParseRequests runs that whole path over a buffer in memory. In the other
 * direction, the response head is written as text, with length and connection headers decided here
 * and not by handlers.
 */
#include "platform/http/detail/wire.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <ctime>

#include "platform/http/detail/beast_wire.hpp"
#include "platform/http/detail/http_date.hpp"
#include "platform/http/detail/text.hpp"

namespace http::detail {

namespace bhttp = boost::beast::http;

namespace {

// The Date value, formatted at most once a second per thread.
std::string_view CurrentDate() {
  // Being thread-local, the cache needs no lock. The returned view points into it, so it must be
  // used before this thread asks again; the caller appends it at once.
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last || text.empty()) {
    last = now;
    text.clear();
    AppendHttpDate(text, now);
  }
  return text;
}

// Header text from handlers may carry user input; a line break there would split the answer.
void AppendClean(std::string& out, std::string_view s) {
  if (s.find_first_of("\r\n") == std::string_view::npos) {
    out.append(s);
    return;
  }
  // Each break character becomes one space, so "a\r\nb" turns into "a", two spaces and "b".
  for (char c : s) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

bool AllDigits(std::string_view s) {
  // Empty text is refused too, so an absent length falls back to the measured body size.
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Headers the response head writes itself. A handler's copies are skipped, since a second,
// differing length or connection header would leave the client unsure where the answer ends.
bool Framing(std::string_view name) {
  return EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding") ||
         EqualFold(name, "Connection");
}

}  // namespace

void ConfigureParser(Parser& p, const AppConfig& cfg) {
  // The parser takes a 32-bit limit. Without the clamp, a setting of 2^32 + 1 would wrap to 1 and
  // refuse nearly every request.
  p.header_limit(static_cast<std::uint32_t>(std::min<size_t>(cfg.header_limit, UINT32_MAX)));
  p.body_limit(cfg.body_limit);
}

// Copies from the parser and leaves it intact, so it also works before the body has arrived.
// Repeated header fields are added one by one in their received order.
Request PartialRequest(Parser& p, const std::string& remote_ip) {
  const auto& m = p.get();
  Request r;
  r.method = std::string(m.method_string());
  r.target = std::string(m.target());
  for (const auto& f : m) r.headers.Add(std::string(f.name_string()), std::string(f.value()));
  r.remote_ip = remote_ip;
  return r;
}

Request TakeRequest(Parser& p, const std::string& remote_ip) {
  Request r = PartialRequest(p, remote_ip);
  // Moves the body out of the parser, so this is called once, after the message is complete.
  r.body = std::move(p.get().body());
  return r;
}

// Maps a parser error to the answer for the client; nullopt means that no answer is due.
std::optional<errors::Error> Refusal(const boost::beast::error_code& ec, const Parser& p) {
  if (ec == bhttp::error::header_limit) {
    // The target is stored once the request line has been parsed. If it is still empty at the
    // limit, the request line itself was too long; otherwise the fields were.
    if (p.get().target().empty()) return StatusError(414, "Request URI Too Long");
    return StatusError(431, "Request Header Fields Too Large");
  }
  if (ec == bhttp::error::body_limit) return StatusError(413, "Request Entity Too Large");
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return std::nullopt;
  // Comparing categories catches the parser's remaining errors at once, while errors from
  // elsewhere, such as the socket, get no answer. The specific cases must come first because they
  // share this category.
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category())
    return StatusError(400, "Bad Request");
  return std::nullopt;
}

std::optional<errors::Error> FramingRefusal(const Parser& p) {
  const auto& m = p.get();
  std::string_view codings;  // the last Transfer-Encoding field; the parser refuses two
  size_t hosts = 0;
  for (const auto& f : m) {
    if (f.name() == bhttp::field::transfer_encoding) codings = f.value();
    if (f.name() == bhttp::field::host) ++hosts;
  }
  // Presence is tested with find and not by codings being empty, so a field with an empty value is
  // refused as well.
  if (m.find(bhttp::field::transfer_encoding) != m.end()) {
    const size_t comma = codings.rfind(',');
    // Chunked must come last, because it marks the end of the body: "gzip, chunked" passes,
    // "chunked, gzip" gets 400.
    const std::string_view last = Trim(comma == std::string_view::npos ? codings : codings.substr(comma + 1));
    if (!EqualFold(last, "chunked")) return StatusError(400, "Bad Request");
  }
  // The version is 11 for HTTP/1.1, which requires exactly one Host; HTTP/1.0 requests may omit
  // it.
  if (m.version() >= 11 && hosts != 1) return StatusError(400, "Bad Request");
  return std::nullopt;
}

// The header itself is not copied into the response head, so a handler's wish to close takes
// effect only through the keep_alive argument there.
bool WantsClose(const Response& res) {
  std::string_view c = res.headers.Get("Connection");
  return EqualFold(Trim(c), "close");
}

void AppendResponseHead(std::string& out, const Response& res, bool head_request, bool keep_alive,
                        bool http10) {
  // A status outside three digits would break the status line, so 0 or 1000 goes out as 500.
  int code = (res.status >= 100 && res.status <= 999) ? res.status : 500;
  // The older names for these, as the error texts of the layer spell them.
  std::string_view reason = code == 413 ? "Request Entity Too Large"
                            : code == 414
                                ? "Request URI Too Long"
                                : std::string_view(bhttp::obsolete_reason(static_cast<bhttp::status>(code)));
  out.append("HTTP/1.1 ").append(std::to_string(code)).append(" ");
  // Beast's placeholder for a code it does not know, such as 299.
  if (reason == "<unknown-status>") {
    out.append("Unknown Status Code");
  } else {
    out.append(reason.data(), reason.size());
  }
  out.append("\r\nDate: ").append(CurrentDate()).append("\r\n");
  bool has_type = false;
  for (const auto& [k, v] : res.headers.All()) {
    if (Framing(k)) continue;
    if (EqualFold(k, "Content-Type")) has_type = true;
    AppendClean(out, k);
    out.append(": ");
    AppendClean(out, v);
    out.append("\r\n");
  }
  // HTTP gives these statuses no body, so neither a length nor a default type is added.
  bool bodyless = code < 200 || code == 204 || code == 304;
  if (!bodyless) {
    if (!has_type && !res.body.empty()) out.append("Content-Type: text/plain; charset=utf-8\r\n");
    // For HEAD, a handler may state the length of a body it did not produce. For other methods the
    // view stays empty, and the real body size is sent.
    std::string_view length = head_request ? res.headers.Get("Content-Length") : std::string_view();
    out.append("Content-Length: ");
    if (!AllDigits(length)) {
      out.append(std::to_string(res.body.size()));
    } else {
      out.append(length);
    }
    out.append("\r\n");
  }
  // HTTP/1.1 connections stay open by default and HTTP/1.0 ones close, so only the departure from
  // each default is announced.
  if (!keep_alive) {
    out.append("Connection: close\r\n");
  } else if (http10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
}

WireRequests ParseRequests(std::string_view data, const AppConfig& cfg) {
  WireRequests out;
  while (!data.empty()) {
    Parser p;
    ConfigureParser(p, cfg);
    // Eager parsing lets one put run through header and body; otherwise it would stop after the
    // header.
    p.eager(true);
    bool checked = false;  // the framing of this request's header
    while (!p.is_done()) {
      boost::beast::error_code ec;
      size_t n = p.put(boost::asio::buffer(data.data(), data.size()), ec);
      data.remove_prefix(n);
      // need_more: the parser wants what it left unconsumed again *with* further bytes; there
      // are none here, so the request is incomplete (the connection would wait for more).
      if (ec == bhttp::error::need_more) return out;
      if (ec) {
        out.refusal = Refusal(ec, p);
        return out;
      }
      // Placed inside the loop, so a request completed by a single put is still checked before it
      // is taken.
      if (p.is_header_done() && !checked) {
        checked = true;
        if ((out.refusal = FramingRefusal(p))) return out;
      }
      // Without progress or further data the request is incomplete. It is dropped without a
      // refusal, and the requests before it are kept.
      if (!p.is_done() && (n == 0 || data.empty())) return out;
    }
    bool keep = p.keep_alive();
    out.requests.push_back(TakeRequest(p, "127.0.0.1"));
    // Bytes after a request that closes the connection are not parsed.
    if (!keep) break;
  }
  return out;
}

}  // namespace http::detail
