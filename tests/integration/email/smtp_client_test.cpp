// The SMTP client against real aiosmtpd servers (scripts/smtp_server.py) started here with
// the options each case needs, on free ports of 127.0.0.1, 127.0.0.2 ("remote": loopback, but
// not one of the host names that may receive credentials without TLS) and ::1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/support.hpp"
#include "platform/smtp/smtp.hpp"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, not an error. Peer relies on this: it polls
// the log before the child has created it.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binds a socket to port 0, reads back the port the kernel chose, and closes the socket so the
// server can bind that port itself. `host` must be a numeric address, since inet_pton resolves no
// names; a colon marks it as IPv6.
int freePort(const std::string& host) {
  const bool v6 = host.find(':') != std::string::npos;
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  // Zeroed storage leaves the port at 0 in either family, which is what asks the kernel to choose
  // one.
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) throw std::runtime_error("cannot bind " + host);
  // `len` goes in as the size of the family's address and comes back as the size written. The port
  // is in network byte order, hence ntohs below.
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  const int port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  close(fd);
  return port;
}

// One scripts/smtp_server.py process with its own mail directory and log.
class Peer {
 public:
  // Returns only once the server's log says "ready", so a test can connect straight away. `args`
  // are appended after the fixed options and decide what the server offers.
  Peer(const std::string& host, std::vector<std::string> args) : host_(host) {
    // The process id keeps parallel test programs apart and the counter keeps peers of one program
    // apart, so two peers in one test never mix their mail or logs.
    dir_ = fs::temp_directory_path() /
           ("kelvo-smtp-peer-" + std::to_string(getpid()) + "-" + std::to_string(++count_));
    // An earlier process with the same id may have left a directory behind; its old log could
    // already contain "ready" and its mail would be counted.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "mail");
    port_ = freePort(host);
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(KELVO_SOURCE_DIR) + "/scripts/smtp_server.py",
        "--host",           host,
        "--port",           std::to_string(port_),
        "--maildir",        (dir_ / "mail").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = (dir_ / "log").string();
    pid_ = fork();
    if (pid_ == 0) {
      FILE* f = std::fopen(log.c_str(), "w");
      // Descriptors 1 and 2 survive execv, so everything the server prints lands in the file that
      // Log() reads.
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      // execv needs a null-terminated array. The pointers refer into the strings of `argv`, which
      // stay alive until the process image is replaced.
      cargv.push_back(nullptr);
      execv(cargv[0], cargv.data());
      // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
      // the test program; the parent then finds no "ready" and throws.
      _exit(127);
    }
    // Polls for at most about 10 seconds (200 times 50 ms) and stops as soon as the line appears.
    for (int i = 0; i < 200 && Log().find("ready") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (Log().find("ready") == std::string::npos)
      throw std::runtime_error("SMTP peer did not start: " + Log());
  }
  ~Peer() {
    kill(pid_, SIGTERM);
    // Reaps the child, so no zombie remains and the server is gone before its directory is
    // deleted.
    waitpid(pid_, nullptr, 0);
    fs::remove_all(dir_);
  }
  int Port() const { return port_; }
  std::string Log() const { return readFile(dir_ / "log"); }
  std::vector<testsupport::Mail> Mails(const std::string& to) const {
    // The variable belongs to the whole process and several peers may exist, so it is pointed at
    // this peer's directory before every lookup.
    setenv("KELVO_TEST_MAILDIR", (dir_ / "mail").c_str(), 1);
    return testsupport::MailsFor(to);
  }

 private:
  static inline int count_ = 0;
  std::string host_;
  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The certificates are made once for the suite. The trusted one is process-wide state that
// outlasts a test, so each test that relies on TLS sets its own before sending.
class SmtpClient : public ::testing::Test {
 protected:
  // Self-signed certificates: one for localhost/127.0.0.1, one for 127.0.0.2, and one the
  // client is never told to trust.
  static void SetUpTestSuite() {
    certs_ = fs::temp_directory_path() / ("kelvo-smtp-certs-" + std::to_string(getpid()));
    fs::create_directories(certs_);
    makeCert("local", "localhost", "DNS:localhost,IP:127.0.0.1");
    makeCert("remote", "127.0.0.2", "IP:127.0.0.2");
    makeCert("stranger", "localhost", "DNS:localhost,IP:127.0.0.1");
  }
  static void TearDownTestSuite() { fs::remove_all(certs_); }

  // Writes an unencrypted key and a self-signed certificate valid for two days. `san` lists the
  // names a client may connect by. The arguments are pasted into a shell command inside single
  // quotes, so they must not contain one.
  static void makeCert(const std::string& name, const std::string& cn, const std::string& san) {
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + cn +
                            "' -addext 'subjectAltName=" + san + "' -keyout '" + key(name) + "' -out '" +
                            cert(name) + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed: " + cmd);
  }
  static std::string cert(const std::string& name) { return (certs_ / (name + ".crt")).string(); }
  static std::string key(const std::string& name) { return (certs_ / (name + ".key")).string(); }
  static std::vector<std::string> tls(const std::string& name) {
    return {"--cert", cert(name), "--key", key(name)};
  }
  static std::vector<std::string> withUser(std::vector<std::string> args) {
    args.insert(args.end(), {"--user", "kelvo", "--password", "secret"});
    return args;
  }
  // OpenSSL takes its default CA file from SSL_CERT_FILE. A self-signed certificate is its own
  // issuer, so naming it there is enough to trust it; the call replaces the previous choice.
  static void trust(const std::string& name) { setenv("SSL_CERT_FILE", cert(name).c_str(), 1); }

  static errors::Result<> send(const std::string& host, const Peer& p, const std::string& to,
                               const std::string& password = "secret", const std::string& msg = kMessage) {
    return send(host, p.Port(), to, password, msg);
  }
  static errors::Result<> send(const std::string& host, int port, const std::string& to,
                               const std::string& password = "secret", const std::string& msg = kMessage) {
    return smtp::SendMail(host, port, {"", "kelvo", password}, "from@kelvo.test", to, msg);
  }

  // Ends without a line break, so the stored mail is expected to have one CRLF more.
  static constexpr const char* kMessage = "Subject: hello\r\n\r\n<p>body</p>";
  static inline fs::path certs_;
};

TEST_F(SmtpClient, StartTlsAndAuthThenDelivers) {
  trust("local");
  Peer p("127.0.0.1", withUser(tls("local")));
  for (const char* host : {"localhost", "127.0.0.1"}) {
    // A recipient per host name keeps the count of one mail meaningful on the shared peer.
    const std::string to = std::string("tls-") + host + "@kelvo.test";
    auto r = send(host, p, to);
    ASSERT_TRUE(r) << r.error().Text();
    auto mails = p.Mails(to);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].from, "from@kelvo.test");
    EXPECT_EQ(mails[0].raw, std::string(kMessage) + "\r\n");
  }
  const std::string log = p.Log();
  // The three entries must be adjacent, which shows the order: encryption first, then credentials,
  // then the message.
  EXPECT_NE(log.find("starttls\nauth PLAIN ok\nstored"), std::string::npos) << log;
}

