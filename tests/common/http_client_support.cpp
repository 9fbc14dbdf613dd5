// The blocking HTTP client of the tests: plain POSIX sockets, one request per connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "common/support.hpp"

namespace testsupport {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be; hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Reads until the peer closes or `wait` passes without data.
std::string ReadAll(int fd, std::chrono::milliseconds wait) {
  std::string out;
  char buf[16384];
  // Fixed once for the whole read: arriving data does not extend it, so a peer that sends a byte
  // now and then is still cut off after `wait`.
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A close, an error and the deadline all end the same way, with what has arrived so far. Parse
    // is what notices an answer that is too short.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Splits a complete answer into status, headers and body. Throws when the head has no end or the
// body is shorter than its framing promises, so a test never takes a cut-off answer for a whole
// one.
HttpResponse Parse(const std::string& raw, bool head_request) {
  HttpResponse res;
  size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos)
    throw std::runtime_error("incomplete HTTP response: " + raw.substr(0, 200));
  std::string_view head(raw.data(), head_end);
  size_t eol = head.find("\r\n");
  std::string_view status_line = head.substr(0, eol);
  // "HTTP/1.1 200" is 12 characters, with the status code in positions 9 to 11.
  if (status_line.size() < 12) throw std::runtime_error("bad status line: " + std::string(status_line));
  res.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
  // `head` stops before the blank line, so its last header has no line end: eol becomes npos
  // there, substr takes the rest, and the loop ends after that line. A head with only a status
  // line skips the loop.
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    res.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  std::string_view body(raw);
  body.remove_prefix(head_end + 4);
  // An answer to HEAD may name the length of a body it does not carry, which would look truncated
  // below.
  if (head_request) return res;
  if (EqualFold(res.Header("Transfer-Encoding"), "chunked")) {
    for (;;) {
      size_t e = body.find("\r\n");
      if (e == std::string_view::npos) throw std::runtime_error("truncated chunked body");
      // The size is hexadecimal, and strtoul stops at the first other character, so a chunk
      // extension after ";" is ignored. For "5\r\nhello\r\n0\r\n\r\n" the first round takes
      // "hello" and drops 5 + 2 bytes, and the next reads size 0 and stops.
      size_t size = std::strtoul(std::string(body.substr(0, e)).c_str(), nullptr, 16);
      body.remove_prefix(e + 2);
      if (size == 0) break;
      if (body.size() < size + 2) throw std::runtime_error("truncated chunk");
      res.body.append(body.substr(0, size));
      body.remove_prefix(size + 2);
    }
  } else if (std::string len = res.Header("Content-Length"); !len.empty()) {
    size_t n = std::strtoul(len.c_str(), nullptr, 10);
    if (body.size() < n) throw std::runtime_error("truncated body");
    res.body = std::string(body.substr(0, n));
  } else {
    // With neither header the body runs until the peer closes, so everything received belongs to
    // it.
    res.body = std::string(body);
  }
  return res;
}

// The running test as Suite.Name, so a finding of the contract test names the test that saw it.
std::string Current() {
  // There is no current test while a suite or the environment is being set up; the name is empty
  // then.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info == nullptr ? std::string() : std::string(info->test_suite_name()) + "." + info->name();
}

// With KELVO_EXCHANGES_DIR set, appends the exchange as one JSON line to
// <dir>/<KELVO_TEST_NAME>-<pid>.jsonl,
// for the contract test that checks every answer against the API document after the e2e tests.
// One write of the whole line with O_APPEND, so threads of one test never interleave lines.
// Only answers of kelvo-server's API listener (ServerPorts) are recorded, not those of the tests'
// fake peers or of the metrics listener.
std::mutex server_ports_mu;
// Filled by AddServerPort and read by Record, both under server_ports_mu, since requests may come
// from several threads.
std::set<int> server_ports;

void Record(int port, std::string_view method, std::string_view target, const HttpResponse& res) {
  const char* dir = std::getenv("KELVO_EXCHANGES_DIR");
  if (dir == nullptr || *dir == '\0') return;
  {
    std::lock_guard lock(server_ports_mu);
    if (!server_ports.contains(port)) return;
  }
  std::string line = boost::json::serialize(boost::json::object{
      {"method", method},
      {"target", target},
      {"status", res.status},
      {"content_type", res.Header("Content-Type")},
      {"body", res.body},
      {"case", Current()},
  });
  line.push_back('\n');
  const char* test = std::getenv("KELVO_TEST_NAME");
  std::string file = std::string(dir) + "/" + (test == nullptr ? "test" : test) + "-" +
                     std::to_string(::getpid()) + ".jsonl";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write the exchange record " + file);
  ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
  // Part of a line would be broken JSON for the reader, so it fails the test that wrote it.
  if (n != static_cast<ssize_t>(line.size())) throw std::runtime_error("short write to " + file);
}

}  // namespace

// Call this before the first request to the server; exchanges with a port not yet added are not
// recorded.
void AddServerPort(int port) {
  std::lock_guard lock(server_ports_mu);
  server_ports.insert(port);
}

