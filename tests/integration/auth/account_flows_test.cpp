// The account flows and the token service against a real MariaDB and the test SMTP server.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "app/service/authService/customer_repository.hpp"
#include "app/service/authService/refresh_token_repository.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "integration/auth/flows_support.hpp"
#include "platform/crypto/bcrypt.hpp"

namespace {

namespace re = responseErrors;
using authtest::AuthDB;

// Upper-case digits and an empty string fail. TokenFromMail's pattern accepts the same lower-case
// alphabet, so the tokens in mails and the refresh tokens share one format.
bool IsHex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A request with matching, acceptable passwords, so a refusal test changes just the field it is
// about. An empty `lang` is passed on as it is, and the service then stores "en".
model::RegisterRequest Registration(const std::string& email, std::string lang = "") {
  return {.Email = email,
          .Password = "Str0ngPassword",
          .ConfirmPassword = "Str0ngPassword",
          .FirstName = "Ann",
          .LastName = "Lee",
          .Lang = std::move(lang)};
}

// Follows one account from registration through verification to login. The order matters: each
// block checks the state the previous call left, and the verification token can be used once.
TEST_F(AuthDB, RegistrationCompletionAndLogin) {
  const std::string email = Address("reg");
  ASSERT_TRUE(auth_->Register(Registration(email)));
  const std::string token = TokenFromMail(email);
  ASSERT_TRUE(IsHex64(token));

  // The database compares the expiry with its own clock and returns 1 or 0, so no date is parsed
  // here. A lifetime of 24 hours passes with about an hour to spare, while one of 22 hours would
  // give 0.
  const auto row = db_->Query(
      "SELECT password, role, provider, is_active, email_verified, lang, "
      "email_verification_token, email_verification_expires > NOW() + INTERVAL 23 HOUR "
      "FROM qel_customers WHERE email = '" +
      email + "'");
  ASSERT_EQ(row.size(), 1u);
  // The first seven characters of a bcrypt hash hold its version and cost, so this pins cost 10
  // without knowing the salt.
  EXPECT_EQ(row[0][0]->substr(0, 7), "$2a$10$");
  EXPECT_EQ(*row[0][1], "user");
  EXPECT_EQ(*row[0][2], "local");
  EXPECT_EQ(*row[0][3], "1");
  EXPECT_EQ(*row[0][4], "0");
  EXPECT_EQ(*row[0][5], "en") << "no language given";
  EXPECT_EQ(*row[0][6], authService::hashToken(token)) << "only the digest is stored";
  EXPECT_EQ(*row[0][7], "1");

  // Not verified yet: that error comes first, whatever the password.
  auto early = auth_->Login({email, "wrong"});
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().Is(re::ErrEmailNotVerified));

  // Completing the registration also signs the user in: the result carries an access token and a
  // refresh token, and the digest of the latter must already have its row.
  auto done = auth_->CompleteRegistration({token});
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(done->Response.TokenType, "Bearer");
  // The lifetime is the JWTExpiration that SetUp puts into the configuration.
  EXPECT_EQ(done->Response.ExpiresIn, 900);
  EXPECT_EQ(done->Response.User.Email, email);
  EXPECT_EQ(done->Response.User.Username, "");
  EXPECT_TRUE(IsHex64(done->RefreshToken));
  EXPECT_EQ(*Value("SELECT COUNT(*) FROM qel_refresh_tokens WHERE token_hash = '" +
                   authService::hashToken(done->RefreshToken) + "'"),
            "1");
  // One string checks five columns: verified 1, active 1, an empty token that adds nothing, no
  // expiry 1, no last login 1, hence "1111". A token left behind would lengthen it. Completing the
  // registration does not count as a login, so last_login_at is still NULL.
  EXPECT_EQ(
      *Value("SELECT CONCAT(email_verified, is_active, IFNULL(email_verification_token, ''), "
             "ISNULL(email_verification_expires), ISNULL(last_login_at)) FROM qel_customers WHERE email = '" +
             email + "'"),
      "1111");
  auto notice = testsupport::WaitForMail(cfg_.Email.AdminEmail);
  bool noticed = false;
  // The administrator's mailbox is shared by all tests of the run, so the mail waited for may be
  // about another user. All of them are searched for this address.
  for (const auto& m : testsupport::MailsFor(cfg_.Email.AdminEmail))
    noticed |= m.raw.find(email) != std::string::npos;
  EXPECT_TRUE(notice && noticed) << "the administrator hears of the new user";

