// The SMTP relay down, slow, or offering AUTH without STARTTLS on a host that is not local by
// name. Registration and the reset request answer as they always do (mail never fails a
// flow), credentials never leave in the clear, and other requests are served while a
// registration waits for the relay. The independent cases run at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/support.hpp"
#include "e2e/faults/faults_support.hpp"
#include "platform/crypto/bcrypt.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSmtpUser = "relay-user";
constexpr const char* kSmtpPassword = "relay-Secret-42";

std::string Registration(const std::string& email) {
  return R"({"email":")" + email +
         R"(","password":"Mail1Passw0rd","confirm_password":"Mail1Passw0rd","first_name":"M","last_name":"F"})";
}

// A kelvo-server with its own database whose mail goes to host:port.
struct MailServer {
  std::unique_ptr<testsupport::Database> db = testsupport::Database::Create();
  std::unique_ptr<testsupport::Server> server;

  MailServer(const std::string& host, int port, const std::map<std::string, std::string>& extra = {}) {
    testsupport::ServerOptions o;
    o.env = db->ServerEnv();
    o.env["EMAIL_ENABLED"] = "true";
    o.env["EMAIL_SMTP_HOST"] = host;
    o.env["EMAIL_SMTP_PORT"] = std::to_string(port);
    o.env["EMAIL_SMTP_USER"] = kSmtpUser;
    o.env["EMAIL_SMTP_PASSWORD"] = kSmtpPassword;
    o.env["EMAIL_ADMIN"] = "";
    o.env["AUTH_JWT_SECRET"] = "smtp-faults-secret";
    o.env["SSL_CERT_FILE"] = testsupport::RequireEnv("KELVO_TEST_SMTP_CA");
    for (const auto& [k, v] : extra) o.env[k] = v;
    server = testsupport::Server::Start(o);
  }
  testsupport::HttpResponse Post(const std::string& path, const std::string& body) {
    return testsupport::Http(server->Port(), "POST", "/api/v1/public/auth" + path,
                             {{"Content-Type", "application/json"}}, body);
  }
  bool Registered(const std::string& email) {
    return !db->Query("SELECT id FROM qel_customers WHERE email = '" + email + "' AND email_verified = 0")
                .empty();
  }
  void Verified(const std::string& email) {
    db->Exec(
        "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified, "
        "created_at, updated_at) VALUES ('" +
        email + "', '" + crypto::BcryptHash("Mail1Passw0rd", 4).value() + "', 'V', 'F', 1, 1, NOW(), NOW())");
  }
  std::string ResetToken(const std::string& email) {
    return db->Query("SELECT password_reset_token FROM qel_customers WHERE email = '" + email + "'")[0][0]
        .value_or("");
  }
};

// A relay on a loopback address that offers AUTH but no STARTTLS, and records every byte a
// client sends. It accepts whatever it is told, so only the client can keep the password back.
class ClearTextRelay {
 public:
  explicit ClearTextRelay(const char* ip) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
      throw std::runtime_error(std::string("cannot listen on ") + ip);
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ClearTextRelay() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  int Sessions() const { return sessions_; }
  std::string Received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++sessions_;
      Session(c);
      ::close(c);
    }
  }
  void Send(int c, std::string_view s) { (void)!::send(c, s.data(), s.size(), MSG_NOSIGNAL); }
  void Session(int c) {
    Send(c, "220 relay.example ESMTP\r\n");
    std::string line;
    bool data = false;
    char ch;
    for (;;) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0 || ::recv(c, &ch, 1, 0) != 1) return;
      {
        std::lock_guard lock(mu_);
        received_ += ch;
      }
      line += ch;
      if (ch != '\n') continue;
      std::string upper = line;
      for (char& u : upper) u = static_cast<char>(std::toupper(static_cast<unsigned char>(u)));
      line.clear();
      if (data) {
        if (upper == ".\r\n") {
          data = false;
          Send(c, "250 stored\r\n");
        }
      } else if (upper.starts_with("EHLO")) {
        Send(c, "250-relay.example\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n");
      } else if (upper.starts_with("AUTH")) {
        Send(c, "235 accepted\r\n");
      } else if (upper.starts_with("DATA")) {
        data = true;
        Send(c, "354 go ahead\r\n");
      } else if (upper.starts_with("QUIT")) {
        Send(c, "221 bye\r\n");
        return;
      } else {
        Send(c, "250 ok\r\n");
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> sessions_{0};
  std::mutex mu_;
  std::string received_;
  std::thread thread_;
};

