// A soak: a mixed load (health, languages, translations, login, product reads and saves,
// registrations that send a mail) for three minutes while the server's database connections
// are killed every few seconds, the database is SIGKILLed and started again once, and the mail
// relay stops for good. Every request must be answered (a failure is an answer; silence for
// 15 s is a hang), and at the end the server may hold no more threads, descriptors or memory
// than after the warm-up, within generous bounds. Its database and relay are its own.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"
#include "e2e/faults/faults_support.hpp"
#include "platform/crypto/bcrypt.hpp"
#include "platform/sql/sql.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLoad = 180s;
constexpr auto kHang = 15s;  // an answer later than this is a request that hangs

struct Figures {
  long threads = 0, fds = 0, rss_kb = 0;
};

Figures Measure(pid_t pid) {
  Figures f;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Threads:")) f.threads = std::stol(line.substr(8));
    if (line.starts_with("VmRSS:")) f.rss_kb = std::stol(line.substr(6));
  }
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* e = ::readdir(d)) f.fds += e->d_name[0] != '.';
    ::closedir(d);
  }
  return f;
}

std::string Text(const Figures& f) {
  return std::to_string(f.threads) + " threads, " + std::to_string(f.fds) + " descriptors, " +
         std::to_string(f.rss_kb / 1024) + " MB resident";
}

// One request on a connection of its own: the status, or 0 when no answer came within kHang.
int Ask(int port, const std::string& method, const std::string& target, const std::string& extra_headers = "",
        const std::string& body = "") {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra_headers;
  if (method == "POST")
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  std::string out;
  try {
    out = testsupport::RawHttp(port, req, kHang);
  } catch (const std::exception&) {
    return -1;  // refused: the server is gone, which the checks below report
  }
  return out.starts_with("HTTP/1.1 ") && out.find("\r\n\r\n") != std::string::npos
             ? std::stoi(out.substr(9, 3))
             : 0;
}

// Kills every connection of the server's account but its own, every few seconds, until stopped.
class Killer {
 public:
  explicit Killer(const testsupport::PrivateMariaDB& db) : db_(db) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Killer() {
    stop_ = true;
    thread_.join();
  }
  int Kills() const { return kills_; }

 private:
  void Run() {
    while (!stop_) {
      for (int i = 0; i < 30 && !stop_; ++i) std::this_thread::sleep_for(100ms);
      if (stop_) return;
      try {
        const std::string ids = db_.Sql("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'kelvo'");
        std::string kills;
        for (size_t at = 0, nl; (nl = ids.find('\n', at)) != std::string::npos; at = nl + 1) {
          kills += "KILL CONNECTION " + ids.substr(at, nl - at) + ";";
          ++kills_;
        }
        if (!kills.empty()) db_.Sql(kills);
      } catch (const std::exception&) {
        // Down for its restart, or a connection gone before its KILL: the next round tries again.
      }
    }
  }
  const testsupport::PrivateMariaDB& db_;
  std::atomic<bool> stop_{false};
  std::atomic<int> kills_{0};
  std::thread thread_;
};

