// The metrics listener (METRICS_ADDR) of the built server: GET /metrics in the Prometheus text
// format, checked by promtool, counting the requests of the main listener; GET /ready; and
// without the setting no such listener and an unchanged public route table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "common/support.hpp"

namespace {

using testsupport::Http;
using testsupport::HttpResponse;

// The value of the sample written exactly as `series` (name and labels), nullopt when absent.
std::optional<double> SampleValue(const std::string& text, const std::string& series) {
  const std::string head = "\n" + series + " ";
  size_t at = ("\n" + text).find(head);
  if (at == std::string::npos) return std::nullopt;
  return std::stod(text.substr(at - 1 + head.size()));
}

struct Outcome {
  int status = -1;
  std::string output;
};
// Runs a shell command, its stdout and stderr together.
Outcome Shell(const std::string& cmd) {
  Outcome o;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) o.output.append(buf, n);
  int st = ::pclose(p);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

// GET on the metrics listener, once it listens: it starts beside the main one, which the
// server support has waited for.
HttpResponse MetricsGet(int port, std::string_view path) {
  for (int i = 0;; ++i) {
    try {
      return Http(port, "GET", path);
    } catch (const std::exception&) {
      if (i == 100) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

// A Prometheus server of the test's own on loopback, scraping `target` every second, with its
// data in a temporary folder; killed and removed at the end.
class Prometheus {
 public:
  explicit Prometheus(int target)
      : dir_(testsupport::MakeTempDir("prometheus")), port_(testsupport::FreePort()) {
    std::ofstream(dir_ + "/prometheus.yml") << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                            << "scrape_configs:\n  - job_name: kelvo\n    static_configs:\n"
                                            << "      - targets: ['127.0.0.1:" << target << "']\n";
    const std::string config = "--config.file=" + dir_ + "/prometheus.yml";
    const std::string data = "--storage.tsdb.path=" + dir_ + "/data";
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
    const std::string log = dir_ + "/prometheus.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl("/usr/bin/prometheus", "prometheus", config.c_str(), data.c_str(), listen.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~Prometheus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  // The "result" array of an instant query, empty while Prometheus is not answering.
  boost::json::array Query(const std::string& promql) const {
    std::string target = "/api/v1/query?query=";
    for (unsigned char ch : promql) {
      if (std::isalnum(ch) || ch == '_') {
        target += static_cast<char>(ch);
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", ch);
        target += buf;
      }
    }
    try {
      HttpResponse r = Http(port_, "GET", target);
      if (r.status != 200) return {};
      return boost::json::parse(r.body).at("data").at("result").as_array();
    } catch (const std::exception&) {
      return {};
    }
  }
  std::string Log() const { return testsupport::ReadFile(dir_ + "/prometheus.log"); }
  std::string Targets() const {
    try {
      return Http(port_, "GET", "/api/v1/targets").body;
    } catch (const std::exception& e) {
      return e.what();
    }
  }

 private:
  std::string dir_;
  int port_;
  pid_t pid_ = -1;
};

class MetricsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      db_ = testsupport::Database::Create(/*demo=*/true).release();
      metrics_port_ = testsupport::FreePort();
      testsupport::ServerOptions o;
      o.env = db_->ServerEnv();
      o.env["METRICS_ADDR"] = "127.0.0.1:" + std::to_string(metrics_port_);
      o.env["AUTH_LOGIN_MAX_FAILURES"] = "3";
      server_ = testsupport::Server::Start(o).release();
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr) << setup_error_; }
  static std::string Scrape() {
    HttpResponse r = MetricsGet(metrics_port_, "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return r.body;
  }

  static inline testsupport::Database* db_ = nullptr;
  static inline testsupport::Server* server_ = nullptr;
  static inline int metrics_port_ = 0;
  static inline std::string setup_error_;
};

TEST_F(MetricsE2E, CountsRequestsOfTheMainListener) {
  const std::string health = R"(kelvo_http_requests_total{route="/health",method="GET",code="2xx"})";
  const std::string login_4xx =
      R"(kelvo_http_requests_total{route="/api/v1/public/auth/login",method="POST",code="4xx"})";
  const std::string before = Scrape();
  const double health_before = SampleValue(before, health).value_or(0);
  const double login_before = SampleValue(before, login_4xx).value_or(0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Http(server_->Port(), "GET", "/health").status, 200);
  HttpResponse bad = testsupport::Login(server_->Port(), "nobody@example.com", "wrong password");
  ASSERT_GE(bad.status, 400);
  ASSERT_LT(bad.status, 500);

  const std::string after = Scrape();
  EXPECT_EQ(SampleValue(after, health).value_or(0) - health_before, 3) << after;
  EXPECT_EQ(SampleValue(after, login_4xx).value_or(0) - login_before, 1) << after;
  // The latency histogram of the route counts the same requests; +Inf bucket equals _count.
  auto count = SampleValue(after, R"(kelvo_http_request_duration_seconds_count{route="/health"})");
  ASSERT_TRUE(count) << after;
  EXPECT_EQ(SampleValue(after, R"(kelvo_http_request_duration_seconds_bucket{route="/health",le="+Inf"})"),
            count);
  EXPECT_GE(*count, 3);
  // Nothing in flight between requests; the pool has a connection; translations are loaded.
  EXPECT_EQ(SampleValue(after, "kelvo_http_requests_in_flight"), 0);
  EXPECT_GE(SampleValue(after, R"(kelvo_db_connections{state="idle"})").value_or(0) +
                SampleValue(after, R"(kelvo_db_connections{state="in_use"})").value_or(0),
            1);
  EXPECT_GT(SampleValue(after, "kelvo_translation_keys").value_or(0), 0);
  EXPECT_GE(SampleValue(after, "kelvo_translation_loads_total").value_or(0), 1);
  EXPECT_GT(SampleValue(after, "kelvo_translation_last_load_timestamp_seconds").value_or(0), 1.7e9);
  EXPECT_GT(SampleValue(after, "process_resident_memory_bytes").value_or(0), 1e6);
  EXPECT_GT(SampleValue(after, "process_open_fds").value_or(0), 3);
  EXPECT_GT(SampleValue(after, "process_threads").value_or(0), 1);
  EXPECT_TRUE(std::regex_search(
      after, std::regex(R"(\nkelvo_build_info\{version="[^"]*",commit="[^"]*",build_date="[^"]*"\} 1\n)")))
      << after;
  // The metrics listener's own requests are not counted as the application's.
  EXPECT_EQ(after.find("route=\"/metrics\""), std::string::npos);
}

TEST_F(MetricsE2E, CountsThrottledLogins) {
  const double before = SampleValue(Scrape(), "kelvo_login_throttled_total").value_or(-1);
  int last = 0;
  for (int i = 0; i < 4; ++i)
    last = testsupport::Login(server_->Port(), "throttled@example.com", "wrong").status;
  ASSERT_EQ(last, 429);
  EXPECT_GE(SampleValue(Scrape(), "kelvo_login_throttled_total").value_or(-1) - before, 1);
}

TEST_F(MetricsE2E, PromtoolAcceptsTheOutput) {
  (void)Http(server_->Port(), "GET", "/no/such/page");  // an unmatched request and the back office's "/*"
  (void)Http(server_->Port(), "DELETE", "/health");     // 405: no route answered
  const std::string text = Scrape();
  const std::string file = testsupport::MakeTempDir("metrics") + "/metrics.txt";
  std::ofstream(file) << text;
  Outcome o = Shell("promtool check metrics < " + file);
  EXPECT_EQ(o.status, 0) << o.output << "\n" << text;
  EXPECT_EQ(o.output, "") << text;
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}

TEST_F(MetricsE2E, PrometheusScrapesIt) {
  Prometheus prom(metrics_port_);
  // Scraped at one-second intervals; up to 30 s for the start and the first scrapes.
  boost::json::array build;
  for (int i = 0; i < 150 && build.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    build = prom.Query("kelvo_build_info");
  }
  ASSERT_EQ(build.size(), 1u) << prom.Targets() << "\n" << prom.Log();
  EXPECT_EQ(build[0].at("value").at(1).as_string(), "1");
  boost::json::array up = prom.Query("up{job=\"kelvo\"}");
  ASSERT_EQ(up.size(), 1u) << prom.Targets();
  EXPECT_EQ(up[0].at("value").at(1).as_string(), "1") << prom.Targets();
  // The request counts arrive with their labels.
  boost::json::array health = prom.Query("kelvo_http_requests_total{route=\"/health\",code=\"2xx\"}");
  ASSERT_EQ(health.size(), 1u) << prom.Targets();
  EXPECT_EQ(health[0].at("metric").at("method").as_string(), "GET");
}

TEST_F(MetricsE2E, ReadyWhenTheDatabaseAnswersAndTranslationsAreLoaded) {
  HttpResponse r = MetricsGet(metrics_port_, "/ready");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ready");
}

TEST_F(MetricsE2E, PublicRoutesUnchanged) {
  // The main listener answers /metrics and /ready as any other unknown path (the back office).
  HttpResponse unknown = Http(server_->Port(), "GET", "/some/unknown/path");
  for (const char* path : {"/metrics", "/ready"}) {
    HttpResponse r = Http(server_->Port(), "GET", path);
    EXPECT_EQ(r.status, unknown.status) << path;
    EXPECT_EQ(r.body, unknown.body) << path;
  }
}

TEST(MetricsListener, NotReadyWithoutDatabaseNamesTheReasons) {
  testsupport::ServerOptions o;
  const int metrics_port = testsupport::FreePort();
  o.env["DB_HOST"] = "127.0.0.1";
  o.env["DB_PORT"] = std::to_string(testsupport::FreePort());  // nothing listens there
  o.env["DB_USER"] = "nobody";
  o.env["DB_NAME"] = "none";
  o.env["METRICS_ADDR"] = "127.0.0.1:" + std::to_string(metrics_port);
  auto server = testsupport::Server::Start(o);
  HttpResponse r = MetricsGet(metrics_port, "/ready");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "database: no database connection; translations: not loaded");
  // The figures still come, the loads that failed counted.
  HttpResponse m = MetricsGet(metrics_port, "/metrics");
  EXPECT_EQ(m.status, 200);
  EXPECT_GE(SampleValue(m.body, "kelvo_translation_load_failures_total").value_or(0), 1) << m.body;
}

TEST(MetricsListener, NoneWithoutTheSetting) {
  const int metrics_port = testsupport::FreePort();
  testsupport::ServerOptions o;
  auto server = testsupport::Server::Start(o);
  EXPECT_EQ(server->Stderr().find("Metrics"), std::string::npos) << server->Stderr();
  EXPECT_THROW(Http(metrics_port, "GET", "/metrics"), std::runtime_error);  // nothing listens
}

}  // namespace
