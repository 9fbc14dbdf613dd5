// Two-step sign-in with a time-based code (AUTH_MFA=true): enrolment, the second step of a sign-in,
// turning it off, and the enrolment that AUTH_MFA_REQUIRED_ROLES demands.
//
// A code is accepted at most once per account: its time step must be later than the last one
// accepted, and the check and the store are one conditional write. Confirming an enrolment
// stores its code's step, so that code cannot complete a sign-in. Recovery codes are kept as
// SHA-256 digests and used up by a conditional delete. The secret is sealed under AUTH_MFA_KEY
// with the account bound to it, and leaves the server only in the answer of setup.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

#include "app/service/authService/auth.hpp"
#include "app/service/authService/customer_repository.hpp"
#include "app/service/authService/mfa_repository.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/crypto/aead.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/json/writer.hpp"
#include "platform/qrcode/qrcode.hpp"
#include "platform/totp/totp.hpp"

namespace authService {
namespace {

namespace re = responseErrors;
using Clock = std::chrono::system_clock;

constexpr auto kChallengeLifetime = std::chrono::minutes(5);
// Codes tried with one mfa_token before it is spent: a second step cannot be guessed through
// one password check, whatever the throttle's settings.
constexpr int64_t kChallengeAttempts = 5;
constexpr int kRecoveryCodes = 10;
constexpr size_t kRecoveryCodeBytes = 10;  // 80 bits: 16 base32 letters, written XXXX-XXXX-XXXX-XXXX

errors::Failure DatabaseError(const errors::Error& cause) {
  return errors::Fail(errors::Wrap("database error", cause));
}

std::string SealContext(uint64_t customerID) { return "qel_mfa_totp:" + std::to_string(customerID); }

// A recovery code as typed, without its hyphens and blanks and in capitals, as its digest is made.
std::string Normalized(std::string_view code) {
  std::string out;
  for (char c : code) {
    if (c == '-' || c == ' ') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Ten new recovery codes: as shown and as digests.
errors::Result<std::pair<std::vector<std::string>, std::vector<std::string>>> NewRecoveryCodes() {
  std::vector<std::string> shown, digests;
  for (int i = 0; i < kRecoveryCodes; ++i) {
    auto bytes = crypto::RandomBytes(kRecoveryCodeBytes);
    if (!bytes) return errors::Fail(bytes.error());
    const std::string letters = totp::Base32(*bytes);
    shown.push_back(letters.substr(0, 4) + "-" + letters.substr(4, 4) + "-" + letters.substr(8, 4) + "-" +
                    letters.substr(12, 4));
    digests.push_back(crypto::SHA256Hex(letters));
  }
  return std::pair{std::move(shown), std::move(digests)};
}

}  // namespace

errors::Result<> CheckMFASettings(const config::AuthConfig& cfg) {
  if (!cfg.MFA) return {};
  if (auto key = crypto::SealKeyFromHex(cfg.MFAKey); !key) {
    return errors::Fail(
        errors::Wrap(cfg.MFAKey.empty() ? "AUTH_MFA=true needs AUTH_MFA_KEY" : "AUTH_MFA_KEY", key.error()));
  }
  return totp::Init();
}

errors::Result<SignedIn> AuthService::signInOrChallenge(const model::Customer& customer,
                                                        const Client& client) const {
  if (mfaKey_.empty()) return signIn(customer, client);
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto enrolled = mfa::Enrolled(**db, customer.ID);
  if (!enrolled) return DatabaseError(enrolled.error());
  if (!*enrolled) return signIn(customer, client);
  auto token = crypto::RandomHex(32);
  if (!token) return errors::Fail(errors::Wrap("failed to create the two-step sign-in", token.error()));
  const auto now = Clock::now();
  if (auto r = mfa::CreateChallenge(**db, hashToken(*token), customer.ID, now + kChallengeLifetime, now); !r)
    return DatabaseError(r.error());
  // The session names who it is (the Google callback sends them to their language's page); no
  // credential is issued.
  return SignedIn{
      .Response = {.AccessToken = {}, .TokenType = "Bearer", .ExpiresIn = 0, .User = customer.ToSession()},
      .RefreshToken = {},
      .MFAToken = std::move(*token)};
}

errors::Result<> AuthService::checkSecondStep(uint64_t customerID, std::string_view code,
                                              std::string_view recoveryCode) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  if (!recoveryCode.empty()) {
    auto used = mfa::UseRecoveryCode(**db, customerID, crypto::SHA256Hex(Normalized(recoveryCode)));
    if (!used) return DatabaseError(used.error());
    if (!*used) return errors::Fail(re::ErrInvalidMFACode);
    return {};
  }
  auto enrolment = mfa::Find(**db, customerID);
  if (!enrolment) return DatabaseError(enrolment.error());
  if (!*enrolment || !(*enrolment)->ConfirmedAt) return errors::Fail(re::ErrMFANotEnrolled);
  auto secret = crypto::Open(mfaKey_, crypto::FromHex((*enrolment)->Secret), SealContext(customerID));
  if (!secret)
    return errors::Fail(errors::Wrap("the two-step secret does not open with AUTH_MFA_KEY", secret.error()));
  auto step = totp::Match(*secret, code, Clock::now());
  if (!step) return errors::Fail(re::ErrInvalidMFACode);
  auto used = mfa::UseStep(**db, customerID, *step);
  if (!used) return DatabaseError(used.error());
  if (!*used) return errors::Fail(re::ErrInvalidMFACode);  // this code, or a later one, was used already
  return {};
}

errors::Result<model::TotpSetup> AuthService::SetupTOTP(uint64_t customerID) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto customer = GetUserByID(customerID);
  if (!customer) return errors::Fail(customer.error());
  auto secret = crypto::RandomBytes(totp::kSecretBytes);
  if (!secret) return errors::Fail(secret.error());
  auto sealed = crypto::Seal(mfaKey_, *secret, SealContext(customerID));
  if (!sealed) return errors::Fail(sealed.error());
  auto saved = mfa::SavePending(**db, customerID, crypto::Hex(*sealed), Clock::now());
  if (!saved) return DatabaseError(saved.error());
  if (!*saved) return errors::Fail(re::ErrMFAAlreadyEnrolled);
  model::TotpSetup setup;
  setup.Secret = totp::Base32(*secret);
  setup.OtpauthURI = totp::URI(cfg_->App.Name, customer->Email, setup.Secret);
  auto svg = qrcode::Svg(setup.OtpauthURI);
  if (!svg) return errors::Fail(svg.error());
  setup.QrSVG = std::move(*svg);
  return setup;
}

errors::Result<model::RecoveryCodes> AuthService::ConfirmTOTP(uint64_t customerID, std::string_view code,
                                                              Attempt& attempt) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto enrolment = mfa::Find(**db, customerID);
  if (!enrolment) return DatabaseError(enrolment.error());
  if (!*enrolment) return errors::Fail(re::ErrMFANotEnrolled);
  if ((*enrolment)->ConfirmedAt) return errors::Fail(re::ErrMFAAlreadyEnrolled);
  const std::string account = throttle::AccountKey(customerID);
  if (auto r = admit(account, attempt); !r) return errors::Fail(r.error());
  auto secret = crypto::Open(mfaKey_, crypto::FromHex((*enrolment)->Secret), SealContext(customerID));
  if (!secret) {
    settle(account, attempt, Outcome::NotFailed);
    return errors::Fail(errors::Wrap("the two-step secret does not open with AUTH_MFA_KEY", secret.error()));
  }
  auto step = totp::Match(*secret, code, Clock::now());
  if (!step) {
    settle(account, attempt, Outcome::Failed);
    return errors::Fail(re::ErrInvalidMFACode);
  }
  settle(account, attempt, Outcome::NotFailed);
  auto codes = NewRecoveryCodes();
  if (!codes) return errors::Fail(codes.error());
  auto confirmed = mfa::Confirm(**db, customerID, (*enrolment)->Secret, *step, codes->second, Clock::now());
  if (!confirmed) return DatabaseError(confirmed.error());
  // Another setup replaced the secret meanwhile: this code was of the old one.
  if (!*confirmed) return errors::Fail(re::ErrInvalidMFACode);
  return model::RecoveryCodes{.Codes = std::move(codes->first)};
}

