// EmailService end to end through the SMTP server of the test command (STARTTLS, AUTH,
// self-signed certificate trusted through SSL_CERT_FILE). The database is not opened here,
// so every language code resolves to language 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>

#include "app/service/emailService/emailService.hpp"
#include "app/utils/i18n/i18n.hpp"
#include "common/support.hpp"

namespace {

// Sets up the mail configuration from the test server's environment and a small set of
// translations. Each test builds its own service from cfg_, so it can change a setting first.
class EmailServiceMail : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto env = testsupport::SmtpEnv();
    cfg_.Enabled = true;
    cfg_.SMTPHost = env.at("EMAIL_SMTP_HOST");
    cfg_.SMTPPort = std::stoll(env.at("EMAIL_SMTP_PORT"));
    cfg_.SMTPUser = env.at("EMAIL_SMTP_USER");
    cfg_.SMTPPassword = env.at("EMAIL_SMTP_PASSWORD");
    cfg_.FromEmail = env.at("EMAIL_FROM");
    cfg_.FromName = env.at("EMAIL_FROM_NAME");
    cfg_.AdminEmail = env.at("EMAIL_ADMIN");
    setenv("SSL_CERT_FILE", env.at("SSL_CERT_FILE").c_str(), 1);

    // The set has gaps on purpose of the checks below: language 1 has no reset subject, and the
    // administrator's title exists in language 2 only.
    ASSERT_TRUE(i18n::TransStore().LoadTranslations({
        {1, "Backend", "email", "email_verification_subject", "Potwierdź adres – łó"},
        {1, "Backend", "email", "email_verify_button", "Potwierdź"},
        {2, "Backend", "email", "email_admin_notification_title", "Admin title"},
    }));
  }
  // The translation store is shared by the whole process, so it is emptied for the tests that
  // follow.
  void TearDown() override { (void)i18n::TransStore().LoadTranslations({}); }

  // An address no other test (or earlier run) writes to.
  static std::string uniqueAddress(const std::string& tag) {
    // The process id and the time separate runs, and the counter separates calls within the same
    // second.
    static std::atomic<int> n{0};
    return tag + "-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr)) + "-" +
           std::to_string(++n) + "@kelvo.test";
  }

  static std::vector<std::string> headerLines(const testsupport::Mail& m) {
    const size_t end = m.raw.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos);
    std::vector<std::string> lines;
    // The bound takes in the line break of the last header. For "A: 1", "B: 2" and the blank line,
    // `end` is 10, so the loop runs at positions 0 and 6 and stops at 12 with two lines.
    for (size_t pos = 0; pos < end + 2;) {
      const size_t crlf = m.raw.find("\r\n", pos);
      lines.push_back(m.raw.substr(pos, crlf - pos));
      pos = crlf + 2;
    }
    return lines;
  }

  config::EmailConfig cfg_;
};

TEST_F(EmailServiceMail, VerificationMailHeadersSubjectAndLink) {
  const std::string to = uniqueAddress("verify");
  const std::string token(64, 'f');
  auto r = emailService::NewEmailService(cfg_).SendVerificationEmail(to, token, "https://front.test/", "");
  ASSERT_TRUE(r) << r.error().Text();

  auto mail = testsupport::WaitForMail(to);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->from, "noreply@kelvo.test");
  const auto lines = headerLines(*mail);
  // Compared as a set because the order of the headers does not matter. The count below catches a
  // repeated header, which a set would hide.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{"From: Kelvo Manager <noreply@kelvo.test>", "To: " + to,
                                   "Subject: Potwierdź adres – łó", "MIME-Version: 1.0",
                                   "Content-Type: text/html; charset=utf-8"}));
  EXPECT_EQ(lines.size(), 5u);

  // Empty language: "en" in the link; a base address ending in "/" is not normalised.
  const std::string link = "https://front.test//en/verify-email?token=" + token;
  const std::string body = mail->Body();
  EXPECT_TRUE(body.starts_with("<!doctype html><html><head>"));
  // The link has to appear twice, behind the button and as plain text for readers whose mail
  // program does not show the button.
  EXPECT_NE(body.find("<a href=\"" + link + "\" class=\"button\">Potwierdź</a>"), std::string::npos);
  EXPECT_NE(body.find("<div class=\"link-container\">" + link + "</div>"), std::string::npos);
  EXPECT_TRUE(body.ends_with("</body></html>\r\n"));  // the client ends the last line for DATA
}

TEST_F(EmailServiceMail, UnknownLanguageStaysInTheLinkButTextsComeFromLanguageOne) {
  const std::string to = uniqueAddress("reset");
  auto r = emailService::NewEmailService(cfg_).SendPasswordResetEmail(to, std::string(64, '0'),
                                                                      "http://f.test", "xx");
  ASSERT_TRUE(r) << r.error().Text();
  auto mail = testsupport::WaitForMail(to);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->Header("Subject"), "email.email_password_reset_subject");  // no translation: the key
  EXPECT_NE(mail->Body().find("http://f.test/xx/reset-password?token=" + std::string(64, '0')),
            std::string::npos);
  // An unknown code falls back to language 1 for the texts, while the link above keeps "xx" as
  // given.
  EXPECT_EQ(emailService::getLangID("xx"), 1u);
}

TEST_F(EmailServiceMail, AdminNoticeGoesToTheAdministratorWithTheFixedSubject) {
  // A mailbox of its own keeps notices from other tests out. The change must come before the
  // service is built from cfg_.
  cfg_.AdminEmail = uniqueAddress("admin");
  auto r = emailService::NewEmailService(cfg_).SendNewUserAdminNotification("new@kelvo.test", "Zoë O'Neil",
                                                                            "https://front.test");
  ASSERT_TRUE(r) << r.error().Text();
  auto mail = testsupport::WaitForMail(cfg_.AdminEmail);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->Header("To"), cfg_.AdminEmail);
  EXPECT_EQ(mail->Header("Subject"), "New User Registration - Repository Assignment Required");
  const std::string body = mail->Body();
  // Only language 2 has this title, so finding it shows that the notice does not use language 1 as
  // the other mails here do.
  EXPECT_NE(body.find("<title>Admin title</title>"), std::string::npos);
  // The name is escaped for HTML, so the apostrophe becomes &#39; while the letter ë stays as it
  // is.
  EXPECT_NE(body.find("<strong>Name:</strong> Zoë O&#39;Neil</p>"), std::string::npos);
  EXPECT_NE(body.find("href=\"https://front.test/admin/users\""), std::string::npos);
}

// A wrong password makes the server refuse the login, which gives a predictable failure to trace
// through both layers of the error.
TEST_F(EmailServiceMail, FailuresAreWrappedWithTheClientsMessage) {
  cfg_.SMTPPassword = "not-the-password";
  const std::string to = uniqueAddress("badpw");
  auto r = emailService::NewEmailService(cfg_).SendEmail(to, "s", "<p>b</p>");
  ASSERT_FALSE(r);
  // Only the start is compared, up to the reply code 535, since the server chooses the words after
  // it.
  EXPECT_TRUE(r.error().Text().starts_with("failed to send email: smtp: authentication refused: 535"))
      << r.error().Text();
  // The client's own error stays reachable as the cause, without the service's "failed to send
  // email: " in front.
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_TRUE(r.error().Cause()->Text().starts_with("smtp: "));
  EXPECT_TRUE(testsupport::MailsFor(to).empty());
}

}  // namespace
