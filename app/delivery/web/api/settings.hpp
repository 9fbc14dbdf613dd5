#pragma once
// GET /api/v1/settings: the public part of the configuration that the front end needs.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/config/config.hpp"
#include "app/utils/version/version.hpp"
#include "platform/http/http.hpp"
#include "platform/json/writer.hpp"

namespace api {

struct AppSettings {
  std::string Name;
  std::string Environment;
  std::string BaseURL;
  std::string PasswordRegex;
};
struct ServerSettings {
  int64_t Port = 0;
  std::string Host;
};
struct AuthSettings {
  int64_t JWTExpiration = 0;
  int64_t RefreshExpiration = 0;
};
struct FeatureFlags {
  bool EmailEnabled = false;
  bool OAuthGoogle = false;
  bool MFA = false;  // written ("mfa": true) only while AUTH_MFA is on
};
struct SettingsResponse {
  AppSettings App;
  ServerSettings Server;
  AuthSettings Auth;
  FeatureFlags Features;
  version::Info Version;
};

void to_json(json::Writer& w, const AppSettings& s);
void to_json(json::Writer& w, const ServerSettings& s);
void to_json(json::Writer& w, const AuthSettings& s);
void to_json(json::Writer& w, const FeatureFlags& s);
void to_json(json::Writer& w, const SettingsResponse& s);

// The settings record for `cfg` with the given version.
SettingsResponse MakeSettings(const config::Config& cfg, version::Info info);

class SettingsHandler {
 public:
  // Registers the group /settings with GET on its own path.
  void InitSettings(http::Router& api, const config::Config& cfg) const;
  // 200 {"message": T_("message_ok"), "items": settings, "count": 0}.
  static http::Result GetSettings(http::Ctx& c, const config::Config& cfg);
};

}  // namespace api
