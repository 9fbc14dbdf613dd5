#pragma once
// printf-style formatting of translation texts: %s %d %v %q %x %f ..., %% for a percent sign;
// a conversion without an argument renders "%!s(MISSING)" (and so on) instead of failing.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace format {

using Arg = std::variant<std::string, int64_t, uint64_t, double, bool>;

std::string Format(std::string_view text, const std::vector<Arg>& args = {});

}  // namespace format
