#pragma once
// Every setting of the process, filled once from the environment (and .env) at start.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace config {

struct ServerConfig {
  int64_t Port = 0;   // SERVER_PORT,3000
  std::string Host;   // SERVER_HOST,0.0.0.0
  int64_t IOThreads = 0;       // SERVER_IO_THREADS,0 (0: one per core)
  int64_t HandlerThreads = 0;  // SERVER_HANDLER_THREADS,0 (0: a default)
};

struct DatabaseConfig {
  std::string Host;      // DB_HOST,localhost
  int64_t Port = 0;      // DB_PORT
  std::string User;      // DB_USER
  std::string Password;  // DB_PASSWORD
  std::string Name;      // DB_NAME
  std::string SSLMode;   // ,disable
  int64_t MaxIdleConns = 0;   // ,10
  int64_t MaxOpenConns = 0;   // ,100
  std::chrono::nanoseconds ConnMaxLifetime{0};  // ,1h
  std::string GetDSN() const;
};

struct AuthConfig {
  std::string JWTSecret;          // AUTH_JWT_SECRET
  int64_t JWTExpiration = 0;      // AUTH_JWT_EXPIRATION (seconds)
  int64_t RefreshExpiration = 0;  // AUTH_REFRESH_EXPIRATION (seconds)
};

struct GoogleOAuthConfig {
  std::string ClientID;
  std::string ClientSecret;
  std::string RedirectURL;
  std::vector<std::string> Scopes;
  std::string AuthURL;      // OAUTH_GOOGLE_AUTH_URL, Google's authorization endpoint
  std::string TokenURL;     // OAUTH_GOOGLE_TOKEN_URL, Google's token endpoint
  std::string UserInfoURL;  // OAUTH_GOOGLE_USERINFO_URL, Google's user-info (v2) endpoint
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
};

struct I18n {
  std::vector<std::string> Langs;
};

struct PdfPrinter {
  std::string ServerUrl;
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
};

// The process-wide configuration; loads it on first use.
const Config& Get();

}  // namespace config
