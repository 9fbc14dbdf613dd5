// The flows of local accounts: login, registration and its completion, password reset.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "app/service/authService/auth.hpp"
#include "app/service/authService/customer_repository.hpp"
#include "app/service/authService/throttle.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/crypto/bcrypt.hpp"
#include "platform/crypto/random.hpp"

namespace authService {
namespace {

namespace re = responseErrors;
using Clock = std::chrono::system_clock;

constexpr auto kVerificationLifetime = std::chrono::hours(24);
constexpr auto kResetLifetime = std::chrono::hours(1);
constexpr auto kResetRequestInterval = std::chrono::hours(1);
constexpr std::string_view kDefaultLang = "en";

std::string_view OrDefaultLang(std::string_view lang) { return lang.empty() ? kDefaultLang : lang; }

errors::Failure DatabaseError(const errors::Error& cause) {
  return errors::Fail(errors::Wrap("database error", cause));
}

// A hash of the stored kind and cost whose password nobody knows: a login without a stored
// hash compares against it, so it answers in the time a wrong password takes. Made by the first
// service's constructor at start, not on first use: on a request's road its bcrypt run
// suspends the request, and a second request of the same network thread would block on the
// one-time initialisation that the first, suspended, can never finish.
std::atomic<std::shared_ptr<const std::string>> dummy_hash;

throttle::Limit AccountLimit(const config::AuthConfig& cfg) {
  return {.max = cfg.LoginMaxFailures, .window = cfg.LoginFailureWindow};
}

throttle::Limit ClientLimit(const config::AuthConfig& cfg) {
  const int64_t max =
      cfg.LoginMaxFailuresPerClient < 0 ? 10 * cfg.LoginMaxFailures : cfg.LoginMaxFailuresPerClient;
  return {.max = max, .window = cfg.LoginFailureWindow};
}

}  // namespace

std::shared_ptr<const std::string> AuthService::sharedDummyHash() {
  if (auto made = dummy_hash.load()) return made;
  auto secret = crypto::RandomHex(16);
  auto h = crypto::BcryptHash(secret ? *secret : std::string("-"), crypto::kBcryptDefaultCost);
  auto fresh = std::make_shared<const std::string>(h ? *h : std::string());
  // Services built at the same time keep whichever was stored first.
  std::shared_ptr<const std::string> expected;
  return dummy_hash.compare_exchange_strong(expected, fresh) ? fresh : expected;
}

errors::Result<> AuthService::admit(std::string_view account, Attempt& attempt) const {
  const auto accountLimit = AccountLimit(*config_);
  if (!accountLimit.On() || !attempts_) return {};
  const auto clientLimit = ClientLimit(*config_);
  const bool perClient = clientLimit.On() && !attempt.clientIP.empty();
  const auto now = Clock::now();
  const throttle::Subject forAccount{throttle::kLoginAccount, account};
  const throttle::Subject forClient{throttle::kLoginClient, attempt.clientIP};
  auto accountCount = attempts_->Count(*db_, accountLimit, forAccount, now);
  if (!accountCount) return DatabaseError(accountCount.error());
  auto clientCount =
      perClient ? attempts_->Count(*db_, clientLimit, forClient, now) : errors::Result<int64_t>(0);
  if (!clientCount) {
    (void)attempts_->Uncount(*db_, accountLimit, forAccount, now);
    return DatabaseError(clientCount.error());
  }
  const bool accountHeld = *accountCount > accountLimit.max;
  const bool clientHeld = perClient && *clientCount > clientLimit.max;
  if (!accountHeld && !clientHeld) return {};
  // Not checked, so not counted: the counts stay those of the checks that failed.
  (void)attempts_->Uncount(*db_, accountLimit, forAccount, now);
  if (perClient) (void)attempts_->Uncount(*db_, clientLimit, forClient, now);
  int64_t wait = 1;
  if (accountHeld)
    wait = std::max(wait, attempts_->RetryAfter(*db_, accountLimit, forAccount, now).value_or(1));
  if (clientHeld) wait = std::max(wait, attempts_->RetryAfter(*db_, clientLimit, forClient, now).value_or(1));
  attempt.retryAfter = wait;
  return errors::Fail(re::ErrTooManyAttempts);
}

void AuthService::settle(std::string_view account, const Attempt& attempt, Outcome outcome) const {
  const auto accountLimit = AccountLimit(*config_);
  if (!accountLimit.On() || !attempts_ || outcome == Outcome::Failed) return;
  const auto now = Clock::now();
  if (outcome == Outcome::SignedIn) {
    (void)attempts_->Clear(*db_, {throttle::kLoginAccount, account});
  } else {
    (void)attempts_->Uncount(*db_, accountLimit, {throttle::kLoginAccount, account}, now);
  }
  const auto clientLimit = ClientLimit(*config_);
  if (clientLimit.On() && !attempt.clientIP.empty())
    (void)attempts_->Uncount(*db_, clientLimit, {throttle::kLoginClient, attempt.clientIP}, now);
}

int64_t AuthService::CountRequest(std::string_view scope, std::string_view clientIP) const {
  const auto limit = AccountLimit(*config_);
  if (!limit.On() || !attempts_) return 0;
  const auto now = Clock::now();
  auto count = attempts_->Count(*db_, limit, {scope, clientIP}, now);
  if (!count || *count <= limit.max) return 0;
  return attempts_->RetryAfter(*db_, limit, {scope, clientIP}, now).value_or(1);
}

bool AuthService::RegistrationOpen(std::string_view email) const {
  std::string_view mode = config_->Registration;
  if (mode.empty() || mode == "open") return true;
  if (mode == "closed") return false;
  const size_t at = email.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view domain = email.substr(at + 1);
  auto lower = [](unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? ch + 32 : ch; };
  auto same = [&](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
             return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
           });
  };
  // A comma list of domains, blanks around each ignored.
  while (!mode.empty()) {
    const size_t comma = mode.find(',');
    std::string_view entry = mode.substr(0, comma);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!entry.empty() && same(entry, domain)) return true;
    if (comma == std::string_view::npos) break;
    mode.remove_prefix(comma + 1);
  }
  return false;
}