TEST_F(SmtpClient, MessageLinesArriveWithCrlfAndLeadingDotsIntact) {
  trust("local");
  Peer p("127.0.0.1", withUser(tls("local")));
  // Mixes bare LF with CRLF and includes a line holding only a dot, which would end the SMTP data
  // early if it were sent unescaped. The last line has no ending and must gain one.
  const std::string msg = "Subject: dots\r\n\r\n.leading\n..two\r\nplain\n.\nend";
  auto r = send("localhost", p, "dots@kelvo.test", "secret", msg);
  ASSERT_TRUE(r) << r.error().Text();
  auto mails = p.Mails("dots@kelvo.test");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].raw, "Subject: dots\r\n\r\n.leading\r\n..two\r\nplain\r\n.\r\nend\r\n");
}

TEST_F(SmtpClient, RejectedCredentialsFailWithTheServersReply) {
  trust("local");
  Peer p("127.0.0.1", withUser(tls("local")));
  auto r = send("localhost", p, "badpw@kelvo.test", "wrong");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("smtp: authentication refused: 535")) << r.error().Text();
  EXPECT_TRUE(p.Mails("badpw@kelvo.test").empty());
}

TEST_F(SmtpClient, ServerWithoutAuthIsRefused) {
  trust("local");
  std::vector<std::string> withTls = tls("local");
  withTls.push_back("--no-auth");
  // Runs once without TLS and once with it, as the refusal must not depend on encryption.
  for (const auto& args : {std::vector<std::string>{"--no-auth"}, withTls}) {
    Peer p("127.0.0.1", args);
    auto r = send("localhost", p, "noauth@kelvo.test");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "smtp: server does not offer AUTH");
    EXPECT_TRUE(p.Mails("noauth@kelvo.test").empty());
  }
}

