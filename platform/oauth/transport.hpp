#pragma once
// One HTTP(S) exchange over libcurl. On a request coroutine the exchange suspends the
// coroutine while it waits (name resolution included), so its thread serves other requests;
// any other caller is blocked until it ends. Certificates are checked against the system's CA
// bundle; only http and https are spoken; redirects are not followed. A connect timeout makes
// an unreachable host fail instead of hang; an overall limit on the exchange is optional
// (TransportOptions::timeout), so a peer that stops answering holds the caller until the peer
// or the kernel gives up unless it is set. The answer is
// capped: its body, and its header lines in number and in bytes; a larger one is an error.
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/errors.hpp"

namespace oauth {

struct HttpRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct TransportOptions {
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
  // The whole exchange, connection included; zero or less: none. Past it the exchange fails
  // ("... Operation timed out after 1000 milliseconds with 0 bytes received").
  std::chrono::milliseconds timeout{0};
  size_t maxBody = 1 << 20;
  // Every header line of the answer counts, status lines and the empty last line included.
  // Google's answers carry about twenty lines in under 2 KiB.
  size_t maxHeaderBytes = 64 << 10;
  size_t maxHeaderLines = 100;
};

// The answer body is larger than TransportOptions::maxBody.
extern const errors::Error ErrBodyTooLarge;
// The answer's header lines exceed TransportOptions::maxHeaderBytes or maxHeaderLines.
extern const errors::Error ErrHeaderTooLarge;

// Sends `req`; any HTTP status is a success. Fails on transport errors, on a header name or
// value that would break the request line structure (CR, LF, NUL), and on a too large body.
errors::Result<HttpResponse> Send(const HttpRequest& req, const TransportOptions& opts = {});

}  // namespace oauth
