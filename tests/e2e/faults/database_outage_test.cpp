// The database killed (SIGKILL, as a crash) and started again on the same port and data
// directory while product saves and registrations run from several threads. The server must
// stay up, answer 2xx only for data that is then in the database, leave no half-written row,
// and serve writes again once the database is back, without being restarted. The database is
// a private one: the shared test server stays up for the other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"
#include "platform/crypto/bcrypt.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The main thread moves the phase forward and each writer copies it before sending, so an attempt
// is labelled by when it began, not by when it was answered. A request begun in kBefore may
// therefore still fail, because the kill caught it in flight.
enum Phase { kBefore, kDown, kAfter };

struct Attempt {
  int writer;
  uint64_t id;  // product id, or the sequence number of a registration
  int status;
  Phase phase;
};

// Splits tab-separated query output into rows and keeps empty fields: "a\t\tb" gives "a", "" and
// "b". Empty text gives no rows. Callers treat the first line as data, so the text must not begin
// with a header line.
std::vector<std::vector<std::string>> Rows(const std::string& tsv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(tsv);
  for (std::string line; std::getline(in, line);) {
    auto& row = rows.emplace_back();
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      row.push_back(line.substr(start, tab - start));
    }
    // The part after the last tab is added even when it is empty, so "7\t\t" still gives three
    // fields. The column count checks and the test for empty rows depend on that.
    row.push_back(line.substr(start));
  }
  return rows;
}

// Both texts follow from the id alone, so the final check can rebuild what a save sent: id 100003
// was sent as "saved-100003". Neither may contain a tab or a line break, or Rows would split it
// wrongly.
std::string Name(uint64_t id) { return "saved-" + std::to_string(id); }
std::string Description(uint64_t id) { return "<p>saved <b>" + std::to_string(id) + "</b></p>"; }
std::string Email(int writer, uint64_t seq) {
  return "outage-" + std::to_string(writer) + "-" + std::to_string(seq) + "@example.com";
}

