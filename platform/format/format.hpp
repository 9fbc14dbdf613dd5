#pragma once
// Fills the conversions of a translation text with arguments, left to right:
// "%[flags][width][.precision]verb", flags any of "-+ #0", width and precision decimal up to
// 1000000 ("%!(BADWIDTH)" / "%!(BADPREC)" above), "%%" a literal percent sign.
// Verbs: s text, d integer, v any argument in its plain form (2.5 as "2.5", true as "true"),
// q quoted text ("say \"hi\"") or character ('x'), x X hexadecimal, o O b other bases,
// c character, e E f F g G floating point, t boolean.
// Format("%s has %d items", {"cart"s, int64_t{3}}) gives "cart has 3 items". It never fails:
// a conversion without an argument renders "%!s(MISSING)" (with its own verb letter), a
// wrong type "%!d(string=abc)", unused arguments "%!(EXTRA int64=1, string=a)".
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace format {

using Arg = std::variant<std::string, int64_t, uint64_t, double, bool>;

std::string Format(std::string_view text, const std::vector<Arg>& args = {});

}  // namespace format