TEST(Soak, MixedLoadThroughKilledConnectionsADatabaseRestartAndAStoppedRelay) {
  testsupport::PrivateMariaDB db;
  db.Sql("SET GLOBAL max_connect_errors = 1000000");  // connections killed in their handshake count
  db.Sql(
      "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified, "
      "created_at, updated_at) VALUES ('soak@example.com', '" +
      crypto::BcryptHash("Soak1Passw0rd", 4).value() + "', 'S', 'K', 1, 1, NOW(), NOW())");
  auto relay = std::make_unique<faults::Smtp>(faults::StartSmtp("127.0.0.1", {"--no-starttls"}));

  testsupport::ServerOptions o;
  for (const auto& [k, v] : db.ServerEnv()) o.env[k] = v;
  o.env["SERVER_IO_THREADS"] = "2";
  o.env["AUTH_JWT_SECRET"] = "soak-secret";
  o.env["AUTH_JWT_EXPIRATION"] = "900";
  o.env["EMAIL_ENABLED"] = "true";
  o.env["EMAIL_SMTP_HOST"] = "localhost";
  o.env["EMAIL_SMTP_PORT"] = std::to_string(relay->port);
  o.env["EMAIL_SMTP_USER"] = "soak";
  o.env["EMAIL_SMTP_PASSWORD"] = "soak_pw";
  o.env["EMAIL_ADMIN"] = "";
  // A small quarantine: the server's memory then shows what it holds, not what the address
  // sanitizer of a debug build delays reusing.
  o.env["ASAN_OPTIONS"] = "detect_leaks=0:quarantine_size_mb=16";
  auto server = testsupport::Server::Start(o);
  const int port = server->Port();
  const std::string bearer =
      "Authorization: Bearer " +
      testsupport::AccessToken(testsupport::Login(port, "soak@example.com", "Soak1Passw0rd")) + "\r\n";
  const std::string product = "productID=1&productShopID=1&productLangID=1";

  std::mutex mu;
  std::map<std::string, std::map<int, int>> statuses;  // kind -> status -> count
  std::vector<std::string> hangs;
  std::atomic<bool> stop{false};
  std::atomic<int> registrations{0};
  auto one = [&](int client, int i) {
    std::string kind;
    int status = 0;
    switch ((client + i) % 8) {
      case 0:
        kind = "health", status = Ask(port, "GET", "/health");
        break;
      case 1:
        kind = "langs", status = Ask(port, "GET", "/api/v1/langs");
        break;
      case 2:
        kind = "translations", status = Ask(port, "GET", "/api/v1/translations?lang_id=1&scope=Frontend");
        break;
      case 3:
        kind = "login";
        status = Ask(port, "POST", "/api/v1/public/auth/login", "",
                     i % 2 ? R"({"email":"soak@example.com","password":"Soak1Passw0rd"})"
                           : R"({"email":"soak@example.com","password":"wrong-password"})");
        break;
      case 4:
      case 5:
        kind = "product read";
        status = Ask(port, "GET", "/api/v1/restricted/product-description/get-product-description?" + product,
                     bearer);
        break;
      case 6:
        kind = "product save";
        status = Ask(port, "POST",
                     "/api/v1/restricted/product-description/save-product-description?" + product, bearer,
                     R"({"name":"soak )" + std::to_string(i) + R"(","description":"<p>client )" +
                         std::to_string(client) + "</p>\"}");
        break;
      default:
        kind = "registration";
        status = Ask(port, "POST", "/api/v1/public/auth/register", "",
                     R"({"email":"soak-)" + std::to_string(registrations++) +
                         R"(@example.com","password":"Soak1Passw0rd","confirm_password":"Soak1Passw0rd",)"
                         R"("first_name":"S","last_name":"K"})");
        break;
    }
    std::lock_guard lock(mu);
    ++statuses[kind][status];
    if (status == 0)
      hangs.push_back(kind + " (client " + std::to_string(client) + ", request " + std::to_string(i) + ")");
  };
  constexpr int kClients = 12;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; !stop; ++i) one(c, i);
    });
  }

  const auto start = Clock::now();
  std::this_thread::sleep_for(20s);  // warm-up: every kind of request has run, caches are full
  const Figures warm = Measure(server->Pid());
  {
    Killer killer(db);
    std::this_thread::sleep_for(kLoad / 3 - 20s);
    db.Kill();
    std::this_thread::sleep_for(3s);
    db.Start();
    std::this_thread::sleep_for(kLoad / 3);
    relay.reset();  // the relay stops; registrations go on without it
    while (Clock::now() - start < kLoad) std::this_thread::sleep_for(1s);
    stop = true;
    for (auto& t : clients) t.join();
    EXPECT_GT(killer.Kills(), 10) << "the server's connections were hardly killed";
  }
  std::this_thread::sleep_for(5s);  // what the load left behind settles (idle connections, mail)
  const Figures end = Measure(server->Pid());

  ASSERT_EQ(server->Wait(0ms), std::nullopt) << "the server died:\n" << server->Stderr();
  std::string summary;
  int total = 0;
  for (const auto& [kind, by] : statuses) {
    summary += "  " + kind + ":";
    for (const auto& [status, n] : by)
      summary += " " + std::to_string(status) + "×" + std::to_string(n), total += n;
    summary += "\n";
  }
  std::cout << total << " requests\n"
            << summary << "after warm-up: " << Text(warm) << "\nat the end: " << Text(end) << "\n";
  EXPECT_TRUE(hangs.empty()) << hangs.size()
                             << " requests without an answer within 15 s, first: " << hangs.front() << "\n"
                             << summary;
  for (const char* kind :
       {"health", "langs", "translations", "login", "product read", "product save", "registration"}) {
    EXPECT_GT(statuses[kind][200] + statuses[kind][201] + statuses[kind][401], 0)
        << kind << " never succeeded";
  }
  EXPECT_LE(end.threads, warm.threads + 2) << "threads grew";
  EXPECT_LE(end.fds, warm.fds + 32) << "descriptors grew";
  EXPECT_LE(end.rss_kb, warm.rss_kb * 3 / 2 + 64 * 1024) << "memory grew";
  EXPECT_EQ(Ask(port, "GET", "/health"), 200);
}

}  // namespace
