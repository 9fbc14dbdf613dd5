// Serving until a stop signal, then the graceful stop.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/delivery/web/server.hpp"
#include "platform/fiber/fiber.hpp"
#include "platform/log/log.hpp"

namespace web {
namespace {

constexpr std::chrono::seconds kShutdownTimeout{10};

// The first SIGINT or SIGTERM from now on, as a queue of one: the handler writes one byte on
// the first signal and does nothing on later ones, so they neither hasten nor abort the stop.
// A handler rather than sigwait: threads that other parts started earlier do not block the
// signals, and a signal the kernel hands to one of them must still land here.
class StopSignal {
 public:
  StopSignal() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    write_fd_ = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  }
  void Wait() {
    char b;
    while (::read(fds_[0], &b, 1) != 1) {
    }
  }

 private:
  static void OnSignal(int) {
    if (!fired_.exchange(true)) {
      char b = 1;
      ssize_t n = ::write(write_fd_, &b, 1);
      (void)n;
    }
  }
  int fds_[2] = {-1, -1};  // open for the life of the process: the handler stays installed
  static inline std::atomic<bool> fired_{false};
  static inline int write_fd_ = -1;
};

// The metrics listener on METRICS_ADDR ("host:port"), on a thread of its own, stopped with the
// main one. Nothing when the setting is empty; a listener that cannot start is logged and the
// main one serves on.
class MetricsListener {
 public:
  MetricsListener(const std::string& addr, std::shared_ptr<const RequestMetrics> requests) {
    if (addr.empty()) return;
    const size_t colon = addr.rfind(':');
    int port = -1;
    if (colon != std::string::npos && colon + 1 < addr.size() && colon + 6 >= addr.size() &&
        addr.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
      port = std::stoi(addr.substr(colon + 1));
    }
    if (port < 0) {
      logging::Log("Metrics stopped: METRICS_ADDR {}: not host:port", addr);
      return;
    }
    app_ = NewMetricsApp(std::move(requests));
    logging::Log("Metrics available at http://{}/metrics", addr);
    thread_ = std::thread([this, host = addr.substr(0, colon), port] {
      if (auto r = app_->Listen(host, port); !r) logging::Log("Metrics stopped: {}", r.error().Text());
    });
  }
  void Stop(fiber::Deadline deadline) {
    if (!app_) return;
    if (auto r = app_->Shutdown(deadline); !r) logging::Log("Metrics shutdown error: {}", r.error().Text());
    thread_.join();
  }

 private:
  std::unique_ptr<http::App> app_;
  std::thread thread_;
};

}  // namespace

errors::Result<> Server::Run() {
  const std::string& host = cfg_.Server.Host;
  const int64_t port = cfg_.Server.Port;
  const std::string addr = host + ":" + std::to_string(port);
  // Installed before the start lines: a stop sent as soon as they appear must find the handler.
  StopSignal stop;
  logging::Log("Starting server on {}", addr);
  logging::Log("Swagger UI available at http://{}/swagger/index.html", addr);
  logging::Log("OpenAPI JSON available at http://{}/openapi.json", addr);

  std::thread listener([this, &host, port] {
    if (port < 0 || port > 65535) {
      logging::Log("Server stopped: listen tcp: address {}: invalid port", port);
      return;
    }
    if (auto r = app_->Listen(host, static_cast<int>(port)); !r) {
      logging::Log("Server stopped: {}", r.error().Text());
    }
  });

  MetricsListener metrics(cfg_.Server.MetricsAddr, requests_);

  stop.Wait();
  logging::LogLine("Shutting down server...");
  // One deadline for the whole stop: the listeners, then the work the answers did not wait for
  // (mail), which ends with the process otherwise.
  const auto deadline = fiber::Deadline::After(kShutdownTimeout);
  metrics.Stop(deadline);
  if (auto r = app_->Shutdown(deadline); !r) logging::Fatal("Shutdown error: {}", r.error().Text());
  listener.join();
  if (!fiber::EndBackground(deadline)) {
    logging::Fatal("Shutdown error: background work still running when the stop deadline passed");
  }
  logging::LogLine("Server exited cleanly");
  return {};
}

}  // namespace web
