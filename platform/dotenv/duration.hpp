#pragma once
// Duration text: an optional sign, then one or more numbers with an optional fraction, each
// followed by a unit (ns, us, µs, ms, s, m, h), such as "1h30m" or "-2.5s"; "0" alone needs
// no unit. Failures, with the text quoted byte by byte:
//   `"x" is not a duration (such as 90m, 1h30m or 2.5s)`, also beyond ±292 years
//   `"30" is not a duration: a number without a unit (ns, us, µs, ms, s, m, h)`
//   `"1d" is not a duration: unknown unit "d" (ns, us, µs, ms, s, m, h)`
#include <chrono>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace dotenv {

errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

}  // namespace dotenv