errors::Result<> AuthService::DisableTOTP(uint64_t customerID, const model::MFACodeRequest& req,
                                          Attempt& attempt) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto enrolled = mfa::Enrolled(**db, customerID);
  if (!enrolled) return DatabaseError(enrolled.error());
  if (!*enrolled) return errors::Fail(re::ErrMFANotEnrolled);
  const std::string account = throttle::AccountKey(customerID);
  if (auto r = admit(account, attempt); !r) return errors::Fail(r.error());
  auto checked = checkSecondStep(customerID, req.Code, req.RecoveryCode);
  settle(account, attempt,
         !checked && checked.error().Is(re::ErrInvalidMFACode) ? Outcome::Failed : Outcome::NotFailed);
  if (!checked) return checked;
  if (auto r = mfa::Remove(**db, customerID); !r) return DatabaseError(r.error());
  return {};
}

errors::Result<> AuthService::ResetTOTP(uint64_t customerID, uint64_t by, const Client& client) const {
  if (auto account = GetUserByID(customerID); !account) return errors::Fail(account.error());
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto enrolled = mfa::Enrolled(**db, customerID);
  if (!enrolled) return DatabaseError(enrolled.error());
  if (!*enrolled) return errors::Fail(re::ErrMFANotEnrolled);
  if (auto r = mfa::Remove(**db, customerID); !r) return DatabaseError(r.error());
  json::Writer w;
  w.BeginObject().Member("by", by).EndObject();
  record(auditService::kMFAReset, customerID, client, w.Take());
  return {};
}

