// The pieces of two-step sign-in: time-based codes against the vectors of RFC 6238 (SHA-1, cut
// to 6 digits) and RFC 4648's base32, the address authenticator apps read, and the sealing of
// secrets at rest.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/crypto/aead.hpp"
#include "platform/totp/totp.hpp"

namespace {

// Time is cut into steps of 30 seconds, so second 59 lies in step 1. Match returns the step whose
// code fitted, not the step of the given time: 30 seconds later it still reports the earlier one.
TEST(TOTP, CodesOfTheStandardsVectorsAndTheirSteps) {
  ASSERT_TRUE(totp::Init());
  const std::string secret = "12345678901234567890";
  struct Case {
    int64_t at;
    const char* code;  // the last six digits of RFC 6238's eight
  };
  for (const Case& c : {Case{59, "287082"}, Case{1111111109, "081804"}, Case{1111111111, "050471"},
                        Case{1234567890, "005924"}, Case{2000000000, "279037"}}) {
    const auto t = std::chrono::system_clock::from_time_t(c.at);
    EXPECT_EQ(totp::Code(secret, totp::StepAt(t)), c.code) << c.at;
    EXPECT_EQ(totp::Match(secret, c.code, t), totp::StepAt(t)) << c.at;
    // One step either side is accepted, two are not.
    EXPECT_EQ(totp::Match(secret, c.code, t + std::chrono::seconds(30)), totp::StepAt(t)) << c.at;
    // 61 seconds put at least two step boundaries in between, wherever in its step the time lies:
    // 1111111111 is in step 37037037, and 61 seconds later it is step 37037039.
    EXPECT_FALSE(totp::Match(secret, c.code, t + std::chrono::seconds(61))) << c.at;
  }
  const auto t = std::chrono::system_clock::from_time_t(59);
  // 287082 is the right code at second 59, so these are refused for their length or characters
  // alone.
  for (const char* bad : {"", "28708", "2870822", "28708a", " 287082"})
    EXPECT_FALSE(totp::Match(secret, bad, t)) << bad;
}

TEST(TOTP, Base32AndTheAuthenticatorAddress) {
  EXPECT_EQ(totp::Base32("Hello!\xde\xad\xbe\xef"), "JBFHX9CSUMMI2IFV");
  // One byte fills two base32 characters; the six padding signs that would follow are left out.
  EXPECT_EQ(totp::Base32("f"), "MY") << "no padding";
  EXPECT_EQ(totp::URI("Kelvo Manager", "ada@example.com", "JBFHX9CSUMMI2IFV"),
            "otpauth://totp/Kelvo%20Manager:ada%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=Kelvo%20Manager"
            "&digits=6&period=30");
  // A colon separates issuer and account in the label, so one inside the issuer has to be escaped.
  EXPECT_EQ(totp::URI("A:B&C", "x?y", "S"),
            "otpauth://totp/A%3AB%26C:x%3Fy?secret=S&issuer=A%3AB%26C&digits=6&period=30");
}

TEST(Seal, OpensOnlyWithItsKeyAndContext) {
  const std::string key = crypto::SealKeyFromHex(std::string(64, '7')).value();
  auto sealed = crypto::Seal(key, "secret bytes", "qel_mfa_totp:1");
  ASSERT_TRUE(sealed);
  // Nonce, ciphertext and tag: the 12 bytes of text keep their length, and 28 bytes are added.
  EXPECT_EQ(sealed->size(), 12u + 12u + 16u);
  EXPECT_EQ(crypto::Open(key, *sealed, "qel_mfa_totp:1").value_or(""), "secret bytes");
  EXPECT_NE(*crypto::Seal(key, "secret bytes", "qel_mfa_totp:1"), *sealed) << "a fresh nonce each time";
  // The context is not secret but is authenticated, so a sealed value copied to another row does
  // not open there.
  EXPECT_FALSE(crypto::Open(key, *sealed, "qel_mfa_totp:2")) << "another row";
  EXPECT_FALSE(crypto::Open(std::string(32, 'k'), *sealed, "qel_mfa_totp:1")) << "another key";
  std::string changed = *sealed;
  changed[14] ^= 1;
  EXPECT_FALSE(crypto::Open(key, changed, "qel_mfa_totp:1")) << "a changed byte";
  // 20 bytes are fewer than the nonce and tag take together.
  EXPECT_FALSE(crypto::Open(key, sealed->substr(0, 20), "qel_mfa_totp:1")) << "cut short";
  // Too short, of odd length, or of the right length with two characters that are not hex digits.
  for (const std::string& hex :
       std::vector<std::string>{"", "abc", std::string(63, 'a'), std::string(62, 'a') + "zz"})
    EXPECT_FALSE(crypto::SealKeyFromHex(hex)) << hex;
}

}  // namespace
