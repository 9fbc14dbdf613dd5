#include "platform/smtp/smtp.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fiber/await.hpp"
#include "platform/smtp/data.hpp"

namespace smtp {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

// Bounds on one reply (all of its lines together), so a peer that never ends a reply cannot
// make us hold more. A reply line is at most 512 bytes, so 64 KiB holds 128 of the longest;
// greetings and EHLO answers run to a few dozen lines in well under 2 KiB. The line count
// bounds a flood of short lines ("220-" and nothing else), each of which is kept apart.
constexpr size_t kMaxReplyBytes = 64 << 10;
constexpr size_t kMaxReplyLines = 1000;

errors::Error fail(std::string text) { return errors::New("smtp: " + std::move(text)); }

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool isLocalHost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

std::string base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // the text after "NNN-" / "NNN "

  // "250 first line second line", for error messages.
  std::string Text() const {
    std::string s = std::to_string(code);
    for (const auto& l : lines) s += " " + l;
    return s;
  }
};

// EHLO keywords (upper case) with their parameters.
using Extensions = std::map<std::string, std::string>;

Extensions parseExtensions(const Reply& ehlo) {
  Extensions ext;
  for (size_t i = 1; i < ehlo.lines.size(); ++i) {  // the first line is the server's greeting
    const std::string& line = ehlo.lines[i];
    const size_t sp = line.find(' ');
    std::string key = line.substr(0, sp);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ext[key] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return ext;
}

// Where the exchange's operations run. On a request coroutine they belong to the coroutine's
// own context and each is awaited, so the thread serves other requests meanwhile; elsewhere a
// private context runs on the calling thread until the operation completes, so the caller
// simply blocks. Every wait of the exchange passes through Do, and so does its time limit.
class Io {
 public:
  // `limit` bounds the whole exchange from now; zero or less: no bound.
  explicit Io(std::chrono::nanoseconds limit) : deadline_(fiber::Deadline::Limit(limit)) {
    if (!fiber::Active()) own_.emplace();
    io_ = own_ ? &*own_ : fiber::Context();
  }
  asio::io_context& Context() { return *io_; }
  // Where a name lookup runs: the shared lookup context on a request coroutine; the private
  // context otherwise, so that its end wakes the calling thread's wait.
  asio::io_context& LookupContext();

  // What ends a pending operation when the time limit passes (cancelling its socket).
  void OnLimit(std::function<void()> cancel) { cancel_ = std::move(cancel); }

  // Runs `op(token)`, an asynchronous operation, to its end; its error lands in `ec`. Past the
  // time limit the operation is cancelled and `ec` is timed_out. A name lookup cannot be cut
  // short: it ends by the system resolver's own limits and fails afterwards.
  template <class Op>
  auto Do(boost::system::error_code& ec, Op&& op) {
    if (deadline_.IsNever()) return run(ec, op);
    Limit limit(*this, ec);
    return run(ec, op);
  }

 private:
  // A timer racing one operation to the deadline. Its state is shared with the timer's
  // handler, which may run after the operation (and the exchange) has ended.
  class Limit {
   public:
    Limit(Io& io, boost::system::error_code& ec) : ec_(ec), timer_(*io.io_, io.deadline_.When()) {
      timer_.async_wait([race = race_, &io](const boost::system::error_code& e) {
        if (e || race->over) return;
        race->passed = true;
        io.cancel_();
      });
    }
    ~Limit() {
      race_->over = true;
      timer_.cancel();
      if (race_->passed) ec_ = asio::error::timed_out;
    }
    Limit(const Limit&) = delete;
    Limit& operator=(const Limit&) = delete;

   private:
    struct Race {
      bool passed = false;  // the deadline cancelled the operation
      bool over = false;    // the operation has ended: a late firing does nothing
    };
    boost::system::error_code& ec_;
    std::shared_ptr<Race> race_ = std::make_shared<Race>();
    asio::steady_timer timer_;
  };

  template <class Op>
  auto run(boost::system::error_code& ec, Op& op) {
    if (!own_) return fiber::Await([&](asio::yield_context& y) { return op(y[ec]); });
    auto done = op(asio::redirect_error(asio::use_future, ec));
    own_->restart();
    // Until the operation ends, not until the timer does.
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready && own_->run_one()) {
    }
    return done.get();
  }

  std::optional<asio::io_context> own_;
  asio::io_context* io_;
  fiber::Deadline deadline_;
  std::function<void()> cancel_ = [] {};
};

