// A stand-alone /health server on the HTTP layer with the product's middleware shape
// (recovery, access log, CORS headers), for http_health.sh where kelvo-server is not wanted.
// Usage: http_health_server <port>  (IO_THREADS overrides the number of network threads)
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/http/middleware.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  http::AppConfig cfg;
  if (const char* v = std::getenv("IO_THREADS")) cfg.io_threads = std::atoi(v);
  http::App app(cfg);
  app.Use(http::Recover());
  app.Use(http::Logger());
  app.Use([](http::Ctx& c) {
    c.Set("Access-Control-Allow-Origin", "*");
    c.Set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    c.Set("Access-Control-Allow-Headers", "Content-Type, Authorization");
    return c.Next();
  });
  app.Root().Get("/health", [](http::Ctx& c) -> http::Result {
    c.Send(R"({"app":"Kelvo Manager","status":"ok","version":"1.0.0"})", "application/json; charset=utf-8");
    return {};
  });
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&set, &sig);
    (void)app.Shutdown(fiber::Deadline::After(std::chrono::seconds(10)));
  });
  auto r = app.Listen("127.0.0.1", std::atoi(argv[1]));
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    std::_Exit(1);
  }
  stopper.join();
  return 0;
}
