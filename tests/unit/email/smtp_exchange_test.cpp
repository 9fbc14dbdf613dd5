// The SMTP exchange against an in-process scripted peer: the commands in order, and a
// failing or vanishing server at every step in turn.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>

#include "common/support.hpp"
#include "platform/smtp/smtp.hpp"

namespace {

// Serves one connection on 127.0.0.1: sends `greeting`, then answers each command line with
// what `script` returns for it ("" closes the connection). The message after DATA is passed
// to the script as "<data>" and recorded as one entry.
class FakeSmtp {
 public:
  using Script = std::function<std::string(const std::string& command)>;

  // The socket listens before the constructor returns, so a client may connect at once and waits
  // in the queue until serve() accepts it. The thread is started in the body and not in the
  // initializer list: mu_, commands_ and data_ are declared after thread_ and would not exist yet.
  FakeSmtp(std::string greeting, Script script) : greeting_(std::move(greeting)), script_(std::move(script)) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 1);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSmtp() {
    shutdown(listen_, SHUT_RDWR);  // wakes accept() when no client came
    // Joining before close() keeps the descriptor valid while serve() may still use it. The wait
    // lasts until serve() returns, so a client that stayed connected and silent would hold up the
    // destructor.
    thread_.join();
    close(listen_);
  }
  int Port() const { return port_; }
  // Returns a copy made under the lock, as the serving thread may still be adding entries.
  std::vector<std::string> Commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  std::string Data() {
    std::lock_guard lock(mu_);
    return data_;
  }

