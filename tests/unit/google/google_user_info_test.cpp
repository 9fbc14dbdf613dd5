// Decoding of Google's user-info answer.
#include "app/view/google_user_info.hpp"

#include <gtest/gtest.h>

namespace {

// Feeds JSON bodies to the decoder and compares the outcome with a table, field by field for the
// ones that decode. Absent and null members leave their field at its default and unknown members
// are skipped, but a member of the wrong type fails the whole decode. An error object from the
// service therefore decodes to an empty profile, so success alone does not mean that there is an
// ID or an email.
TEST(DecodeGoogleUserInfo, Cases) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    // Compared only when ok is true; failing rows leave it empty.
    view::GoogleUserInfo want;
  };
  const Case cases[] = {
      {"full profile",
       R"({"id":"1089","email":"a@example.com","verified_email":true,"name":"Ann Bee","given_name":"Ann",)"
       R"("family_name":"Bee","picture":"https://p.example/a.png","locale":"en","hd":"example.com"})",
       true,
       {"1089", "a@example.com", true, "Ann Bee", "Ann", "Bee", "https://p.example/a.png"}},
      {"missing members stay empty",
       R"({"id":"7","email":"b@example.com"})",
       true,
       {"7", "b@example.com", false, "", "", "", ""}},
      {"null members stay empty",
       R"({"id":null,"verified_email":null,"name":"N"})",
       true,
       {"", "", false, "N", "", "", ""}},
      {"Google's error object",
       R"({"error":{"code":401,"message":"Invalid Credentials","status":"UNAUTHENTICATED"}})",
       true,
       {}},
      {"empty object", "{}", true, {}},
      {"surrounding blanks", " \n{\"id\":\"1\"}\t ", true, {"1", "", false, "", "", "", ""}},
      {"unicode text",
       R"({"name":"Zo\u00eb \u0141\u00f3d\u017a"})",
       true,
       {"", "", false, "Zoë Łódź", "", "", ""}},
      {"not JSON", "<html>Service Unavailable</html>", false, {}},
      {"empty body", "", false, {}},
      {"truncated", R"({"id":"1",)", false, {}},
      {"trailing garbage", R"({"id":"1"} x)", false, {}},
      {"array", R"([{"id":"1"}])", false, {}},
      {"string", R"("id")", false, {}},
      {"null leaves everything empty", "null", true, {}},
      {"number id", R"({"id":1089})", false, {}},
      {"verified as text", R"({"verified_email":"true"})", false, {}},
      {"email as object", R"({"email":{"value":"a@example.com"}})", false, {}},
  };
  for (const auto& c : cases) {
    auto got = view::DecodeGoogleUserInfo(c.body);
    // Fatal on purpose: the lines below dereference the result, which needs a value. The first row
    // with the wrong outcome ends the whole test.
    ASSERT_EQ(got.has_value(), c.ok) << c.name << (got ? "" : ": " + got.error().Text());
    if (!c.ok) continue;
    EXPECT_EQ(got->ID, c.want.ID) << c.name;
    EXPECT_EQ(got->Email, c.want.Email) << c.name;
    EXPECT_EQ(got->VerifiedEmail, c.want.VerifiedEmail) << c.name;
    EXPECT_EQ(got->Name, c.want.Name) << c.name;
    EXPECT_EQ(got->GivenName, c.want.GivenName) << c.name;
    EXPECT_EQ(got->FamilyName, c.want.FamilyName) << c.name;
    EXPECT_EQ(got->Picture, c.want.Picture) << c.name;
  }
}

}  // namespace
