// Google sign-in: the authorization address, the code exchange, and finding, linking or
// creating the customer behind a Google profile.
#include "app/service/authService/google_oauth.hpp"

#include <chrono>

#include "app/metrics/events.hpp"
#include "app/service/authService/auth.hpp"
#include "app/service/authService/customer_repository.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/crypto/random.hpp"

namespace authService {

namespace {
constexpr size_t kStateBytes = 16;
}  // namespace

oauth::Config googleOAuthConfig(const config::GoogleOAuthConfig& google) {
  oauth::Config c;
  c.ClientID = google.ClientID;
  c.ClientSecret = google.ClientSecret;
  c.RedirectURL = google.RedirectURL;
  c.Scopes = google.Scopes.empty() ? kGoogleUserInfoScopes : google.Scopes;
  c.endpoint = {.AuthURL = google.AuthURL, .TokenURL = google.TokenURL};
  c.transport.timeout = std::chrono::ceil<std::chrono::milliseconds>(google.Timeout);
  return c;
}

errors::Result<view::GoogleUserInfo> fetchGoogleUserInfo(const oauth::Client& client,
                                                         std::string_view userInfoURL) {
  auto res = client.Get(userInfoURL);
  if (!res) return errors::Fail(res.error());
  return view::DecodeGoogleUserInfo(res->body);
}

errors::Result<std::string> AuthService::GenerateOAuthState() { return crypto::RandomHex(kStateBytes); }

std::string AuthService::GetGoogleAuthURL(std::string_view state) const {
  return googleOAuthConfig(cfg_->OAuth.Google).AuthCodeURL(state, {{"access_type", "online"}});
}

errors::Result<SignedIn> AuthService::HandleGoogleCallback(std::string_view code,
                                                           const Client& client) const {
  const oauth::Config oc = googleOAuthConfig(cfg_->OAuth.Google);
  auto token = oc.Exchange(code);
  (token ? appmetrics::Count().GoogleExchanges : appmetrics::Count().GoogleExchangeFailures).Inc();
  if (!token) return errors::Fail(errors::Wrap("failed to exchange code", token.error()));
  auto info = fetchGoogleUserInfo(oc.NewClient(std::move(*token)), cfg_->OAuth.Google.UserInfoURL);
  if (!info) return errors::Fail(errors::Wrap("failed to fetch user info", info.error()));
  if (!info->VerifiedEmail) return errors::Fail(responseErrors::ErrEmailNotVerified);

  auto customer = findOrCreateGoogleUser(*info);
  if (!customer) return errors::Fail(customer.error());
  auto in = signInOrChallenge(*customer, client);
  if (!in || !in->MFAToken.empty()) return in;  // the second step records the sign-in
  customer->LastLoginAt = std::chrono::system_clock::now();
  if (auto db = pool())
    (void)customers::SaveSignIn(**db, *customer);  // a failed save does not stop the sign-in
  return in;
}

errors::Result<model::Customer> AuthService::findOrCreateGoogleUser(const view::GoogleUserInfo& info) const {
  auto db = pool();
  // A failed lookup of any kind counts as "not found". An empty id or address never
  // matches: a profile lacking them must not open an account stored with an empty value.
  if (db && !info.ID.empty()) {
    if (auto c = customers::FindByProvider(**db, model::ProviderGoogle, info.ID)) {
      c->AvatarURL = info.Picture;
      (void)customers::Save(**db, *c);
      return std::move(*c);
    }
  }
  if (db && !info.Email.empty()) {
    if (auto c = customers::FindByEmail(**db, info.Email)) {
      c->Provider = model::ProviderGoogle;
      c->ProviderID = info.ID;
      c->AvatarURL = info.Picture;
      c->IsActive = true;
      if (!c->EmailVerified) {
        // Whoever registered the address never proved it: Google now does. Their password and
        // pending verification stop working; a password reset can set a password again.
        c->Password.clear();
        c->EmailVerificationToken.clear();
        c->EmailVerificationExpires.reset();
      }
      (void)customers::Save(**db, *c);
      if (!c->EmailVerified)
        (void)email_.SendNewUserAdminNotification(info.Email, info.Name, cfg_->App.BaseURL);
      c->EmailVerified = true;  // stored with the last-login time
      return std::move(*c);
    }
  }

  if (!RegistrationOpen(info.Email)) return errors::Fail(responseErrors::ErrRegistrationClosed);
  model::Customer c;
  c.Email = info.Email;
  c.FirstName = info.GivenName;
  c.LastName = info.FamilyName;
  c.Role = model::RoleUser;
  c.Provider = model::ProviderGoogle;
  c.ProviderID = info.ID;
  c.AvatarURL = info.Picture;
  c.IsActive = true;
  c.EmailVerified = true;
  c.Lang = "en";
  if (!db) return errors::Fail(errors::Wrap("failed to create user", db.error()));
  if (auto r = customers::Insert(**db, c); !r)
    return errors::Fail(errors::Wrap("failed to create user", r.error()));
  (void)email_.SendNewUserAdminNotification(info.Email, info.Name, cfg_->App.BaseURL);
  return c;
}

}  // namespace authService
