// Parsing of the language sources: the Accept-Language header of the language stage and
// the lang_id parameter of the translations endpoint.
#include "app/delivery/middleware/language.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "app/delivery/web/api/languages.hpp"

namespace {

// Two tables of raw strings run through the two parsers, and a failing row prints its input.
// Neither test expects an error: unusable input comes back as an empty tag or as 0.
TEST(ParseAcceptLanguage, FirstEntryPrimaryTagLowerCased) {
  struct Case {
    const char* header;
    const char* want;
  };
  // An empty first entry is not skipped, so ",en" gives "". Spaces are trimmed before the cut at
  // the hyphen, which is why "' OR 1=1 --" keeps its last space.
  const Case cases[] = {
      {"en-US,en;q=0.9,pl;q=0.8", "en"},
      {"PL", "pl"},
      {"pl;q=0.5", "pl"},
      {"*", "*"},
      {"fr_CA", "fr_ca"},
      {"  de-DE , en", "de"},
      {" pl ; q=1", "pl"},
      {",en", ""},
      {";q=0.1,en", ""},
      {"", ""},
      {"   ", ""},
      {"-US", ""},
      {"zh-Hant-TW", "zh"},
      {"' OR 1=1 --", "' or 1=1 "},
  };
  for (const auto& c : cases) EXPECT_EQ(middleware::parseAcceptLanguage(c.header), c.want) << c.header;
}

TEST(ParseLangIDParam, SignedWithClamping) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    int64_t want;
  };
  // Out-of-range digits clamp to the nearer limit, but a stray character outranks overflow:
  // 99999999999999999999x gives 0.
  const Case cases[] = {
      {"0", 0},
      {"2", 2},
      {"+2", 2},
      {"-1", -1},
      {"007", 7},
      {"", 0},
      {"-", 0},
      {"abc", 0},
      {"1.5", 0},
      {" 1", 0},
      {"1 ", 0},
      {"0x10", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"99999999999999999999x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(api::parseLangIDParam(c.text), c.want) << c.text;
}

}  // namespace
