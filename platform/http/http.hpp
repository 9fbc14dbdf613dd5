#pragma once
// The HTTP layer: plain request/response records, the per-request context, the ordered
// route table with groups and prefix middleware, and the application that serves it.
//
// Matching walks one table in registration order. A handler either answers (returns
// without calling Next) or calls ctx.Next() to continue the walk; middleware is a handler
// that calls Next and looks at the result. Paths match without regard to letter case and
// with one trailing slash ignored; GET routes also answer HEAD. When the walk runs out,
// the answer is 405 with Allow (another method has a route for the path) or 404.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/fiber/deadline.hpp"
#include "platform/http/client_ip.hpp"
#include "platform/json/writer.hpp"

namespace http {

using Result = errors::Result<>;
using Time = std::chrono::system_clock::time_point;

// Header list in arrival (or sending) order; names compare without letter case.
class Headers {
 public:
  std::string_view Get(std::string_view name) const;  // first value, "" when absent
  bool Has(std::string_view name) const;
  void Set(std::string name, std::string value);  // replaces every value of `name`
  void Add(std::string name, std::string value);  // keeps earlier values (Set-Cookie)
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct Request {
  std::string method;  // upper case, as sent
  std::string target;  // path and query as sent, e.g. "/api/v1/langs?x=1"
  Headers headers;
  std::string body;
  std::string remote_ip;  // peer address without port
};

// An answer's bytes: text of its own, with pieces placed into it that are shared with other
// answers (a cached file, a stored catalogue answer). A shared piece is sent from the one
// buffer every answer holds a reference to, never copied per answer; a slow reader then costs
// its answer's own text, not another copy of the file.
class Body {
 public:
  Body() = default;
  Body(std::string text) : text_(std::move(text)) {}  // NOLINT: a body is often just a text
  Body(const char* text) : text_(text) {}             // NOLINT
  explicit Body(json::Spliced doc) : text_(std::move(doc.text)), shared_(std::move(doc.shared)) {}
  // All of `bytes`, shared.
  static Body Shared(std::shared_ptr<const std::string> bytes);

  size_t size() const;
  bool empty() const { return size() == 0; }
  void clear();
  // Every byte in order, copied into one text.
  std::string Text() const;
  // Calls `f(std::string_view)` with each stretch of bytes in order, skipping empty ones: the
  // own text between the shared pieces, and the pieces.
  template <class F>
  void ForEachPiece(F&& f) const {
    size_t from = 0;
    for (const json::Splice& s : shared_) {
      if (s.at > from) f(std::string_view(text_).substr(from, s.at - from));
      if (!s.bytes->empty()) f(std::string_view(*s.bytes));
      from = s.at;
    }
    if (from < text_.size()) f(std::string_view(text_).substr(from));
  }
  const std::vector<json::Splice>& SharedPieces() const { return shared_; }
  const std::string& OwnText() const { return text_; }

  friend bool operator==(const Body& b, std::string_view s);

 private:
  std::string text_;
  std::vector<json::Splice> shared_;  // by `at`, into text_
};
// Prints the bytes in test failures.
void PrintTo(const Body& b, std::ostream* os);

struct Response {
  int status = 200;
  Headers headers;
  Body body;
};

enum class SameSite { Unset, Lax, Strict, None };

struct Cookie {
  std::string name;
  std::string value;
  std::string path{};
  std::string domain{};
  std::optional<Time> expires{};
  int max_age = 0;  // 0: not sent
  bool secure = false;
  bool http_only = false;
  SameSite same_site = SameSite::Unset;
};
// The Set-Cookie header value for `c`.
std::string FormatCookie(const Cookie& c);

class App;
class Ctx;

// Told of every request Serve runs: Begin as it starts, End once its answer is complete (the
// error handler included), both on the request's thread, so both must be quick.
class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  virtual void Begin() = 0;
  virtual void End(const Ctx& c, std::chrono::nanoseconds took) = 0;
};

using Handler = std::function<Result(Ctx&)>;
using ErrorHandler = std::function<Result(Ctx&, const errors::Error&)>;

// One request in flight: the request, the response being built, the position in the route
// table and the request's locals. Used by one thread at a time.
class Ctx {
 public:
  Ctx(App& app, Request req);