// Name lookups block in the system's resolver, so every exchange's lookup runs on one
// process-wide context with threads of its own (a fixed two, whatever the load), and its
// result comes back to the exchange's own context.
asio::io_context& Lookups() {
  struct Context {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread runner{[this] { io.run(); }};
  };
  static Context* lookups = new Context();  // lives as long as the process: lookups may be under way at exit
  return lookups->io;
}

asio::io_context& Io::LookupContext() { return own_ ? *own_ : Lookups(); }

class Session {
 public:
  Session(std::string_view host, std::chrono::nanoseconds limit)
      : host_(host), io_(limit), socket_(io_.Context()) {
    io_.OnLimit([this] {
      boost::system::error_code ignored;
      socket_.cancel(ignored);
    });
  }
  // Freeing the trust store is CPU work too: the network thread only lets go of its references
  // to the TLS context, and the last one is dropped on the compute pool.
  ~Session() {
    if (!tls_ctx_) return;
    SSL_CTX* last = tls_ctx_->native_handle();
    SSL_CTX_up_ref(last);
    tls_.reset();
    tls_ctx_.reset();
    fiber::Compute([last] {
      SSL_CTX_free(last);
      OPENSSL_thread_stop();
    });
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  errors::Result<> Connect(int64_t port) {
    boost::system::error_code ec;
    tcp::resolver resolver(io_.LookupContext());
    const auto endpoints =
        io_.Do(ec, [&](auto token) { return resolver.async_resolve(host_, std::to_string(port), token); });
    if (ec) return errors::Fail(fail("resolve " + host_ + ": " + ec.message()));
    io_.Do(ec, [&](auto token) { return asio::async_connect(socket_, endpoints, token); });
    if (ec)
      return errors::Fail(fail("connect to " + host_ + ":" + std::to_string(port) + ": " + ec.message()));
    return {};
  }

  // Reads one (possibly multi-line) reply of at most kMaxReplyBytes and kMaxReplyLines.
  errors::Result<Reply> Read() {
    Reply reply;
    size_t bytes = 0;  // of this reply so far, line ends included
    for (;;) {
      auto line = readLine(bytes);
      if (!line) return errors::Fail(line.error());
      const std::string& l = *line;
      const bool digits = l.size() >= 3 && std::isdigit(static_cast<unsigned char>(l[0])) &&
                          std::isdigit(static_cast<unsigned char>(l[1])) &&
                          std::isdigit(static_cast<unsigned char>(l[2]));
      if (!digits || (l.size() > 3 && l[3] != ' ' && l[3] != '-')) {
        return errors::Fail(fail("malformed reply from server: " + l));
      }
      const int code = std::stoi(l.substr(0, 3));
      if (reply.lines.empty()) {
        reply.code = code;
      } else if (code != reply.code) {
        return errors::Fail(fail("malformed multi-line reply from server: " + l));
      }
      reply.lines.push_back(l.size() > 4 ? l.substr(4) : "");
      if (l.size() == 3 || l[3] == ' ') return reply;
      if (reply.lines.size() == kMaxReplyLines) {
        return errors::Fail(
            fail("reply from " + host_ + " has more than " + std::to_string(kMaxReplyLines) + " lines"));
      }
    }
  }

  // Sends `line` with CRLF and reads the reply, whatever its code.
  errors::Result<Reply> Send(std::string_view line) {
    if (auto w = write(std::string(line) + "\r\n"); !w) return errors::Fail(w.error());
    return Read();
  }

  // Send, failing unless the code starts with `expect` (one digit "2", two "25" or three "250").
  errors::Result<Reply> Cmd(std::string_view line, std::string_view expect, std::string_view what) {
    return check(Send(line), expect, what);
  }

  // Read, with the same check as Cmd.
  errors::Result<Reply> expectReply(std::string_view expect, std::string_view what) {
    return check(Read(), expect, what);
  }

  errors::Result<> Data(std::string_view msg) {
    if (auto r = Cmd("DATA", "354", "DATA"); !r) return errors::Fail(r.error());
    if (auto w = write(DataBlock(msg)); !w) return errors::Fail(w.error());
    if (auto r = expectReply("250", "message"); !r) return errors::Fail(r.error());
    return {};
  }

  errors::Result<> StartTLS() {
    if (auto r = Cmd("STARTTLS", "220", "STARTTLS"); !r) return errors::Fail(r.error());
    // Bytes that arrived before the handshake were not protected by it: drop them.
    buf_.clear();

    // A TLS context (the first one sets up the TLS library) and the trust store (every
    // certificate in it is parsed: about 200 ms for the system's bundle) are CPU work for the
    // compute pool, not for the network thread. The library's state for the pool thread is
    // let go at once: pool threads outlive the library's own clean-up at exit.
    boost::system::error_code ec;
    fiber::Compute([&] {
      tls_ctx_.emplace(ssl::context::tls_client);
      tls_ctx_->set_default_verify_paths(ec);
      OPENSSL_thread_stop();
    });
    if (ec) return errors::Fail(fail("TLS trust store: " + ec.message()));
    tls_.emplace(socket_, *tls_ctx_);
    SSL* ssl = tls_->native_handle();
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    const auto ip = asio::ip::make_address(host_, ec);
    if (!ec) {
      // An IP literal is matched against the certificate's IP addresses; SNI carries names only.
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ip.to_string().c_str()) != 1) {
        return errors::Fail(fail("TLS: cannot check the certificate against " + host_));
      }
    } else {
      if (SSL_set_tlsext_host_name(ssl, host_.c_str()) != 1 || SSL_set1_host(ssl, host_.c_str()) != 1) {
        return errors::Fail(fail("TLS: cannot check the certificate against " + host_));
      }
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    }
    io_.Do(ec, [&](auto token) { return tls_->async_handshake(ssl::stream_base::client, token); });
    if (ec) {
      const long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) {
        return errors::Fail(fail("TLS handshake with " + host_ +
                                 ": certificate verify failed: " + X509_verify_cert_error_string(verify)));
      }
      return errors::Fail(fail("TLS handshake with " + host_ + ": " + ec.message()));
    }
    secured_ = true;
    return {};
  }

  bool TLS() const { return secured_; }

 private:
  static errors::Result<Reply> check(errors::Result<Reply> reply, std::string_view expect,
                                     std::string_view what) {
    if (reply && !std::to_string(reply->code).starts_with(expect)) {
      return errors::Fail(fail(std::string(what) + " refused: " + reply->Text()));
    }
    return reply;
  }

  template <class F>
  auto onStream(F&& f) {
    return secured_ ? f(*tls_) : f(socket_);
  }

  errors::Result<> write(const std::string& bytes) {
    boost::system::error_code ec;
    onStream([&](auto& s) {
      io_.Do(ec, [&](auto token) { return asio::async_write(s, asio::buffer(bytes), token); });
    });
    if (ec) return errors::Fail(fail("write to " + host_ + ": " + ec.message()));
    return {};
  }

  // One reply line without its line end (CRLF, or a bare LF from a sloppy server). `used`
  // counts the bytes of the reply read so far, this line's among them once it is read.
  errors::Result<std::string> readLine(size_t& used) {
    boost::system::error_code ec;
    const size_t room = kMaxReplyBytes - used;
    const size_t n = onStream([&](auto& s) {
      return io_.Do(ec, [&](auto token) {
        return asio::async_read_until(s, asio::dynamic_buffer(buf_, room), '\n', token);
      });
    });
    if (ec == asio::error::not_found) {
      return errors::Fail(
          fail("reply from " + host_ + " is longer than " + std::to_string(kMaxReplyBytes) + " bytes"));
    }
    if (ec) {
      if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
        return errors::Fail(fail("connection closed by " + host_));
      }
      return errors::Fail(fail("read from " + host_ + ": " + ec.message()));
    }
    used += n;
    std::string line = buf_.substr(0, n - 1);
    buf_.erase(0, n);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  std::string host_;
  Io io_;
  tcp::socket socket_;
  std::optional<ssl::context> tls_ctx_;  // from STARTTLS on
  std::optional<ssl::stream<tcp::socket&>> tls_;
  std::string buf_;
  bool secured_ = false;  // the handshake succeeded: everything goes through tls_
};

}  // namespace

