// The transport against peers on loopback that misbehave: one that never answers, one that
// never ends its header, one that never completes the connection; and exchanges on request
// coroutines of one thread, over plain HTTP and over TLS.
#include "platform/oauth/transport.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/support.hpp"

namespace {

int listenLoopback(int backlog, int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, backlog);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Answers each connection on its own thread with `reply` once the request's header is read.
class Peer {
 public:
  explicit Peer(std::string reply) : reply_(std::move(reply)) {
    fd_ = listenLoopback(16, port_);
    accept_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) sessions_.emplace_back([this, c] { session(c); });
      }
    });
  }
  ~Peer() {
    stop_ = true;
    accept_.join();
    for (auto& t : sessions_) t.join();
    close(fd_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/userinfo"; }

 private:
  void session(int c) {
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    (void)!send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    close(c);
  }
  std::string reply_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_;
  std::vector<std::thread> sessions_;
};

oauth::HttpRequest get(const std::string& url) {
  oauth::HttpRequest req;
  req.url = url;
  return req;
}

TEST(Transport, EndlessHeaderFailsWithinItsBounds) {
  struct Case {
    std::string line;   // sent again and again after the status line
    std::string error;  // after the request's name
  };
  const Case cases[] = {
      {"X-Short: 1\r\n", "response header too large"},                              // 100 lines
      {"X-Long: " + std::string(2000, 'a') + "\r\n", "response header too large"},  // 64 KiB
      // One line that never ends meets curl's own bound on a line (100 KiB), told in its words.
      {"X-Endless: aaaaaaaa", "Out of memory"},
  };
  constexpr size_t kOffered = 32u << 20;
  for (const auto& c : cases) {
    testsupport::FloodPeer peer("HTTP/1.1 200 OK\r\n", c.line, kOffered);
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/userinfo";
    auto res = oauth::Send(get(url));
    ASSERT_FALSE(res) << c.line.substr(0, 10);
    EXPECT_EQ(res.error().Text(), "GET \"" + url + "\": " + c.error);
    EXPECT_EQ(res.error().Is(oauth::ErrHeaderTooLarge), c.error == "response header too large");
    // What the peer got out is what the client read plus what the sockets' buffers held.
    EXPECT_LT(peer.Sent(), kOffered / 4) << c.line.substr(0, 10);
  }
}

// A listener whose queue is full drops new connection attempts, so a connect never completes.
TEST(Transport, ConnectTimeLimitHolds) {
  int port = 0;
  const int fd = listenLoopback(0, port);
  std::vector<int> queued;
  for (int i = 0; i < 2; ++i) {  // fills the queue of one
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    queued.push_back(c);
  }
  oauth::TransportOptions opts;
  opts.connectTimeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto res = oauth::Send(get("http://127.0.0.1:" + std::to_string(port) + "/token"), opts);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(res);
  // curl words it "Connection timeout after 300 ms" or "... after 301 ms: Timeout was reached".
  std::string text = res.error().Text();
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(text.find("timeout"), std::string::npos) << res.error().Text();
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));
  for (int c : queued) close(c);
  close(fd);
}

// Two exchanges on request coroutines of one thread: the one whose peer never answers waits
// without holding the thread, so the other one is served meanwhile.
TEST(Transport, SilentPeerHoldsOnlyItsOwnRequest) {
  testsupport::SilentPeer silent;
  const int port = silent.Port();
  const std::string body = R"({"id":"1"})";
  Peer answering("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  errors::Result<oauth::HttpResponse> held, answered;
  auto run = testsupport::RunOnOneThread(
      [&] { held = oauth::Send(get("http://127.0.0.1:" + std::to_string(port) + "/token")); },
      [&] { answered = oauth::Send(get(answering.URL())); }, [&] { silent.Close(); });
  EXPECT_TRUE(run.answeredFirst) << "the silent peer held the thread";
  ASSERT_TRUE(answered) << answered.error().Text();
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(answered->body, body);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().Text().rfind("GET \"http://127.0.0.1:" + std::to_string(port) + "/token\": ", 0), 0u)
      << held.error().Text();
  EXPECT_EQ(run.stderrText.find("blocked network thread"), std::string::npos) << run.stderrText;
}

// An HTTPS exchange on a request coroutine beside a silent one, on one thread. curl parses
// the system's whole trust store for each TLS connection; that work runs off the thread, so
// no blocking report names the exchange. The peer's certificate is self-signed: the exchange
// ends in the certificate check, after the whole TLS set-up.
TEST(Transport, TlsOnACoroutineBesideASilentPeer) {
  const std::string dir = testsupport::MakeTempDir("transport-tls");
  const std::string cert = dir + "/peer.crt", key = dir + "/peer.key";
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
      "subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const int port = testsupport::FreePort();
  const pid_t server = fork();
  if (server == 0) {
    const std::string accept = "127.0.0.1:" + std::to_string(port);
    execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert", cert.c_str(),
           "-key", key.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    up = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(c);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  testsupport::SilentPeer silent;
  errors::Result<oauth::HttpResponse> held, answered;
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/token";
  auto run = testsupport::RunOnOneThread(
      [&] { held = oauth::Send(get("http://127.0.0.1:" + std::to_string(silent.Port()) + "/token")); },
      [&] { answered = oauth::Send(get(url)); }, [&] { silent.Close(); });
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(up) << "openssl s_server did not start";
  EXPECT_TRUE(run.answeredFirst) << "the silent peer held the thread";
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().Text(), "GET \"" + url + "\": SSL certificate problem: self-signed certificate");
  EXPECT_FALSE(held);
  EXPECT_EQ(run.stderrText.find("blocked network thread"), std::string::npos) << run.stderrText;
}

// With a time limit, a peer that accepts and then says nothing fails the exchange once the
// limit has passed, on a plain thread and on a request coroutine.
TEST(Transport, TimeLimitEndsASilentExchange) {
  testsupport::SilentPeer silent;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/token";
  oauth::TransportOptions opts;
  opts.timeout = std::chrono::milliseconds(500);
  auto timedOut = [](const errors::Result<oauth::HttpResponse>& res) {
    if (res) return false;
    std::string text = res.error().Text();
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text.find("timed out") != std::string::npos;
  };
  const auto start = std::chrono::steady_clock::now();
  auto res = oauth::Send(get(url), opts);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(timedOut(res)) << (res ? "answered" : res.error().Text());
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_LT(took, std::chrono::seconds(4));

  errors::Result<oauth::HttpResponse> held;
  auto run = testsupport::RunOnOneThread([&] { held = oauth::Send(get(url), opts); }, [] {}, [] {});
  EXPECT_TRUE(run.answeredFirst);
  EXPECT_TRUE(timedOut(held)) << (held ? "answered" : held.error().Text());
}

}  // namespace
