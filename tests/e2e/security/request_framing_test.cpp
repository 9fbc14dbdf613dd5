// Requests whose framing a proxy in front and this server could read differently (request
// smuggling), against the built server: each is answered once with its refusal and the
// connection is closed, so the bytes behind it never become a request of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/support.hpp"

namespace {

using namespace std::chrono_literals;

size_t Count(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string_view::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(RequestFraming, DoubtfulFramingIsRefusedAndEndsTheConnection) {
  auto server = testsupport::Server::Start();
  const std::string next = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";  // smuggled behind each
  auto post = [](std::string_view fields) {
    return "POST /api/v1/public/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
           std::string(fields) + "\r\n";
  };
  struct Case {
    const char* name;
    std::string bytes, status_line;
  };
  const std::vector<Case> cases = {
      {"identity coding", post("Transfer-Encoding: identity\r\n"), "HTTP/1.1 400 Bad Request"},
      {"gzip coding", post("Transfer-Encoding: gzip\r\n"), "HTTP/1.1 400 Bad Request"},
      {"a name like chunked", post("Transfer-Encoding: xchunked\r\n"), "HTTP/1.1 400 Bad Request"},
      {"chunked not last", post("Transfer-Encoding: chunked, identity\r\n"), "HTTP/1.1 400 Bad Request"},
      {"a coding with a length", post("Transfer-Encoding: identity\r\nContent-Length: 0\r\n"),
       "HTTP/1.1 400 Bad Request"},
      {"HTTP/1.1 without Host", "GET /health HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"two Host fields", "GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"request line over the limit", "GET /" + std::string(10000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 414 Request URI Too Long"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const std::string raw = testsupport::RawHttp(server->Port(), c.bytes + next, 5s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.name << ": the connection stayed open";
    EXPECT_TRUE(raw.starts_with(c.status_line)) << c.name << ": " << raw.substr(0, 200);
    EXPECT_EQ(Count(raw, "HTTP/1.1 "), 1u) << c.name << ": " << raw;
    EXPECT_NE(raw.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
  }
  // Header fields over the limit, the request line within it, stay 431; a sound chunked body
  // after other codings is read as usual.
  EXPECT_TRUE(testsupport::RawHttp(server->Port(), "GET /health HTTP/1.1\r\nHost: x\r\nX: " +
                                                       std::string(10000, 'a') + "\r\n\r\n")
                  .starts_with("HTTP/1.1 431 Request Header Fields Too Large"));
  const std::string chunked = testsupport::RawHttp(
      server->Port(),
      "GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + next, 1s);
  EXPECT_EQ(Count(chunked, "HTTP/1.1 200 OK"), 2u) << chunked;
}

}  // namespace