  // The first completion emptied the stored token, so the second finds no match and reports an
  // invalid token, not an expired one.
  auto twice = auth_->CompleteRegistration({token});
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().Is(re::ErrInvalidVerificationToken));

  // Differs from the real password only in the case of one letter, which must be enough to refuse
  // it.
  auto wrong = auth_->Login({email, "Str0ngpassword"});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(re::ErrInvalidCredentials));
  auto in = auth_->Login({email, "Str0ngPassword"});
  ASSERT_TRUE(in) << in.error().Text();
  // The login sets last_login_at, which the completion above had left NULL.
  EXPECT_EQ(*Value("SELECT ISNULL(last_login_at) FROM qel_customers WHERE email = '" + email + "'"), "0");
  auto claims = auth_->ValidateToken(in->Response.AccessToken);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->Email, email);
  EXPECT_EQ(claims->FirstName, "Ann");
}

// Each block spoils one thing in an otherwise good request, and the error shows which check
// stopped it.
TEST_F(AuthDB, RegistrationRefusals) {
  const std::string taken = Address("taken");
  AddCustomer(taken, "Str0ngPassword");
  auto req = Registration(taken);
  // The request is wrong in two ways at once, a taken address and a differing confirmation, so the
  // error reveals which check runs first.
  req.ConfirmPassword = "different";
  auto exists = auth_->Register(req);
  ASSERT_FALSE(exists);
  EXPECT_TRUE(exists.error().Is(re::ErrEmailExists)) << "checked before the passwords";
  EXPECT_EQ(re::GetErrorStatus(exists.error()), 409);

  req = Registration(Address("case"));
  // Only the case differs, so the two passwords must be compared exactly.
  req.ConfirmPassword = "str0ngpassword";
  auto mismatch = auth_->Register(req);
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().Is(re::ErrPasswordsDoNotMatch));

  req = Registration(Address("weak"));
  // Upper case, lower case and a digit are all there, but in just 7 characters.
  req.Password = req.ConfirmPassword = "short1A";
  auto weak = auth_->Register(req);
  ASSERT_FALSE(weak);
  EXPECT_TRUE(weak.error().Is(re::ErrInvalidPassword));

  req = Registration(Address("long"));
  // 3 + 70 = 73 bytes, one more than bcrypt takes. The password rules let it through, so the
  // refusal comes from the hashing step and is reported as an internal error, not as a bad
  // password.
  req.Password = req.ConfirmPassword = "Aa1" + std::string(70, 'x');
  auto tooLong = auth_->Register(req);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().Text(), "failed to hash password: bcrypt: password length exceeds 72 bytes");
  EXPECT_EQ(re::GetErrorStatus(tooLong.error()), 500);
  // Hashing fails before the insert, so no half-made account may remain to block the address.
  EXPECT_EQ(*Value("SELECT COUNT(*) FROM qel_customers WHERE email = '" + req.Email + "'"), "0");

  // Only a soft-deleted row: the lookup misses it, the unique index refuses the insert.
  const std::string gone = Address("gone");
  AddCustomer(gone, "Str0ngPassword");
  db_->Exec("UPDATE qel_customers SET deleted_at = NOW() WHERE email = '" + gone + "'");
  auto clash = auth_->Register(Registration(gone));
  ASSERT_FALSE(clash);
  // rfind from position 0 tests for a prefix. What follows comes from the database and is not
  // pinned.
  EXPECT_EQ(clash.error().Text().rfind("failed to create user: ", 0), 0u) << clash.error().Text();
  EXPECT_EQ(re::GetErrorStatus(clash.error()), 500);

  // A language given by the caller is kept in the row and also becomes the first part of the
  // link's path.
  const std::string pl = Address("pl");
  ASSERT_TRUE(auth_->Register(Registration(pl, "pl")));
  EXPECT_EQ(*Value("SELECT lang FROM qel_customers WHERE email = '" + pl + "'"), "pl");
  auto mail = testsupport::WaitForMail(pl);
  ASSERT_TRUE(mail);
  EXPECT_NE(mail->Body().find("http://front.test/pl/verify-email?token="), std::string::npos);
}