  // --- request
  std::string_view Method() const { return req_.method; }
  // The percent-decoded path without the query.
  std::string_view Path() const { return path_; }
  std::string_view Header(std::string_view name) const { return req_.headers.Get(name); }
  // First value of a query parameter, percent-decoded ('+' as a blank); `def` when absent or empty.
  std::string Query(std::string_view key, std::string_view def = "") const;
  // Value of a request cookie, "" when absent.
  std::string Cookie(std::string_view name) const;
  std::string_view Body() const { return req_.body; }
  // The media type of the body: lower case, parameters removed ("application/json").
  std::string ContentType() const;
  std::string_view RemoteIP() const { return req_.remote_ip; }
  // The client's address: the peer's, or behind a trusted proxy the one it forwarded
  // (AppConfig::trusted_proxies).
  std::string_view ClientIP() const;
  const Request& Req() const { return req_; }
  // The table row of the route (not middleware) reached last, kNoRoute when none was.
  static constexpr size_t kNoRoute = static_cast<size_t>(-1);
  size_t RouteIndex() const { return route_; }

  // --- response
  Ctx& Status(int code) {
    res_.status = code;
    return *this;
  }
  int StatusCode() const { return res_.status; }
  Ctx& Set(std::string name, std::string value) {
    res_.headers.Set(std::move(name), std::move(value));
    return *this;
  }
  void SetCookie(const http::Cookie& c);
  void Send(http::Body body, std::string_view content_type);
  void SendString(std::string body) { Send(std::move(body), "text/plain; charset=utf-8"); }
  // Answers `v` as JSON ("application/json; charset=utf-8"); texts it shares (json::Encoded)
  // stay shared in the answer.
  template <class T>
  void JSON(const T& v) {
    json::Writer w;
    json::Write(w, v);
    Send(http::Body(w.TakeSpliced()), json::kContentType);
  }
  void Redirect(std::string_view location, int status = 302);
  // Gives a 200 answer built so far a strong ETag: the quoted SHA-256 (hexadecimal) of its bytes,
  // each shared piece that carries its own digest counted by that digest instead of its bytes, so
  // equal answers get equal tags on every instance. When the request's If-None-Match lists that
  // tag (W/ prefixes ignored) or is "*", the answer becomes 304 without a body or Content-Type,
  // its other headers kept. Other statuses are left alone.
  void Conditional();
  // Sends a file; a missing file fails with 404 "sendfile: file <path> not found".
  Result SendFile(std::string_view path);
  // Drops the body and content type written so far and resets the status to 200; other
  // headers (those set by earlier middleware) stay.
  void ResetResponse();
  Response& Res() { return res_; }

  // --- flow
  // Continues the walk of the route table after the current handler.
  Result Next();
  App& Application() { return app_; }

  // --- locals: values handed from middleware to handlers, each with its own type
  // The request's language (the language stage sets it); absent until then.
  std::optional<uint64_t> LangID() const { return lang_id_; }
  void SetLangID(uint64_t id) { lang_id_ = id; }
  // The signed-in account (the gate sets it); absent for anonymous requests.
  std::optional<uint64_t> UserID() const { return user_id_; }
  void SetUserID(uint64_t id) { user_id_ = id; }
  // The signed-in user as the application's own record U (one type per application, read and
  // written through the application's accessors); nullptr when none was set.
  template <class U>
  void SetUser(U user) {
    user_ = std::move(user);
  }
  template <class U>
  const U* User() const {
    return std::any_cast<U>(&user_);
  }

 private:
  friend class App;
  App& app_;
  Request req_;
  Response res_;
  std::string path_;
  std::string match_path_;  // path_ lower-cased, one trailing slash removed
  std::string_view query_;
  bool matched_ = false;  // a route (not middleware) of the request's method was reached
  size_t route_ = kNoRoute;
  uint32_t method_bit_ = 0;
  size_t pos_ = 0;  // next route table entry to try
  std::optional<uint64_t> lang_id_;
  std::optional<uint64_t> user_id_;
  std::any user_;
};

// A handle on which routes and middleware are registered relative to a prefix.
class Router {
 public:
  // A group with the concatenated prefix; `middleware` is registered on it at once, as
  // prefix middleware, at this place of the table.
  Router Group(std::string_view prefix, std::vector<Handler> middleware = {});
  // Prefix middleware: runs for every request whose path is this prefix or lies below it.
  Router& Use(Handler mw);
  // GET (and with it HEAD) route. A path of "/*" matches every path below the prefix;
  // an empty path is the prefix itself.
  Router& Get(std::string_view path, Handler h);
  Router& Post(std::string_view path, Handler h);
  Router& Add(std::string_view method, std::string_view path, Handler h);
  const std::string& Prefix() const { return prefix_; }

