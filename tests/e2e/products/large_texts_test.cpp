// Saves of near-limit bodies whose checks cost much: a description of 4 MiB in the costliest
// shape for the XHTML check (every element name new to the parser), and a JSON body of 4 MiB of
// short members. Both are refused, after seconds of work in a debug build; meanwhile /health on
// other connections of the same (single) network thread must keep answering at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/support.hpp"
#include "platform/crypto/bcrypt.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kSize = (4 << 20) - 1024;  // under the request body limit with the JSON around it

// <e0/><e1/>… and one unclosed <p> at the very end: refused only once all of it is read.
std::string CostlyDescription() {
  std::string s = R"({"description":")";
  for (size_t i = 0; s.size() < kSize; ++i) s += "<e" + std::to_string(i) + "/>";
  return s + R"(<p>"})";
}

// {"k0":"v","k1":"v",…}: no such columns, refused once every member is bound.
std::string ManyMembers() {
  std::string s = "{";
  for (size_t i = 0; s.size() < kSize; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  return s + "}";
}

TEST(LargeTexts, OtherConnectionsOfTheThreadAreServedWhileABodyIsChecked) {
  auto db = testsupport::Database::Create(true);
  const std::string email = "large@example.com", password = "Large123456";
  auto hash = crypto::BcryptHash(password);
  ASSERT_TRUE(hash) << hash.error().Text();
  db->Exec(
      "INSERT INTO qel_customers (email, password, first_name, last_name, role, provider, is_active, "
      "email_verified, lang, created_at, updated_at) VALUES ('" +
      email + "', '" + *hash + "', 'La', 'Rge', 'user', 'local', 1, 1, 'en', NOW(), NOW())");
  testsupport::ServerOptions opts;
  opts.env = db->ServerEnv();
  opts.env["AUTH_JWT_SECRET"] = "large-texts-secret";
  opts.env["AUTH_JWT_EXPIRATION"] = "900";
  opts.env["AUTH_REFRESH_EXPIRATION"] = "3600";
  opts.env["SERVER_IO_THREADS"] = "1";  // every connection on the thread that checks
  auto server = testsupport::Server::Start(opts);
  const int port = server->Port();
  const std::string token = testsupport::AccessToken(testsupport::Login(port, email, password));

  struct Case {
    const char* name;
    std::string body;
    const char* refusal;  // the English text of the error
  } cases[] = {
      {"4 MiB description of distinct element names", CostlyDescription(), "The text is not valid HTML"},
      {"4 MiB of short JSON members", ManyMembers(), "This field cannot be updated"},
  };
  for (const Case& tc : cases) {
    std::atomic<bool> done{false};
    auto save = std::async(std::launch::async, [&] {
      auto r = testsupport::Http(
          port, "POST",
          "/api/v1/restricted/product-description/save-product-description?productID=1&productShopID=1&"
          "productLangID=1",
          {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, tc.body);
      done = true;
      return r;
    });
    auto slowest = Clock::duration::zero();
    int polls = 0;
    const auto saveStart = Clock::now();
    for (auto until = Clock::now() + 120s; !done && Clock::now() < until; ++polls) {
      const auto start = Clock::now();
      auto health = testsupport::Http(port, "GET", "/health");
      slowest = std::max(slowest, Clock::now() - start);
      EXPECT_EQ(health.status, 200) << tc.name;
      std::this_thread::sleep_for(5ms);
    }
    auto saved = save.get();
    const auto saveTime = Clock::now() - saveStart;
    EXPECT_EQ(saved.status, 400) << tc.name << ": " << saved.body;
    EXPECT_NE(saved.body.find(tc.refusal), std::string::npos) << tc.name << ": " << saved.body;
    EXPECT_GT(polls, 0) << tc.name;
    // A thread held by the check answers nothing until it ends, so its slowest /health lasts about
    // as long as the whole check; a loaded machine's stalls are short beside a save that takes
    // seconds under the sanitizers. The bound: 250 ms, or a third of the save where that is longer.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count();
    const auto bound =
        std::max<int64_t>(250, std::chrono::duration_cast<std::chrono::milliseconds>(saveTime).count() / 3);
    EXPECT_LT(ms, bound) << tc.name << ": the slowest of " << polls << " /health answers";
    std::cout << tc.name << ": slowest /health of " << polls << " was " << ms << " ms (bound " << bound
              << " ms)\n";
  }
  EXPECT_EQ(server->Wait(0ms), std::nullopt) << server->Stderr();
}

}  // namespace