// send may take only part of the data, so the loop goes on with the rest until everything is
// handed to the kernel.
void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// The caller owns the returned socket and has to close it, also when a later step throws.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  return fd;
}

// An empty value counts as missing here.
std::string RequireEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    throw std::runtime_error(std::string("environment variable ") + name +
                             " is not set; run the tests through scripts/test.sh");
  }
  return v;
}

// Gives the first header of that name in any letter case. An absent header and an empty one look
// the same; HeaderValues tells them apart and also returns repeated ones, such as Set-Cookie.
std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

std::vector<std::string> HttpResponse::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

HttpResponse Http(int port, std::string_view method, std::string_view target, const HeaderList& headers,
                  std::string_view body) {
  std::string req;
  req.append(method)
      .append(" ")
      .append(target)
      .append(" HTTP/1.1\r\nHost: 127.0.0.1:")
      .append(std::to_string(port));
  // Asking the server to close is what ends ReadAll promptly; on a connection kept open it would
  // sit out its full 60 seconds.
  req.append("\r\nConnection: close\r\n");
  for (const auto& [k, v] : headers) req.append(k).append(": ").append(v).append("\r\n");
  // These methods announce a length even for an empty body, so the server sees "Content-Length: 0"
  // and not a request without a length.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  req.append("\r\n").append(body);
  int fd = Connect(port);
  std::string raw;
  try {
    SendAll(fd, req);
    raw = ReadAll(fd, std::chrono::seconds(60));
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  // Parsed after the socket is closed, so an exception from here on leaks nothing, and recorded
  // only once parsed, so a broken answer never reaches the record.
  HttpResponse res = Parse(raw, method == "HEAD");
  Record(port, method, target, res);
  return res;
}

// Sends the bytes exactly as given, so malformed or partial requests are possible, and returns the
// answer unparsed and unrecorded. If the server keeps the connection open, the call lasts the full
// `wait`.
std::string RawHttp(int port, std::string_view bytes, std::chrono::milliseconds wait) {
  int fd = Connect(port);
  std::string out;
  try {
    SendAll(fd, bytes);
    out = ReadAll(fd, wait);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return out;
}

// Opens one connection per request and keeps them all open until destruction. With `send` false
// nothing is written until Send(), so all connections stand before the first request goes out.
Flood::Flood(int port, std::vector<std::string> requests, bool send) : requests_(std::move(requests)) {
  try {
    for (const auto& r : requests_) {
      fds_.push_back(Connect(port));
      if (send) SendAll(fds_.back(), r);
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the sockets opened so far are closed
    // here.
    for (int fd : fds_) ::close(fd);
    throw;
  }
}

void Flood::Send() {
  for (size_t i = 0; i < fds_.size(); ++i) SendAll(fds_[i], requests_[i]);
}

Flood::~Flood() {
  for (int fd : fds_) ::close(fd);
}

// Collects answers from all connections at once, up to the head of each, and returns one status
// per request in the order of the requests; 0 stands for no status line so far.
std::vector<int> Flood::Statuses(std::chrono::milliseconds wait) {
  // Only the first call sets these up. A later call keeps the bytes and the finished connections,
  // so it goes on waiting for just the missing answers.
  if (in_.empty()) {
    in_.resize(fds_.size());
    open_.assign(fds_.size(), true);
  }
  auto deadline = std::chrono::steady_clock::now() + wait;
  size_t left = static_cast<size_t>(std::count(open_.begin(), open_.end(), true));
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> ps;
    std::vector<size_t> which;
    for (size_t i = 0; i < fds_.size(); ++i) {
      if (!open_[i]) continue;
      ps.push_back({fds_[i], POLLIN, 0});
      // `ps` holds only the open connections, so its index k differs from the connection's own;
      // `which` maps it back. With connections 0 and 2 open, k = 1 means connection 2.
      which.push_back(i);
    }
    // Waits in slices of 100 ms, so the deadline is looked at again even when nothing arrives.
    if (::poll(ps.data(), ps.size(), 100) <= 0) continue;
    for (size_t k = 0; k < ps.size(); ++k) {
      if (ps[k].revents == 0) continue;
      size_t i = which[k];
      char buf[4096];
      ssize_t n = ::recv(fds_[i], buf, sizeof buf, 0);
      if (n > 0) in_[i].append(buf, static_cast<size_t>(n));
      // The end of the head is enough, as only the status is wanted. A connection that closed or
      // failed is finished too, with whatever it had sent.
      if (n <= 0 || in_[i].find("\r\n\r\n") != std::string::npos) {
        open_[i] = false;
        --left;
      }
    }
  }
  std::vector<int> out;
  for (const auto& s : in_) out.push_back(s.starts_with("HTTP/1.1 ") ? std::stoi(s.substr(9, 3)) : 0);
  return out;
}

// Binding to port 0 makes the kernel choose. The socket is closed before returning, so the number
// is not reserved and is best used at once.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace testsupport
