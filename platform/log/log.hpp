#pragma once
// The plain line logger and the structured logger. Both write to standard error, each
// entry prefixed with the local date and time as "YYYY/MM/DD HH:MM:SS ". In the JSON form
// (SetFormat) each entry is instead one JSON object on one line (see JsonEntry).
#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace logging {

enum class Format { Text, Json };
// The form of every entry of the process, the access and statement logs' included. Set once
// at start, before other threads log; Text until then.
void SetFormat(Format f);
Format CurrentFormat();

// One named value of a JSON entry.
struct Field {
  std::string_view key;
  std::variant<std::string_view, int64_t, double, std::nullptr_t> value;
};
// One JSON entry with its line break: time (RFC 3339 with the date, the local zone's offset
// and the milliseconds when not zero), level, message, then `fields` in order:
//   {"time":"2026-12-21T15:19:46.123+01:00","level":"ERROR","message":"failed","error":"x"}
// Strings are JSON-escaped (line breaks and other control bytes too), so outside text cannot
// break the line.
std::string JsonEntry(std::string_view level, std::string_view message, std::span<const Field> fields);
inline std::string JsonEntry(std::string_view level, std::string_view message,
                             std::initializer_list<Field> fields = {}) {
  return JsonEntry(level, message, std::span<const Field>(fields.begin(), fields.size()));
}

// Text that came from outside (a request, the database, a peer) as it goes into any log line:
// control bytes (below 0x20, and 0x7F) as \xNN, so "a\n2026/01/01 00:00:00 x" stays on one
// line as "a\x0a2026/01/01 00:00:00 x" and cannot forge an entry or send terminal escapes.
std::string Escape(std::string_view text);

// Writes one entry: prefix, text, and a line break unless the text already ends in one.
// The text is written as given; it is the program's own. In the JSON form it is the message
// of an entry of level "INFO" (without that one line break).
void Output(std::string_view text);

namespace detail {
// A text argument of a log line escaped; other arguments (numbers) cannot hold control bytes.
template <class T>
decltype(auto) Escaped(T&& a) {
  if constexpr (std::convertible_to<T, std::string_view>) {
    return Escape(std::string_view(a));
  } else {
    return std::forward<T>(a);
  }
}
}  // namespace detail

// One entry from a format with {} placeholders: Log("Starting server on {}", addr).
// The format is the program's own; every text argument is escaped.
template <class... A>
void Log(fmt::format_string<A...> f, A&&... a) {
  Output(fmt::format(fmt::runtime(fmt::string_view(f)), detail::Escaped(std::forward<A>(a))...));
}
// One entry of the text and a line break, even after text that ends in one ("a\n" leaves
// an empty line).
inline void LogLine(std::string_view text) { Output(std::string(text) + "\n"); }

namespace detail {
[[noreturn]] void OutputAndExit(std::string_view text);
}  // namespace detail
// As Log (level "FATAL" in the JSON form), then ends the process at once with status 1,
// without clean-up.
template <class... A>
[[noreturn]] void Fatal(fmt::format_string<A...> f, A&&... a) {
  detail::OutputAndExit(
      fmt::format(fmt::runtime(fmt::string_view(f)), detail::Escaped(std::forward<A>(a))...));
}

using Attr = std::pair<std::string_view, std::string_view>;
// "ERROR msg key=value ..."; msg escaped, a value quoted (and so escaped) when empty or holding
// blanks, '=', '"' or control bytes. In the JSON form: level "ERROR", the attributes as fields.
void Error(std::string_view msg, std::initializer_list<Attr> attrs = {});

// The date-time prefix for `now`, without the trailing blank (exposed for tests).
std::string Prefix();

}  // namespace logging
