/*
 * Builds the settings record for the front end from the configuration and writes it as JSON.
 * MakeSettings picks the values and the to_json overloads fix their key names, with the one for
 * SettingsResponse nesting the others. The route builds the record anew for each request, and its
 * API description is inferred from a sample of the same record.
 */
#include "app/delivery/web/api/settings.hpp"

#include <utility>

#include "app/delivery/web/docs/docs.hpp"
#include "app/service/authService/auth.hpp"
#include "app/utils/i18n/i18n.hpp"
#include "app/utils/nullable/nullable.hpp"
#include "app/utils/response/response.hpp"

namespace api {

void to_json(json::Writer& w, const AppSettings& s) {
  w.BeginObject()
      .Member("name", s.Name)
      .Member("environment", s.Environment)
      .Member("base_url", s.BaseURL)
      .Member("password_regex", s.PasswordRegex)
      .EndObject();
}

void to_json(json::Writer& w, const ServerSettings& s) {
  w.BeginObject().Member("port", s.Port).Member("host", s.Host).EndObject();
}

void to_json(json::Writer& w, const AuthSettings& s) {
  w.BeginObject()
      .Member("jwt_expiration", s.JWTExpiration)
      .Member("refresh_expiration", s.RefreshExpiration)
      .EndObject();
}

void to_json(json::Writer& w, const FeatureFlags& s) {
  w.BeginObject().Member("email_enabled", s.EmailEnabled).Member("oauth_google", s.OAuthGoogle);
  // The key is left out rather than written as false: with MFA off, "features" has just its two
  // other keys.
  if (s.MFA) w.Member("mfa", true);
  w.EndObject();
}

void to_json(json::Writer& w, const SettingsResponse& s) {
  w.BeginObject()
      .Member("app", s.App)
      .Member("server", s.Server)
      .Member("auth", s.Auth)
      .Member("features", s.Features)
      .Member("version", s.Version)
      .EndObject();
}

// Values are copied one by one, so a new config value stays on the server until it is added here
// and to a to_json.
SettingsResponse MakeSettings(const config::Config& cfg, version::Info info) {
  SettingsResponse s;
  s.App = AppSettings{cfg.App.Name, cfg.App.Environment, cfg.App.BaseURL,
                      std::string(authService::kPasswordPattern)};
  s.Server = ServerSettings{cfg.Server.Port, cfg.Server.Host};
  s.Auth = AuthSettings{cfg.Auth.JWTExpiration, cfg.Auth.RefreshExpiration};
  // Google sign-in has no switch of its own here: a non-empty ClientID reports it as on.
  s.Features = FeatureFlags{cfg.Email.Enabled, !cfg.OAuth.Google.ClientID.empty(), cfg.Auth.MFA};
  s.Version = std::move(info);
  return s;
}

void SettingsHandler::InitSettings(http::Router& api, const config::Config& cfg) const {
  http::Router settings = api.Group("/settings");
  // The lambda keeps a reference, so cfg must outlive the routes.
  settings.Get("", [&cfg](http::Ctx& c) { return GetSettings(c, cfg); });
  // The sample uses the live cfg, so "mfa" is described only when it is really written. An empty
  // Info will do, since only the types matter.
  docs::Describe(
      settings, "GET", "",
      {.tag = "Settings",
       .summary = "What the front end needs to know: names, addresses, lifetimes, features, build",
       .answers = {{.status = 200,
                    .description = "The settings in the envelope",
                    .body = docs::Envelope(docs::Sample(MakeSettings(cfg, version::Info{})), true)}}});
}

http::Result SettingsHandler::GetSettings(http::Ctx& c, const config::Config& cfg) {
  auto body = response::Make(c, 200, nullable::GetNil(MakeSettings(cfg, version::GetInfo())),
                             nullable::GetNil(int64_t{0}), i18n::T_(c, response::ResponseMessage::MessageOK));
  c.JSON(body);
  return {};
}

}  // namespace api
