// Requests that wait (for a row lock, for a mail relay that never answers) hold only
// themselves: other connections are answered at once, keep-alive connections never stall,
// and the server's thread count does not grow with the requests that wait.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"
#include "platform/crypto/bcrypt.hpp"

namespace {

// This program holds a thousand requests on a row lock and reads the process list meanwhile; it
// runs on a MariaDB of its own, away from the test command's shared server.
const auto* const own = testing::AddGlobalTestEnvironment(new testsupport::OwnMariaDB(__FILE__));

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::Connect;
using testsupport::Flood;
using testsupport::SendAll;

std::string Request(std::string_view method, std::string_view target, std::string_view body,
                    const std::string& extra_headers = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" + extra_headers +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// One keep-alive connection: a request, then its answer (status line, headers, Content-Length body).
class KeepAlive {
 public:
  explicit KeepAlive(int port) : fd_(Connect(port)) {}
  ~KeepAlive() { ::close(fd_); }
  // The status of the answer, or 0 when none came within `wait`.
  int Ask(const std::string& request, std::chrono::milliseconds wait) {
    SendAll(fd_, request);
    auto deadline = Clock::now() + wait;
    for (;;) {
      if (int status = Take(); status != 0) return status;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return 0;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
      char buf[16384];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return 0;
      in_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  // A complete answer at the front of what was read: its status, removed from the buffer.
  int Take() {
    size_t head = in_.find("\r\n\r\n");
    if (head == std::string::npos) return 0;
    size_t cl = in_.find("Content-Length: ");
    size_t len = cl < head ? std::stoul(in_.substr(cl + 16)) : 0;
    if (in_.size() < head + 4 + len) return 0;
    int status = std::stoi(in_.substr(9, 3));
    in_.erase(0, head + 4 + len);
    return status;
  }
  int fd_;
  std::string in_;
};

int Threads(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// Answer times of a few requests to each service endpoint, each on a new connection.
struct ServiceTimes {
  std::chrono::milliseconds median, slowest;
};
ServiceTimes ServiceAnswers(int port) {
  std::vector<std::chrono::milliseconds> took;
  for (int round = 0; round < 5; ++round) {
    for (const char* path : {"/health", "/api/v1/settings", "/api/v1/langs"}) {
      auto t0 = Clock::now();
      auto r = testsupport::Http(port, "GET", path);
      took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
      EXPECT_EQ(r.status, 200) << path;
    }
  }
  std::sort(took.begin(), took.end());
  return {took[took.size() / 2], took.back()};
}

std::string SaveTarget(int product) {
  return "/api/v1/restricted/product-description/save-product-description?productID=" +
         std::to_string(product) + "&productShopID=1&productLangID=1";
}

class RequestRoad : public testing::Test {
 protected:
  void SetUp() override {
    db_ = testsupport::Database::Create(true);
    db_->Exec(
        "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified, "
        "created_at, updated_at) VALUES ('road@example.com', '" +
        crypto::BcryptHash("Road1Passw0rd", 4).value() + "', 'R', 'D', 1, 1, NOW(), NOW())");
  }
  std::unique_ptr<testsupport::Server> Start(std::map<std::string, std::string> extra = {}) {
    testsupport::ServerOptions o;
    for (const auto& [k, v] : db_->ServerEnv()) o.env[k] = v;
    o.env["AUTH_JWT_SECRET"] = "road-secret";
    o.env["AUTH_JWT_EXPIRATION"] = "900";
    o.env["AUTH_REFRESH_EXPIRATION"] = "3600";
    for (auto& [k, v] : extra) o.env[k] = v;
    return testsupport::Server::Start(o);
  }
  std::string Bearer(int port) {
    return "Authorization: Bearer " +
           testsupport::AccessToken(testsupport::Login(port, "road@example.com", "Road1Passw0rd")) + "\r\n";
  }
  std::unique_ptr<testsupport::Database> db_;
};

// Eight keep-alive clients save product texts for a minute: every request is answered, each
// within a second.
TEST_F(RequestRoad, KeepAliveClientsSavingTextsAreAllAnsweredPromptly) {
  auto server = Start();
  const int port = server->Port();
  const std::string auth = Bearer(port);
  constexpr int kClients = 8;
  std::atomic<int> answered{0}, late{0};
  std::mutex mu;
  std::vector<std::string> failures;
  auto until = Clock::now() + 60s;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      KeepAlive conn(port);
      for (int i = 0; Clock::now() < until; ++i) {
        std::string body = R"({"name":"road )" + std::to_string(i) + R"(","description":"<p>client )" +
                           std::to_string(c) + "</p>\"}";
        auto t0 = Clock::now();
        int status = conn.Ask(Request("POST", SaveTarget(500 + c), body, auth), 5s);
        auto took = Clock::now() - t0;
        if (status != 200) {
          std::lock_guard lk(mu);
          failures.push_back(
              "client " + std::to_string(c) + " request " + std::to_string(i) + ": " +
              (status == 0 ? std::string("no answer within 5 s") : "status " + std::to_string(status)));
          return;
        }
        ++answered;
        if (took > 1s) {
          ++late;
          std::fprintf(
              stderr, "late: client %d request %d took %lld ms\n", c, i,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(late, 0) << "of " << answered << " answers";
  EXPECT_GT(answered, kClients * 10);
}

// A thousand product saves wait for a row that a transaction holds, far beyond MaxOpenConns:
// the bound holds on the database's side, no thread is added for them, and once the row is
// free every save is answered 200 (the callers beyond the bound waited for a connection).
TEST_F(RequestRoad, AThousandWaitingWritesAddNoThreadAndKeepTheConnectionBound) {
  auto server = Start({{"MaxOpenConns", "20"}});
  const int port = server->Port();
  const std::string auth = Bearer(port);
  KeepAlive first(port);
  ASSERT_EQ(
      first.Ask(Request("POST", SaveTarget(700), R"({"name":"x","description":"<p>x</p>"})", auth), 10s),
      200);
  (void)ServiceAnswers(port);  // every network thread has served once
  const int before = Threads(server->Pid());

  // The row lock is held on one connection of the test's own pool (one connection, reused).
  sql::Options o = db_->PoolOptions();
  o.max_open = 1;
  o.max_idle = 1;
  auto locker = sql::Pool::Open(o).value();
  ASSERT_TRUE(locker->Exec("START TRANSACTION"));
  ASSERT_TRUE(locker->Query("SELECT * FROM `ps_product_lang` WHERE `id_product` = 700 FOR UPDATE"));

  std::vector<std::string> saves;
  for (int i = 0; i < 1000; ++i) {
    saves.push_back(Request("POST", SaveTarget(700),
                            R"({"name":"held )" + std::to_string(i) + R"(","description":"<p>held</p>"})",
                            auth + "Connection: close\r\n"));
  }
  Flood flood(port, saves);
  // The server's own connections: its account's, in this database.
  const std::string account = db_->ServerEnv().at("DB_USER");
  auto server_connections = [&] {
    auto rows = db_->Query(
        "SELECT COUNT(*), SUM(INFO LIKE 'UPDATE%') FROM information_schema.PROCESSLIST WHERE DB = '" +
        db_->Name() + "' AND USER = '" + account + "'");
    return std::pair{std::stoi(*rows[0][0]), rows[0][1] ? std::stoi(*rows[0][1]) : 0};
  };
  for (int i = 0; i < 500 && server_connections().second < 20; ++i) std::this_thread::sleep_for(20ms);
  auto [open, waiting] = server_connections();
  EXPECT_EQ(waiting, 20) << "saves waiting for the row on the server";
  EXPECT_LE(open, 20) << "connections of the server";
  const int during = Threads(server->Pid());
  EXPECT_LE(during, before) << "threads before " << before << ", during " << during;

  ASSERT_TRUE(locker->Exec("COMMIT"));
  auto statuses = flood.Statuses(120s);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1000);
}

// A relay that accepts and never answers holds the registrations that wait for it, nothing
// else: the service endpoints answer in under 50 ms with 300 of them waiting.
// The first logins of a fresh server for addresses that have no account, all at once on two
// network threads: each compares against a fixed hash (so it takes as long as a wrong password)
// whose bcrypt run suspends the request. Built on first use inside a one-time initialisation,
// the second request of a thread blocked that thread on the first one's guard, for good.
TEST_F(RequestRoad, FirstConcurrentLoginsOfUnknownAddressesAreAllRefused) {
  auto server = Start({{"SERVER_IO_THREADS", "2"}});
  const int port = server->Port();
  std::vector<std::string> logins;
  for (int i = 0; i < 6; ++i) {
    logins.push_back(
        Request("POST", "/api/v1/public/auth/login",
                R"({"email":"nobody-)" + std::to_string(i) + R"(@example.com","password":"Any1Passw0rd"})",
                "Connection: close\r\n"));
  }
  Flood flood(port, logins);
  EXPECT_EQ(flood.Statuses(60s), std::vector<int>(6, 401)) << server->Stderr();
  // Both threads still answer (connections alternate between them).
  KeepAlive a(port), b(port);
  EXPECT_EQ(a.Ask(Request("GET", "/health", ""), 10s), 200);
  EXPECT_EQ(b.Ask(Request("GET", "/health", ""), 10s), 200);
}

TEST_F(RequestRoad, ASilentMailRelayHoldsOnlyTheRegistrationsThatWaitForIt) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1024), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> held;
  std::mutex held_mu;
  std::atomic<bool> stop{false};
  std::thread relay([&] {
    while (!stop) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lk(held_mu);
      held.push_back(fd);  // accepted, and never a word
    }
  });
  auto relayed = [&] {
    std::lock_guard lk(held_mu);
    return held.size();
  };

  auto server = Start({{"EMAIL_ENABLED", "true"},
                       {"EMAIL_SMTP_HOST", "127.0.0.1"},
                       {"EMAIL_SMTP_PORT", std::to_string(ntohs(a.sin_port))},
                       {"EMAIL_SMTP_USER", "u"},
                       {"EMAIL_SMTP_PASSWORD", "p"}});
  const int port = server->Port();
  (void)ServiceAnswers(port);
  ASSERT_EQ(testsupport::Login(port, "road@example.com", "Road1Passw0rd").status,
            200);  // the compute pool is up
  auto registration = [](int i) {
    return Request(
        "POST", "/api/v1/public/auth/register",
        R"({"email":"silent-)" + std::to_string(i) +
            R"(@example.com","password":"Silent1Passw0rd","confirm_password":"Silent1Passw0rd","first_name":"S","last_name":"R"})",
        "Connection: close\r\n");
  };
  Flood first(port, {registration(0)});  // the first mail starts the name lookups' threads
  for (int i = 0; i < 500 && relayed() < 1; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(relayed(), 1u);
  const int before = Threads(server->Pid());
  std::vector<std::string> registrations;
  for (int i = 1; i < 300; ++i) {
    registrations.push_back(registration(i));
  }
  Flood flood(port, registrations);
  for (int i = 0; i < 1500 && relayed() < 300; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(relayed(), 300u) << "registrations that reached the relay";
  // Under 50 ms as a rule; a single answer on a machine busy with other tests may take longer,
  // which is not the stall this looks for (no answer at all while the relay is silent).
  ServiceTimes t = ServiceAnswers(port);
  EXPECT_LT(t.median, 50ms);
  EXPECT_LT(t.slowest, 500ms);
  EXPECT_LE(Threads(server->Pid()), before);

  // The relay goes away: each waiting registration ends (its mail failed) and is answered.
  stop = true;
  relay.join();
  {
    std::lock_guard lk(held_mu);
    for (int fd : held) ::close(fd);
  }
  ::close(listener);
  auto statuses = flood.Statuses(60s);
  statuses.push_back(first.Statuses(10s).front());
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 0) << "registrations left without an answer";
}

}  // namespace