// The lookup for an existing address and the insert are separate steps, so several callers can
// pass the first together. The unique index then decides, and one insert wins.
TEST_F(AuthDB, SimultaneousRegistrationsOfOneAddressMakeOneAccount) {
  const std::string email = Address("twice");
  std::vector<errors::Result<>> results(4);
  std::vector<std::thread> threads;
  // Each thread writes its own element, and the vector does not grow while they run, so no lock is
  // needed. The results are read after every join.
  for (auto& r : results) threads.emplace_back([&] { r = auth_->Register(Registration(email)); });
  for (auto& t : threads) t.join();
  int ok = 0;
  for (const auto& r : results) {
    if (r) {
      ++ok;
    } else {
      // Timing decides which refusal a loser gets: a late one already sees the row in the lookup,
      // an early one is stopped by the unique index.
      EXPECT_TRUE(r.error().Is(re::ErrEmailExists) ||
                  r.error().Text().rfind("failed to create user: ", 0) == 0)
          << r.error().Text();
    }
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(*Value("SELECT COUNT(*) FROM qel_customers WHERE email = '" + email + "'"), "1");
}

TEST_F(AuthDB, ExpiredVerificationLeavesTheAccountUnverified) {
  const std::string email = Address("late");
  ASSERT_TRUE(auth_->Register(Registration(email)));
  const std::string token = TokenFromMail(email);
  // Moves the expiry one second into the past instead of waiting for it. The token still matches
  // its row, which is why the error below is about expiry and not about an invalid token.
  db_->Exec("UPDATE qel_customers SET email_verification_expires = '" + LocalTime(-1) + "' WHERE email = '" +
            email + "'");
  auto r = auth_->CompleteRegistration({token});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(re::ErrVerificationTokenExpired));
  EXPECT_EQ(*Value("SELECT email_verified FROM qel_customers WHERE email = '" + email + "'"), "0");
}

