// Message bytes, DATA encoding, and the cases in which no connection may be made.
#include "app/service/emailService/message.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "app/service/emailService/emailService.hpp"
#include "platform/smtp/data.hpp"
#include "platform/smtp/smtp.hpp"

namespace {

// Shared starting point for the tests below. The SMTP port is not set here; the tests that build a
// service fill it in from their Listener, so that a connection attempt would be noticed.
config::EmailConfig mailConfig() {
  config::EmailConfig c;
  c.Enabled = true;
  c.SMTPHost = "127.0.0.1";
  c.FromEmail = "noreply@kelvo.test";
  c.FromName = "Kelvo Manager";
  c.AdminEmail = "admin@kelvo.test";
  return c;
}

TEST(ComposeMessage, FiveHeaderLinesInAnyOrderThenEmptyLineThenBody) {
  // One bare LF and one CRLF, to show that composing leaves the body's line ends alone; turning
  // them into CRLF is the job of DataBlock.
  const std::string body = "<!doctype html>\nline two\r\n";
  auto msg = emailService::composeMessage(
      emailService::mailHeaders(mailConfig(), "user@kelvo.test", "Zażółć – ó"), body);
  ASSERT_TRUE(msg) << msg.error().Text();
  // The first empty line ends the headers, whatever the body contains, and the body starts four
  // bytes further on.
  const size_t end = msg->find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(msg->substr(end + 4), body);  // byte for byte

  std::set<std::string> lines;
  // Keeps the CRLF of the last header, so the loop can expect one after each line and needs no
  // special case at the end.
  const std::string head = msg->substr(0, end + 2);
  for (size_t pos = 0; pos < head.size();) {
    const size_t crlf = head.find("\r\n", pos);
    ASSERT_NE(crlf, std::string::npos);
    const std::string line = head.substr(pos, crlf - pos);
    // Splitting at CRLF leaves a lone CR or LF inside the line, where this finds it.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    lines.insert(line);
    pos = crlf + 2;
  }
  EXPECT_EQ(lines, (std::set<std::string>{
                       "From: Kelvo Manager <noreply@kelvo.test>",
                       "To: user@kelvo.test",
                       "Subject: Zażółć – ó",  // raw UTF-8, not encoded
                       "MIME-Version: 1.0",
                       "Content-Type: text/html; charset=utf-8",
                   }));
}

TEST(ComposeMessage, RefusesLineBreaksInHeaderValues) {
  // CRLF, bare LF and bare CR are each refused. Otherwise the first subject would add a Bcc header
  // of its own to the message.
  for (const char* subject : {"a\r\nBcc: x@evil.test", "a\nb", "a\rb"}) {
    auto msg =
        emailService::composeMessage(emailService::mailHeaders(mailConfig(), "u@kelvo.test", subject), "b");
    ASSERT_FALSE(msg);
    EXPECT_EQ(msg.error().Text(), "header Subject must not contain CR or LF");
  }
}

TEST(DataBlock, LineEndsBecomeCrlfAndLeadingDotsAreDoubled) {
  struct Case {
    std::string_view in, out;
  };
  // In the fourth row ".a" becomes "..a", "..b" becomes "...b" and a lone "." becomes "..", so no
  // line of the message can be taken for the final dot. The dot inside "c.d" stays single, and the
  // missing last line end is added before the terminator. An empty message is the terminator
  // alone.
  const Case cases[] = {
      {"a\r\nb", "a\r\nb\r\n.\r\n"},
      {"a\nb\n", "a\r\nb\r\n.\r\n"},
      {".", "..\r\n.\r\n"},
      {".a\r\n..b\n.\r\nc.d", "..a\r\n...b\r\n..\r\nc.d\r\n.\r\n"},
      {"", ".\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(smtp::DataBlock(c.in), c.out) << c.in;
}

// A listening socket that counts the connections made to it.
class Listener {
 public:
  Listener() {
    // Non-blocking, so that accept() in Connected() returns at once when nobody has connected.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, which lets the kernel choose a free one; getsockname() below
    // reads it back.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  int Port() const { return port_; }
  // The kernel completes connections on a listening socket by itself, so one made earlier is still
  // queued here. The call takes it off the queue, and a second call would look for another.
  bool Connected() const {
    const int c = accept(fd_, nullptr, nullptr);
    if (c >= 0) close(c);
    return c >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(NoConnection, DisabledServiceRefusesEverySend) {
  Listener l;
  config::EmailConfig cfg = mailConfig();
  cfg.Enabled = false;
  cfg.SMTPPort = l.Port();
  const auto svc = emailService::NewEmailService(cfg);
  auto r = svc.SendVerificationEmail("u@kelvo.test", std::string(64, 'a'), "http://front.test", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "email service is disabled");
  r = svc.SendNewUserAdminNotification("u@kelvo.test", "U", "http://front.test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "email service is disabled");
  EXPECT_FALSE(l.Connected());
}

// The same call with an admin address fails while the service is disabled, as the test above
// shows. The empty address must therefore be looked at before the Enabled flag.
TEST(NoConnection, EmptyAdminAddressIsSuccessEvenWhileDisabled) {
  Listener l;
  config::EmailConfig cfg = mailConfig();
  cfg.Enabled = false;
  cfg.AdminEmail = "";
  cfg.SMTPPort = l.Port();
  EXPECT_TRUE(
      emailService::NewEmailService(cfg).SendNewUserAdminNotification("u@kelvo.test", "U", "http://f.test"));
  EXPECT_FALSE(l.Connected());
}

TEST(NoConnection, LineBreakInAnEnvelopeAddressFailsBeforeConnecting) {
  Listener l;
  // The first pair has the break in the recipient, the second in the sender.
  for (auto [from, to] : {std::pair{"a@kelvo.test", "b@kelvo.test\r\nRCPT TO:<x@evil.test>"},
                          std::pair{"a@kelvo.test\n", "b@kelvo.test"}}) {
    auto r = smtp::SendMail("127.0.0.1", l.Port(), {}, from, to, "Subject: x\r\n\r\nbody");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "smtp: an address must not contain CR or LF");
  }
  config::EmailConfig cfg = mailConfig();
  cfg.SMTPPort = l.Port();
  auto r = emailService::NewEmailService(cfg).SendEmail("b@kelvo.test\nBcc: x@evil.test", "s", "b");
  ASSERT_FALSE(r);
  // Just the prefix is compared, which leaves open which check beneath SendEmail refuses the
  // address.
  EXPECT_TRUE(r.error().Text().starts_with("failed to send email: ")) << r.error().Text();
  EXPECT_FALSE(l.Connected());
}

TEST(NoConnection, RefusedConnectionFailsAtOnce) {
  int port;
  { port = Listener().Port(); }  // closed again: nothing listens there now
  auto r = smtp::SendMail("127.0.0.1", port, {}, "a@kelvo.test", "b@kelvo.test", "x");
  ASSERT_FALSE(r);
  // Looks for a part of the text, because the port number in it differs from run to run.
  EXPECT_NE(r.error().Text().find("connect to 127.0.0.1:"), std::string::npos) << r.error().Text();
}

}  // namespace
