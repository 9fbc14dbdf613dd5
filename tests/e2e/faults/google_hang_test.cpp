// Google's token or user-info endpoint accepts the connection and then says nothing. Without
// OAUTH_GOOGLE_TIMEOUT there is no time limit, so the callback waits; meanwhile every other
// request is served. When the peer finally drops the connection, or the time limit passes
// when one is set, the callback fails as any exchange failure does (500), and no account is
// made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"

namespace {

using testsupport::Http;

// An HTTP peer on loopback: reads each request, then either answers `reply` or holds the
// connection open until Release().
class Peer {
 public:
  // An empty reply makes the peer silent. The socket is already listening when the constructor
  // returns, so URL can be handed out at once.
  explicit Peer(std::string reply = "") : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen");
    }
    // The address was bound with port 0, so the kernel chose a free port and it has to be read
    // back.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { Accept(); });
  }
  // Release wakes the held sessions. The accept thread is joined before the sessions because it
  // alone appends to sessions_; joining them while it ran could miss one.
  ~Peer() {
    Release();
    stop_ = true;
    accept_.join();
    for (auto& t : sessions_) t.join();
    ::close(fd_);
  }
  std::string URL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int Requests() const { return requests_; }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit lets the thread notice stop_; a plain blocking accept would keep the
      // destructor's join waiting.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) sessions_.emplace_back([this, c] { Session(c); });
    }
  }
  void Session(int c) {
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    // Counted before the reply or the wait, so the test can tell that a request has arrived while
    // it is being held. A connection that ends before its headers are complete counts as well.
    ++requests_;
    if (!reply_.empty()) {
      (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    } else {
      std::unique_lock lock(mu_);
      // The condition is checked before sleeping, so a session that gets here after Release does
      // not wait at all.
      cv_.wait(lock, [this] { return released_; });
    }
    ::close(c);
  }

  std::string reply_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::thread accept_;
  std::vector<std::thread> sessions_;
};

// The length is counted in bytes of the body, and Connection: close matches Session, which closes
// after one reply.
std::string JsonReply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// `limited`: with OAUTH_GOOGLE_TIMEOUT=1s, and the silent peer never lets go.
void HangAt(const char* which, bool limited = false) {
  SCOPED_TRACE(std::string(which) + (limited ? " (limited)" : ""));
  const bool tokenHangs = std::string(which) == "token";
  // With a silent token endpoint the callback stops at its first step. Otherwise this canned token
  // lets it go on to the user-info endpoint, which is the silent one then.
  Peer token(tokenHangs ? "" : JsonReply(R"({"access_token":"at","token_type":"Bearer","expires_in":3599})"));
  Peer userinfo;  // never answers
  auto db = testsupport::Database::Create();
  // Chosen here rather than by the server, because the redirect URL below must already contain it.
  const int port = testsupport::FreePort();
  testsupport::ServerOptions o;
  o.env = db->ServerEnv();
  o.env["SERVER_PORT"] = std::to_string(port);
  o.env["AUTH_JWT_SECRET"] = "google-hang-secret";
  o.env["OAUTH_GOOGLE_CLIENT_ID"] = "client.apps.example";
  o.env["OAUTH_GOOGLE_CLIENT_SECRET"] = "client-secret";
  o.env["OAUTH_GOOGLE_REDIRECT_URL"] =
      "http://127.0.0.1:" + std::to_string(port) + "/api/v1/public/auth/google/callback";
  // The test does not go to this address: it takes the redirect as the answer and calls the
  // callback itself.
  o.env["OAUTH_GOOGLE_AUTH_URL"] = "http://127.0.0.1:1/auth";
  o.env["OAUTH_GOOGLE_TOKEN_URL"] = token.URL("/token");
  o.env["OAUTH_GOOGLE_USERINFO_URL"] = userinfo.URL("/userinfo");
  if (limited) o.env["OAUTH_GOOGLE_TIMEOUT"] = "1s";
  auto server = testsupport::Server::Start(o);

  auto begin = Http(port, "GET", "/api/v1/public/auth/google");
  std::string state;
  for (const auto& c : begin.HeaderValues("Set-Cookie")) {
    // The prefix has 12 characters, so in "oauth_state=abc; Path=/" the semicolon is at 15 and
    // three characters are taken. Without a semicolon the rest of the header is taken.
    if (c.rfind("oauth_state=", 0) == 0) state = c.substr(12, c.find(';') - 12);
  }
  ASSERT_FALSE(state.empty()) << begin.status << " " << begin.body;
  const auto asked = std::chrono::steady_clock::now();
  auto callback = std::async(std::launch::async, [&] {
    // The state goes into both the query and the cookie, as a browser would send it, so that the
    // callback gets as far as the exchange.
    return Http(port, "GET", "/api/v1/public/auth/google/callback?code=c0de&state=" + state,
                {{"Cookie", "oauth_state=" + state}});
  });
  Peer& silent = tokenHangs ? token : userinfo;
  // Waits up to 5 seconds (200 times 25 ms) for the request to reach the silent peer. The exact
  // count checked next also rules out a second attempt.
  for (int i = 0; i < 200 && silent.Requests() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(silent.Requests(), 1) << "the callback never reached the " << which << " endpoint";

  if (limited) {
    ASSERT_EQ(callback.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the time limit did not end it";
    // The lower bound shows that the time limit ended the call, not an immediate failure.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  } else {
    // Everything else goes on while the callback waits.
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(Http(port, "GET", "/health").status, 200);
      EXPECT_EQ(Http(port, "GET", "/api/v1/public/auth/google").status, 303);
    }
    // Shows that the callback was still pending during the requests above, so they really were
    // served beside it.
    EXPECT_EQ(callback.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "the callback should still wait for the silent peer";
    silent.Release();
    ASSERT_EQ(callback.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  }
  auto r = callback.get();
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_EQ(r.body, R"({"error":"error.err_internal_server_error"})");
  for (const auto& c : r.HeaderValues("Set-Cookie")) {
    EXPECT_NE(c.rfind("access_token=", 0), 0u) << "no sign-in on a failed exchange: " << c;
  }
  // The client gets the same 500 for either endpoint; only the log tells which step failed.
  EXPECT_TRUE(server->WaitForStderr(tokenHangs ? "Google OAuth callback error: failed to exchange code: "
                                               : "Google OAuth callback error: failed to fetch user info: "))
      << server->Stderr();
  // Counts the whole table, so it relies on this database starting without customers.
  EXPECT_EQ(*db->Query("SELECT COUNT(*) FROM qel_customers")[0][0], "0");
}

TEST(GoogleHang, SilentTokenEndpoint) { HangAt("token"); }
TEST(GoogleHang, SilentUserInfoEndpoint) { HangAt("userinfo"); }
TEST(GoogleHang, SilentEndpointsEndAtTheTimeLimit) {
  HangAt("token", true);
  HangAt("userinfo", true);
}

}  // namespace
