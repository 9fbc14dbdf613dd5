// The server's database connections killed on the database's side, again and again, while
// hundreds of requests are in flight on one network thread. Each killed connection's socket
// is closed and its descriptor number soon belongs to a newly accepted client: every request
// must still be answered (a failure is an answer), none left unread. The database is a private
// one: the shared test server stays out of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"
#include "platform/crypto/bcrypt.hpp"
#include "platform/sql/sql.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Kills every connection of the server's account but its own, over and over, until stopped.
class Killer {
 public:
  explicit Killer(const testsupport::PrivateMariaDB& db) {
    sql::Options o;
    o.host = "127.0.0.1";
    o.port = db.Port();
    o.user = "kelvo";  // an account may end its own connections without further privileges
    o.password = "kelvo_pw";
    o.database = "kelvo";
    o.max_open = 1;
    pool_ = sql::Pool::Open(o).value();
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
      auto ids = pool_->Query(
          "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'kelvo' AND ID <> CONNECTION_ID()");
      for (const auto& row : ids ? *ids : std::vector<sql::Row>{}) {
        // Gone meanwhile is fine; the statement's failure is logged to the test's output.
        if (pool_->Exec("KILL CONNECTION " + std::to_string(row.Uint(0)))) ++kills_;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  std::shared_ptr<sql::Pool> pool_;
  std::atomic<bool> stop_{false};
  std::atomic<int> kills_{0};
  std::thread thread_;
};

TEST(DatabaseKills, EveryRequestIsAnsweredWhileTheServersConnectionsAreKilled) {
  testsupport::PrivateMariaDB db;
  // A connection killed during its handshake counts as the host's connection error, and after
  // 100 of them the server refuses the host altogether.
  db.Sql("SET GLOBAL max_connect_errors = 1000000");
  db.Sql(
      "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified, "
      "created_at, updated_at) VALUES ('kills@example.com', '" +
      crypto::BcryptHash("Kills1Passw0rd", 4).value() + "', 'K', 'L', 1, 1, NOW(), NOW())");
  testsupport::ServerOptions o;
  for (const auto& [k, v] : db.ServerEnv()) o.env[k] = v;
  o.env["SERVER_IO_THREADS"] = "1";
  o.env["AUTH_JWT_SECRET"] = "kills-secret";
  o.env["AUTH_JWT_EXPIRATION"] = "900";
  auto server = testsupport::Server::Start(o);
  const int port = server->Port();
  const std::string token =
      testsupport::AccessToken(testsupport::Login(port, "kills@example.com", "Kills1Passw0rd"));

  // Requests that each run statements: the language list, and a product read behind the gate.
  std::vector<std::string> requests;
  for (int i = 0; i < 200; ++i) {
    requests.push_back(i % 2 == 0 ? "GET /api/v1/langs HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                                  : "GET /api/v1/restricted/product-description/get-product-description?"
                                    "productID=1&productShopID=1&productLangID=1 HTTP/1.1\r\nHost: x\r\n"
                                    "Authorization: Bearer " +
                                        token + "\r\nConnection: close\r\n\r\n");
  }
  // Each round's connections are accepted while the round before runs its statements (and has
  // them killed), and send their requests only then: a connection that lost its registration
  // meanwhile never reads its request.
  constexpr int kRounds = 20;
  int unanswered = 0, answered = 0, ok = 0, late = 0;
  std::string first_unanswered;
  {
    Killer killer(db);
    auto current = std::make_unique<testsupport::Flood>(port, requests, false);
    for (int round = 0; round < kRounds && !server->Wait(0ms); ++round) {
      const auto start = Clock::now();
      std::unique_ptr<testsupport::Flood> next;
      try {
        current->Send();
        next = std::make_unique<testsupport::Flood>(port, requests, false);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "round " << round << ": " << e.what();
        break;
      }
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      const std::vector<int> statuses = current->Statuses(std::max(6000ms - spent, 0ms));
      const int before = unanswered;
      for (size_t i = 0; i < statuses.size(); ++i) {
        if (statuses[i] == 0) {
          if (unanswered++ == 0) first_unanswered = "round " + std::to_string(round) + ": " + requests[i];
        } else {
          ++answered;
          ok += statuses[i] == 200;
        }
      }
      if (unanswered > before) {
        // Late, or never: which one tells a slow server from a request lost for good.
        const std::vector<int> later = current->Statuses(30s);
        late += unanswered - before - static_cast<int>(std::count(later.begin(), later.end(), 0));
      }
      current = std::move(next);
    }
    EXPECT_GT(killer.Kills(), kRounds) << "the server's connections were hardly killed";
  }
  ASSERT_EQ(server->Wait(0ms), std::nullopt) << "the server died:\n" << server->Stderr();
  EXPECT_EQ(unanswered, 0) << "requests without an answer within 6 s (" << answered << " answered; " << late
                           << " of them answered within 30 s more); first: " << first_unanswered;
  EXPECT_GT(ok, 0) << "no request succeeded at all";
  std::cout << "answered: " << answered << " (200: " << ok << "), unanswered: " << unanswered << "\n";
  // Once the kills stop, the server serves its database again (the first statement on each
  // idle connection that was killed may still fail).
  int status = 0;
  for (int i = 0; i < 50 && status != 200; ++i)
    status = testsupport::Http(port, "GET", "/api/v1/langs").status;
  const std::string out = server->Stdout();
  EXPECT_EQ(status, 200) << "the server's last lines:\n"
                         << out.substr(out.size() - std::min<size_t>(out.size(), 3000));
}

}  // namespace