TEST(DatabaseOutage, WritesSurviveAKilledAndRestartedDatabase) {
  testsupport::PrivateMariaDB db;
  // Cost 4 keeps this hash cheap. The later check for cost 10 reads only addresses starting with
  // outage-, so it does not see this row.
  db.Sql(
      "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified, "
      "created_at, "
      "updated_at) VALUES ('writer@example.com', '" +
      crypto::BcryptHash("Writer1Passw0rd", 4).value() + "', 'W', 'R', 1, 1, NOW(), NOW())");
  testsupport::ServerOptions o;
  for (const auto& [k, v] : db.ServerEnv()) o.env[k] = v;
  o.env["AUTH_JWT_SECRET"] = "outage-secret";
  o.env["AUTH_JWT_EXPIRATION"] = "900";
  o.env["AUTH_REFRESH_EXPIRATION"] = "3600";
  auto server = testsupport::Server::Start(o);
  const int port = server->Port();
  auto login = testsupport::Login(port, "writer@example.com", "Writer1Passw0rd");
  ASSERT_EQ(login.status, 200) << login.body;
  // All savers share this one token and nobody renews it, so its lifetime has to outlast the
  // warm-up, the outage and the recovery.
  const std::string token = testsupport::AccessToken(login);

  std::atomic<Phase> phase{kBefore};
  std::atomic<bool> stop{false};
  // Guards attempts and badAnswers while the writers run. After the join the main thread reads
  // both without it.
  std::mutex mu;
  std::vector<Attempt> attempts;
  std::vector<std::string> badAnswers;
  constexpr int kSavers = 4, kRegistrars = 2;

  // A request that threw arrives here with status 0 and the exception's text as its body. It is
  // kept as a failed attempt and, lacking an error field, also counts as a bad answer: the server
  // has to answer even during the outage.
  auto record = [&](Attempt a, const testsupport::HttpResponse& r, int okStatus) {
    std::lock_guard lock(mu);
    attempts.push_back(a);
    // Failures are answered as errors of the catalogue, never with a crash text or an empty body.
    if (r.status != okStatus && r.body.find("\"error\":") == std::string::npos) {
      badAnswers.push_back(std::to_string(r.status) + " " + r.body);
    }
  };
  std::vector<std::thread> writers;
  for (int w = 0; w < kSavers; ++w) {
    // The writer number is copied because the loop variable changes; everything else is captured
    // by reference and must outlive the thread. Until the join the test uses EXPECT only, since an
    // ASSERT would return and destroy running threads, which terminates the process.
    writers.emplace_back([&, w] {
      for (uint64_t seq = 0; !stop; ++seq) {
        // Each saver has its own range of ids: writer 2 with seq 7 saves product 300007. An id is
        // sent only once, so a stored row can be compared with exactly one request. The ranges
        // stay apart as long as a writer makes fewer than 100000 attempts.
        const uint64_t id = 100000 + static_cast<uint64_t>(w) * 100000 + seq;
        const Phase at = phase;
        boost::json::object body{{"name", Name(id)}, {"description", Description(id)}};
        testsupport::HttpResponse r;
        try {
          r = testsupport::Http(port, "POST",
                                "/api/v1/restricted/product-description/save-product-description?productID=" +
                                    std::to_string(id) + "&productShopID=1&productLangID=1",
                                {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
                                boost::json::serialize(body));
        } catch (const std::exception& e) {
          r.body = e.what();  // status 0: the connection itself failed
        }
        record({w, id, r.status, at}, r, 200);
      }
    });
  }
  for (int w = kSavers; w < kSavers + kRegistrars; ++w) {
    writers.emplace_back([&, w] {
      for (uint64_t seq = 0; !stop; ++seq) {
        const Phase at = phase;
        testsupport::HttpResponse r;
        try {
          r = testsupport::Http(port, "POST", "/api/v1/public/auth/register",
                                {{"Content-Type", "application/json"}},
                                R"({"email":")" + Email(w, seq) +
                                    R"(","password":"Outage1Passw0rd","confirm_password":"Outage1Passw0rd",)"
                                    R"("first_name":"O","last_name":"U"})");
        } catch (const std::exception& e) {
          r.body = e.what();
        }
        record({w, seq, r.status, at}, r, 201);
      }
    });
  }
  // Takes the mutex itself, so it must not be called with it held. Dividing by 100 accepts both
  // 200 and 201 and rejects status 0.
  auto successes = [&](int w, Phase p) {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& a : attempts) n += a.writer == w && a.phase == p && a.status / 100 == 2;
    return n;
  };
  auto successesAfter = [&](int w) { return successes(w, kAfter); };
  // Every writer is under way (a slow machine needs longer for the bcrypt of a registration).
  const auto warm = Clock::now() + std::chrono::seconds(20);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // Waits until each writer has two successes, so the kill hits a working load. When the 20
  // seconds run out the test goes on anyway, and the okBefore check below names a writer that
  // never succeeded.
  for (bool all = false; !all && Clock::now() < warm;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    all = true;
    for (int w = 0; w < kSavers + kRegistrars; ++w) all = all && successes(w, kBefore) >= 2;
  }
  // Set before the kill, so no attempt begun after the database died can be labelled kBefore.
  phase = kDown;
  db.Kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(testsupport::Http(port, "GET", "/health").status, 200) << "health does not need the database";
  db.Start();
  // Set only once Start has returned, so successes counted as recovery come from requests begun
  // after the restart.
  phase = kAfter;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // This loop only waits. Whether each writer recovered is judged after the join, where the
  // failing writer can be named.
  for (bool all = false; !all && Clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    all = true;
    for (int w = 0; w < kSavers + kRegistrars; ++w) all = all && successesAfter(w) >= 3;
  }
  // Each writer finishes and records its current request before it leaves its loop. The tables are
  // read after the join, when the list of attempts is complete.
  stop = true;
  for (auto& t : writers) t.join();

  ASSERT_EQ(server->Wait(std::chrono::milliseconds(0)), std::nullopt) << "the server crashed:\n"
                                                                      << server->Stderr();
  // The message is evaluated only when the check fails, so badAnswers[0] is not touched while the
  // list is empty.
  EXPECT_TRUE(badAnswers.empty()) << badAnswers.size()
                                  << " answers without an error body, first: " << badAnswers[0];
  int failed = 0;
  std::map<int, int> okBefore;
  for (const auto& a : attempts) {
    failed += a.status / 100 != 2;
    okBefore[a.writer] += a.phase == kBefore && a.status / 100 == 2;
  }
  EXPECT_GT(failed, 0) << "the outage was not noticed at all";
  for (int w = 0; w < kSavers + kRegistrars; ++w) {
    EXPECT_GE(okBefore[w], 1) << "writer " << w << " never succeeded before the outage";
    EXPECT_GE(successesAfter(w), 3) << "writer " << w << " did not recover without a server restart";
  }

  // Every product row of ours holds exactly what one save sent, or (a save whose update failed
  // after the row was made) nothing at all; every 2xx save is there in full.
  std::map<uint64_t, std::pair<std::string, std::string>> products;
  for (const auto& row :
       Rows(db.Sql("SELECT id_product, name, description FROM ps_product_lang WHERE id_product >= "
                   "100000 AND id_shop = 1 AND id_lang = 1"))) {
    // Fatal, because the next line indexes the columns.
    ASSERT_EQ(row.size(), 3u);
    products[std::stoull(row[0])] = {row[1], row[2]};
  }
  for (const auto& [id, texts] : products) {
    // Name and description must agree: "saved-100003" beside an empty description is neither full
    // nor empty and fails.
    const bool full = texts.first == Name(id) && texts.second == Description(id);
    const bool empty = texts.first.empty() && texts.second.empty();
    EXPECT_TRUE(full || empty) << "half-written row " << id << ": " << texts.first << " / " << texts.second;
  }
  // Registrations: every 201 has its complete row; no row of ours is incomplete.
  std::map<std::string, std::vector<std::string>> customers;
  for (const auto& row : Rows(db.Sql("SELECT email, password, email_verification_token, provider, role FROM "
                                     "qel_customers WHERE email LIKE 'outage-%'"))) {
    ASSERT_EQ(row.size(), 5u);
    customers[row[0]] = row;
  }
  // A bcrypt string of cost 10 ends in 53 characters, 22 of salt and 31 of hash; 64 hex digits are
  // a digest of 32 bytes. regex_match has to cover the whole value, so a truncated one fails.
  static const std::regex kHash(R"(\$2a\$10\$[./A-Za-z0-9]{53})"), kDigest("[0-9a-f]{64}");
  for (const auto& [email, row] : customers) {
    EXPECT_TRUE(std::regex_match(row[1], kHash)) << email << ": " << row[1];
    EXPECT_TRUE(std::regex_match(row[2], kDigest)) << email << ": " << row[2];
    EXPECT_EQ(row[3], "local") << email;
    EXPECT_EQ(row[4], "user") << email;
  }
  int saved = 0, registered = 0;
  for (const auto& a : attempts) {
    // Failed attempts are not looked up: the database may have stored the write before the answer
    // was lost, so a row without a 2xx is allowed.
    if (a.status / 100 != 2) continue;
    if (a.writer < kSavers) {
      ++saved;
      auto it = products.find(a.id);
      // Fatal, because the iterator is dereferenced next. An empty row, tolerated above, fails the
      // two comparisons that follow, since this save was confirmed.
      ASSERT_NE(it, products.end()) << "save of product " << a.id << " answered " << a.status
                                    << " but is not stored";
      EXPECT_EQ(it->second.first, Name(a.id));
      EXPECT_EQ(it->second.second, Description(a.id));
    } else {
      ++registered;
      EXPECT_TRUE(customers.count(Email(a.writer, a.id)))
          << Email(a.writer, a.id) << " answered 201 but is not stored";
    }
  }
  std::cout << "saves answered 2xx: " << saved << ", registrations answered 201: " << registered
            << ", failed requests: " << failed << " of " << attempts.size() << "\n";
  EXPECT_EQ(testsupport::Http(port, "GET", "/health").status, 200);
}

}  // namespace
