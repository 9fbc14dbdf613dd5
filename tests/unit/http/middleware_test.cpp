// Recovery and the access log: line format, colours, duration text.
#include "platform/http/middleware.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <regex>

#include "platform/fiber/await.hpp"

namespace {

// Reads what the logger wrote into a pipe.
class Pipe {
 public:
  // A constructor returns no value, so gtest's fatal ASSERT macros cannot be used here; a failed
  // pipe() is recorded and the test runs on.
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // The pipe keeps ownership and closes this descriptor itself. Take the number before Drain(),
  // which closes the write end and puts another descriptor in its place.
  int WriteEnd() const { return fds_[1]; }
  // What has arrived so far, without waiting.
  std::string ReadNow() {
    ::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    std::string out;
    char buf[4096];
    // The non-blocking flag makes read() on an empty pipe return -1, which ends the loop; without
    // it the call would wait, since the write end is still open. The flag is cleared afterwards so
    // that Drain() blocks until end of file.
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL) & ~O_NONBLOCK);
    return out;
  }
  // Closing the write end first lets read() return 0 once the buffered bytes are consumed, so this
  // collects everything up to end of file. It ends the pipe's use: whatever should appear must be
  // written before the call, and a second call returns an empty string.
  std::string Drain() {
    std::string out;
    char buf[4096];
    ::close(fds_[1]);
    // Refills the slot with an open descriptor, so the destructor does not close a number that has
    // already been released and may belong to something else by then.
    fds_[1] = ::open("/dev/null", O_WRONLY);
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fds_[2];
};

http::Request Req(std::string method, std::string target) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.remote_ip = "10.1.2.3";
  return r;
}

// Counts UTF-8 characters by skipping continuation bytes, whose top bits are 10. "1.5µs" is six
// bytes but counts as five, because µ is C2 B5.
size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(Logger, LineFormat) {
  Pipe out;
  http::AppConfig cfg;
  // An error without a status of its own reports 0 and is answered as 500; the POST below arrives
  // with 405 and keeps it.
  cfg.error_handler = [](http::Ctx& c, const errors::Error& err) -> http::Result {
    c.Status(err.Status() ? err.Status() : 500).SendString("{\"error\":\"" + err.Text() + "\"}");
    return {};
  };
  http::App app(cfg);
  app.Use(http::Logger({.fd = out.WriteEnd(), .color = false}));
  app.Root().Get("/a-twenty-char-route", [](http::Ctx& c) -> http::Result {
    c.SendString("ok");
    return {};
  });
  // The path is exactly twenty characters, so it fills the path group of the pattern below; the
  // query must not show up in the line.
  http::Response ok = app.Serve(Req("GET", "/a-twenty-char-route?q=1"));
  http::Response bad = app.Serve(Req("POST", "/a-twenty-char-route"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(bad.status, 405);
  EXPECT_EQ(bad.body, "{\"error\":\"Method Not Allowed\"}");  // answered by the logger, once

  std::string text = out.Drain();
  // std::regex matches bytes here, and a µ in the duration takes two, so that column has no fixed
  // length in the pattern. Its width of 13 is checked in characters with CharCount() instead.
  std::regex line(R"(^(\d\d:\d\d:\d\d) \| (...) \| (.+?) \| (.{15}) \| (.{7}) \| (.{20}) (.*)$)");
  std::vector<std::string> lines;
  for (size_t p = 0, e; (e = text.find('\n', p)) != std::string::npos; p = e + 1)
    lines.push_back(text.substr(p, e - p));
  ASSERT_EQ(lines.size(), 2u) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, line)) << lines[0];
  EXPECT_EQ(m[2], "200");
  EXPECT_EQ(CharCount(m[3].str()), 13u);
  EXPECT_EQ(m[4], "       10.1.2.3");
  EXPECT_EQ(m[5], "GET    ");
  EXPECT_EQ(m[6], "/a-twenty-char-route");
  EXPECT_EQ(m[7], "");
  ASSERT_TRUE(std::regex_match(lines[1], m, line)) << lines[1];
  EXPECT_EQ(m[2], "405");
  EXPECT_EQ(m[5], "POST   ");
  EXPECT_EQ(m[7], " | Method Not Allowed");
}

// On a request coroutine the lines of one round of the thread's loop leave together once the
// round is over; a loop that ends first still writes them.
TEST(Logger, TheLinesOfOneRoundOfALoopLeaveTogetherAfterIt) {
  for (const bool runToTheEnd : {true, false}) {
    SCOPED_TRACE(runToTheEnd ? "the loop runs on" : "the loop ends at once");
    Pipe out;
    http::App app;
    app.Use(http::Logger({.fd = out.WriteEnd(), .color = false}));
    app.Root().Get("/x", [](http::Ctx& c) -> http::Result {
      c.SendString("ok");
      return {};
    });
    // Filled from inside the coroutine, after three requests were served but before control
    // returns to the loop, so it shows whether a line was written too early.
    std::string during;
    {
      // The scope ends before Drain() closes the write end: in the run_one() case the lines are
      // still pending here and have to come out while the loop is being destroyed.
      boost::asio::io_context io;
      fiber::Loop loop(io);
      fiber::Spawn(
          loop,
          [&] {
            for (int i = 0; i < 3; ++i) app.Serve(Req("GET", "/x"));
            during = out.ReadNow();
          },
          boost::asio::detached);
      if (runToTheEnd) {
        io.run();
      } else {
        io.run_one();  // the coroutine, not the write that it left behind
      }
    }
    EXPECT_EQ(during, "") << "written before the round ended";
    const std::string text = out.Drain();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  }
}

