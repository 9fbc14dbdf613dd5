/*
 * Counts and times requests, and serves the figures as metrics text beside a readiness check, on
 * an http::App of their own. RequestMetrics fixes its slots from the route table when constructed,
 * so the routes must be registered before that. End then files each finished request by route,
 * method and status class, and Write walks the same slots to print them. A scrape adds the
 * database pool, application events and process figures, read at that moment.
 */
#include "app/delivery/web/metrics.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/db/db.hpp"
#include "app/metrics/events.hpp"
#include "app/utils/version/version.hpp"
#include "platform/metrics/process.hpp"
#include "platform/sql/sql.hpp"

namespace web {
namespace {

constexpr std::array<std::string_view, 9> kMethods = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                      "CONNECT", "OPTIONS", "TRACE", "PATCH"};
// Ten slots: 0 to 8 follow kMethods and 9 collects the rest.
constexpr size_t kMethodSlots = kMethods.size() + 1;  // then any other method
constexpr std::array<std::string_view, 5> kClasses = {"1xx", "2xx", "3xx", "4xx", "5xx"};

// Compares exactly, case included: "PUT" gives 3 and "PROPFIND" gives 9. Sharing one slot keeps
// unusual method names from creating new series.
size_t MethodSlot(std::string_view m) {
  for (size_t i = 0; i < kMethods.size(); ++i) {
    if (kMethods[i] == m) return i;
  }
  return kMethods.size();
}

// The result indexes kClasses: 404 / 100 is 4, which gives slot 3. Clamping keeps odd values
// inside the table, so 0 counts as 1xx and 700 as 5xx.
size_t ClassSlot(int status) { return static_cast<size_t>(std::clamp(status / 100, 1, 5) - 1); }

// Upper bounds in seconds, ascending, from one millisecond to ten seconds.
const std::vector<double> kLatencyBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                            0.25,  0.5,    1,     2.5,  5,     10};

// Lists paths in order of first registration, without middleware. Routes that share a path, such
// as GET and POST on one address, share one entry, and the method label tells them apart. The
// linear search is affordable because this runs once, at construction.
std::vector<std::string> DistinctRoutes(const http::App& app) {
  std::vector<std::string> routes;
  for (size_t i = 0; i < app.RouteCount(); ++i) {
    if (!app.IsMiddleware(i) && std::ranges::find(routes, app.RoutePath(i)) == routes.end()) {
      routes.emplace_back(app.RoutePath(i));
    }
  }
  // Added last, so the list is never empty and the earlier indexes stay those of real paths.
  routes.emplace_back("unmatched");
  return routes;
}

}  // namespace

// requests_ and latency_ take their sizes from routes_, so the class must declare routes_ before
// them. With 20 entries in routes_, requests_ has 20 * 10 * 5 = 1000 cells.
RequestMetrics::RequestMetrics(const http::App& app)
    : routes_(DistinctRoutes(app)),
      series_(app.RouteCount(), 0),
      requests_(routes_.size() * kMethodSlots * kClasses.size()),
      latency_(routes_.size(), kLatencyBounds) {
  for (size_t i = 0; i < app.RouteCount(); ++i) {
    // Resolves paths to slots once, so that End does no string search over the routes.
    series_[i] = std::ranges::find(routes_, app.RoutePath(i)) - routes_.begin();
  }
}

void RequestMetrics::End(const http::Ctx& c, std::chrono::nanoseconds took) {
  const size_t route = Series(c.RouteIndex());
  // Flattens three indexes into one: route 2, GET and status 404 give (2 * 10 + 0) * 5 + 3 = 103.
  // Write uses the same formula, and the two must change together.
  requests_.Add((route * kMethodSlots + MethodSlot(c.Method())) * kClasses.size() +
                ClassSlot(c.StatusCode()));
  latency_.Observe(route, took);
  // Takes one off the number of requests being served, so each call must pair with one earlier
  // addition.
  in_flight_.Sub(0);
}

