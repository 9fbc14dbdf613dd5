#pragma once
// One HTTP(S) exchange over libcurl, blocking the calling thread. Certificates are checked
// against the system's CA bundle; only http and https are spoken; redirects are not
// followed. There is no overall time limit, only a connect timeout, so an unreachable host
// fails instead of hanging. The answer body is capped; a larger one is an error.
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
  size_t maxBody = 1 << 20;
};

// The answer body is larger than TransportOptions::maxBody.
extern const errors::Error ErrBodyTooLarge;

// Sends `req`; any HTTP status is a success. Fails on transport errors, on a header name or
// value that would break the request line structure (CR, LF, NUL), and on a too large body.
errors::Result<HttpResponse> Send(const HttpRequest& req, const TransportOptions& opts = {});

}  // namespace oauth
