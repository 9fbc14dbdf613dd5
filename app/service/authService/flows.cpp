// The flows of local accounts: login, registration and its completion, password reset.
#include <chrono>

#include "app/service/authService/auth.hpp"
#include "app/service/authService/customer_repository.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/crypto/bcrypt.hpp"

namespace authService {
namespace {

namespace re = responseErrors;
using Clock = std::chrono::system_clock;

constexpr auto kVerificationLifetime = std::chrono::hours(24);
constexpr auto kResetLifetime = std::chrono::hours(1);
constexpr auto kResetRequestInterval = std::chrono::hours(1);
constexpr std::string_view kDefaultLang = "en";

std::string_view OrDefaultLang(std::string_view lang) { return lang.empty() ? kDefaultLang : lang; }

errors::Failure DatabaseError(const errors::Error& cause) { return errors::Fail(errors::Wrap("database error", cause)); }

}  // namespace

errors::Result<SignedIn> AuthService::Login(const model::LoginRequest& req) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto customer = customers::FindByEmail(**db, req.Email);
  if (!customer) {
    if (customer.error().Is(sql::ErrNoRows)) return errors::Fail(re::ErrInvalidCredentials);
    return DatabaseError(customer.error());
  }
  if (!customer->IsActive) return errors::Fail(re::ErrUserInactive);
  if (!customer->EmailVerified) return errors::Fail(re::ErrEmailNotVerified);
  if (!crypto::BcryptCompare(customer->Password, req.Password)) return errors::Fail(re::ErrInvalidCredentials);

  customer->LastLoginAt = Clock::now();
  (void)customers::SaveSignIn(**db, *customer);  // best effort: the login goes on
  return signIn(*customer);
}

errors::Result<> AuthService::Register(const model::RegisterRequest& req) const {
  auto db = pool();
  if (db && customers::FindByEmail(**db, req.Email)) return errors::Fail(re::ErrEmailExists);
  if (req.Password != req.ConfirmPassword) return errors::Fail(re::ErrPasswordsDoNotMatch);
  if (auto r = validatePassword(req.Password); !r) return r;

  auto hash = crypto::BcryptHash(req.Password, crypto::kBcryptDefaultCost);
  if (!hash) return errors::Fail(errors::Wrap("failed to hash password", hash.error()));
  auto token = generateVerificationToken();
  if (!token) return errors::Fail(errors::Wrap("failed to generate verification token", token.error()));

  model::Customer customer;
  customer.Email = req.Email;
  customer.Password = std::move(*hash);
  customer.FirstName = req.FirstName;
  customer.LastName = req.LastName;
  customer.Role = model::RoleUser;
  customer.Provider = model::ProviderLocal;
  customer.EmailVerificationToken = hashToken(*token);
  customer.EmailVerificationExpires = Clock::now() + kVerificationLifetime;
  customer.Lang = req.Lang;
  if (!db) return errors::Fail(errors::Wrap("failed to create user", db.error()));
  if (auto r = customers::Insert(**db, customer); !r) {
    return errors::Fail(errors::Wrap("failed to create user", r.error()));
  }

  (void)email_.SendVerificationEmail(customer.Email, *token, cfg_->App.BaseURL, OrDefaultLang(req.Lang));
  return {};
}

errors::Result<SignedIn> AuthService::CompleteRegistration(const model::CompleteRegistrationRequest& req) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto customer = customers::FindByVerificationToken(**db, hashToken(req.Token));
  if (!customer) {
    if (customer.error().Is(sql::ErrNoRows)) return errors::Fail(re::ErrInvalidVerificationToken);
    return DatabaseError(customer.error());
  }
  if (customer->EmailVerificationExpires && *customer->EmailVerificationExpires < Clock::now()) {
    return errors::Fail(re::ErrVerificationTokenExpired);
  }
  customer->IsActive = true;
  customer->EmailVerified = true;
  customer->EmailVerificationToken.clear();
  customer->EmailVerificationExpires.reset();
  if (auto r = customers::Save(**db, *customer); !r) return errors::Fail(errors::Wrap("failed to update user", r.error()));

  (void)email_.SendNewUserAdminNotification(customer->Email, customer->FullName(), cfg_->App.BaseURL);
  return signIn(*customer);
}

errors::Result<> AuthService::RequestPasswordReset(std::string_view email) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto customer = customers::FindByEmail(**db, email);
  if (!customer) {
    if (customer.error().Is(sql::ErrNoRows)) return {};
    return DatabaseError(customer.error());
  }
  if (!customer->IsActive || !customer->EmailVerified || customer->Provider != model::ProviderLocal) return {};
  const auto now = Clock::now();
  if (customer->LastPasswordResetRequest && now - *customer->LastPasswordResetRequest < kResetRequestInterval) {
    return {};
  }

  auto token = generateVerificationToken();
  if (!token) return errors::Fail(errors::Wrap("failed to generate reset token", token.error()));
  customer->PasswordResetToken = hashToken(*token);
  customer->PasswordResetExpires = now + kResetLifetime;
  customer->LastPasswordResetRequest = now;
  if (auto r = customers::Save(**db, *customer); !r) {
    return errors::Fail(errors::Wrap("failed to save reset token", r.error()));
  }

  (void)email_.SendPasswordResetEmail(customer->Email, *token, cfg_->App.BaseURL, OrDefaultLang(customer->Lang));
  return {};
}

errors::Result<> AuthService::ResetPassword(std::string_view token, std::string_view newPassword) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto customer = customers::FindByResetToken(**db, hashToken(token));
  if (!customer) {
    if (customer.error().Is(sql::ErrNoRows)) return errors::Fail(re::ErrInvalidResetToken);
    return DatabaseError(customer.error());
  }
  if (!customer->PasswordResetExpires || *customer->PasswordResetExpires < Clock::now()) {
    return errors::Fail(re::ErrResetTokenExpired);
  }
  if (auto r = validatePassword(newPassword); !r) return r;

  auto hash = crypto::BcryptHash(newPassword, crypto::kBcryptDefaultCost);
  if (!hash) return errors::Fail(errors::Wrap("failed to hash password", hash.error()));
  customer->Password = std::move(*hash);
  customer->PasswordResetToken.clear();
  customer->PasswordResetExpires.reset();
  if (auto r = customers::Save(**db, *customer); !r) {
    return errors::Fail(errors::Wrap("failed to update password", r.error()));
  }
  RevokeAllRefreshTokens(customer->ID);
  return {};
}

}  // namespace authService
