/*
 * Appends a time in the HTTP date form, such as "Thu, 01 Jan 1970 00:00:00 GMT" for zero.
 */
#include "platform/http/detail/http_date.hpp"

#include <cstdio>

namespace http::detail {

void AppendHttpDate(std::string& out, std::time_t t) {
  // Fixed English names keep the text independent of the process locale, which strftime would
  // follow.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                        kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out.append(buf, static_cast<size_t>(n));
}

}  // namespace http::detail