errors::Result<> SendMail(std::string_view host, int64_t port, const PlainAuth& auth, std::string_view from,
                          std::string_view to, std::string_view msg, const Options& opts) {
  if (hasLineBreak(from) || hasLineBreak(to))
    return errors::Fail(fail("an address must not contain CR or LF"));
  if (port < 1 || port > 65535) return errors::Fail(fail("invalid port " + std::to_string(port)));

  Session s(host, opts.timeout);
  if (auto r = s.Connect(port); !r) return r;
  if (auto r = s.expectReply("220", "greeting"); !r) return errors::Fail(r.error());

  // Extensions stay unset when only HELO was accepted.
  std::optional<Extensions> ext;
  auto ehlo = s.Send("EHLO localhost");
  if (!ehlo) return errors::Fail(ehlo.error());
  if (ehlo->code == 250) {
    ext = parseExtensions(*ehlo);
  } else if (auto helo = s.Cmd("HELO localhost", "250", "HELO"); !helo) {
    return errors::Fail(helo.error());
  }

  if (ext) {
    if (ext->contains("STARTTLS")) {
      if (auto r = s.StartTLS(); !r) return r;
      auto ehlo = s.Cmd("EHLO localhost", "250", "EHLO after STARTTLS");
      if (!ehlo) return errors::Fail(ehlo.error());
      ext = parseExtensions(*ehlo);
    }
    if (!ext->contains("AUTH")) return errors::Fail(fail("server does not offer AUTH"));
    if (!s.TLS() && !isLocalHost(host)) {
      return errors::Fail(fail("refusing to send credentials to " + std::string(host) + " without TLS"));
    }
    std::string plain = auth.identity;
    plain += '\0';
    plain += auth.username;
    plain += '\0';
    plain += auth.password;
    if (auto r = s.Cmd("AUTH PLAIN " + base64(plain), "235", "authentication"); !r)
      return errors::Fail(r.error());
  }

  std::string mail = "MAIL FROM:<" + std::string(from) + ">";
  if (ext && ext->contains("8BITMIME")) mail += " BODY=8BITMIME";  // headers and body may be raw UTF-8
  if (ext && ext->contains("SMTPUTF8")) mail += " SMTPUTF8";
  if (auto r = s.Cmd(mail, "250", "sender"); !r) return errors::Fail(r.error());
  if (auto r = s.Cmd("RCPT TO:<" + std::string(to) + ">", "25", "recipient"); !r)
    return errors::Fail(r.error());
  if (auto r = s.Data(msg); !r) return r;
  // The message is accepted at this point; a failing QUIT does not undo that.
  (void)s.Cmd("QUIT", "221", "QUIT");
  return {};
}

}  // namespace smtp
