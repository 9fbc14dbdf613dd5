#include "app/delivery/web/server.hpp"

#include "app/db/db.hpp"
#include "app/delivery/middleware/auth.hpp"
#include "app/delivery/middleware/cors.hpp"
#include "app/delivery/middleware/language.hpp"
#include "app/delivery/middleware/mfa.hpp"
#include "app/delivery/middleware/roles.hpp"
#include "app/delivery/web/api/languages.hpp"
#include "app/delivery/web/api/public/auth.hpp"
#include "app/delivery/web/api/restricted/account.hpp"
#include "app/delivery/web/api/restricted/mfa.hpp"
#include "app/delivery/web/api/restricted/productDescription.hpp"
#include "app/delivery/web/api/settings.hpp"
#include "app/delivery/web/docs/docs.hpp"
#include "app/delivery/web/error_handler.hpp"
#include "app/delivery/web/general/general.hpp"
#include "app/service/auditService/audit.hpp"
#include "app/service/authService/auth.hpp"
#include "platform/http/middleware.hpp"
#include "platform/log/log.hpp"

namespace web {
namespace {
unsigned ThreadCount(int64_t n) { return n > 0 ? static_cast<unsigned>(n) : 0; }

// A list with an entry that is no address or range trusts nobody: better the proxy's address
// in the log than a client's forged one.
http::TrustedProxies Proxies(const std::vector<std::string>& entries) {
  auto list = http::TrustedProxies::Parse(entries);
  if (list) return *list;
  logging::Error("SERVER_TRUSTED_PROXIES ignored, no proxy is trusted: " + list.error().Text());
  return {};
}
}  // namespace

Server::Server(std::unique_ptr<http::App> app, const config::Config& cfg) : app_(std::move(app)), cfg_(cfg) {}

std::unique_ptr<Server> New() {
  const config::Config& cfg = config::Get();
  http::AppConfig hc;
  hc.error_handler = customErrorHandler;
  hc.io_threads = ThreadCount(cfg.Server.IOThreads);
  hc.trusted_proxies = Proxies(cfg.Server.TrustedProxies);
  hc.read_header_timeout = cfg.Server.ReadHeaderTimeout;
  hc.read_timeout = cfg.Server.ReadTimeout;
  hc.write_timeout = cfg.Server.WriteTimeout;
  hc.idle_timeout = cfg.Server.IdleTimeout;
  return std::make_unique<Server>(std::make_unique<http::App>(std::move(hc)), cfg);
}

// The whole route table, in matching order: whatever is registered first is tried first.
errors::Result<> Server::Setup() {
  if (auto r = authService::CheckMFASettings(cfg_.Auth); !r) return r;
  if (!cfg_.Auth.MFA && !cfg_.Auth.MFARequiredRoles.empty())
    logging::Error("AUTH_MFA_REQUIRED_ROLES is ignored: AUTH_MFA is off");
  // Before any route: a protection that is on must not start without its table.
  if (db::DB) {
    if (auto r = authService::PrepareTables(*db::DB, cfg_.Auth); !r) return r;
  }
  if (const auto& trail = auditService::AuditTrail(); trail.On()) {
    // An audit trail that cannot be written is no trail: the server does not start without it.
    if (auto r = trail.Migrate(); !r) return errors::Fail(errors::Wrap("AUDIT_LOG is on", r.error()));
  }
  app_->Use(http::Recover());
  app_->Use(http::Logger());
  app_->Use(middleware::CORSMiddleware());
  app_->Use(middleware::LanguageMiddleware());

  general::InitHealth(*app_, cfg_);
  general::Favicon(*app_, cfg_);
  general::InitSwagger(*app_);

  api_ = app_->Group("/api/v1");
  public_ = api_->Group("/public");
  restricted_ = api_->Group("/restricted");
  restricted_->Use(middleware::AuthMiddleware());

  api::NewLangHandler().InitLanguage(*api_, cfg_);
  api::SettingsHandler{}.InitSettings(*api_, cfg_);

  public_::AuthHandlerRoutes(public_->Group("/auth"));

  // Enrolment first: an account that AUTH_MFA_REQUIRED_ROLES holds back may still reach it.
  if (cfg_.Auth.MFA) restricted::MFAHandlerRoutes(restricted_->Group("/mfa"));
  for (auto& gate : middleware::MFAEnrolmentGate(cfg_.Auth)) restricted_->Use(std::move(gate));

  restricted::ProductDescriptionHandlerRoutes(
      restricted_->Group("/product-description", middleware::RestrictedRoles(cfg_.Auth)));
  restricted::AdminHandlerRoutes(restricted_->Group("/admin", {middleware::RequireRoles({"admin"})}), cfg_);
  restricted::SessionHandlerRoutes(restricted_->Group("/sessions"));

  if (cfg_.Docs.Enabled) docs::InitDocs(*api_);

  general::InitBo(*app_);
  if (cfg_.Docs.Enabled) docs::Seal(*app_);

  if (!cfg_.Server.MetricsAddr.empty()) {
    requests_ = std::make_shared<RequestMetrics>(*app_);
    app_->SetObserver(requests_);
  }
  return {};
}

}  // namespace web