TEST(Logger, PathColumnIsAtLeastFifteenAndColoursWhenAsked) {
  Pipe out;
  http::App app;
  app.Use(http::Logger({.fd = out.WriteEnd(), .color = true}));
  app.Root().Get("/x", [](http::Ctx& c) -> http::Result {
    c.SendString("ok");
    return {};
  });
  (void)app.Serve(Req("GET", "/x"));
  (void)app.Serve(Req("DELETE", "/x"));
  std::string text = out.Drain();
  // With colour on, the spaces around the status and method lie inside the coloured span, so the
  // bars touch the escape codes, unlike the plain " | 200 | ".
  EXPECT_NE(text.find(" |\x1b[92m 200 \x1b[0m| "), std::string::npos) << text;
  EXPECT_NE(text.find(" |\x1b[96m GET     \x1b[0m| /x              \n"), std::string::npos) << text;
  EXPECT_NE(text.find(" |\x1b[93m 405 \x1b[0m| "), std::string::npos) << text;
  EXPECT_NE(text.find(" |\x1b[91m DELETE  \x1b[0m| /x              \x1b[91m | Method Not Allowed\x1b[0m\n"),
            std::string::npos)
      << text;
}

TEST(Logger, ControlBytesInThePathCannotForgeLines) {
  Pipe out;
  http::App app;
  app.Use(http::Logger({.fd = out.WriteEnd(), .color = false}));
  // A decoded %0A would otherwise end the line and let the rest pose as a record of its own.
  (void)app.Serve(Req("POST", "/x%0a12:00:00%20|%20200%20|%1b[2J"));
  std::string text = out.Drain();
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  // Each control byte appears as four visible characters, a backslash, x and two hex digits. The
  // decoded spaces and bars stay as they are, so the forged text remains readable inside the one
  // line.
  EXPECT_NE(text.find("/x\\x0a12:00:00 | 200 |\\x1b[2J"), std::string::npos) << text;
}

// The recovery stage and the application without one map an escaping exception alike, and
// log it in one line each; the access log writes nothing for such a request.
TEST(Recover, ExceptionsBecomeErrorsAndSkipTheLog) {
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* logged;
  };
  // In the expected log text a value containing spaces is quoted and a single word is not. The
  // thrown int carries no text, so a fixed phrase stands in for it.
  const Case cases[] = {
      {"/std", 500, "boom", "path=/std error=boom"},
      {"/err", 418, "teapot", "path=/err error=teapot"},
      {"/string", 500, "thrown text", "path=/string error=\"thrown text\""},
      {"/chars", 500, "thrown chars", "path=/chars error=\"thrown chars\""},
      {"/int", 500, "exception of unknown type", "path=/int error=\"exception of unknown type\""},
  };
  for (bool recover : {true, false}) {
    Pipe out;
    http::App app;
    // Registered ahead of the logger, so an exception leaving a handler passes through the logger
    // before it is caught.
    if (recover) app.Use(http::Recover());
    app.Use(http::Logger({.fd = out.WriteEnd(), .color = false}));
    app.Root().Get("/std", [](http::Ctx&) -> http::Result { throw std::runtime_error("boom"); });
    app.Root().Get("/err", [](http::Ctx&) -> http::Result { throw http::StatusError(418, "teapot"); });
    app.Root().Get("/string", [](http::Ctx&) -> http::Result { throw std::string("thrown text"); });
    app.Root().Get("/chars", [](http::Ctx&) -> http::Result { throw "thrown chars"; });
    app.Root().Get("/int", [](http::Ctx&) -> http::Result { throw 42; });
    for (const auto& tc : cases) {
      // Captured anew for each request, so the count of one line below applies to that request
      // alone. The access log goes to the pipe, which is checked separately after the loop.
      testing::internal::CaptureStderr();
      http::Response r = app.Serve(Req("GET", tc.path));
      const std::string logged = testing::internal::GetCapturedStderr();
      EXPECT_EQ(r.status, tc.status) << tc.path << " recover=" << recover;
      EXPECT_EQ(r.body, tc.body) << tc.path << " recover=" << recover;
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
      EXPECT_NE(logged.find(std::string(" ERROR unexpected failure method=GET ") + tc.logged + "\n"),
                std::string::npos)
          << logged;
    }
    EXPECT_EQ(out.Drain(), "");
  }
}

TEST(FormatDuration, LargestUnitWithoutTrailingZeros) {
  using std::chrono::nanoseconds;
  struct Case {
    int64_t ns;
    std::string want;
  };
  // Below a second a single unit carries the fraction: 1520000 ns is 1.52ms. From a minute up the
  // smaller units are written even when zero, as in 1h0m0s. 3661500000000 ns is 3661.5 s, that is
  // 3600 + 60 + 1.5, hence 1h1m1.5s.
  const std::vector<Case> cases = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1\xC2\xB5s"},
      {1500, "1.5\xC2\xB5s"},
      {842000, "842\xC2\xB5s"},
      {842123, "842.123\xC2\xB5s"},
      {1520000, "1.52ms"},
      {100000000, "100ms"},
      {1000000000, "1s"},
      {2003000000, "2.003s"},
      {61000000000, "1m1s"},
      {3600000000000, "1h0m0s"},
      {3661500000000, "1h1m1.5s"},
      {-1500, "-1.5\xC2\xB5s"},
  };
  for (const auto& tc : cases) EXPECT_EQ(http::FormatDuration(nanoseconds(tc.ns)), tc.want) << tc.ns;
}

}  // namespace
