// The access log's IP column behind trusted proxies (SERVER_TRUSTED_PROXIES), on the built
// server; the test's requests come from 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "common/support.hpp"

namespace {

// The IP column of the access-log line of `path`, "" when there is none.
std::string LoggedIP(const testsupport::Server& s, const std::string& path) {
  std::smatch m;
  const std::string out = s.Stdout();
  if (!std::regex_search(out, m, std::regex(R"(\| +(\S+) \| GET +\| )" + path + " "))) return "";
  return m[1];
}

TEST(ClientIPE2E, AccessLogShowsTheForwardedClientOnlyBehindATrustedProxy) {
  struct Case {
    const char* trusted;  // nullptr: unset
    const char* forwarded;
    const char* logged;
  };
  const Case cases[] = {
      {"127.0.0.1", "198.51.100.1, 203.0.113.7", "203.0.113.7"},
      {"127.0.0.1,203.0.113.0/24", "198.51.100.1, 203.0.113.7", "198.51.100.1"},
      {"10.0.0.0/8", "203.0.113.7", "127.0.0.1"},  // the peer is no trusted proxy
      {nullptr, "203.0.113.7", "127.0.0.1"},
      {"127.0.0.1,bogus", "203.0.113.7", "127.0.0.1"},  // a bad list trusts nobody
  };
  for (const Case& c : cases) {
    testsupport::ServerOptions o;
    if (c.trusted != nullptr) o.env["SERVER_TRUSTED_PROXIES"] = c.trusted;
    auto s = testsupport::Server::Start(o);
    testsupport::Http(s->Port(), "GET", "/no-such-page", {{"X-Forwarded-For", c.forwarded}});
    for (int i = 0; i < 50 && LoggedIP(*s, "/no-such-page").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(LoggedIP(*s, "/no-such-page"), c.logged) << (c.trusted ? c.trusted : "unset") << "\n"
                                                       << s->Stdout();
    if (c.trusted != nullptr && std::string(c.trusted).find("bogus") != std::string::npos) {
      EXPECT_NE(s->Stderr().find(
                    "SERVER_TRUSTED_PROXIES ignored, no proxy is trusted: \"bogus\" is not an address or "
                    "CIDR range"),
                std::string::npos)
          << s->Stderr();
    }
  }
}

}  // namespace
