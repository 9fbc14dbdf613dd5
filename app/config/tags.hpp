#pragma once
// The binding of every field to its variable: "NAME,default", split at the first comma
// (the default keeps any further commas); no comma means no default; an empty NAME means
// the field's own name. Rows are in the fields' declaration order, which the loader keeps.
//
// Field types are fixed by the variant below, so a field of a type the loader cannot convert
// does not compile.
//
// Settings for operation and tests: SERVER_IO_THREADS sets the number of network threads
// (0 or less: one per core); OAUTH_GOOGLE_AUTH_URL,
// OAUTH_GOOGLE_TOKEN_URL and OAUTH_GOOGLE_USERINFO_URL name Google's endpoints, so a test
// can point them at a local stand-in.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/config/config.hpp"

namespace config {

// What the strict check (config::Problems) asks of a value beyond its conversion, and how it
// shows the value in its report.
enum class Form {
  Plain,
  Port,        // 1 to 65535
  Seconds,     // a whole number of seconds above 0
  Secret,      // shown as <hidden>
  SigningKey,  // a secret of at least 32 bytes
  LogFormat,   // json or text (unset: text)
};

template <class S>
struct Field {
  std::string_view name;  // the field's own name
  std::string_view tag;
  std::variant<std::string S::*, int64_t S::*, bool S::*, std::chrono::nanoseconds S::*,
               std::vector<std::string> S::*>
      member;
  Form form = Form::Plain;
  std::string_view example = {};  // for the strict check's report; else the default's text
};

inline const Field<ServerConfig> kServerTags[] = {
    {"Port", "SERVER_PORT,3000", &ServerConfig::Port, Form::Port},
    {"Host", "SERVER_HOST,0.0.0.0", &ServerConfig::Host},
    {"IOThreads", "SERVER_IO_THREADS,0", &ServerConfig::IOThreads},
    {"TrustedProxies", "SERVER_TRUSTED_PROXIES", &ServerConfig::TrustedProxies},
    {"ReadHeaderTimeout", "SERVER_READ_HEADER_TIMEOUT", &ServerConfig::ReadHeaderTimeout, Form::Plain, "5s"},
    {"ReadTimeout", "SERVER_READ_TIMEOUT", &ServerConfig::ReadTimeout, Form::Plain, "30s"},
    {"WriteTimeout", "SERVER_WRITE_TIMEOUT", &ServerConfig::WriteTimeout, Form::Plain, "30s"},
    {"IdleTimeout", "SERVER_IDLE_TIMEOUT", &ServerConfig::IdleTimeout, Form::Plain, "2m"},
    {"MetricsAddr", "METRICS_ADDR", &ServerConfig::MetricsAddr},
};

inline const Field<DatabaseConfig> kDatabaseTags[] = {
    {"Host", "DB_HOST,localhost", &DatabaseConfig::Host},
    {"Port", "DB_PORT", &DatabaseConfig::Port, Form::Port, "3306"},
    {"User", "DB_USER", &DatabaseConfig::User},
    {"Password", "DB_PASSWORD", &DatabaseConfig::Password, Form::Secret},
    {"Name", "DB_NAME", &DatabaseConfig::Name},
    {"SSLMode", ",disable", &DatabaseConfig::SSLMode},
    {"MaxIdleConns", ",10", &DatabaseConfig::MaxIdleConns},
    {"MaxOpenConns", ",100", &DatabaseConfig::MaxOpenConns},
    {"ConnMaxLifetime", ",1h", &DatabaseConfig::ConnMaxLifetime},
};

inline const Field<AuthConfig> kAuthTags[] = {
    {"JWTSecret", "AUTH_JWT_SECRET", &AuthConfig::JWTSecret, Form::SigningKey},
    {"JWTExpiration", "AUTH_JWT_EXPIRATION", &AuthConfig::JWTExpiration, Form::Seconds, "900"},
    {"RefreshExpiration", "AUTH_REFRESH_EXPIRATION", &AuthConfig::RefreshExpiration, Form::Seconds, "604800"},
    {"RefreshReuseDetection", "AUTH_REFRESH_REUSE_DETECTION,false", &AuthConfig::RefreshReuseDetection},
    {"RefreshReuseInterval", "AUTH_REFRESH_REUSE_INTERVAL,10s", &AuthConfig::RefreshReuseInterval},
    {"LoginMaxFailures", "AUTH_LOGIN_MAX_FAILURES,0", &AuthConfig::LoginMaxFailures},
    {"LoginFailureWindow", "AUTH_LOGIN_FAILURE_WINDOW,15m", &AuthConfig::LoginFailureWindow},
    {"LoginMaxFailuresPerClient", "AUTH_LOGIN_MAX_FAILURES_PER_CLIENT",
     &AuthConfig::LoginMaxFailuresPerClient},
    {"MFA", "AUTH_MFA,false", &AuthConfig::MFA},
    {"MFAKey", "AUTH_MFA_KEY", &AuthConfig::MFAKey},
    {"MFARequiredRoles", "AUTH_MFA_REQUIRED_ROLES", &AuthConfig::MFARequiredRoles},
    {"RestrictedRoles", "AUTH_RESTRICTED_ROLES", &AuthConfig::RestrictedRoles},
    {"Registration", "AUTH_REGISTRATION,open", &AuthConfig::Registration},
    {"AuditLog", "AUDIT_LOG,false", &AuthConfig::AuditLog},
    {"AuditLogRetention", "AUDIT_LOG_RETENTION,2160h", &AuthConfig::AuditLogRetention},
};

inline const Field<GoogleOAuthConfig> kGoogleTags[] = {
    {"ClientID", "OAUTH_GOOGLE_CLIENT_ID", &GoogleOAuthConfig::ClientID},
    {"ClientSecret", "OAUTH_GOOGLE_CLIENT_SECRET", &GoogleOAuthConfig::ClientSecret, Form::Secret},
    {"RedirectURL", "OAUTH_GOOGLE_REDIRECT_URL", &GoogleOAuthConfig::RedirectURL},
    {"Scopes", "", &GoogleOAuthConfig::Scopes},
    {"AuthURL", "OAUTH_GOOGLE_AUTH_URL,https://accounts.google.com/o/oauth2/auth",
     &GoogleOAuthConfig::AuthURL},
    {"TokenURL", "OAUTH_GOOGLE_TOKEN_URL,https://oauth2.googleapis.com/token", &GoogleOAuthConfig::TokenURL},
    {"UserInfoURL", "OAUTH_GOOGLE_USERINFO_URL,https://www.googleapis.com/oauth2/v2/userinfo",
     &GoogleOAuthConfig::UserInfoURL},
    {"Timeout", "OAUTH_GOOGLE_TIMEOUT", &GoogleOAuthConfig::Timeout, Form::Plain, "10s"},
};

inline const Field<AppConfig> kAppTags[] = {
    {"Name", "APP_NAME,Kelvo Manager", &AppConfig::Name},
    {"Version", "APP_VERSION,1.0.0", &AppConfig::Version},
    {"Environment", "APP_ENVIRONMENT,development", &AppConfig::Environment},
    {"BaseURL", "APP_BASE_URL,http://localhost:5173", &AppConfig::BaseURL},
};

inline const Field<EmailConfig> kEmailTags[] = {
    {"SMTPHost", "EMAIL_SMTP_HOST,localhost", &EmailConfig::SMTPHost},
    {"SMTPPort", "EMAIL_SMTP_PORT,587", &EmailConfig::SMTPPort, Form::Port},
    {"SMTPUser", "EMAIL_SMTP_USER", &EmailConfig::SMTPUser},
    {"SMTPPassword", "EMAIL_SMTP_PASSWORD", &EmailConfig::SMTPPassword, Form::Secret},
    {"FromEmail", "EMAIL_FROM,noreply@example.com", &EmailConfig::FromEmail},
    {"FromName", "EMAIL_FROM_NAME,Kelvo Manager", &EmailConfig::FromName},
    {"AdminEmail", "EMAIL_ADMIN,admin@example.com", &EmailConfig::AdminEmail},
    {"Enabled", "EMAIL_ENABLED,false", &EmailConfig::Enabled},
    {"SMTPTimeout", "EMAIL_SMTP_TIMEOUT", &EmailConfig::SMTPTimeout, Form::Plain, "30s"},
};

inline const Field<I18n> kI18nTags[] = {
    {"Langs", "I18N_LANGS,en,pl", &I18n::Langs},
    {"ReloadInterval", "I18N_RELOAD_INTERVAL", &I18n::ReloadInterval, Form::Plain, "5s"},
    {"LangsCache", "LANGS_CACHE,false", &I18n::LangsCache},
};

inline const Field<LogConfig> kLogTags[] = {
    {"Format", "LOG_FORMAT", &LogConfig::Format, Form::LogFormat},
};

inline const Field<DocsConfig> kDocsTags[] = {
    {"Enabled", "API_DOCS,false", &DocsConfig::Enabled},
};

// Read before the rest, so that the strict check knows whether to run (config::Init).
inline const Field<LoaderConfig> kLoaderTags[] = {
    {"Strict", "CONFIG_STRICT,false", &LoaderConfig::Strict},
};

inline const Field<PdfPrinter> kPdfTags[] = {
    {"ServerUrl", "PDF_SERVER_URL,http://localhost:8000", &PdfPrinter::ServerUrl},
};

inline const Field<ProductConfig> kProductTags[] = {
    {"TextHistory", "PRODUCT_TEXT_HISTORY,false", &ProductConfig::TextHistory},
    {"TextHistoryKeep", "PRODUCT_TEXT_HISTORY_KEEP,50", &ProductConfig::TextHistoryKeep},
};

}  // namespace config
