// The network side over real sockets: App::Listen in-process on a free port.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/support.hpp"
#include "platform/fiber/fiber.hpp"
#include "platform/http/http.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::Http;
using testsupport::RawHttp;

// Runs an http::App in-process on a free loopback port and checks what comes back over real
// sockets: framing, answer order, size limits, concurrency and shutdown. The fixture runs Listen
// on a second thread and keeps its result in a future; Shutdown makes Listen return, and get()
// then takes the result. A test that stops the server itself takes that result, which tells
// TearDown to skip its own stop. Handlers report back to the test thread through atomics. The
// tests outside the fixture build their own apps, one of them with a single network thread to show
// how waiting and blocking handlers differ.
size_t Count(std::string_view s, std::string_view what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t p = s.find(what); p != std::string_view::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    http::AppConfig cfg;
    cfg.io_threads = 2;
    app_ = std::make_unique<http::App>(cfg);
    app_->Root().Get("/hello", [](http::Ctx& c) -> http::Result {
      c.SendString("hello " + std::string(c.RemoteIP()));
      return {};
    });
    // Echoes the path as the handler sees it, which lets a test observe percent-decoding: a
    // request for /n/%32 is expected to answer /n/2.
    app_->Root().Get("/n/*", [](http::Ctx& c) -> http::Result {
      c.SendString(std::string(c.Path()));
      return {};
    });
    // Captures the fixture, so this runs on a server thread while the test thread reads the same
    // members. The counter shows whether a refused request ever reached the handler.
    app_->Root().Post("/echo", [this](http::Ctx& c) -> http::Result {
      ++echo_calls_;
      c.SendString(std::string(c.Body()));
      return {};
    });
    app_->Root().Get("/sleep", [this](http::Ctx& c) -> http::Result {
      // Set before the sleep, so a test that sees it true knows the request is inside the handler
      // and not still on its way.
      sleeping_ = true;
      fiber::Sleep(std::chrono::milliseconds(std::stoi(c.Query("ms", "3000"))));
      c.SendString("slept");
      return {};
    });
    port_ = testsupport::FreePort();
    // The async policy is required: a deferred task would first run at get(), and the probe loop
    // below would never find a server.
    listen_ = std::async(std::launch::async, [this] { return app_->Listen("127.0.0.1", port_); });
    for (int i = 0; i < 500; ++i) {
      try {
        // A full request is used as the probe, so SetUp returns only when routing and answering
        // work. A refused connection throws and is tried again after 10 ms.
        if (RawHttp(port_, "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 2s)
                .starts_with("HTTP/1.1 200"))
          return;
      } catch (const std::exception&) {  // not listening yet
      }
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "server did not come up";
  }
  void TearDown() override {
    // The future is no longer valid once a test has called get() on it, so a server that a test
    // already stopped is not stopped twice.
    if (listen_.valid()) {
      (void)app_->Shutdown(fiber::Deadline::After(10s));
      // The bounded wait comes first because get() alone would block for as long as Listen does.
      ASSERT_EQ(listen_.wait_for(20s), std::future_status::ready);
      EXPECT_TRUE(listen_.get());
    }
  }
  // Only meaningful after SetUp connected once: RawHttp of a fresh connection throws when refused.
  bool Refused() {
    try {
      RawHttp(port_, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", 1s);
      return false;
    } catch (const std::exception&) {
      return true;
    }
  }

  std::unique_ptr<http::App> app_;
  int port_ = 0;
  // Declared after app_, so it is destroyed first. The destructor of a future from std::async
  // waits for its task, which keeps the app alive while Listen still uses it.
  std::future<http::Result> listen_;
  std::atomic<int> echo_calls_{0};
  std::atomic<bool> sleeping_{false};
};

TEST_F(Server, AnswersWithContentLengthAndPeerAddress) {
  auto res = Http(port_, "GET", "/hello");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "hello 127.0.0.1");
  EXPECT_EQ(res.Header("Content-Length"), "15");
  EXPECT_FALSE(res.Header("Date").empty());
  auto head = Http(port_, "HEAD", "/hello");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "15");
  std::string raw = RawHttp(port_, "HEAD /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;  // no body bytes after the head
}

TEST_F(Server, KeepAliveAndPipeliningAnswerInOrder) {
  // Five requests go out in one write, mixing plain, counted and chunked bodies. A body length
  // misread by one byte would spoil the parsing of the next request. The chunks "sec" and "ond"
  // must arrive joined as "second".
  std::string raw = RawHttp(
      port_,
      "GET /n/1 HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nfirst"
      "GET /n/%32 HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nsec\r\n3\r\nond\r\n0\r\n\r\n"
      "GET /n/3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Count(raw, "HTTP/1.1 200 OK"), 5u) << raw;
  // Each search text starts with the blank line that ends a header, so it can match only where a
  // body begins.
  size_t a = raw.find("\r\n\r\n/n/1"), b = raw.find("\r\n\r\nfirst"), c = raw.find("\r\n\r\n/n/2"),
         d = raw.find("\r\n\r\nsecond"), e = raw.find("\r\n\r\n/n/3");
  // npos is the largest size_t, so once e is known to be found, the strict chain below also proves
  // that a, b, c and d were found.
  ASSERT_NE(e, std::string::npos) << raw;
  EXPECT_TRUE(a < b && b < c && c < d && d < e) << raw;
  EXPECT_EQ(Count(raw, "Connection: close"), 1u);
}

TEST_F(Server, Http10ClosesUnlessAskedToKeepAlive) {
  // Without keep-alive the server closes after the first answer, so the second request already
  // sent gets none. In the next case the first request asks to stay open and the second does not,
  // giving two answers.
  std::string plain = RawHttp(port_, "GET /hello HTTP/1.0\r\n\r\nGET /hello HTTP/1.0\r\n\r\n");
  EXPECT_EQ(Count(plain, "HTTP/1.1 200"), 1u) << plain;
  EXPECT_NE(plain.find("Connection: close"), std::string::npos);
  std::string kept = RawHttp(port_,
                             "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                             "GET /hello HTTP/1.0\r\n\r\n");
  EXPECT_EQ(Count(kept, "HTTP/1.1 200"), 2u) << kept;
  EXPECT_NE(kept.find("Connection: keep-alive"), std::string::npos);
}

TEST_F(Server, OversizedBodiesAreRefusedWithoutCallingTheHandler) {
  auto res = Http(port_, "POST", "/echo", {}, std::string(5 * 1024 * 1024, 'x'));
  EXPECT_EQ(res.status, 413);
  EXPECT_EQ(res.body, "Request Entity Too Large");
  EXPECT_EQ(res.Header("Connection"), "close");

  std::string chunk(1024 * 1024, 'y');
  std::string chunked = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The chunk size is hexadecimal: 100000 is 1048576, exactly the length of chunk. Five of them
  // make 5 MiB, and with no Content-Length the excess shows only as the chunks are read.
  for (int i = 0; i < 5; ++i) chunked += "100000\r\n" + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  std::string raw = RawHttp(port_, chunked);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 413 Request Entity Too Large")) << raw.substr(0, 100);
  // Covers both refused uploads, so it has to stand before the accepted one below, which does
  // raise the counter.
  EXPECT_EQ(echo_calls_, 0);

  // Exactly 4 MiB is still accepted with the default configuration.
  auto fits = Http(port_, "POST", "/echo", {}, std::string(4 * 1024 * 1024, 'z'));
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body.size(), 4u * 1024 * 1024);
}

TEST_F(Server, MalformedRequestsGet400AndLongHeaders431) {
  struct Case {
    std::string bytes, status_line;
  };
  // In order: a line that is no request, two Content-Length values that disagree, a chunk size
  // that is not hexadecimal, and a single header field of 20000 bytes.
  const std::vector<Case> cases = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab",
       "HTTP/1.1 400 Bad Request"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& tc : cases) {
    std::string raw = RawHttp(port_, tc.bytes);
    EXPECT_TRUE(raw.starts_with(tc.status_line)) << raw.substr(0, 200);
    EXPECT_NE(raw.find("Connection: close"), std::string::npos);
  }
}

TEST_F(Server, ExpectContinueIsAnswered) {
  // The body is sent along without waiting for permission; the interim answer must still come
  // first, followed by the final one on the same connection.
  std::string raw = RawHttp(port_,
                            "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n"
                            "Connection: close\r\n\r\nok");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK")) << raw;
}

TEST_F(Server, ABlockingHandlerDoesNotHoldUpOtherConnections) {
  std::atomic<int> order{0};
  // A plain int is enough: it is written before the task ends and read only after slow.get(),
  // which orders the two.
  int slow_done = 0;
  auto slow = std::async(std::launch::async, [&] {
    auto res = Http(port_, "GET", "/sleep?ms=3000");
    slow_done = ++order;
    return res;
  });
  while (!sleeping_) std::this_thread::sleep_for(5ms);
  // A client that never finishes its header costs the server no thread.
  auto stalled =
      std::async(std::launch::async, [&] { return RawHttp(port_, "GET /hello HTTP/1.1\r\nHost:", 4s); });
  std::vector<int> fast_done;
  // The fast requests take places 1 to 10 in the shared counter, so the sleeper must get 11. Had
  // one of them waited behind it, the sleeper would hold a lower number.
  for (int i = 0; i < 10; ++i) {
    auto res = Http(port_, "GET", "/hello");
    EXPECT_EQ(res.status, 200);
    fast_done.push_back(++order);
  }
  EXPECT_EQ(slow.get().body, "slept");
  EXPECT_EQ(slow_done, 11);  // every fast request finished before the slow one
  EXPECT_EQ(stalled.get(), "");
}

TEST_F(Server, ShutdownClosesIdleConnectionsAndStopsAccepting) {
  auto idle = std::async(std::launch::async, [&] {
    // One answered request, then the connection stays open and idle until the server closes it.
    return RawHttp(port_, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", 15s);
  });
  // Gives the request time to be answered, so that Shutdown meets an idle connection and not a
  // running request.
  std::this_thread::sleep_for(300ms);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(app_->Shutdown(fiber::Deadline::After(5s)));
  EXPECT_EQ(listen_.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(listen_.get());
  std::string raw = idle.get();
  // The client itself would wait up to 15 s, so ending in under 5 s shows that the server closed
  // the connection.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // closed by the server, not by the wait
  EXPECT_EQ(Count(raw, "HTTP/1.1 200"), 1u);
  EXPECT_TRUE(Refused());
}

TEST_F(Server, ShutdownLetsARunningRequestFinish) {
  auto slow = std::async(std::launch::async, [&] { return Http(port_, "GET", "/sleep?ms=1500"); });
  while (!sleeping_) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(app_->Shutdown(fiber::Deadline::After(10s)));
  auto res = slow.get();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "slept");
  EXPECT_EQ(listen_.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(listen_.get());
}

TEST_F(Server, ShutdownReportsTheDeadline) {
  auto slow = std::async(std::launch::async, [&] { return Http(port_, "GET", "/sleep?ms=2000"); });
  while (!sleeping_) std::this_thread::sleep_for(5ms);
  // The handler sleeps 2000 ms, far beyond this 200 ms deadline, so Shutdown must give up while
  // the request is still running.
  auto r = app_->Shutdown(fiber::Deadline::After(200ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "requests still running when the stop deadline passed");
  EXPECT_EQ(slow.get().body, "slept");  // the request is still answered
  EXPECT_EQ(listen_.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(listen_.get());
}

TEST_F(Server, ListenFailsOnATakenPort) {
  http::App other;
  auto r = other.Listen("127.0.0.1", port_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "cannot listen on 127.0.0.1:" + std::to_string(port_) + ": address already in use");
  // Shutdown also succeeds on an app whose Listen failed and that never served anything.
  EXPECT_TRUE(other.Shutdown(fiber::Deadline::After(1s)));
}

TEST(ServerStartup, ShutdownBeforeListenMakesListenReturn) {
  http::App app;
  EXPECT_TRUE(app.Shutdown(fiber::Deadline::After(1s)));
  // The earlier Shutdown is remembered: Listen returns success at once. If it were forgotten, this
  // call would block the test.
  EXPECT_TRUE(app.Listen("127.0.0.1", testsupport::FreePort()));
  auto bad = app.Listen("127.0.0.1", 70000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "cannot listen on port 70000: not a port (0 to 65535)");
}

}  // namespace

namespace {

// One network thread: requests that wait suspend, so a request that arrives meanwhile is
// answered first; a handler that holds the thread without waiting is reported with its route.
TEST(ServerThreads, WaitingHandlersDoNotStallOthersAndBlockingOnesAreReported) {
  http::AppConfig cfg;
  cfg.io_threads = 1;
  http::App app(cfg);
  // A counter and not a flag, because the test must know that all three sleepers are in their
  // handlers before it sends the fast request.
  std::atomic<int> sleeping{0};
  app.Root().Get("/sleep", [&](http::Ctx& c) -> http::Result {
    ++sleeping;
    fiber::Sleep(1500ms);
    c.SendString("slept");
    return {};
  });
  app.Root().Get("/fast", [](http::Ctx& c) -> http::Result {
    c.SendString("fast");
    return {};
  });
  app.Root().Get("/hog", [](http::Ctx& c) -> http::Result {
    std::this_thread::sleep_for(60ms);  // holds the thread: what a handler must never do
    c.SendString("done");
    return {};
  });
  int port = testsupport::FreePort();
  auto listen = std::async(std::launch::async, [&] { return app.Listen("127.0.0.1", port); });
  for (int i = 0; i < 500; ++i) {
    try {
      if (Http(port, "GET", "/fast").status == 200) break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(10ms);
    }
  }
  std::atomic<int> order{0};
  std::vector<std::future<int>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::async(std::launch::async, [&] {
      EXPECT_EQ(Http(port, "GET", "/sleep").body, "slept");
      return ++order;
    }));
  }
  while (sleeping < 3) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(Http(port, "GET", "/fast").body, "fast");
  // Taken after the fast answer and before any sleeper finishes, so it should be 1 and the
  // sleepers 2 to 4. With one network thread this holds only if a waiting handler gives the thread
  // up.
  int fast_at = ++order;
  for (auto& f : slow) EXPECT_GT(f.get(), fast_at);

  ASSERT_GT(fiber::BlockReportLimit().count(), 0) << "tests run with blocking reports on";
  // The server runs in this process, so its report lands on the captured stderr. Capture starts
  // just before the blocking request to keep earlier output out.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Http(port, "GET", "/hog?token=secret").body, "done");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("blocked network thread: "), std::string::npos) << log;
  // The newline directly after the route shows that the query string is left out of the report, so
  // the token value is not logged.
  EXPECT_NE(log.find(" ms without a wait in GET /hog\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_TRUE(app.Shutdown(fiber::Deadline::After(5s)));
  EXPECT_TRUE(listen.get());
}

}  // namespace