 private:
  void serve() {
    const int c = accept(listen_, nullptr, nullptr);
    if (c < 0) return;
    std::string pending;
    // Takes one CRLF-ended line out of pending, which outlives the call because one recv() may
    // bring half a line or several lines. Returns false once the peer has closed or the read
    // fails.
    auto readLine = [&](std::string& line) {
      for (;;) {
        if (size_t p = pending.find("\r\n"); p != std::string::npos) {
          line = pending.substr(0, p);
          pending.erase(0, p + 2);
          return true;
        }
        char buf[4096];
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending.append(buf, static_cast<size_t>(n));
      }
    };
    auto reply = [&](const std::string& text) {
      // An empty answer counts as a failed send; the loop then ends and the connection is closed.
      // This is how a script makes the server vanish.
      if (text.empty()) return false;
      const std::string out = text + "\r\n";
      // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the
      // whole test program.
      return send(c, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
    };
    if (reply(greeting_)) {
      for (std::string line; readLine(line);) {
        {
          std::lock_guard lock(mu_);
          // Recorded before the answer goes out, so a client that has read the reply to a command
          // can rely on finding that command in Commands().
          commands_.push_back(line);
        }
        std::string answer = script_(line);
        // Message mode starts only after a 354. A script that refuses DATA goes through the
        // ordinary reply below, and the next line is read as a command again.
        if (line == "DATA" && answer.starts_with("354")) {
          if (!reply(answer)) break;
          // Gathers the lines up to the lone dot, which is left out. Doubled dots are not undone,
          // so Data() shows the message as it was sent.
          std::string data;
          while (readLine(line) && line != ".") data += line + "\r\n";
          {
            std::lock_guard lock(mu_);
            commands_.push_back("<data>");
            data_ = data;
          }
          // Asks the script a second time, now for the verdict on the message itself; a test can
          // thus accept DATA and still refuse what follows.
          answer = script_("<data>");
        }
        if (!reply(answer) || line == "QUIT") break;
      }
    }
    close(c);
  }

  std::string greeting_;
  Script script_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Guards commands_ and data_, which the serving thread writes while the test reads them. The
  // greeting, the script and the listening socket are set before that thread starts and need no
  // lock.
  std::mutex mu_;
  std::vector<std::string> commands_;
  std::string data_;
};

// A server that accepts each step; other scripts override single commands and pass the rest here.
// In the EHLO answer a hyphen after the code means more lines follow and a blank marks the last
// one. The extensions offered there are what lead the client to send AUTH PLAIN and BODY=8BITMIME.
std::string happy(const std::string& c) {
  if (c.starts_with("EHLO")) return "250-fake.test greets you\r\n250-8BITMIME\r\n250 AUTH PLAIN LOGIN";
  if (c.starts_with("HELO")) return "250 fake.test";
  if (c.starts_with("AUTH")) return "235 2.7.0 ok";
  if (c.starts_with("MAIL")) return "250 2.1.0 ok";
  if (c.starts_with("RCPT")) return "250 2.1.5 ok";
  if (c == "DATA") return "354 go ahead";
  if (c == "<data>") return "250 2.0.0 queued";
  if (c == "QUIT") return "221 bye";
  return "500 unknown";
}

// The default body starts with a dot and lacks a final line end, so a plain send already exercises
// both rules of the DATA encoding.
errors::Result<> submit(const FakeSmtp& f, std::string_view msg = "Subject: x\r\n\r\n.body") {
  return smtp::SendMail("127.0.0.1", f.Port(), {"", "user", "pw"}, "a@kelvo.test", "b@kelvo.test", msg);
}

TEST(SmtpExchange, CommandsInOrder) {
  FakeSmtp f("220 fake.test ESMTP", happy);
  auto r = submit(f);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(f.Commands(), (std::vector<std::string>{"EHLO localhost", "AUTH PLAIN AHVzZXIAcHc=",
                                                    "MAIL FROM:<a@kelvo.test> BODY=8BITMIME",
                                                    "RCPT TO:<b@kelvo.test>", "DATA", "<data>", "QUIT"}));
  EXPECT_EQ(f.Data(), "Subject: x\r\n\r\n..body\r\n");  // still dot-stuffed on the wire
}

TEST(SmtpExchange, HeloFallbackSkipsAuthentication) {
  // A HELO reply offers no extensions, so the client sends neither AUTH nor BODY=8BITMIME, even
  // though submit() passes a user and a password.
  FakeSmtp f("220 fake.test",
             [](const std::string& c) { return c.starts_with("EHLO") ? "502 5.5.1 no" : happy(c); });
  auto r = submit(f);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(f.Commands(),
            (std::vector<std::string>{"EHLO localhost", "HELO localhost", "MAIL FROM:<a@kelvo.test>",
                                      "RCPT TO:<b@kelvo.test>", "DATA", "<data>", "QUIT"}));
}

TEST(SmtpExchange, EveryRefusedStepFailsWithTheServersReply) {
  struct Case {
    std::string step;  // command prefix that is refused
    std::string error;
  };
  const Case cases[] = {
      {"HELO", "smtp: HELO refused: 554 5.0.0 no"},  // EHLO refused as well
      {"AUTH", "smtp: authentication refused: 554 5.0.0 no"}, {"MAIL", "smtp: sender refused: 554 5.0.0 no"},
      {"RCPT", "smtp: recipient refused: 554 5.0.0 no"},      {"DATA", "smtp: DATA refused: 554 5.0.0 no"},
      {"<data>", "smtp: message refused: 554 5.0.0 no"},
  };
  for (const auto& c : cases) {
    // The script runs on the server's thread and refers to c, which is why f is declared inside
    // the loop body: it is joined before c goes away.
    FakeSmtp f("220 fake.test", [&](const std::string& cmd) {
      // Refusing EHLO alone would merely trigger the fallback of the test above and succeed, so
      // the HELO row refuses both.
      const bool refuse = cmd.starts_with(c.step) || (c.step == "HELO" && cmd.starts_with("EHLO"));
      return refuse ? std::string("554 5.0.0 no") : happy(cmd);
    });
    auto r = submit(f);
    ASSERT_FALSE(r) << c.step;
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // The greeting is no command and never reaches the script, hence a server of its own.
  FakeSmtp f("554 5.3.2 not today", happy);
  auto r = submit(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "smtp: greeting refused: 554 5.3.2 not today");
}

TEST(SmtpExchange, ServerVanishingAtAnyStepIsAFailure) {
  // "greeting" matches no command; that round closes the connection through the empty greeting
  // instead. A connection lost at EHLO must be reported as such and not lead to a HELO.
  for (const std::string step : {"greeting", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "<data>"}) {
    FakeSmtp f(step == "greeting" ? "" : "220 fake.test",
               [&](const std::string& cmd) { return cmd.starts_with(step) ? std::string() : happy(cmd); });
    auto r = submit(f);
    ASSERT_FALSE(r) << step;
    EXPECT_EQ(r.error().Text(), "smtp: connection closed by 127.0.0.1") << step;
  }
}

TEST(SmtpExchange, AcceptedMessageIsSuccessEvenWhenQuitFails) {
  // By the time of QUIT the server has answered 250 to the message. Reporting a failure then would
  // make a caller that retries send the mail twice.
  FakeSmtp f("220 fake.test", [](const std::string& c) { return c == "QUIT" ? std::string() : happy(c); });
  auto r = submit(f);
  EXPECT_TRUE(r) << r.error().Text();
}

TEST(SmtpExchange, MalformedRepliesAreRefused) {
  struct Case {
    std::string ehlo, error;
  };
  // The first row changes its code from 250 to 251 within one reply, and the error quotes just the
  // offending line. "25" is too short for a three-digit code, and "250+x" has neither a blank nor
  // a hyphen after it.
  const Case cases[] = {
      {"250-fake.test\r\n251 AUTH PLAIN", "smtp: malformed multi-line reply from server: 251 AUTH PLAIN"},
      {"hello there", "smtp: malformed reply from server: hello there"},
      {"25", "smtp: malformed reply from server: 25"},
      {"250+x", "smtp: malformed reply from server: 250+x"},
  };
  for (const auto& c : cases) {
    FakeSmtp f("220 fake.test",
               [&](const std::string& cmd) { return cmd.starts_with("EHLO") ? c.ehlo : happy(cmd); });
    auto r = submit(f);
    ASSERT_FALSE(r) << c.ehlo;
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

TEST(SmtpExchange, EndlessReplyFailsWithinItsBounds) {
  struct Case {
    std::string chunk, error;
  };
  // Each row runs into one bound first. A line of the first row is 406 bytes, so 65536 bytes are
  // passed after about 162 lines, well before 1000. A line of the second is 6 bytes, so 1000 lines
  // are merely 6000 bytes. The third has no line end, so the byte bound must also count an
  // unfinished line.
  const Case cases[] = {
      {"220-" + std::string(400, 'x') + "\r\n", "smtp: reply from 127.0.0.1 is longer than 65536 bytes"},
      {"220-\r\n", "smtp: reply from 127.0.0.1 has more than 1000 lines"},
      {"220 no line end ", "smtp: reply from 127.0.0.1 is longer than 65536 bytes"},
  };
  // 32 MiB; the check below allows a quarter of it, 8 MiB, which leaves ample room for socket
  // buffers beyond the 64 KiB a client may read.
  constexpr size_t kOffered = 32u << 20;
  for (const auto& c : cases) {
    testsupport::FloodPeer relay("", c.chunk, kOffered);
    auto r =
        smtp::SendMail("127.0.0.1", relay.Port(), {"", "user", "pw"}, "a@kelvo.test", "b@kelvo.test", "x");
    ASSERT_FALSE(r) << c.chunk;
    EXPECT_EQ(r.error().Text(), c.error);
    // The client stopped reading near the bound: what the relay got out is the bytes read plus
    // what the sockets' buffers held when the client hung up.
    EXPECT_LT(relay.Sent(), kOffered / 4) << c.chunk;
  }
}

// Two sends on request coroutines of one thread: the one whose relay says nothing waits
// without holding the thread, so the other one is served meanwhile.
TEST(SmtpExchange, SilentRelayHoldsOnlyItsOwnRequest) {
  testsupport::SilentPeer silent;
  FakeSmtp answering("220 fake.test ESMTP", happy);
  errors::Result<> heldResult, answeredResult;
  // The held send has no time limit of its own here. It ends when the third callable closes the
  // silent peer, which is why a reset is expected as its error.
  auto run = testsupport::RunOnOneThread(
      [&] {
        heldResult = smtp::SendMail("127.0.0.1", silent.Port(), {"", "user", "pw"}, "a@kelvo.test",
                                    "b@kelvo.test", "x");
      },
      [&] { answeredResult = submit(answering); }, [&] { silent.Close(); });
  EXPECT_TRUE(run.answeredFirst) << "the silent relay held the thread";
  EXPECT_TRUE(answeredResult) << answeredResult.error().Text();
  // EHLO, AUTH, MAIL, RCPT, DATA, the message and QUIT: the full exchange took place.
  EXPECT_EQ(answering.Commands().size(), 7u);
  ASSERT_FALSE(heldResult);
  EXPECT_EQ(heldResult.error().Text(), "smtp: read from 127.0.0.1: Connection reset by peer");
  EXPECT_EQ(run.stderrText.find("blocked network thread"), std::string::npos) << run.stderrText;
}

// The time limit covers the whole exchange: a relay that says nothing fails it once the limit
// has passed, on a plain thread and on a request coroutine (which waits without holding its
// thread); an exchange that finishes in time is not touched by it.
TEST(SmtpExchange, TimeLimitEndsASilentExchange) {
  using namespace std::chrono_literals;
  constexpr auto kLimit = 500ms;
  const smtp::Options limited{.timeout = kLimit};
  const std::string timedOut = "smtp: read from 127.0.0.1: Connection timed out";

  // First the opposite case: a limit of 30 s that the exchange does not reach must leave it
  // complete.
  FakeSmtp f("220 fake.test ESMTP", happy);
  auto ok = smtp::SendMail("127.0.0.1", f.Port(), {"", "user", "pw"}, "a@kelvo.test", "b@kelvo.test", "x",
                           {.timeout = 30s});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(f.Commands().size(), 7u);

  testsupport::SilentPeer silent;
  // A steady clock, since an adjustment of the system time would falsify the measured wait.
  const auto start = std::chrono::steady_clock::now();
  auto r = smtp::SendMail("127.0.0.1", silent.Port(), {"", "user", "pw"}, "a@kelvo.test", "b@kelvo.test", "x",
                          limited);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), timedOut);
  // The lower bound shows that the limit itself ended the wait and not some earlier error. The
  // upper one, 3.5 s in all, leaves slack for a busy machine.
  EXPECT_GE(took, kLimit);
  EXPECT_LT(took, kLimit + 3s);

  FakeSmtp answering("220 fake.test ESMTP", happy);
  errors::Result<> held, answered;
  // The third callable is empty and the silent peer stays open, so the time limit has to end the
  // held send. Its error is therefore the timeout and not the reset of the test above.
  auto run = testsupport::RunOnOneThread(
      [&] {
        held = smtp::SendMail("127.0.0.1", silent.Port(), {"", "user", "pw"}, "a@kelvo.test", "b@kelvo.test",
                              "x", limited);
      },
      [&] { answered = submit(answering); }, [] {});
  EXPECT_TRUE(run.answeredFirst) << "the silent relay held the thread";
  EXPECT_TRUE(answered) << answered.error().Text();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().Text(), timedOut);
  EXPECT_EQ(run.stderrText.find("blocked network thread"), std::string::npos) << run.stderrText;
}

}  // namespace