errors::Result<SignedIn> AuthService::Login(const model::LoginRequest& req) const {
  Attempt attempt;
  return Login(req, attempt);
}

errors::Result<SignedIn> AuthService::Login(const model::LoginRequest& req, Attempt& attempt) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto customer = customers::FindByEmail(**db, req.Email);
  if (!customer && !customer.error().Is(sql::ErrNoRows)) return DatabaseError(customer.error());
  const std::string account = customer ? throttle::AccountKey(customer->ID) : throttle::AddressKey(req.Email);
  if (auto r = admit(account, attempt); !r) return errors::Fail(r.error());
  auto in = checkLogin(customer, req, attempt);
  // A password right for an account with a second step keeps the count until that step is done.
  settle(account, attempt,
         in && in->MFAToken.empty()                 ? Outcome::SignedIn
         : in                                       ? Outcome::NotFailed
         : in.error().Is(re::ErrInvalidCredentials) ? Outcome::Failed
                                                    : Outcome::NotFailed);
  return in;
}

// The password login of the customer found for the request's address (ErrNoRows: none).
errors::Result<SignedIn> AuthService::checkLogin(const errors::Result<model::Customer>& found,
                                                 const model::LoginRequest& req,
                                                 const Attempt& attempt) const {
  if (!found) {
    (void)crypto::BcryptCompare(*dummyHash_, req.Password);  // as long as a wrong password takes
    return errors::Fail(re::ErrInvalidCredentials);
  }
  model::Customer customer = *found;
  if (!customer.IsActive) return errors::Fail(re::ErrUserInactive);
  if (!customer.EmailVerified) return errors::Fail(re::ErrEmailNotVerified);
  // An account without a password (Google only) takes the same time as one with a wrong password.
  const std::string_view hash =
      customer.Password.empty() ? std::string_view(*dummyHash_) : std::string_view(customer.Password);
  if (!crypto::BcryptCompare(hash, req.Password) || customer.Password.empty()) {
    return errors::Fail(re::ErrInvalidCredentials);
  }

  auto in = signInOrChallenge(customer, {.IP = attempt.clientIP, .UserAgent = attempt.userAgent});
  if (!in || !in->MFAToken.empty()) return in;  // the second step records the sign-in
  customer.LastLoginAt = Clock::now();
  if (auto db = pool()) (void)customers::SaveSignIn(**db, customer);  // best effort: the login goes on
  return in;
}

