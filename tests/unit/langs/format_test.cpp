/*
 * Checks the printf-style formatter with two tables of format text, arguments and expected output.
 * The first holds calls whose arguments fit their verbs; the second holds calls that do not fit,
 * where Format must still return text, with a "%!" marker at the place of the problem. A failing
 * row prints its format text and the loop goes on with the next.
 */
#include "platform/format/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using format::Arg;
using format::Format;

// Integer arguments are written with their exact type because the markers print it, as in
// "%!t(uint64=1)".
struct Case {
  const char* text;
  std::vector<Arg> args;
  const char* want;
};

// One case per rule of format.hpp: verbs, flags, width and precision, the error markers.
TEST(Format, ConversionsFlagsAndMarkers) {
  // Width and precision count characters, not bytes: "%.2s" keeps "żó", which is four bytes in
  // UTF-8, and "%3s" puts two spaces before "ł". The sign is part of the width, so "%05d" turns
  // -42 into "-0042". With %v, 123456.0 stays plain while 1000000.0 becomes "1e+06".
  const Case cases[] = {
      {"no verbs at all", {}, "no verbs at all"},
      {"100%% sure", {}, "100% sure"},
      {"%s and %s", {std::string("a"), std::string("b")}, "a and b"},
      {"%d items", {int64_t{-42}}, "-42 items"},
      {"%d", {uint64_t{18446744073709551615u}}, "18446744073709551615"},
      {"%v|%v|%v|%v", {std::string("x"), int64_t{7}, true, 2.5}, "x|7|true|2.5"},
      {"%q", {std::string("say \"hi\"\n")}, "\"say \\\"hi\\\"\\n\""},
      {"%q", {std::string("zażółć")}, "\"zażółć\""},
      {"%q", {int64_t{'x'}}, "'x'"},
      {"%x %X", {int64_t{255}, int64_t{255}}, "ff FF"},
      {"%x", {std::string("hi")}, "6869"},
      {"%#x", {int64_t{255}}, "0xff"},
      {"%x", {int64_t{-255}}, "-ff"},
      {"%f", {1.5}, "1.500000"},
      {"%.2f", {3.14159}, "3.14"},
      {"%t %t", {true, false}, "true false"},
      {"%5d|%-5d|%05d", {int64_t{42}, int64_t{42}, int64_t{-42}}, "   42|42   |-0042"},
      {"%+d % d", {int64_t{5}, int64_t{5}}, "+5  5"},
      {"%6s|%-6s|", {std::string("ab"), std::string("ab")}, "    ab|ab    |"},
      {"%.2s", {std::string("żółw")}, "żó"},
      {"%3s|", {std::string("ł")}, "  ł|"},
      {"%8.3f", {3.14159}, "   3.142"},
      {"%.3d", {int64_t{7}}, "007"},
      {"%c", {int64_t{0x142}}, "ł"},
      {"%b %o", {int64_t{5}, int64_t{8}}, "101 10"},
      {"%v", {1000000.0}, "1e+06"},
      {"%v", {123456.0}, "123456"},
      {"%v", {0.0001}, "0.0001"},
      {"%v", {0.00001}, "1e-05"},
      {"%v", {std::numeric_limits<double>::infinity()}, "+Inf"},
      {"%f", {-std::numeric_limits<double>::infinity()}, "-Inf"},
      {"%v", {std::nan("")}, "NaN"},
      {"%x", {1.5}, "0x1.8p+00"},
      {"%e", {1234.5678}, "1.234568e+03"},
      {"%#v", {std::string("a")}, "\"a\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.text, c.args), c.want) << c.text;
  }
}

TEST(Format, MarksMissingExtraAndWrongArguments) {
  // A missing argument affects only its own verb, and unused arguments are listed with type and
  // value after the output. An excessive width is dropped, but the value is still printed:
  // "%!(BADWIDTH)1".
  const Case cases[] = {
      {"hello %s", {}, "hello %!s(MISSING)"},
      {"%d and %v", {int64_t{1}}, "1 and %!v(MISSING)"},
      {"%s", {int64_t{5}}, "%!s(int64=5)"},
      {"%d", {std::string("abc")}, "%!d(string=abc)"},
      {"%t", {uint64_t{1}}, "%!t(uint64=1)"},
      {"%d", {true}, "%!d(bool=true)"},
      {"%q", {2.5}, "%!q(float64=2.5)"},
      {"%z", {int64_t{3}}, "%!z(int64=3)"},
      {"hi", {int64_t{1}, std::string("a")}, "hi%!(EXTRA int64=1, string=a)"},
      {"%s", {std::string("a"), false}, "a%!(EXTRA bool=false)"},
      {"trailing %", {}, "trailing %!(NOVERB)"},
      {"%-", {}, "%!(NOVERB)"},
      {"%99999999d", {int64_t{1}}, "%!(BADWIDTH)1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.text, c.args), c.want) << c.text;
  }
}

}  // namespace