// Unknown, deleted and password-less accounts must give the same error as a wrong password, while
// an inactive account is named as such.
TEST_F(AuthDB, LoginRefusals) {
  const std::string inactive = Address("inactive");
  AddCustomer(inactive, "Str0ngPassword", false, true);
  // The password is wrong as well, yet the inactive state is what gets reported, so it is checked
  // before the password.
  auto r = auth_->Login({inactive, "wrong"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(re::ErrUserInactive));

  auto none = auth_->Login({Address("nobody"), "Str0ngPassword"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(re::ErrInvalidCredentials));

  const std::string google = Address("google");
  // An empty password makes AddCustomer store an empty hash. No password may match it, not even
  // the empty one tried first below.
  AddCustomer(google, "", true, true, "google");
  for (const char* pw : {"", "x"}) {
    auto g = auth_->Login({google, pw});
    ASSERT_FALSE(g);
    EXPECT_TRUE(g.error().Is(re::ErrInvalidCredentials));
  }

  const std::string deleted = Address("deleted");
  const uint64_t id = AddCustomer(deleted, "Str0ngPassword");
  // The row still exists, so both lookups, by address and by id, have to leave out soft-deleted
  // customers themselves.
  db_->Exec("UPDATE qel_customers SET deleted_at = NOW() WHERE id = " + std::to_string(id));
  auto d = auth_->Login({deleted, "Str0ngPassword"});
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Is(re::ErrInvalidCredentials));
  auto byID = auth_->GetUserByID(id);
  ASSERT_FALSE(byID);
  EXPECT_TRUE(byID.error().Is(re::ErrUserNotFound));

  const std::string longPw = Address("longpw");
  AddCustomer(longPw, std::string(72, 'A'));
  EXPECT_TRUE(auth_->Login({longPw, std::string(72, 'A')}));
  // The first 72 bytes equal the real password. A comparison that cut the input at bcrypt's limit
  // would accept it, so the length has to be checked first.
  auto longer = auth_->Login({longPw, std::string(72, 'A') + "B"});
  ASSERT_FALSE(longer);
  EXPECT_TRUE(longer.error().Is(re::ErrInvalidCredentials)) << "bcrypt would only read 72 of the bytes";
}

// The process's CPU time (every thread, the compute pool's included) spent running `f`. Unlike
// the wall clock it does not grow while the loaded machine runs other work.
double CpuSeconds(const std::function<void()>& f) {
  // Adds user and system time and turns the microseconds into seconds: 1 s + 250000 us of user
  // time and 50000 us of system time give 1.3. Work on any other thread meanwhile would be counted
  // too, so nothing else should run during `f`.
  auto now = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double start = now();
  f();
  return now() - start;
}

// Takes a copy, since sorting reorders it. Five values give the one at index 2, so one or two
// outliers do not matter. The vector must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The timing defence: a login for an unknown address compares the password with a hash, as
// one with a wrong password does, so the answer's time does not tell whether the address has
// an account. Without that comparison the unknown address costs a lookup only, a few percent
// of a comparison (about 65 ms of CPU at cost 10).
TEST_F(AuthDB, UnknownAddressCostsWhatAWrongPasswordCosts) {
  const std::string known = Address("timing");
  // The password is left empty because the update below puts a hash of the default cost in its
  // place.
  const uint64_t id = AddCustomer(known, "");
  // The stored kind and cost of a real account (the fixture's accounts use a cheaper cost).
  const std::string hash = crypto::BcryptHash("Str0ngPassword").value();
  db_->Exec("UPDATE qel_customers SET password = '" + hash + "' WHERE id = " + std::to_string(id));
  (void)auth_->Login({Address("warm-up"), "Str0ngPassword"});  // one-time work out of the way
  std::vector<double> unknown, wrong;
  // The two kinds of login alternate, so a slow phase of the machine falls on both and not on one
  // of them.
  for (int round = 0; round < 5; ++round) {
    unknown.push_back(CpuSeconds([&] { EXPECT_FALSE(auth_->Login({Address("nobody"), "Str0ngPassword"})); }));
    wrong.push_back(CpuSeconds([&] { EXPECT_FALSE(auth_->Login({known, "Wr0ngPassword"})); }));
  }
  // Half is far from both outcomes: with 65 ms for a comparison the limit is 32.5 ms, well above a
  // mere lookup and well below an equal cost. A stricter ratio would fail on ordinary noise.
  EXPECT_GT(Median(unknown), 0.5 * Median(wrong))
      << "unknown address " << Median(unknown) << " s of CPU, wrong password " << Median(wrong) << " s";
}

// A login holds its copy of the row while bcrypt runs: a password changed meanwhile (a reset)
// must stay changed, not be written back by the login.
TEST_F(AuthDB, LoginKeepsAPasswordChangedWhileItRuns) {
  const std::string email = Address("slowlogin");
  const std::string id = std::to_string(AddCustomer(email, "Str0ngPassword"));
  // Cost 13 makes the comparison last long enough to change the row during it.
  const std::string slow = crypto::BcryptHash("Str0ngPassword", 13).value();
  // The same password at another cost gives a different hash string, so the check at the end can
  // tell which of the two the row holds.
  const std::string changed = crypto::BcryptHash("Str0ngPassword", 4).value();
  db_->Exec("UPDATE qel_customers SET password = '" + slow + "' WHERE id = " + id);
  std::thread login([&] {
    auto in = auth_->Login({email, "Str0ngPassword"});
    EXPECT_TRUE(in) << in.error().Text();
  });
  // Gives the login time to read the row and start comparing. Cost 13 is 2^3 = 8 times the work of
  // cost 10, about 520 ms if that takes 65 ms, so the update after 150 ms falls inside the
  // comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  db_->Exec("UPDATE qel_customers SET password = '" + changed + "' WHERE id = " + id);
  login.join();
  // The login succeeded against the old hash, but it may write only its own column. Saving its
  // whole copy of the row would bring the old hash back.
  EXPECT_EQ(*Value("SELECT password FROM qel_customers WHERE id = " + id), changed);
  EXPECT_EQ(*Value("SELECT last_login_at IS NOT NULL FROM qel_customers WHERE id = " + id), "1");
}

// One customer passes through the outcomes of a refresh in turn. Each block uses the token the
// previous one left, so the blocks cannot be reordered.
TEST_F(AuthDB, RefreshTokenRotation) {
  const std::string email = Address("rotate");
  const uint64_t id = AddCustomer(email, "Str0ngPassword");
  auto in = auth_->Login({email, "Str0ngPassword"});
  ASSERT_TRUE(in);

  auto next = auth_->RefreshToken(in->RefreshToken);
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_NE(next->RefreshToken, in->RefreshToken);
  EXPECT_EQ(next->Response.User.UserID, id);
  // A rotation uses up the token it was given, so presenting it again fails even though its
  // lifetime has not run out.
  auto replay = auth_->RefreshToken(in->RefreshToken);
  ASSERT_FALSE(replay);
  EXPECT_TRUE(replay.error().Is(re::ErrInvalidToken));

  // Inactive or unverified: refused, and the row stays usable.
  db_->Exec("UPDATE qel_customers SET is_active = 0 WHERE id = " + std::to_string(id));
  auto locked = auth_->RefreshToken(next->RefreshToken);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(re::ErrUserInactive));
  db_->Exec("UPDATE qel_customers SET is_active = 1, email_verified = 0 WHERE id = " + std::to_string(id));
  auto unverified = auth_->RefreshToken(next->RefreshToken);
  ASSERT_FALSE(unverified);
  EXPECT_TRUE(unverified.error().Is(re::ErrEmailNotVerified));
  db_->Exec("UPDATE qel_customers SET email_verified = 1 WHERE id = " + std::to_string(id));
  // The same token was refused twice above and still works, which shows that the account checks
  // come before the token is used up.
  auto again = auth_->RefreshToken(next->RefreshToken);
  ASSERT_TRUE(again) << again.error().Text();

  // Expired: ErrTokenExpired once, then the row is gone.
  db_->Exec("UPDATE qel_refresh_tokens SET expires_at = '" + LocalTime(-1) + "' WHERE token_hash = '" +
            authService::hashToken(again->RefreshToken) + "'");
  auto expired = auth_->RefreshToken(again->RefreshToken);
  ASSERT_FALSE(expired);
  EXPECT_TRUE(expired.error().Is(re::ErrTokenExpired));
  auto gone = auth_->RefreshToken(again->RefreshToken);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(re::ErrInvalidToken));

  // A soft-deleted owner is not found; the row stays.
  auto fresh = auth_->Login({email, "Str0ngPassword"});
  ASSERT_TRUE(fresh);
  db_->Exec("UPDATE qel_customers SET deleted_at = NOW() WHERE id = " + std::to_string(id));
  auto orphan = auth_->RefreshToken(fresh->RefreshToken);
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().Is(re::ErrUserNotFound));
  EXPECT_EQ(*Value("SELECT COUNT(*) FROM qel_refresh_tokens WHERE token_hash = '" +
                   authService::hashToken(fresh->RefreshToken) + "'"),
            "1");
}

