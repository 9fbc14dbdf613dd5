#pragma once
// printf-style formatting of translation texts with Go's rules: %s %d %v %q %x %X %f %t %%,
// flags "-+ 0#", width and precision. A conversion without an argument renders
// "%!s(MISSING)" (with its own verb letter), a wrong type "%!d(string=abc)", unused
// arguments "%!(EXTRA int64=1, string=a)"; formatting never fails.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace format {

using Arg = std::variant<std::string, int64_t, uint64_t, double, bool>;

std::string Format(std::string_view text, const std::vector<Arg>& args = {});

}  // namespace format
