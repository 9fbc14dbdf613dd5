#pragma once
// A one-shot SMTP submission: connect, EHLO (HELO as fallback), STARTTLS when offered with the
// certificate checked against the host name, PLAIN authentication, one message, QUIT.
// On a request coroutine every wait (name resolution included) suspends the coroutine, so its
// thread serves other requests meanwhile; any other caller is blocked until the exchange ends.
// Without a time limit (Options::timeout) a silent server holds the caller until the peer or
// the kernel gives up; with one, the exchange fails once it has run that long ("smtp: read
// from mail.example: Connection timed out"). A refused connection fails at once. A reply longer than 64 KiB
// or 1,000 lines fails the exchange ("smtp: reply from mail.example has more than 1000 lines").
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace smtp {

// PLAIN credentials (RFC 4616): authorisation identity (usually empty), user name, password.
struct PlainAuth {
  std::string identity;
  std::string username;
  std::string password;
};

struct Options {
  // The whole exchange, from the name lookup to QUIT; zero or less: no limit.
  std::chrono::nanoseconds timeout{0};
};

// Submits `msg` (headers and body; line ends become CRLF, leading dots are doubled) from
// envelope sender `from` to the one recipient `to` on `host`:`port`.
//
// Rules that protect the credentials and the envelope:
// - `from` or `to` holding CR or LF fails before any connection is made;
// - a server that answered EHLO must offer AUTH, else the send fails;
// - credentials are sent only over TLS or when `host` is "localhost", "127.0.0.1" or "::1";
//   otherwise the send fails before they leave the process.
// A server that only knows HELO gets no STARTTLS and no authentication.
// The trust store is OpenSSL's default (SSL_CERT_FILE / SSL_CERT_DIR are honoured).
errors::Result<> SendMail(std::string_view host, int64_t port, const PlainAuth& auth, std::string_view from,
                          std::string_view to, std::string_view msg, const Options& opts = {});

}  // namespace smtp