void RequestMetrics::Write(metrics::Text& out) const {
  out.Family("kelvo_http_requests_total", "counter", "Requests answered, by route, method and status class.");
  for (size_t r = 0; r < routes_.size(); ++r) {
    for (size_t m = 0; m < kMethodSlots; ++m) {
      for (size_t k = 0; k < kClasses.size(); ++k) {
        uint64_t n = requests_.Sum((r * kMethodSlots + m) * kClasses.size() + k);
        // Unused combinations are left out, as most routes answer few methods; a series first
        // appears with its first request.
        if (n == 0) continue;
        std::string_view method = m < kMethods.size() ? kMethods[m] : "other";
        out.Sample("kelvo_http_requests_total",
                   {{"route", routes_[r]}, {"method", method}, {"code", kClasses[k]}}, n);
      }
    }
  }
  out.Family("kelvo_http_request_duration_seconds", "histogram",
             "Time from a request's arrival at its route table to its complete answer, by route.");
  for (size_t r = 0; r < routes_.size(); ++r) {
    // The last cumulative bucket holds the total count, so zero means the route has not been timed
    // yet.
    if (latency_.Read(r).cumulative.back() == 0) continue;
    out.Histogram("kelvo_http_request_duration_seconds", {{"route", routes_[r]}}, latency_, r);
  }
  out.Family("kelvo_http_requests_in_flight", "gauge", "Requests being served now.");
  out.Sample("kelvo_http_requests_in_flight", {}, static_cast<int64_t>(in_flight_.Sum(0)));
}