// Presented by several callers at the same moment, one refresh token rotates at most once.
TEST_F(AuthDB, ConcurrentRotationsOfOneTokenMakeOneSession) {
  const std::string email = Address("race");
  AddCustomer(email, "Str0ngPassword");
  // A race does not show on every run, so the test repeats it with a new token each time.
  for (int round = 0; round < 5; ++round) {
    auto in = auth_->Login({email, "Str0ngPassword"});
    ASSERT_TRUE(in);
    // Every slot starts as a failure and is overwritten by its own thread, so a success counted
    // below can only come from a real rotation.
    std::vector<errors::Result<authService::SignedIn>> results(8, errors::Fail(re::ErrInvalidToken));
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&] { r = auth_->RefreshToken(in->RefreshToken); });
    for (auto& t : threads) t.join();
    int rotated = 0;
    for (const auto& r : results) {
      if (r) {
        ++rotated;
      } else {
        EXPECT_TRUE(r.error().Is(re::ErrInvalidToken)) << r.error().Text();
      }
    }
    // At most one, not exactly one: a round in which every caller loses is accepted, while two
    // sessions from one token are not.
    EXPECT_LE(rotated, 1) << "round " << round;
  }
}

TEST_F(AuthDB, ZeroRefreshLifetimeExpiresAtFirstRotation) {
  // SetUp has already built the service, so this works only as long as the service reads the
  // lifetime from cfg_ itself and not from a copy taken at construction.
  cfg_.Auth.RefreshExpiration = 0;
  const std::string email = Address("zero");
  AddCustomer(email, "Str0ngPassword");
  auto in = auth_->Login({email, "Str0ngPassword"});
  ASSERT_TRUE(in);
  // With a lifetime of 0 the token expires at the moment of the login, so it is already over when
  // it is presented. Zero does not mean unlimited.
  auto r = auth_->RefreshToken(in->RefreshToken);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(re::ErrTokenExpired));
}

