#pragma once
// Duration text as Go's time.ParseDuration reads it: an optional sign, then one or more
// numbers with an optional fraction, each followed by a unit (ns, us, µs, ms, s, m, h),
// such as "1h30m" or "-2.5s"; "0" alone needs no unit. Failures carry Go's texts
// (`time: invalid duration "x"`, `time: missing unit in duration "30"`,
// `time: unknown unit "d" in duration "1d"`); beyond ±292 years it fails as invalid.
#include <chrono>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace dotenv {

errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

}  // namespace dotenv