namespace {

void WritePool(metrics::Text& out) {
  sql::Pool::Stats s;
  // Without a pool the figures keep their defaults, and the families are still written.
  if (db::DB) s = db::DB->GetStats();
  out.Family("kelvo_db_connections", "gauge",
             "Database connections open, by state (being established counts as in use).");
  out.Sample("kelvo_db_connections", {{"state", "idle"}}, static_cast<int64_t>(s.idle));
  // The open count includes idle connections: 10 open with 4 idle means 6 in use.
  out.Sample("kelvo_db_connections", {{"state", "in_use"}}, static_cast<int64_t>(s.open - s.idle));
  out.Family("kelvo_db_waiting_callers", "gauge", "Callers queued for a connection at MaxOpenConns.");
  out.Sample("kelvo_db_waiting_callers", {}, static_cast<int64_t>(s.waiting));
  out.Family("kelvo_db_waits_total", "counter", "Callers that queued for a connection at MaxOpenConns.");
  out.Sample("kelvo_db_waits_total", {}, s.waits);
  out.Family("kelvo_db_wait_seconds_total", "counter", "Time callers spent queued for a connection.");
  out.Sample("kelvo_db_wait_seconds_total", {}, std::chrono::duration<double>(s.wait_time).count());
  out.Family("kelvo_db_statement_errors_total", "counter",
             "Statements that failed (a missing row is no failure).");
  out.Sample("kelvo_db_statement_errors_total", {}, s.failed_statements);
}

// Writes its samples even at zero, unlike the request counters, so a rate or an alert has a series
// to work on before the first event.
void WriteEvents(metrics::Text& out) {
  const appmetrics::Events& e = appmetrics::Count();
  out.Family("kelvo_translation_keys", "gauge",
             "Translation rows in the cache after the last load that worked.");
  out.Sample("kelvo_translation_keys", {}, e.TranslationKeys.Value());
  out.Family("kelvo_translation_last_load_timestamp_seconds", "gauge",
             "When the cache was last loaded (0: never).");
  out.Sample("kelvo_translation_last_load_timestamp_seconds", {}, e.TranslationsLoadedAt.Value());
  out.Family("kelvo_translation_loads_total", "counter", "Loads and reloads of the translation cache.");
  out.Sample("kelvo_translation_loads_total", {}, e.TranslationLoads.Value());
  out.Family("kelvo_translation_load_failures_total", "counter",
             "Loads and reloads that failed, leaving the cache as it was.");
  out.Sample("kelvo_translation_load_failures_total", {}, e.TranslationLoadFailures.Value());
  out.Family("kelvo_mails_total", "counter", "Mails handed to the relay, by outcome.");
  out.Sample("kelvo_mails_total", {{"outcome", "sent"}}, e.MailsSent.Value());
  out.Sample("kelvo_mails_total", {{"outcome", "failed"}}, e.MailsFailed.Value());
  out.Family("kelvo_google_exchanges_total", "counter", "Google sign-in code exchanges, by outcome.");
  out.Sample("kelvo_google_exchanges_total", {{"outcome", "ok"}}, e.GoogleExchanges.Value());
  out.Sample("kelvo_google_exchanges_total", {{"outcome", "failed"}}, e.GoogleExchangeFailures.Value());
  out.Family("kelvo_refresh_rotations_total", "counter", "Refresh tokens exchanged for a new pair.");
  out.Sample("kelvo_refresh_rotations_total", {}, e.RefreshRotations.Value());
  out.Family("kelvo_refresh_reuse_detections_total", "counter", "Rotated refresh tokens presented again.");
  out.Sample("kelvo_refresh_reuse_detections_total", {}, e.RefreshReuseDetections.Value());
  out.Family("kelvo_login_throttled_total", "counter", "Sign-in attempts refused for too many failures.");
  out.Sample("kelvo_login_throttled_total", {}, e.ThrottledLogins.Value());
}

void WriteProcess(metrics::Text& out, const version::Info& build) {
  const metrics::ProcessFigures p = metrics::ReadProcess();
  out.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  out.Sample("process_resident_memory_bytes", {}, p.resident_bytes);
  out.Family("process_open_fds", "gauge", "Open file descriptors.");
  out.Sample("process_open_fds", {}, p.open_fds);
  out.Family("process_threads", "gauge", "Threads of the process.");
  out.Sample("process_threads", {}, p.threads);
  out.Family("kelvo_build_info", "gauge", "The running build; always 1.");
  // The information is in the labels; the constant 1 lets a query join them to other series.
  out.Sample("kelvo_build_info",
             {{"version", build.Version}, {"commit", build.Commit}, {"build_date", build.BuildDate}},
             uint64_t{1});
}

// Why the instance cannot serve yet, "" when it can.
std::string NotReady() {
  std::string why;
  // Joins reasons with "; " and puts no separator before the first, so one reply can name both a
  // database and a translation problem.
  auto add = [&why](std::string reason) { why += (why.empty() ? "" : "; ") + reason; };
  // The query runs only when there is a handle, so at most one database reason is added. It checks
  // that the database really answers, which a handle alone does not show.
  if (auto db = db::Handle(); !db) {
    add("database: " + db.error().Text());
  } else if (auto ping = (*db)->Query("SELECT 1"); !ping) {
    add("database: " + ping.error().Text());
  }
  // Zero means no load has worked yet.
  if (appmetrics::Count().TranslationsLoadedAt.Value() == 0) add("translations: not loaded");
  return why;
}

}  // namespace

std::unique_ptr<http::App> NewMetricsApp(std::shared_ptr<const RequestMetrics> requests) {
  http::AppConfig cfg;
  cfg.io_threads = 1;
  auto app = std::make_unique<http::App>(std::move(cfg));
  // The handler shares ownership of the counters, so they live as long as it does. The build
  // information is fetched once, at registration.
  app->Root().Get("/metrics", [requests, build = version::GetInfo()](http::Ctx& c) -> http::Result {
    metrics::Text out;
    requests->Write(out);
    WritePool(out);
    WriteEvents(out);
    WriteProcess(out, build);
    c.Send(out.Str(), metrics::kTextContentType);
    return {};
  });
  app->Root().Get("/ready", [](http::Ctx& c) -> http::Result {
    std::string why = NotReady();
    if (why.empty()) {
      c.SendString("ready");
    } else {
      // Sent as an ordinary reply with the reasons as plain text, so it does not go through the
      // error handler.
      c.Status(503).SendString(std::move(why));
    }
    return {};
  });
  return app;
}

}  // namespace web
