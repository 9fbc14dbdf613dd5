// Durations, integers and booleans as the configuration reads them, with their error texts.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/dotenv/duration.hpp"
#include "platform/literal/literal.hpp"

namespace {
using namespace std::chrono;
using ns = nanoseconds;

// Several parts add up, a sign applies to the whole, and a fraction may lack the digits on one
// side of its point: .5s and 5.s are both fine.
TEST(ParseDuration, Accepted) {
  struct Case {
    const char* in;
    ns want;
  };
  // Micro has two code points, U+00B5 and U+03BC, and both are read. The last rows touch the
  // limits of 64-bit nanoseconds: the negative limit is one larger in magnitude than the positive
  // one, and 2562047h47m16.854775807s adds up to exactly INT64_MAX.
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
    ASSERT_TRUE(r) << c.in << ": " << r.error().Text();
    // Compares plain counts, so a failure prints the two numbers of nanoseconds.
    EXPECT_EQ(r->count(), c.want.count()) << c.in;
  }
}

// There are three kinds of message: a number without a unit, an unknown unit, and a general one
// that also covers values too large for 64 bits.
TEST(ParseDuration, RejectedWithTheirTexts) {
  struct Case {
    const char* in;
    const char* error;
  };
  // Whatever follows the number up to the next digit or point is the unit, so "1 h" has the unit "
  // h" with its space, and "1.5.h" has none because a second point follows. 3000000h is well
  // formed but beyond the limit of about 2562047 hours. In the raw strings a backslash is a real
  // character of the message: quotes and the bytes of a non-ASCII letter are shown escaped.
  const Case cases[] = {
      {"", R"("" is not a duration (such as 90m, 1h30m or 2.5s))"},
      {"-", R"("-" is not a duration (such as 90m, 1h30m or 2.5s))"},
      {"30", R"("30" is not a duration: a number without a unit (ns, us, µs, ms, s, m, h))"},
      {"1h30", R"("1h30" is not a duration: a number without a unit (ns, us, µs, ms, s, m, h))"},
      {"1d", R"("1d" is not a duration: unknown unit "d" (ns, us, µs, ms, s, m, h))"},
      {"1 h", R"("1 h" is not a duration: unknown unit " h" (ns, us, µs, ms, s, m, h))"},
      {"h", R"("h" is not a duration (such as 90m, 1h30m or 2.5s))"},
      {".s", R"(".s" is not a duration (such as 90m, 1h30m or 2.5s))"},
      {"--1s", R"("--1s" is not a duration (such as 90m, 1h30m or 2.5s))"},
      {"1.5.h", R"("1.5.h" is not a duration: a number without a unit (ns, us, µs, ms, s, m, h))"},
      {"9223372036854775808ns", R"("9223372036854775808ns" is not a duration (such as 90m, 1h30m or 2.5s))"},
      {"3000000h", R"("3000000h" is not a duration (such as 90m, 1h30m or 2.5s))"},
      {"99999999999999999999s", R"("99999999999999999999s" is not a duration (such as 90m, 1h30m or 2.5s))"},
      {"\xc3\xa9s", R"("\xc3\xa9s" is not a duration (such as 90m, 1h30m or 2.5s))"},
      {"1\"x", R"("1\"x" is not a duration: unknown unit "\"x" (ns, us, µs, ms, s, m, h))"},
  };
  for (const auto& c : cases) {
    auto r = dotenv::ParseDuration(c.in);
    ASSERT_FALSE(r) << c.in;
    // The full text is compared because it ends up in the configuration's log records.
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

TEST(ParseInt, AcceptedAndRejected) {
  EXPECT_EQ(*literal::ParseInt("3000"), 3000);
  EXPECT_EQ(*literal::ParseInt("+42"), 42);
  EXPECT_EQ(*literal::ParseInt("-42"), -42);
  // Leading zeros do not mean octal.
  EXPECT_EQ(*literal::ParseInt("007"), 7);
  EXPECT_EQ(*literal::ParseInt("9223372036854775807"), INT64_MAX);
  // INT64_MIN has no positive counterpart in 64 bits, so reading the digits first and negating
  // afterwards would overflow.
  EXPECT_EQ(*literal::ParseInt("-9223372036854775808"), INT64_MIN);

  struct Case {
    const char* in;
    const char* error;
    // Selects the error kind expected below: ErrRange for a number that does not fit, ErrSyntax
    // for text that is not a number.
    bool range;
  };
  // Nothing is trimmed, and neither digit separators nor a hex prefix is accepted. The quoted
  // input is escaped where it could not be read: a tab becomes \t and an invalid byte \xff, while
  // a valid letter such as U+00E9 stays as it is.
  const Case cases[] = {
      {"", R"("" is not an integer (decimal digits, optionally signed))", false},
      {"abc", R"("abc" is not an integer (decimal digits, optionally signed))", false},
      {"+", R"("+" is not an integer (decimal digits, optionally signed))", false},
      {" 1", R"(" 1" is not an integer (decimal digits, optionally signed))", false},
      {"1 ", R"("1 " is not an integer (decimal digits, optionally signed))", false},
      {"1_000", R"("1_000" is not an integer (decimal digits, optionally signed))", false},
      {"0x10", R"("0x10" is not an integer (decimal digits, optionally signed))", false},
      {"1.5", R"("1.5" is not an integer (decimal digits, optionally signed))", false},
      {"9223372036854775808",
       R"("9223372036854775808" is out of range (-9223372036854775808 to 9223372036854775807))", true},
      {"-9223372036854775809",
       R"("-9223372036854775809" is out of range (-9223372036854775808 to 9223372036854775807))", true},
      // The first fault from the left decides: here the overflow.
      {"99999999999999999999x",
       R"("99999999999999999999x" is out of range (-9223372036854775808 to 9223372036854775807))", true},
      {"a\tb", R"("a\tb" is not an integer (decimal digits, optionally signed))", false},
      {"\xff", R"("\xff" is not an integer (decimal digits, optionally signed))", false},
      {"\u00e9", "\"\u00e9\" is not an integer (decimal digits, optionally signed)", false},
  };
  for (const auto& c : cases) {
    auto r = literal::ParseInt(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Text(), c.error);
    // Callers can tell the two kinds apart without reading the text.
    EXPECT_TRUE(errors::Is(r.error(), c.range ? literal::ErrRange : literal::ErrSyntax)) << c.in;
  }
}

// Case is not simply ignored: lower case, upper case and a leading capital are accepted, but
// "tRUE" is not.
TEST(ParseBool, TheSixSpellingsEachWayOnly) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*literal::ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*literal::ParseBool(f)) << f;
  // The leading space in the last entry shows that the input is not trimmed.
  for (const char* bad : {"", "yes", "tRUE", "on", " true"}) {
    auto r = literal::ParseBool(bad);
    ASSERT_FALSE(r) << bad;
    // None of these inputs needs escaping, so the expected text can be put together by plain
    // concatenation.
    EXPECT_EQ(r.error().Text(), std::string("\"") + bad + "\" is not a boolean (true/false, 1/0, t/f)");
    EXPECT_TRUE(errors::Is(r.error(), literal::ErrSyntax));
  }
}

}  // namespace