TEST_F(SmtpClient, NoCredentialsInTheClearToARemoteHost) {
  Peer p("127.0.0.2", withUser({}));
  auto r = send("127.0.0.2", p, "clear@kelvo.test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "smtp: refusing to send credentials to 127.0.0.2 without TLS");
  // The added newline lets the search match an "auth" entry on the log's first line too, while
  // ignoring the word in the middle of a line.
  EXPECT_EQ(("\n" + p.Log()).find("\nauth"), std::string::npos) << "no line of an AUTH: " << p.Log();
  EXPECT_TRUE(p.Mails("clear@kelvo.test").empty());
}

TEST_F(SmtpClient, CredentialsInTheClearOnlyToTheLocalNames) {
  Peer v4("127.0.0.1", withUser({}));
  for (const char* host : {"localhost", "127.0.0.1"}) {
    auto r = send(host, v4, "local@kelvo.test");
    EXPECT_TRUE(r) << host << ": " << r.error().Text();
  }
  Peer v6("::1", withUser({}));
  auto r = send("::1", v6, "local6@kelvo.test");
  EXPECT_TRUE(r) << r.error().Text();
  EXPECT_EQ(v6.Mails("local6@kelvo.test").size(), 1u);
}

// The run command's capture has no --user and the server runs with no EMAIL_SMTP_USER.
TEST_F(SmtpClient, EmptyUserStillAuthenticates) {
  Peer p("127.0.0.1", {});
  auto r = smtp::SendMail("localhost", p.Port(), {}, "from@kelvo.test", "empty@kelvo.test", kMessage);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_NE(p.Log().find("auth PLAIN ok"), std::string::npos) << p.Log();
  EXPECT_EQ(p.Mails("empty@kelvo.test").size(), 1u);
}

// Same address as the refusal in the clear above; here encryption is what allows the credentials
// to go out.
TEST_F(SmtpClient, TlsToARemoteHostCarriesTheCredentials) {
  trust("remote");
  Peer p("127.0.0.2", withUser(tls("remote")));
  auto r = send("127.0.0.2", p, "remote@kelvo.test");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_NE(p.Log().find("starttls\nauth PLAIN ok"), std::string::npos) << p.Log();
}

TEST_F(SmtpClient, CertificateMustBeTrustedAndMatchTheHost) {
  struct Case {
    const char* trusted;
    const char* serverCert;
    const char* host;
  };
  const Case cases[] = {
      {"local", "stranger", "localhost"},  // not signed by anything trusted
      {"local", "local", "127.0.0.2"},     // trusted, but for other names
  };
  for (const auto& c : cases) {
    trust(c.trusted);
    Peer p(c.host == std::string("127.0.0.2") ? "127.0.0.2" : "127.0.0.1", withUser(tls(c.serverCert)));
    auto r = send(c.host, p, "cert@kelvo.test");
    ASSERT_FALSE(r) << c.host;
    EXPECT_NE(r.error().Text().find("certificate verify failed"), std::string::npos) << r.error().Text();
    EXPECT_EQ(("\n" + p.Log()).find("\nauth"), std::string::npos) << "no line of an AUTH: " << p.Log();
  }
}

// Without EHLO the server can't announce extensions, so neither STARTTLS nor AUTH is on offer.
// Delivery goes ahead here, unlike with a server that answers EHLO but lists no AUTH.
TEST_F(SmtpClient, HeloFallbackSendsWithoutAuthentication) {
  Peer p("127.0.0.1", {"--no-ehlo"});
  auto r = send("localhost", p, "helo@kelvo.test");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(p.Mails("helo@kelvo.test").size(), 1u);
  EXPECT_EQ(p.Log().find("auth"), std::string::npos);
}

TEST_F(SmtpClient, SlowRepliesAreWaitedFor) {
  Peer p("127.0.0.1", {"--reply-delay", "0.2", "--delay-data", "1"});
  auto r = send("localhost", p, "slow@kelvo.test");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(p.Mails("slow@kelvo.test").size(), 1u);
}

// STARTTLS and authentication on a request coroutine, beside one whose relay never answers,
// both on one thread: the delivery is not held up, and the TLS set-up leaves the thread free,
// so no blocking report names it. The trust store is the system's bundle plus the relay's
// certificate, as large as a real one is to parse.
TEST_F(SmtpClient, StartTlsOnACoroutineBesideASilentRelay) {
  const std::string system = readFile("/etc/ssl/certs/ca-certificates.crt");
  // A small or missing bundle would make parsing quick, and the check for blocking reports at the
  // end would prove little.
  ASSERT_GT(system.size(), 100000u) << "the system's trust store (ca-certificates) is missing";
  const fs::path bundle = certs_ / "bundle.crt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the client reads it.
  std::ofstream(bundle) << system << readFile(cert("local"));
  setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  Peer p("127.0.0.1", withUser(tls("local")));
  testsupport::SilentPeer silent;
  errors::Result<> held, answered;
  // The last callback closes the silent peer, which ends the held send; its "Connection reset by
  // peer" error below comes from that.
  auto run = testsupport::RunOnOneThread(
      [&] { held = send("127.0.0.1", silent.Port(), "held@kelvo.test"); },
      [&] { answered = send("localhost", p.Port(), "coroutine@kelvo.test"); }, [&] { silent.Close(); });
  EXPECT_TRUE(run.answeredFirst) << "the silent relay held the thread";
  ASSERT_TRUE(answered) << answered.error().Text();
  EXPECT_NE(p.Log().find("starttls\nauth PLAIN ok\nstored"), std::string::npos) << p.Log();
  EXPECT_EQ(p.Mails("coroutine@kelvo.test").size(), 1u);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().Text(), "smtp: read from 127.0.0.1: Connection reset by peer");
  EXPECT_EQ(run.stderrText.find("blocked network thread"), std::string::npos) << run.stderrText;
}

}  // namespace