 private:
  friend class App;
  Router(App& app, std::string prefix) : app_(&app), prefix_(std::move(prefix)) {}
  App* app_;
  std::string prefix_;
};

struct AppConfig {
  // Answers errors returned by the chain. Default: status from the error (or 500), plain text.
  ErrorHandler error_handler;
  size_t body_limit = 4 * 1024 * 1024;
  size_t header_limit = 8 * 1024;  // request line and header fields; larger ones get 431
  // Network threads, each serving its connections and their requests' coroutines; 0 = one per core.
  unsigned io_threads = 0;
  // Peers whose X-Forwarded-For names the client; empty: the header is ignored.
  TrustedProxies trusted_proxies;
  // Time limits on a connection; zero (or less) is none. A connection past one is closed
  // without an answer. read_header: from the connection's acceptance, or from the first byte
  // of a later request, to the end of the request's header; read: the same start to the end
  // of its body; write: the writing of one answer, from its first byte to its last (the
  // handler's own time does not count); idle: between an answer and the first byte of the
  // next request on a kept-alive connection.
  std::chrono::nanoseconds read_header_timeout{0};
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  std::chrono::nanoseconds idle_timeout{0};
};

class App {
 public:
  explicit App(AppConfig cfg = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Router& Root() { return root_; }
  // Global middleware (prefix "/").
  App& Use(Handler mw) {
    root_.Use(std::move(mw));
    return *this;
  }
  Router Group(std::string_view prefix, std::vector<Handler> mw = {}) {
    return root_.Group(prefix, std::move(mw));
  }
  const ErrorHandler& GetErrorHandler() const { return cfg_.error_handler; }
  const AppConfig& Config() const { return cfg_; }
  // Length of the longest path among the registered routes.
  size_t LongestRoutePath() const;
  // The rows of the route table: the path each was registered with ("/api/v1/langs",
  // "/swagger/*"), whether it is middleware. Indexes match Ctx::RouteIndex.
  size_t RouteCount() const;
  std::string_view RoutePath(size_t i) const;
  bool IsMiddleware(size_t i) const;
  // The methods a route row answers, in the order of the Allow header ({"GET", "HEAD"}).
  std::vector<std::string_view> RouteMethods(size_t i) const;
  // Set before Listen (and after the last route is registered); none by default.
  void SetObserver(std::shared_ptr<RequestObserver> o) { observer_ = std::move(o); }

  // Runs one request through the table and the error handler, on the calling thread.
  // For HEAD the body is dropped and Content-Length keeps the length it had.
  Response Serve(Request req);
  // Answers `err` through the error handler alone, without middleware or routes (used for
  // requests refused before they are read completely: oversized, malformed).
  Response ServeError(Request req, const errors::Error& err);

  // Listens on host:port (IPv4) and serves until Shutdown. Blocks; fails when listening
  // fails, returns success after an orderly stop.
  Result Listen(const std::string& host, int port);
  // Stops accepting, closes idle connections, lets running requests finish; fails when
  // `deadline` passes first. Safe to call from another thread while Listen runs.
  Result Shutdown(fiber::Deadline deadline);

  struct Entry;  // one row of the route table

 private:
  friend class Router;
  friend class Ctx;
  void AddEntry(Entry e);
  AppConfig cfg_;
  Router root_;
  std::vector<Entry> table_;
  std::shared_ptr<RequestObserver> observer_;
  struct Server;          // the network side, built by Listen
  std::mutex server_mu_;  // guards server_ and stop_requested_ between Listen and Shutdown
  bool stop_requested_ = false;
  std::unique_ptr<Server> server_;
};

// An error that the error handler answers with `status` and `text`
// (StatusError(404, "Cannot GET /x") becomes a 404 whose body is that text).
inline errors::Error StatusError(int status, std::string text) {
  return errors::WithStatus(status, std::move(text));
}

}  // namespace http