TEST_F(AuthDB, Revocation) {
  const std::string email = Address("revoke");
  const uint64_t id = AddCustomer(email, "Str0ngPassword");
  // A second login does not replace the first one's token: each has its own row and can be revoked
  // alone.
  auto a = auth_->Login({email, "Str0ngPassword"});
  auto b = auth_->Login({email, "Str0ngPassword"});
  ASSERT_TRUE(a && b);
  const std::string count =
      "SELECT COUNT(*) FROM qel_refresh_tokens WHERE customer_id = " + std::to_string(id);
  EXPECT_EQ(*Value(count), "2");
  // Revoking returns nothing, so the row count is the only evidence. An empty or unknown token
  // must not touch the rows of others.
  auth_->RevokeRefreshToken("");
  auth_->RevokeRefreshToken("not-a-token");
  EXPECT_EQ(*Value(count), "2");
  auth_->RevokeRefreshToken(a->RefreshToken);
  EXPECT_EQ(*Value(count), "1");
  auth_->RevokeAllRefreshTokens(id);
  EXPECT_EQ(*Value(count), "0");
}

// Covers the hourly limit on requests, the replacement of an older link, single use of the token
// and the end of earlier sessions.
TEST_F(AuthDB, PasswordReset) {
  const std::string email = Address("reset");
  const uint64_t id = AddCustomer(email, "OldPassw0rd1");
  // This session is opened before the reset, so that the last check can show the reset revoked its
  // refresh token.
  auto before = auth_->Login({email, "OldPassw0rd1"});
  ASSERT_TRUE(before);

  ASSERT_TRUE(auth_->RequestPasswordReset(email));
  const std::string first = TokenFromMail(email);
  ASSERT_EQ(testsupport::MailsFor(email).size(), 1u);
  EXPECT_EQ(*Value("SELECT password_reset_token FROM qel_customers WHERE id = " + std::to_string(id)),
            authService::hashToken(first));

  // Within the hour nothing happens, and the first link stays valid.
  ASSERT_TRUE(auth_->RequestPasswordReset(email));
  // Sets the last request 59 * 60 = 3540 seconds back, still inside the hour. The call reports
  // success all the same, so the mail count and the unchanged digest are what prove that nothing
  // was sent.
  db_->Exec("UPDATE qel_customers SET last_password_reset_request = '" + LocalTime(-59 * 60) +
            "' WHERE id = " + std::to_string(id));
  ASSERT_TRUE(auth_->RequestPasswordReset(email));
  EXPECT_EQ(testsupport::MailsFor(email).size(), 1u);
  EXPECT_EQ(*Value("SELECT password_reset_token FROM qel_customers WHERE id = " + std::to_string(id)),
            authService::hashToken(first));

  // At 60 * 60 = 3600 seconds the wait is over, so a full hour is enough.
  db_->Exec("UPDATE qel_customers SET last_password_reset_request = '" + LocalTime(-60 * 60) +
            "' WHERE id = " + std::to_string(id));
  ASSERT_TRUE(auth_->RequestPasswordReset(email));
  ASSERT_EQ(testsupport::MailsFor(email).size(), 2u);
  // TokenFromMail reads the newest mail, so the count of two is asserted first. Otherwise this
  // could be the first token again.
  const std::string second = TokenFromMail(email);
  EXPECT_NE(second, first);

  // The row holds one digest, and the second request overwrote it, so the first token no longer
  // matches anything.
  auto old = auth_->ResetPassword(first, "NewPassw0rd1");
  ASSERT_FALSE(old);
  EXPECT_TRUE(old.error().Is(re::ErrInvalidResetToken)) << "only the newest link works";
  // A refused password does not use up the token: the next call succeeds with the same one.
  auto weak = auth_->ResetPassword(second, "weak");
  ASSERT_FALSE(weak);
  EXPECT_TRUE(weak.error().Is(re::ErrInvalidPassword));
  auto ok = auth_->ResetPassword(second, "NewPassw0rd1");
  ASSERT_TRUE(ok) << ok.error().Text();
  auto reused = auth_->ResetPassword(second, "NewPassw0rd2");
  ASSERT_FALSE(reused);
  EXPECT_TRUE(reused.error().Is(re::ErrInvalidResetToken));

  EXPECT_FALSE(auth_->Login({email, "OldPassw0rd1"}));
  EXPECT_TRUE(auth_->Login({email, "NewPassw0rd1"}));
  auto revoked = auth_->RefreshToken(before->RefreshToken);
  ASSERT_FALSE(revoked);
  EXPECT_TRUE(revoked.error().Is(re::ErrInvalidToken)) << "a reset ends every refresh token";
}

