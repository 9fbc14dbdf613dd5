#include "platform/html/html.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Escape, ReplacesTheFiveSpecialCharacters) {
  EXPECT_EQ(html::Escape(R"(<b class="x">Tom & Jerry's</b>)"),
            "&lt;b class=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/b&gt;");
  EXPECT_EQ(html::Escape("zażółć &amp;"), "zażółć &amp;amp;");  // UTF-8 untouched, entities escaped again
  EXPECT_EQ(html::Escape(""), "");
  std::string out = "kept:";
  html::Escape(out, "a<b");
  EXPECT_EQ(out, "kept:a&lt;b");
}

TEST(SafeURL, KeepsAllowedSchemesAndRelativeLinks) {
  struct Case {
    std::string_view in;
    bool kept;
  };
  const Case cases[] = {
      {"http://x.test/a", true},
      {"https://x.test/verify?token=ab", true},
      {"HTTPS://X.TEST/", true},
      {"mailto:a@b.test", true},
      {"Tel:+48123", true},
      {"ftp://f.test", true},
      {"ftps://f.test", true},
      {"/pl/verify-email?token=1", true},  // no scheme
      {"relative/path", true},             // no ":" at all
      {"/a:b", true},                      // "/" before the first ":": a path
      {"", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"data:text/html,<b>", false},
      {"vbscript:x", false},
      {" javascript:alert(1)", false},  // leading blank is part of the scheme
      {"java\tscript:alert(1)", false},
      {"httpx://x.test", false},
      {"?q=a:b", false},  // only "/" protects a ":" from being a scheme
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html::SafeURL(c.in), c.kept ? c.in : html::kInvalidURL) << c.in;
  }
  EXPECT_TRUE(html::kInvalidURL.starts_with("about:invalid"));
}

}  // namespace