errors::Result<> AuthService::Register(const model::RegisterRequest& req) const {
  if (!RegistrationOpen(req.Email)) return errors::Fail(re::ErrRegistrationClosed);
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
    // Another registration of the address was stored after the check above. (A clash with a
    // deleted account, which the lookup does not see, stays a failure.)
    if (r.error().Is(sql::ErrDuplicateKey) && customers::FindByEmail(**db, req.Email)) {
      return errors::Fail(re::ErrEmailExists);
    }
    return errors::Fail(errors::Wrap("failed to create user", r.error()));
  }

  (void)email_.SendVerificationEmail(customer.Email, *token, cfg_->App.BaseURL, OrDefaultLang(req.Lang));
  return {};
}

errors::Result<SignedIn> AuthService::CompleteRegistration(const model::CompleteRegistrationRequest& req,
                                                           const Client& client) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  const std::string digest = hashToken(req.Token);
  auto customer = customers::FindByVerificationToken(**db, digest);
  if (!customer) {
    if (customer.error().Is(sql::ErrNoRows)) return errors::Fail(re::ErrInvalidVerificationToken);
    return DatabaseError(customer.error());
  }
  const auto now = Clock::now();
  if (customer->EmailVerificationExpires && *customer->EmailVerificationExpires < now) {
    return errors::Fail(re::ErrVerificationTokenExpired);
  }
  // The token is used up by one conditional write: of completions racing with it, one wins.
  auto consumed = customers::ConsumeVerificationToken(**db, customer->ID, digest, now);
  if (!consumed) return errors::Fail(errors::Wrap("failed to update user", consumed.error()));
  if (!*consumed) return errors::Fail(re::ErrInvalidVerificationToken);
  customer->IsActive = true;
  customer->EmailVerified = true;
  customer->EmailVerificationToken.clear();
  customer->EmailVerificationExpires.reset();

  (void)email_.SendNewUserAdminNotification(customer->Email, customer->FullName(), cfg_->App.BaseURL);
  return signIn(*customer, client);
}

errors::Result<> AuthService::RequestPasswordReset(std::string_view email, const Client& client) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto customer = customers::FindByEmail(**db, email);
  if (!customer) {
    if (customer.error().Is(sql::ErrNoRows)) return {};
    return DatabaseError(customer.error());
  }
  if (!customer->IsActive || !customer->EmailVerified || customer->Provider != model::ProviderLocal)
    return {};

  auto token = generateVerificationToken();
  if (!token) return errors::Fail(errors::Wrap("failed to generate reset token", token.error()));
  // One conditional write claims the hour's one mail: of requests racing with it, one stores its
  // token and sends; the others are inside the hour.
  const auto now = Clock::now();
  auto claimed = customers::ClaimPasswordReset(**db, customer->ID, hashToken(*token), now + kResetLifetime,
                                               now, now - kResetRequestInterval);
  if (!claimed) return errors::Fail(errors::Wrap("failed to save reset token", claimed.error()));
  record(auditService::kPasswordResetRequested, customer->ID, client,
         *claimed ? R"({"mail":"sent"})" : R"({"mail":"within the hour of the last one"})");
  if (!*claimed) return {};

  (void)email_.SendPasswordResetEmail(customer->Email, *token, cfg_->App.BaseURL,
                                      OrDefaultLang(customer->Lang));
  return {};
}

errors::Result<> AuthService::ResetPassword(std::string_view token, std::string_view newPassword,
                                            const Client& client) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  const std::string digest = hashToken(token);
  auto customer = customers::FindByResetToken(**db, digest);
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
  // As for the verification token: one conditional write uses the token up, one reset wins.
  auto consumed = customers::ConsumeResetToken(**db, customer->ID, digest, Clock::now(), *hash);
  if (!consumed) return errors::Fail(errors::Wrap("failed to update password", consumed.error()));
  if (!*consumed) return errors::Fail(re::ErrInvalidResetToken);
  RevokeAllRefreshTokens(customer->ID);
  record(auditService::kPasswordResetDone, customer->ID, client);
  return {};
}

}  // namespace authService
