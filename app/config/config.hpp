#pragma once
// Every setting of the process, filled once from the environment (and .env) at start.
// Each field is bound to one variable by the tag tables in tags.hpp ("NAME,default").
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace config {

struct ServerConfig {
  int64_t Port = 0;
  std::string Host;
  int64_t IOThreads = 0;  // network threads; 0 (or less): one per core
  // Addresses or CIDR ranges of reverse proxies whose X-Forwarded-For names the client.
  std::vector<std::string> TrustedProxies;
  // Time limits on a client's connection; zero (unset): none. See http::AppConfig.
  std::chrono::nanoseconds ReadHeaderTimeout{0};
  std::chrono::nanoseconds ReadTimeout{0};
  std::chrono::nanoseconds WriteTimeout{0};
  std::chrono::nanoseconds IdleTimeout{0};
  std::string MetricsAddr;  // host:port of the metrics and readiness listener; "" = none
};

struct DatabaseConfig {
  std::string Host;
  int64_t Port = 0;
  std::string User;
  std::string Password;
  std::string Name;
  std::string SSLMode;
  int64_t MaxIdleConns = 0;
  int64_t MaxOpenConns = 0;
  std::chrono::nanoseconds ConnMaxLifetime{0};
  // "user:password@tcp(host:port)/name?charset=utf8mb4&parseTime=True&loc=Local"
  std::string GetDSN() const;
};

struct AuthConfig {
  std::string JWTSecret;
  int64_t JWTExpiration = 0;      // seconds
  int64_t RefreshExpiration = 0;  // seconds
  // A rotated refresh token presented again revokes every refresh token of its account,
  // unless it comes back within RefreshReuseInterval of its rotation (a retried request).
  bool RefreshReuseDetection = false;
  std::chrono::nanoseconds RefreshReuseInterval{0};
  // After LoginMaxFailures failed logins within LoginFailureWindow for one account (or one
  // address without an account), or LoginMaxFailuresPerClient from one client address, logins
  // are refused until the window has passed; LoginMaxFailures is also the limit of
  // forgot-password and registration requests per client address. Zero: off.
  int64_t LoginMaxFailures = 0;
  std::chrono::nanoseconds LoginFailureWindow{0};
  // Unset (negative): ten times LoginMaxFailures; zero: clients are not counted.
  int64_t LoginMaxFailuresPerClient = -1;
  // Two-step sign-in with a time-based code; off: its routes do not exist. MFAKey (64
  // hexadecimal characters) seals the stored secrets and is required when MFA is on. Accounts
  // with one of MFARequiredRoles and no second step may only enrol.
  bool MFA = false;
  std::string MFAKey;
  std::vector<std::string> MFARequiredRoles;
  // Roles ("user", "editor", "admin") that may use the restricted product-text routes; empty:
  // every signed-in account.
  std::vector<std::string> RestrictedRoles{};
  // Who may open an account: "open", "closed", or e-mail domains ("shop.example,agency.example").
  std::string Registration{};
  // Security events recorded in qel_audit_log, kept for AuditLogRetention.
  bool AuditLog = false;
  std::chrono::nanoseconds AuditLogRetention{0};
};

struct GoogleOAuthConfig {
  std::string ClientID;
  std::string ClientSecret;
  std::string RedirectURL;
  std::vector<std::string> Scopes;
  std::string AuthURL;                  // authorization endpoint
  std::string TokenURL;                 // token endpoint
  std::string UserInfoURL;              // user-info (v2) endpoint
  std::chrono::nanoseconds Timeout{0};  // each exchange with Google, whole; zero (unset): none
};

struct OAuthConfig {
  GoogleOAuthConfig Google;
};

struct AppConfig {
  std::string Name;
  std::string Version;
  std::string Environment;
  std::string BaseURL;
};

struct EmailConfig {
  std::string SMTPHost;
  int64_t SMTPPort = 0;
  std::string SMTPUser;
  std::string SMTPPassword;
  std::string FromEmail;
  std::string FromName;
  std::string AdminEmail;
  bool Enabled = false;
  std::chrono::nanoseconds SMTPTimeout{0};  // the whole exchange with the relay; zero (unset): none
};

struct I18n {
  std::vector<std::string> Langs;
  // How often each instance compares the catalogue's fingerprint with the one it loaded and
  // reloads when it changed; zero (unset) never.
  std::chrono::nanoseconds ReloadInterval{0};
  // The language stage answers from an in-memory copy of the languages table (see
  // LangService::CacheLanguages); off: it queries the database on every request.
  bool LangsCache = false;
};

struct LogConfig {
  // "json": every log entry as one JSON object per line (logging::Format::Json); anything
  // else, unset included: the text lines.
  std::string Format;
};

struct DocsConfig {
  // GET /api/v1/docs/openapi.json (generated from the route table) and GET /api/v1/docs/.
  bool Enabled = false;
};

struct LoaderConfig {
  // Every setting that does not convert or is outside its range stops the start (see Init).
  bool Strict = false;
};

struct PdfPrinter {
  std::string ServerUrl;
};

struct ProductConfig {
  // Every save that changes a product text keeps the former values (qel_product_text_history),
  // with the history and restore routes; off by default.
  bool TextHistory = false;
  // Revisions kept per product, shop and language; 0 or less: all of them.
  int64_t TextHistoryKeep = 0;
};

struct Config {
  ServerConfig Server;
  DatabaseConfig Database;
  AuthConfig Auth;
  OAuthConfig OAuth;
  AppConfig App;
  EmailConfig Email;
  config::I18n I18n;
  PdfPrinter Pdf;
  LogConfig Log;
  ProductConfig Product;
  LoaderConfig Loader;
  DocsConfig Docs;
};

// The process-wide configuration; loads it on first use (as Init(false) does).
const Config& Get();

// Loads the process-wide configuration once. In strict mode (`strict`, or CONFIG_STRICT true in
// the environment or .env) every problem that Problems finds is written to standard error, one
// line each, and the process ends with status 2 before anything else runs.
void Init(bool strict);

// A variable's value, nullopt when it is not set (set but empty is "").
using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

// Fills a fresh record from `env`, section by section; a failing section is logged and
// keeps zero values from the failing field on.
Config Load(const Lookup& env);

// The strict check: one line per setting whose value does not convert, is outside its range
// or lacks what its form needs, e.g.
// `AUTH_JWT_EXPIRATION: "15m" is not a number of seconds (example: 900)`; secrets are shown as
// <hidden>. Empty when every setting is sound.
std::vector<std::string> Problems(const Lookup& env);

// What Init runs once: merges ./.env into the process environment (variables already set
// win; a missing file is logged), runs the strict check when asked (see Init), then Load from
// the process environment.
Config load(bool strict = false);

}  // namespace config
