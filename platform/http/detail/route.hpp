#pragma once
// One row of the route table and the path normalisation both sides of a match share.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"

namespace http {

// Methods in the order the Allow header lists them; a bit each, then one for any other method.
inline constexpr std::array<std::string_view, 9> kMethods = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                             "CONNECT", "OPTIONS", "TRACE", "PATCH"};
inline constexpr uint32_t kOtherMethodBit = 1u << kMethods.size();
inline constexpr uint32_t kAllMethods = (kOtherMethodBit << 1) - 1;

namespace detail {
// Status from the error (or 500), the error's text as plain text.
Result DefaultErrorHandler(Ctx& c, const errors::Error& err);
// The exception being handled as an error, logged as one line with the request's method and
// path ("ERROR unexpected failure method=GET path=/x error=boom"); call it only in a catch block.
errors::Error UnexpectedFailure(const Ctx& c);
}  // namespace detail

// The bit of `method` (upper case as sent); kOtherMethodBit for a method outside the list.
uint32_t MethodBit(std::string_view method);

// Lower-cased, one trailing slash dropped (except for "/" itself).
std::string MatchPath(std::string_view path);

struct App::Entry {
  enum class Kind { Exact, Prefix };  // Prefix: the pattern itself or anything below it
  Kind kind = Kind::Exact;
  uint32_t methods = 0;
  bool middleware = false;
  std::string pattern;  // MatchPath of the registered path ("" or "/" under Prefix: every path)
  std::string path;     // as registered, prefix included (for the access log's column width)
  Handler handler;

  bool Matches(std::string_view match_path) const {
    if (kind == Kind::Exact) return match_path == pattern;
    if (pattern.empty() || pattern == "/") return true;
    return match_path.starts_with(pattern) &&
           (match_path.size() == pattern.size() || match_path[pattern.size()] == '/');
  }
};

}  // namespace http
