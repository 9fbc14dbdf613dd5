// Serving until a stop signal, then the graceful stop.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/delivery/web/server.hpp"
#include "platform/log/log.hpp"

namespace web {
namespace {

constexpr std::chrono::seconds kShutdownTimeout{10};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The first SIGINT or SIGTERM from now on. The signals are blocked on this thread before the
// listener starts, so its threads inherit the mask; while this thread waits in sigwait the
// kernel hands it the signal. Afterwards both are ignored: further ones have no effect.
class StopSignal {
 public:
  StopSignal() : set_(StopSignals()) {
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    // A signal ignored since exec (a shell's "&" ignores SIGINT) would never reach sigwait.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
  }
  void Wait() {
    int sig = 0;
    while (sigwait(&set_, &sig) != 0) {
    }
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
  }

 private:
  sigset_t set_;
};

}  // namespace

errors::Result<> Server::Run() {
  const std::string& host = cfg_.Server.Host;
  const int64_t port = cfg_.Server.Port;
  const std::string addr = host + ":" + std::to_string(port);
  logging::Printf("Starting server on {}", addr);
  logging::Printf("Swagger UI available at http://{}/swagger/index.html", addr);
  logging::Printf("OpenAPI JSON available at http://{}/openapi.json", addr);

  StopSignal stop;
  std::thread listener([this, &host, port] {
    if (port < 0 || port > 65535) {
      logging::Printf("Server stopped: listen tcp: address {}: invalid port", port);
      return;
    }
    if (auto r = app_->Listen(host, static_cast<int>(port)); !r) {
      logging::Printf("Server stopped: {}", r.error().Text());
    }
  });

  stop.Wait();
  logging::Println("Shutting down server...");
  if (auto r = app_->Shutdown(kShutdownTimeout); !r) logging::Fatalf("Shutdown error: {}", r.error().Text());
  listener.join();
  logging::Println("Server exited cleanly");
  return {};
}

}  // namespace web
