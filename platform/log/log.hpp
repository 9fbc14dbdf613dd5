#pragma once
// The plain line logger and the structured logger. Both write to standard error, each
// entry prefixed with the local date and time as "YYYY/MM/DD HH:MM:SS ".
#include <fmt/format.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace logging {

// Writes one entry: prefix, text, and a line break unless the text already ends in one.
void Output(std::string_view text);

template <class... A>
void Printf(fmt::format_string<A...> f, A&&... a) {
  Output(fmt::format(f, std::forward<A>(a)...));
}
// Always adds a line break, even after text that ends in one ("a\n" leaves an empty line).
inline void Println(std::string_view text) { Output(std::string(text) + "\n"); }

// Writes the entry, then ends the process at once with status 1, without clean-up.
[[noreturn]] void Fatal(std::string_view text);
template <class... A>
[[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... a) {
  Fatal(fmt::format(f, std::forward<A>(a)...));
}

using Attr = std::pair<std::string_view, std::string_view>;
// "ERROR msg key=value ..."; a value is quoted when empty or holding blanks, '=' or '"'.
void Error(std::string_view msg, std::initializer_list<Attr> attrs = {});

// The date-time prefix for `now`, without the trailing blank (exposed for tests).
std::string Prefix();

}  // namespace logging
