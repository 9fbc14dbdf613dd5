// The password policy and bcrypt hashing.
#include <gtest/gtest.h>

#include <string>

#include "app/service/authService/auth.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/crypto/bcrypt.hpp"

namespace {

// The rows sit in pairs around each rule, so moving a rule by one character turns a row red.
// Length is counted in code points, not bytes: an A, the two-byte U+0105 and eight ASCII
// characters make 10 code points in 11 bytes and pass, while one letter fewer is 10 bytes but
// fails.
TEST(PasswordPolicy, Table) {
  using namespace std::string_literals;
  struct Case {
    std::string password;
    bool ok;
    // Printed when a row fails, because several passwords hold control or invalid bytes that would
    // not read well in a log.
    const char* why;
  };
  // The s suffix on the NUL row is needed: a plain literal would end at the NUL when converted to
  // std::string, and the row would repeat the first one.
  const Case cases[] = {
      {"Abcdefghi1", true, "exactly 10 characters"},
      {"Abcdefgh1", false, "9 characters"},
      {"abcdefghi1", false, "no upper-case letter"},
      {"ABCDEFGHI1", false, "no lower-case letter"},
      {"Abcdefghij", false, "no digit"},
      {"abcdefghijklmnopqrstu1", false, "long, but no upper-case letter"},
      {"Abcdefghi\u0661", true, "ARABIC-INDIC DIGIT ONE is a digit"},
      {"\u00c4bcdefghi1", false, "A with diaeresis is not an ASCII capital"},
      {"A\u0105bcdefgh1", true, "10 code points in 11 bytes"},
      {"A\u0105bcdefg1", false, "9 code points in 10 bytes"},
      {"Abcdefghi1\n", true, "one final line feed"},
      {"Abcdefghi1\n\n", false, "two final line feeds"},
      {"Abcde\nfghi1", false, "line feed in the middle"},
      {"Abcdefghi1\r", true, "a carriage return is an ordinary character"},
      {"Abcdefghi1\xff", false, "invalid UTF-8"},
      {"Abcdefghi\xc3", false, "truncated UTF-8 sequence"},
      {"Abcdefghi1\0x"s, true, "a NUL byte is a character to the pattern"},
      {"", false, "empty"},
  };
  for (const auto& c : cases) {
    auto r = authService::validatePassword(c.password);
    EXPECT_EQ(bool(r), c.ok) << c.why;
    // An error exists just for refused passwords, so its kind is checked under this condition.
    if (!r) {
      EXPECT_TRUE(r.error().Is(responseErrors::ErrInvalidPassword)) << c.why;
    }
  }
}

TEST(Bcrypt, HashesInThe2aFormAndCompares) {
  auto hash = crypto::BcryptHash("Correct-Horse-42");
  // ASSERT rather than EXPECT, since the lines below dereference the result.
  ASSERT_TRUE(hash) << hash.error().Text();
  EXPECT_EQ(hash->size(), 60u);
  // With no cost argument the hash carries cost 10, and the prefix of seven characters shows both
  // the form and the cost.
  EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
  EXPECT_TRUE(crypto::BcryptCompare(*hash, "Correct-Horse-42"));
  EXPECT_FALSE(crypto::BcryptCompare(*hash, "correct-Horse-42"));
  EXPECT_FALSE(crypto::BcryptCompare(*hash, ""));
  auto again = crypto::BcryptHash("Correct-Horse-42");
  ASSERT_TRUE(again);
  // The salt is stored inside the hash. Equal passwords therefore give different strings, and a
  // login has to go through BcryptCompare instead of comparing two hashes.
  EXPECT_NE(*again, *hash) << "every hash has its own salt";
}

// Fixed hashes from another implementation catch a mistake that hashing and comparing here would
// share, and show that both the $2a$ and $2b$ prefixes are accepted.
TEST(Bcrypt, ComparesHashesMadeElsewhere) {
  // Made by the Python bcrypt module ($2b$ cost 10, and $2a$ cost 4 of 72 'A's).
  EXPECT_TRUE(crypto::BcryptCompare("$2b$10$/krqeh.pwA4sOMSe3jAPG.k1rm9IJkjyXLIYx1Xplj6xOWXDf4zQa",
                                    "Correct-Horse-42"));
  EXPECT_TRUE(crypto::BcryptCompare("$2a$04$89xkLCtHXycmRokr22tOwu3RCD7szloR1E2TWC01ceAsm6ebIN62G",
                                    std::string(72, 'A')));
}

TEST(Bcrypt, PasswordsBeyond72BytesAreNeitherHashedNorMatched) {
  // Cost 4 is the lowest bcrypt allows and keeps the test quick.
  auto ok = crypto::BcryptHash(std::string(72, 'A'), 4);
  ASSERT_TRUE(ok);
  auto tooLong = crypto::BcryptHash(std::string(73, 'A'), 4);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().Text(), "bcrypt: password length exceeds 72 bytes");
  // bcrypt itself would only read the first 72 bytes: such a password must not log in.
  EXPECT_TRUE(crypto::BcryptCompare(*ok, std::string(72, 'A')));
  // These 73 bytes begin with the 72 that were hashed, so the comparison needs its own length
  // check to refuse them.
  EXPECT_FALSE(crypto::BcryptCompare(*ok, std::string(73, 'A')));
  // The same for a 72-byte prefix that ends inside a multi-byte character.
  std::string multi(70, 'A');
  multi += "\u00e9\u00e9";  // 74 bytes
  EXPECT_FALSE(crypto::BcryptHash(multi, 4));
}

TEST(Bcrypt, NULBytesWouldCutThePasswordShort) {
  using namespace std::string_literals;
  // The hash is made of exactly the part before the NUL below. A comparison that stopped at the
  // NUL would accept the longer password.
  auto h = crypto::BcryptHash("Abcdefghi1", 4);
  ASSERT_TRUE(h);
  EXPECT_FALSE(crypto::BcryptHash("Abcdefghi1\0tail"s, 4));
  EXPECT_FALSE(crypto::BcryptCompare(*h, "Abcdefghi1\0tail"s));
}

TEST(Bcrypt, MalformedHashesNeverMatch) {
  // The last entry has the shape of a real hash but names cost 99, beyond bcrypt's maximum of 31.
  for (std::string_view hash : {"", "plain-text-password", "$2a$10$short", "*0",
                                "$1$abcdefgh$abcdefghijklmnopqrstuv00000000000000000000000000000000",
                                "$2a$99$/krqeh.pwA4sOMSe3jAPG.k1rm9IJkjyXLIYx1Xplj6xOWXDf4zQa"}) {
    EXPECT_FALSE(crypto::BcryptCompare(hash, "Correct-Horse-42")) << hash;
    // Offering the stored text as the password catches a fallback to plain string equality, which
    // would let "plain-text-password" match itself.
    EXPECT_FALSE(crypto::BcryptCompare(hash, std::string(hash))) << hash;
  }
}

TEST(Tokens, RandomTokensAndDigestsAreLowerCaseHex) {
  auto a = authService::AuthService::generateVerificationToken();
  auto b = authService::AuthService::generateVerificationToken();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const std::string& t : {*a, *b, authService::hashToken(*a)}) {
    // 64 hex digits stand for 32 bytes, the size of a SHA-256 digest.
    EXPECT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  }
  // The published SHA-256 digest of "abc" pins the algorithm, so stored digests stay comparable.
  EXPECT_EQ(authService::hashToken("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(authService::hashToken(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
