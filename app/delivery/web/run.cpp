// Serving until a stop signal, then the graceful stop.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/delivery/web/server.hpp"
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

  stop.Wait();
  logging::LogLine("Shutting down server...");
  if (auto r = app_->Shutdown(kShutdownTimeout); !r) logging::Fatal("Shutdown error: {}", r.error().Text());
  listener.join();
  logging::LogLine("Server exited cleanly");
  return {};
}

}  // namespace web
