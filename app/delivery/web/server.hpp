#pragma once
// The HTTP application with the configuration and the API's route groups.
#include <memory>
#include <optional>

#include "app/config/config.hpp"
#include "app/delivery/web/metrics.hpp"
#include "platform/http/http.hpp"

namespace web {

class Server {
 public:
  Server(std::unique_ptr<http::App> app, const config::Config& cfg);

  http::App& App() { return *app_; }
  const config::Config& Cfg() const { return cfg_; }

  // Installs the middleware and every route, in matching order. Never fails.
  errors::Result<> Setup();
  // Listens on Server.Host:Server.Port (and on METRICS_ADDR when set) and serves until SIGINT
  // or SIGTERM, then stops within 10 seconds (exiting with status 1 when that fails).
  errors::Result<> Run();

 private:
  std::unique_ptr<http::App> app_;
  const config::Config& cfg_;
  std::optional<http::Router> api_;           // /api/v1
  std::optional<http::Router> public_;        // /api/v1/public
  std::optional<http::Router> restricted_;    // /api/v1/restricted
  std::shared_ptr<RequestMetrics> requests_;  // with METRICS_ADDR set
};

// The application (with customErrorHandler) and the process-wide configuration.
std::unique_ptr<Server> New();

}  // namespace web
