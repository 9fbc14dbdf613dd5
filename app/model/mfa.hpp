#pragma once
// Two-step sign-in records: an account's time-based code as stored, the answers of enrolment
// and of a password sign-in that waits for its code, and the request records of the routes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/customer.hpp"
#include "platform/columns/columns.hpp"
#include "platform/json/writer.hpp"

namespace model {

// A row of qel_mfa_totp: the account's secret, sealed under AUTH_MFA_KEY (hexadecimal), on
// once ConfirmedAt is set; LastStep is the time step of the last code accepted (0: none yet).
struct TotpEnrolment {
  uint64_t CustomerID = 0;
  std::string Secret;
  std::optional<Time> ConfirmedAt;
  uint64_t LastStep = 0;
  Time CreatedAt{};

  static constexpr std::string_view TableName = "qel_mfa_totp";
};
inline constexpr columns::Column<TotpEnrolment> kTotpEnrolmentColumns[] = {
    {"customer_id", &TotpEnrolment::CustomerID},   {"secret", &TotpEnrolment::Secret, columns::kNoJSON},
    {"confirmed_at", &TotpEnrolment::ConfirmedAt}, {"last_step", &TotpEnrolment::LastStep, columns::kNoJSON},
    {"created_at", &TotpEnrolment::CreatedAt},
};

// The answer of setup: the secret for an authenticator app, as text, as its address and as a
// picture of that address. Shown this once.
struct TotpSetup {
  std::string Secret;      // base32
  std::string OtpauthURI;  // otpauth://totp/<issuer>:<email>?secret=...&issuer=...&digits=6&period=30
  std::string QrSVG;
};
void to_json(json::Writer& w, const TotpSetup& s);

// The answer of confirm: ten one-time recovery codes, shown this once.
struct RecoveryCodes {
  std::vector<std::string> Codes;
};
void to_json(json::Writer& w, const RecoveryCodes& r);

// The answer of a password sign-in of an enrolled account: {"mfa_required": true, "mfa_token": ...}.
struct MFAChallenge {
  std::string Token;
};
void to_json(json::Writer& w, const MFAChallenge& c);

// A code or a recovery code, for confirm and disable.
struct MFACodeRequest {
  std::string Code;
  std::string RecoveryCode;
};
inline constexpr columns::Column<MFACodeRequest> kMFACodeRequestKeys[] = {
    {"code", &MFACodeRequest::Code},
    {"recovery_code", &MFACodeRequest::RecoveryCode},
};

// The second step of a sign-in.
struct MFALoginRequest {
  std::string Token;
  std::string Code;
  std::string RecoveryCode;
};
inline constexpr columns::Column<MFALoginRequest> kMFALoginRequestKeys[] = {
    {"mfa_token", &MFALoginRequest::Token},
    {"code", &MFALoginRequest::Code},
    {"recovery_code", &MFALoginRequest::RecoveryCode},
};

}  // namespace model