errors::Result<SignedIn> AuthService::CompleteLogin(const model::MFALoginRequest& req,
                                                    Attempt& attempt) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  const std::string digest = hashToken(req.Token);
  auto customerID = mfa::TryChallenge(**db, digest, Clock::now(), kChallengeAttempts);
  if (!customerID) return DatabaseError(customerID.error());
  if (!*customerID) return errors::Fail(re::ErrInvalidMFAToken);
  const std::string account = throttle::AccountKey(**customerID);
  if (auto r = admit(account, attempt); !r) return errors::Fail(r.error());
  auto customer = customers::FindByID(**db, **customerID);
  errors::Result<> checked = !customer             ? errors::Result<>(errors::Fail(re::ErrInvalidMFAToken))
                             : !customer->IsActive ? errors::Result<>(errors::Fail(re::ErrUserInactive))
                             : !customer->EmailVerified
                                 ? errors::Result<>(errors::Fail(re::ErrEmailNotVerified))
                                 : checkSecondStep(customer->ID, req.Code, req.RecoveryCode);
  if (checked) {
    auto consumed = mfa::ConsumeChallenge(**db, digest, Clock::now());
    if (!consumed)
      checked = DatabaseError(consumed.error());
    else if (!*consumed)
      checked = errors::Fail(re::ErrInvalidMFAToken);  // completed by another request
  }
  if (!checked) {
    settle(account, attempt,
           checked.error().Is(re::ErrInvalidMFACode) ? Outcome::Failed : Outcome::NotFailed);
    return errors::Fail(checked.error());
  }
  settle(account, attempt, Outcome::SignedIn);
  customer->LastLoginAt = Clock::now();
  (void)customers::SaveSignIn(**db, *customer);  // best effort, as for a password login
  return signIn(*customer);
}

errors::Result<bool> AuthService::MustEnrol(uint64_t customerID, std::string_view role) const {
  const auto& roles = config_->MFARequiredRoles;
  if (mfaKey_.empty() || std::find(roles.begin(), roles.end(), role) == roles.end()) return false;
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto enrolled = mfa::Enrolled(**db, customerID);
  if (!enrolled) return DatabaseError(enrolled.error());
  return !*enrolled;
}

}  // namespace authService