TEST(SmtpFaults, DownSlowAndClearTextRelays) {
  // Relay down: nothing listens on the port.
  auto down = std::async(std::launch::async, [] {
    MailServer s("localhost", testsupport::FreePort());
    auto reg = s.Post("/register", Registration("down@example.com"));
    EXPECT_EQ(reg.status, 201) << reg.body;
    EXPECT_TRUE(s.Registered("down@example.com"));
    s.Verified("down-reset@example.com");
    auto forgot = s.Post("/forgot-password", R"({"email":"down-reset@example.com"})");
    EXPECT_EQ(forgot.status, 200) << forgot.body;
    // The reset is stored after the answer.
    for (int i = 0; i < 100 && s.ResetToken("down-reset@example.com").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(s.ResetToken("down-reset@example.com").size(), 64u)
        << "the reset is saved although no mail went out";
  });

  // Relay slow: every reply a second late. Other requests are served meanwhile; the mail arrives.
  auto slow = std::async(std::launch::async, [] {
    auto relay = faults::StartSmtp("127.0.0.1", {"--reply-delay", "1", "--no-starttls"});
    MailServer s("localhost", relay.port);
    auto reg =
        std::async(std::launch::async, [&] { return s.Post("/register", Registration("slow@example.com")); });
    for (int i = 0; i < 100 && !s.Registered("slow@example.com"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Answers that complete while the registration still waits for the relay.
    int served = 0;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(testsupport::Http(s.server->Port(), "GET", "/health").status, 200);
      EXPECT_EQ(s.Post("/login", R"({"email":"nobody@example.com","password":"x"})").status, 401);
      if (reg.wait_for(std::chrono::seconds(0)) != std::future_status::timeout) break;
      ++served;
    }
    EXPECT_GE(served, 1) << "no request was answered while the registration waited for the relay";
    auto answer = reg.get();
    EXPECT_EQ(answer.status, 201) << answer.body;
    const auto mails = relay.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"slow@example.com"});
  });

  // AUTH offered without STARTTLS on 127.0.0.2: loopback, but not local by name.
  auto clear = std::async(std::launch::async, [] {
    ClearTextRelay relay("127.0.0.2");
    MailServer s("127.0.0.2", relay.Port());
    auto reg = s.Post("/register", Registration("clear@example.com"));
    EXPECT_EQ(reg.status, 201) << reg.body;
    s.Verified("clear-reset@example.com");
    EXPECT_EQ(s.Post("/forgot-password", R"({"email":"clear-reset@example.com"})").status, 200);
    // The reset mail goes out after the answer: wait for its session (the second) to be told off.
    auto ehlos = [&] {
      const std::string r = relay.Received();
      size_t n = 0;
      for (size_t p = r.find("EHLO"); p != std::string::npos; p = r.find("EHLO", p + 1)) ++n;
      return n;
    };
    for (int i = 0; i < 100 && ehlos() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ehlos(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string got = relay.Received();
    EXPECT_GE(relay.Sessions(), 1) << "the server did try the relay";
    EXPECT_NE(got.find("EHLO"), std::string::npos) << got;
    EXPECT_EQ(got.find("AUTH"), std::string::npos) << got;
    EXPECT_EQ(got.find(kSmtpPassword), std::string::npos) << got;
    // PLAIN's base64 of "\0user\0password" and LOGIN's base64 of the password alone.
    for (const char* b64 : {"AHJlbGF5LXVzZXIAcmVsYXktU2VjcmV0LTQy", "cmVsYXktU2VjcmV0LTQy"}) {
      EXPECT_EQ(got.find(b64), std::string::npos) << got;
    }
    EXPECT_EQ(got.find("DATA"), std::string::npos) << "no mail without authentication: " << got;
  });
  down.get();
  slow.get();
  clear.get();
}

// The server's peak resident memory (VmHWM of /proc/PID/status) in KiB.
long PeakKiB(pid_t pid) {
  const std::string status = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// A relay whose greeting never ends ("220-" lines without end): the exchange stops at the
// reply bound, the registration answers as always, and the server's memory stays put.
TEST(SmtpFaults, EndlessGreetingLeavesTheServerBounded) {
  constexpr size_t kOffered = 32u << 20;
  testsupport::FloodPeer relay("", "220-\r\n", kOffered);
  MailServer s("localhost", relay.Port());
  const long before = PeakKiB(s.server->Pid());
  ASSERT_GT(before, 0);
  auto reg = s.Post("/register", Registration("flood@example.com"));
  EXPECT_EQ(reg.status, 201) << reg.body;
  EXPECT_TRUE(s.Registered("flood@example.com"));
  EXPECT_EQ(relay.Connections(), 1);
  EXPECT_LT(relay.Sent(), kOffered / 4) << "the server kept reading";
  EXPECT_LT(PeakKiB(s.server->Pid()) - before, 32 * 1024) << "KiB more at the peak";
  EXPECT_EQ(testsupport::Http(s.server->Port(), "GET", "/health").status, 200);
}

// A relay that accepts the connection and then says nothing, with EMAIL_SMTP_TIMEOUT set: the
// registration waits for the relay only as long as the limit, then answers as when the
// relay is down.
TEST(SmtpFaults, SilentRelayEndsAtTheTimeLimit) {
  constexpr auto kLimit = std::chrono::seconds(1);
  testsupport::SilentPeer relay;
  MailServer s("localhost", relay.Port(), {{"EMAIL_SMTP_TIMEOUT", "1s"}});
  const auto start = Clock::now();
  auto reg = s.Post("/register", Registration("silent@example.com"));
  const auto took = Clock::now() - start;
  EXPECT_EQ(reg.status, 201) << reg.body;
  EXPECT_TRUE(s.Registered("silent@example.com"));
  EXPECT_GE(took, kLimit);
  EXPECT_LT(took, kLimit + std::chrono::seconds(4));
}

}  // namespace
