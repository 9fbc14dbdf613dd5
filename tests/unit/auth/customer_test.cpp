// Account records: display names, roles and the JSON that leaves the server.
#include "app/model/customer.hpp"

#include <gtest/gtest.h>

namespace {

// Checks what an account record derives from its fields and which of them reach the JSON. Names
// and roles are run through small tables of inputs, while sessions and login answers are compared
// with complete JSON texts, so a renamed, reordered or extra key fails. The declared JSON of a
// customer is searched for things that must not be there, and request records are filled from key
// and value pairs.
TEST(Customer, FullName) {
  struct Case {
    const char* first;
    const char* last;
    const char* want;
  };
  // First and last name are joined by one blank as soon as either is not empty, so "Ann" alone
  // gives "Ann " with the blank kept. Only when both are empty does the email take over. Nothing
  // is trimmed: a first name of one blank counts as a name and gives two blanks.
  for (const auto& c : {Case{"Ann", "Lee", "Ann Lee"}, Case{"Ann", "", "Ann "}, Case{"", "Lee", " Lee"},
                        Case{"", "", "ann@example.com"}, Case{" ", "", "  "}}) {
    model::Customer cu;
    cu.Email = "ann@example.com";
    cu.FirstName = c.first;
    cu.LastName = c.last;
    EXPECT_EQ(cu.FullName(), c.want) << '"' << c.first << "\" \"" << c.last << '"';
  }
}

// Case and blanks count, so "Admin" and "admin " are ordinary users. Both questions must give the
// same answer for every role.
TEST(Customer, OnlyTheExactWordAdminIsAdmin) {
  for (const auto& [role, admin] :
       {std::pair{"admin", true}, std::pair{"Admin", false}, std::pair{"ADMIN", false},
        std::pair{"admin ", false}, std::pair{"user", false}, std::pair{"", false}}) {
    model::Customer c;
    c.Role = role;
    EXPECT_EQ(c.IsAdmin(), admin) << role;
    EXPECT_EQ(c.CanManageUsers(), admin) << role;
  }
}

TEST(Customer, SessionAndAuthResponseWriteEveryKey) {
  model::Customer c;
  c.ID = 5;
  c.Email = "a<b@example.com";
  c.Role = "user";
  c.Lang = "pl";
  c.Password = "$2a$10$secret";
  const model::UserSession s = c.ToSession();
  EXPECT_EQ(json::Encode(s),
            R"({"user_id":5,"email":"a\u003cb@example.com","username":"","role":"user","first_name":"",)"
            R"("last_name":"","lang":"pl"})");
  model::AuthResponse r{.AccessToken = "t", .TokenType = "Bearer", .ExpiresIn = 900, .User = s};
  EXPECT_EQ(json::Encode(r),
            R"({"access_token":"t","token_type":"Bearer","expires_in":900,"user":)" + json::Encode(s) + "}");
  // A default record still writes every key, with "Bearer" already filled in as the token type.
  EXPECT_EQ(json::Encode(model::AuthResponse{}),
            R"({"access_token":"","token_type":"Bearer","expires_in":0,"user":{"user_id":0,"email":"",)"
            R"("username":"","role":"","first_name":"","last_name":"","lang":""}})");
}

TEST(Customer, DeclaredJSONNeverShowsSecrets) {
  model::Customer c;
  c.Password = "hash";
  c.EmailVerificationToken = "digest1";
  c.PasswordResetToken = "digest2";
  const std::string j = json::Encode(c);
  // The list mixes stored values with key names. The search is for substrings, so "password" also
  // catches longer keys that contain it; the last three keys are absent here only because their
  // fields are unset.
  for (const char* secret : {"hash", "digest1", "digest2", "password", "deleted_at", "provider_id",
                             "avatar_url", "last_login_at"}) {
    EXPECT_EQ(j.find(secret), std::string::npos) << secret << " in " << j;
  }
  c.ProviderID = "g-1";
  c.AvatarURL = "https://x/a.png";
  // Even a default time counts as set once assigned, so its key must now appear.
  c.LastLoginAt = model::Time{};
  const std::string k = json::Encode(c);
  for (const char* key : {"\"provider_id\":\"g-1\"", "\"avatar_url\":", "\"last_login_at\":"}) {
    EXPECT_NE(k.find(key), std::string::npos) << key << " in " << k;
  }
}

// Keys the record does not know, such as "other", are passed over without an error.
TEST(Requests, MissingKeysLeaveFieldsEmpty) {
  const auto r =
      columns::FromFields<model::kRegisterRequestKeys>({{"email", "e"}, {"lang", "pl"}, {"other", "x"}});
  EXPECT_EQ(r.Email, "e");
  EXPECT_EQ(r.Lang, "pl");
  EXPECT_EQ(r.Password, "");
  EXPECT_EQ(r.ConfirmPassword, "");
  const auto t = columns::FromFields<model::kResetPasswordRequestKeys>({{"token", "t"}, {"password", "p"}});
  EXPECT_EQ(t.Token, "t");
  EXPECT_EQ(t.Password, "p");
}

}  // namespace
