// Durations, integers and booleans as the configuration reads them, with Go's error texts.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/dotenv/duration.hpp"
#include "platform/strconv/strconv.hpp"

namespace {
using namespace std::chrono;
using ns = nanoseconds;

// Each accepted spelling is compared as a count of nanoseconds. A bare zero, signed or not, passes
// without a unit, while "30" in the next test does not.
TEST(ParseDuration, Accepted) {
  struct Case {
    const char* in;
    ns want;
  };
  const Case cases[] = {
      {"0", ns(0)},
      {"-0", ns(0)},
      {"+0", ns(0)},
      {"0s", ns(0)},
      {"1h", hours(1)},
      {"90m", minutes(90)},
      {"1h30m", minutes(90)},
      {"2.5s", milliseconds(2500)},
      {".5s", milliseconds(500)},
      {"5.s", seconds(5)},
      {"-1.5h", -minutes(90)},
      {"+3ms", milliseconds(3)},
      {"7ns", ns(7)},
      {"8us", microseconds(8)},
      {"9\u00b5s", microseconds(9)},
      {"10\u03bcs", microseconds(10)},
      {"1h1m1s1ms1us1ns", hours(1) + minutes(1) + seconds(1) + milliseconds(1) + microseconds(1) + ns(1)},
      {"0.5h", minutes(30)},
      {"1.000000001s", ns(1000000001)},
      {"9223372036854775807ns", ns(INT64_MAX)},
      {"-9223372036854775808ns", ns(INT64_MIN)},
      {"2562047h47m16.854775807s", ns(INT64_MAX)},
  };
  for (const auto& c : cases) {
    auto r = dotenv::ParseDuration(c.in);
    // ASSERT leaves the test here, because the next line dereferences r and needs a value. The
    // error text is evaluated only on failure.
    ASSERT_TRUE(r) << c.in << ": " << r.error().Text();
    EXPECT_EQ(r->count(), c.want.count()) << c.in;
  }
}

TEST(ParseDuration, RejectedWithGoTexts) {
  struct Case {
    const char* in;
    const char* error;
  };
  // A unit runs up to the next digit or dot, blanks included, so "1 h" names the unit " h". In
  // "1.5.h" the second dot follows the number directly, which leaves an empty unit. 3000000h is
  // about 1.08e19 ns, above the limit of about 9.22e18. In the raw strings a backslash is literal:
  // the expected text holds the escape \xc3 as four characters, not as one byte.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"30", R"(time: missing unit in duration "30")"},
      {"1h30", R"(time: missing unit in duration "1h30")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1 h", R"(time: unknown unit " h" in duration "1 h")"},
      {"h", R"(time: invalid duration "h")"},
      {".s", R"(time: invalid duration ".s")"},
      {"--1s", R"(time: invalid duration "--1s")"},
      {"1.5.h", R"(time: missing unit in duration "1.5.h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"\xc3\xa9s", R"(time: invalid duration "\xc3\xa9s")"},
      {"1\"x", R"(time: unknown unit "\"x" in duration "1\"x")"},
  };
  for (const auto& c : cases) {
    auto r = dotenv::ParseDuration(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

TEST(ParseInt, AcceptedAndRejected) {
  EXPECT_EQ(*strconv::ParseInt("3000"), 3000);
  EXPECT_EQ(*strconv::ParseInt("+42"), 42);
  EXPECT_EQ(*strconv::ParseInt("-42"), -42);
  // Leading zeros don't switch to octal; the number stays decimal.
  EXPECT_EQ(*strconv::ParseInt("007"), 7);
  EXPECT_EQ(*strconv::ParseInt("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(*strconv::ParseInt("-9223372036854775808"), INT64_MIN);

  struct Case {
    const char* in;
    const char* error;
    // Chooses the sentinel the error must match: ErrRange when true, ErrSyntax when false.
    bool range;
  };
  const Case cases[] = {
      {"", R"(strconv.ParseInt: parsing "": invalid syntax)", false},
      {"abc", R"(strconv.ParseInt: parsing "abc": invalid syntax)", false},
      {"+", R"(strconv.ParseInt: parsing "+": invalid syntax)", false},
      {" 1", R"(strconv.ParseInt: parsing " 1": invalid syntax)", false},
      {"1 ", R"(strconv.ParseInt: parsing "1 ": invalid syntax)", false},
      {"1_000", R"(strconv.ParseInt: parsing "1_000": invalid syntax)", false},
      {"0x10", R"(strconv.ParseInt: parsing "0x10": invalid syntax)", false},
      {"1.5", R"(strconv.ParseInt: parsing "1.5": invalid syntax)", false},
      {"9223372036854775808", R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)", true},
      {"-9223372036854775809", R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)",
       true},
      // Go reports the first fault met from the left: here the overflow.
      {"99999999999999999999x", R"(strconv.ParseInt: parsing "99999999999999999999x": value out of range)",
       true},
      {"a\tb", R"(strconv.ParseInt: parsing "a\tb": invalid syntax)", false},
      {"\xff", R"(strconv.ParseInt: parsing "\xff": invalid syntax)", false},
      {"\u00e9", "strconv.ParseInt: parsing \"\u00e9\": invalid syntax", false},
  };
  for (const auto& c : cases) {
    auto r = strconv::ParseInt(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Text(), c.error);
    // The text alone would not show that callers can tell the two kinds of failure apart with
    // errors::Is.
    EXPECT_TRUE(errors::Is(r.error(), c.range ? strconv::ErrRange : strconv::ErrSyntax)) << c.in;
  }
}

TEST(ParseBool, GoSpellingsOnly) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*strconv::ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*strconv::ParseBool(f)) << f;
  // Mixed case and a leading blank are refused: the input is neither folded nor trimmed.
  for (const char* bad : {"", "yes", "tRUE", "on", " true"}) {
    auto r = strconv::ParseBool(bad);
    ASSERT_FALSE(r) << bad;
    // Joining the input in unescaped works because none of these spellings holds a character that
    // quoting would change.
    EXPECT_EQ(r.error().Text(), std::string("strconv.ParseBool: parsing \"") + bad + "\": invalid syntax");
    EXPECT_TRUE(errors::Is(r.error(), strconv::ErrSyntax));
  }
}

}  // namespace
