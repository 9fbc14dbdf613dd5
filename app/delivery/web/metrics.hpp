#pragma once
// The metrics listener's side of the server: request counts and latencies gathered on the
// request road, and the application that answers GET /metrics (the Prometheus text format)
// and GET /ready on its own address.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/http.hpp"
#include "platform/metrics/metrics.hpp"
#include "platform/metrics/text.hpp"

namespace web {

// Requests by route (as registered, e.g. "/api/v1/public/auth/login"; "unmatched" when no
// route answered), method and status class; latency by route; requests in flight.
class RequestMetrics : public http::RequestObserver {
 public:
  // Takes the route table as it stands: build it after the last route.
  explicit RequestMetrics(const http::App& app);
  void Begin() override { in_flight_.Add(0); }
  void End(const http::Ctx& c, std::chrono::nanoseconds took) override;
  void Write(metrics::Text& out) const;

 private:
  // Rows registered with the same path (several "/*" in turn) share one series.
  size_t Series(size_t row) const { return row == http::Ctx::kNoRoute ? routes_.size() - 1 : series_[row]; }
  std::vector<std::string> routes_;  // one per distinct route path, then "unmatched"
  std::vector<size_t> series_;       // per table row: its index in routes_ (unused for middleware)
  metrics::Counters requests_;       // [route][method][status class]
  metrics::Histograms latency_;      // [route]
  metrics::Counters in_flight_{1};
};

// GET /metrics and GET /ready (200 "ready" when the database answers and the translation
// catalogue is loaded, else 503 with the reasons, e.g. "database: no database connection").
std::unique_ptr<http::App> NewMetricsApp(std::shared_ptr<const RequestMetrics> requests);

}  // namespace web
