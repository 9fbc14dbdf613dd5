// SIGTERM while a request is still running, made slow the way it is in production: a
// registration whose mail the SMTP server holds at DATA. A 5-second request is answered and
// the server exits cleanly; a 30-second one runs past the 10-second deadline, so the server
// logs "Shutdown error:" and exits with status 1. Both cases run at once. Work that the answer
// did not wait for (a password-reset mail) ends within the same deadline. The time bounds are
// wide (the machine runs at a load of 30 and more, and a sanitizer build's exit takes time):
// they only tell the deadline apart from the 30 seconds the long request would take.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/support.hpp"
#include "e2e/faults/faults_support.hpp"
#include "platform/crypto/bcrypt.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
  int registration_status = -1;  // 0: no answer (connection closed)
  std::optional<int> exit_status;
  double seconds_to_exit = 0;  // from SIGTERM
  std::string stderr_text;
  size_t mails = 0;
};

Outcome TermDuringRegistration(const std::string& delay) {
  auto db = testsupport::Database::Create();
  // No STARTTLS, any credentials: the host is "localhost", so PLAIN may go in the clear.
  auto smtp = faults::StartSmtp("127.0.0.1", {"--delay-data", delay});
  testsupport::ServerOptions o;
  o.env = db->ServerEnv();
  o.env["EMAIL_ENABLED"] = "true";
  o.env["EMAIL_SMTP_HOST"] = "localhost";
  o.env["EMAIL_SMTP_PORT"] = std::to_string(smtp.port);
  o.env["EMAIL_SMTP_USER"] = "u";
  o.env["EMAIL_SMTP_PASSWORD"] = "p";
  o.env["AUTH_JWT_SECRET"] = "shutdown-secret";
  auto server = testsupport::Server::Start(o);

  const std::string email = "slow-" + delay + "@example.com";
  auto registration = std::async(std::launch::async, [&] {
    try {
      return testsupport::Http(server->Port(), "POST", "/api/v1/public/auth/register",
                               {{"Content-Type", "application/json"}},
                               R"({"email":")" + email +
                                   R"(","password":"Slow1Passw0rd","confirm_password":)"
                                   R"("Slow1Passw0rd","first_name":"S","last_name":"L"})")
          .status;
    } catch (const std::exception&) {
      return 0;
    }
  });
  // The row is written before the mail is sent; then give the exchange time to reach DATA.
  for (int i = 0; i < 200 && db->Query("SELECT id FROM qel_customers WHERE email = '" + email + "'").empty();
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Outcome out;
  EXPECT_EQ(registration.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the registration must still be waiting for the SMTP server";
  const auto termAt = Clock::now();
  server->Signal(SIGTERM);
  out.exit_status = server->Wait(std::chrono::seconds(45));
  out.seconds_to_exit = std::chrono::duration<double>(Clock::now() - termAt).count();
  out.registration_status = registration.get();
  out.stderr_text = server->Stderr();
  out.mails = smtp.Mails().size();
  return out;
}

TEST(Shutdown, SigtermDuringSlowRequests) {
  auto shortOne = std::async(std::launch::async, [] { return TermDuringRegistration("5"); });
  auto longOne = std::async(std::launch::async, [] { return TermDuringRegistration("30"); });
  const Outcome s = shortOne.get();
  const Outcome l = longOne.get();

  // 5 s: the request in progress is answered, then the clean stop (status 0: within the deadline).
  EXPECT_EQ(s.registration_status, 201) << s.stderr_text;
  EXPECT_EQ(s.exit_status, 0) << s.stderr_text;
  EXPECT_NE(s.stderr_text.find("Shutting down server...\n"), std::string::npos) << s.stderr_text;
  EXPECT_TRUE(s.stderr_text.ends_with("Server exited cleanly\n")) << s.stderr_text;
  EXPECT_LT(s.seconds_to_exit, 20.0);
  EXPECT_EQ(s.mails, 1u);

  // 30 s: the deadline passes after 10 s, the process ends with status 1 at once.
  EXPECT_EQ(l.exit_status, 1) << l.stderr_text;
  EXPECT_NE(l.stderr_text.find("Shutdown error: "), std::string::npos) << l.stderr_text;
  EXPECT_EQ(l.stderr_text.find("Server exited cleanly"), std::string::npos) << l.stderr_text;
  EXPECT_GE(l.seconds_to_exit, 9.5);
  EXPECT_LT(l.seconds_to_exit, 22.0);
  EXPECT_NE(l.registration_status, 201) << "the process ended before the mail was accepted";
}

// The reset mail is sent after the answer, on the background loop; its relay accepts and never
// says a word, and no SMTP time limit is set. The stop ends that work too, by the 10-second
// deadline: exit 0 or 1 as for a request, never by a signal (it once crashed after "Server
// exited cleanly").
TEST(Shutdown, SigtermWithAResetMailPendingOnASilentRelay) {
  auto db = testsupport::Database::Create();
  const std::string email = "pending-reset@example.com";
  db->Exec(
      "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified, "
      "created_at, updated_at) VALUES ('" +
      email + "', '" + crypto::BcryptHash("Pending1Passw0rd", 4).value() +
      "', 'P', 'R', 1, 1, NOW(), NOW())");
  testsupport::SilentPeer relay;
  testsupport::ServerOptions o;
  o.env = db->ServerEnv();
  o.env["EMAIL_ENABLED"] = "true";
  o.env["EMAIL_SMTP_HOST"] = "127.0.0.1";
  o.env["EMAIL_SMTP_PORT"] = std::to_string(relay.Port());
  o.env["EMAIL_SMTP_USER"] = "u";
  o.env["EMAIL_SMTP_PASSWORD"] = "p";
  o.env["AUTH_JWT_SECRET"] = "shutdown-secret";
  auto server = testsupport::Server::Start(o);

  auto forgot = testsupport::Http(server->Port(), "POST", "/api/v1/public/auth/forgot-password",
                                  {{"Content-Type", "application/json"}}, R"({"email":")" + email + R"("})");
  ASSERT_EQ(forgot.status, 200) << forgot.body;
  // The token is stored before the mail is sent; then give the exchange time to connect.
  auto tokenStored = [&] {
    auto rows = db->Query("SELECT password_reset_token FROM qel_customers WHERE email = '" + email + "'");
    return !rows.empty() && rows[0][0].has_value();
  };
  for (int i = 0; i < 200 && !tokenStored(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(tokenStored());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const auto termAt = Clock::now();
  server->Signal(SIGTERM);
  const std::optional<int> status = server->Wait(std::chrono::seconds(30));
  const double seconds = std::chrono::duration<double>(Clock::now() - termAt).count();
  const std::string err = server->Stderr();
  ASSERT_TRUE(status.has_value()) << "still running 30 s after SIGTERM\n" << err;
  EXPECT_TRUE(*status == 0 || *status == 1) << "exit status " << *status << "\n" << err;
  EXPECT_LT(seconds, 20.0) << err;  // the deadline, far from "never" on a silent relay
  if (status == 1) {
    EXPECT_NE(err.find("Shutdown error: "), std::string::npos) << err;
    EXPECT_EQ(err.find("Server exited cleanly"), std::string::npos) << err;
  }
}

}  // namespace
