#pragma once
// IMF-fixdate ("Mon, 02 Jan 2006 15:04:05 GMT"), as in Date and cookie Expires.
#include <ctime>
#include <string>

namespace http::detail {

// Appends the date of `t` (seconds since the epoch) to `out`.
void AppendHttpDate(std::string& out, std::time_t t);

}  // namespace http::detail