TEST_F(AuthDB, ResetTokenExpiry) {
  const std::string email = Address("resetlate");
  const uint64_t id = AddCustomer(email, "OldPassw0rd1");
  ASSERT_TRUE(auth_->RequestPasswordReset(email));
  const std::string token = TokenFromMail(email);
  // Ages the expiry alone. The digest still matches, so the service can tell an expired link from
  // an unknown one.
  db_->Exec("UPDATE qel_customers SET password_reset_expires = '" + LocalTime(-1) +
            "' WHERE id = " + std::to_string(id));
  auto r = auth_->ResetPassword(token, "NewPassw0rd1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(re::ErrResetTokenExpired));
}

// Each account misses one condition only: a local provider, being active or being verified. The
// fourth address has no account at all.
TEST_F(AuthDB, ResetRequestsOfIneligibleAccountsSendNothing) {
  const std::string google = Address("rg"), inactive = Address("ri"), unverified = Address("ru");
  // This account does have a password hash, so it is the provider that rules out the reset and not
  // a missing password.
  AddCustomer(google, "Str0ngPassword", true, true, "google");
  AddCustomer(inactive, "Str0ngPassword", false, true);
  AddCustomer(unverified, "Str0ngPassword", true, false);
  for (const auto& email : {google, inactive, unverified, Address("nobody")}) {
    // Success is reported for every one of them, as for an eligible account, so the answer does
    // not reveal the account's state.
    ASSERT_TRUE(auth_->RequestPasswordReset(email)) << email;
    EXPECT_TRUE(testsupport::MailsFor(email).empty()) << email;
  }
  // The database is created anew for each test, so counting over the whole table covers just these
  // three accounts.
  EXPECT_EQ(*Value("SELECT COUNT(*) FROM qel_customers WHERE password_reset_token IS NOT NULL AND "
                   "password_reset_token <> ''"),
            "0");
}

TEST_F(AuthDB, InsertDefaults) {
  model::Customer c;
  c.Email = Address("defaults");
  // Only the address is set. Insert fills the defaults and the new id into `c` itself, so the
  // caller's object matches the row afterwards.
  ASSERT_TRUE(authService::customers::Insert(*pool_, c));
  EXPECT_GT(c.ID, 0u);
  EXPECT_EQ(c.Role, "user");
  EXPECT_EQ(c.Provider, "local");
  EXPECT_TRUE(c.IsActive);
  EXPECT_EQ(c.Lang, "en");
  // The parts in order are "user", "local", active 1, verified 0 and "en", joined without
  // separators.
  EXPECT_EQ(
      *Value("SELECT CONCAT(role, provider, is_active, email_verified, lang) FROM qel_customers WHERE id = " +
             std::to_string(c.ID)),
      "userlocal10en");
  // A save writes false.
  c.IsActive = false;
  // On insert the default made the account active. A save must not treat false as an unset value
  // and turn it back to true.
  ASSERT_TRUE(authService::customers::Save(*pool_, c));
  EXPECT_EQ(*Value("SELECT is_active FROM qel_customers WHERE id = " + std::to_string(c.ID)), "0");
}

TEST_F(AuthDB, MigrationCompletesAnOldTable) {
  // The service built in SetUp has already made the full table, so it is replaced by one without
  // created_at and without any index but the primary key.
  db_->Exec("DROP TABLE qel_refresh_tokens");
  db_->Exec(
      "CREATE TABLE qel_refresh_tokens (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, "
      "customer_id BIGINT UNSIGNED NOT NULL, token_hash VARCHAR(64) NOT NULL, expires_at DATETIME(3) NOT "
      "NULL)");
  db_->Exec("INSERT INTO qel_refresh_tokens (customer_id, token_hash, expires_at) VALUES (1, 'h', NOW())");
  // Building the service runs the migration, so the object itself is not used any further.
  authService::AuthService again(pool_, cfg_);
  EXPECT_EQ(
      *Value("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
             "TABLE_NAME = 'qel_refresh_tokens' AND COLUMN_NAME = 'created_at' AND IS_NULLABLE = 'YES'"),
      "1");
  // STATISTICS has one row for each column of an index, so the names are counted once each.
  EXPECT_EQ(
      *Value("SELECT COUNT(DISTINCT INDEX_NAME) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
             "DATABASE() AND TABLE_NAME = 'qel_refresh_tokens' AND INDEX_NAME <> 'PRIMARY'"),
      "2");
  // NON_UNIQUE is 0 for a unique index, which keeps two rows from sharing one digest.
  EXPECT_EQ(*Value("SELECT NON_UNIQUE FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
                   "TABLE_NAME = 'qel_refresh_tokens' AND COLUMN_NAME = 'token_hash'"),
            "0");
  EXPECT_EQ(*Value("SELECT COUNT(*) FROM qel_refresh_tokens"), "1") << "existing rows are kept";
  // Running it on a complete table changes nothing and does not fail.
  EXPECT_TRUE(authService::refreshTokens::Migrate(*pool_));
}

// A service without a pool can still be built. Its calls must then report an internal error and
// not pass the missing database off as bad credentials or an unknown user.
TEST_F(AuthDB, WithoutADatabaseEveryStoredOperationIsAnInternalError) {
  authService::AuthService none(nullptr, cfg_);
  auto login = none.Login({"a@b.c", "x"});
  ASSERT_FALSE(login);
  EXPECT_EQ(re::GetErrorStatus(login.error()), 500);
  auto refresh = none.RefreshToken("x");
  ASSERT_FALSE(refresh);
  EXPECT_EQ(re::GetErrorStatus(refresh.error()), 500);
  auto user = none.GetUserByID(1);
  ASSERT_FALSE(user);
  EXPECT_EQ(re::GetErrorStatus(user.error()), 500);
  // A request for an unknown address normally succeeds silently, but a missing database must still
  // be reported.
  EXPECT_FALSE(none.RequestPasswordReset("a@b.c"));
  // Returns nothing to check. The test shows only that the call comes back without a pool.
  none.RevokeRefreshToken("x");
}

}  // namespace
