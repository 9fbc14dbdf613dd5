// The network side: one io_context per network thread and one thread per context. A
// connection lives on one context; its reads and writes run on a stackless coroutine, and each
// request's road (stages, handler, services, database, mail) runs on a stackful request
// coroutine of the same thread, which suspends wherever it waits. So no thread ever blocks on
// a client, a database or a relay, the thread count never grows with the load, and a slow peer
// holds only the requests that wait for it.
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <condition_variable>
#include <memory>
#include <thread>
#include <unordered_set>

#include "platform/fiber/await.hpp"
#include "platform/http/detail/beast_wire.hpp"
#include "platform/http/detail/route.hpp"
#include "platform/http/detail/text.hpp"
#include "platform/http/detail/wire.hpp"

namespace http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

// The connection's own context's executor type rather than the polymorphic one: a socket, a
// timer and each pending operation hold a copy of it, 8 bytes instead of 56.
using Executor = asio::io_context::executor_type;
using Socket = tcp::socket::rebind_executor<Executor>::other;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                         asio::wait_traits<std::chrono::steady_clock>, Executor>;

// Allocates exactly what it is asked for, for operations that may stay pending as long as a
// connection idles. Asio's default reuses its thread's cached block of an earlier operation
// when that is large enough, and an answer's write leaves one about three times the size of a
// wait.
template <class T>
struct ExactAllocator {
  using value_type = T;
  ExactAllocator() = default;
  template <class U>
  ExactAllocator(const ExactAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <class U>
  bool operator==(const ExactAllocator<U>&) const noexcept {
    return true;
  }
};

struct Conn {
  explicit Conn(Socket s) : socket(std::move(s)) {}
  Socket socket;
  std::string ip;
  bool idle = false;  // waiting for a new request with nothing of it read (touched on its thread only)
  bool limited = false;
  unsigned round = 0;  // which arming of `limit` is current; an older one that fires does nothing
  // The time limit of the current step (see LimitUntil), made at the first limit: without
  // limits a connection has none. Touched on the connection's thread only.
  std::unique_ptr<Timer> limit;
};

// Replaces the connection's time limit: at `at` its pending socket operation is cancelled, so
// the coroutine's wait ends with an error and the connection closes; none when `at` is never.
void LimitUntil(const std::shared_ptr<Conn>& c, fiber::Deadline at) {
  if (at.IsNever() && !c->limited) return;
  ++c->round;
  c->limited = !at.IsNever();
  if (at.IsNever()) {
    c->limit->cancel();
    return;
  }
  if (!c->limit) c->limit = std::make_unique<Timer>(c->socket.get_executor());
  c->limit->expires_at(at.When());
  c->limit->async_wait(asio::bind_allocator(
      ExactAllocator<void>(),
      [weak = std::weak_ptr<Conn>(c), round = c->round](const boost::system::error_code& ec) {
        auto conn = weak.lock();
        if (ec || !conn || conn->round != round) return;
        boost::system::error_code ignored;
        conn->socket.cancel(ignored);
      }));
}

// A system error's text as the operating system words it, first letter in lower case so that
// it reads on after a colon: "cannot listen on 127.0.0.1:3000: address already in use".
std::string SysText(const boost::system::error_code& ec) {
  std::string t = ec.message();
  if (!t.empty()) t[0] = detail::Lower(t[0]);
  return t;
}

// One network thread's context. A single context shared by all threads handed every
// completion from the thread that polled to another one through a lock and a wake-up.
struct Shard {
  asio::io_context ioc{1};
  fiber::Loop loop{ioc};  // ends (telling per-thread resources) before the context goes
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
};

// The network threads, one per shard.
class IoThreads {
 public:
  explicit IoThreads(unsigned shards) {
    for (unsigned i = 0; i < std::max(1u, shards); ++i) shards_.push_back(std::make_unique<Shard>());
  }

  // Where the next connection lives: round robin.
  Shard& Next() { return *shards_[next_.fetch_add(1, std::memory_order_relaxed) % shards_.size()]; }

  // After the last accept: each shard's run ends once its connections are done.
  void Release() {
    for (auto& s : shards_) asio::post(s->ioc, [&s = *s] { s.work.reset(); });
  }

  void StopAll() {
    for (auto& s : shards_) s->ioc.stop();
  }

  // Runs every shard on its own thread, the caller running the first, until they run out of
  // work (see Release).
  void Run() {
    std::vector<std::thread> threads;
    for (size_t i = 1; i < shards_.size(); ++i)
      threads.emplace_back([s = shards_[i].get()] { s->ioc.run(); });
    shards_[0]->ioc.run();
    for (auto& t : threads) t.join();
  }

 private:
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<size_t> next_{0};
};

// The answer's head and body for one scatter write, into `out`: a body's shared pieces go out
// from their own buffers.
void AnswerBuffers(std::vector<asio::const_buffer>& out, const std::string& head, const Body& body) {
  out.clear();
  out.push_back(asio::buffer(head));
  body.ForEachPiece([&](std::string_view piece) { out.push_back(asio::buffer(piece.data(), piece.size())); });
}

// The request's method and path (never its query, which may carry a token) for reports of a
// request coroutine that held its thread.
std::string Label(const Request& req) {
  std::string_view target = req.target;
  return req.method + " " + std::string(target.substr(0, target.find('?')));
}

}  // namespace

struct App::Server {
  Server(App& a, unsigned io_threads) : app(a), threads(io_threads), acceptor(accept_ioc) {}

  App& app;
  asio::io_context accept_ioc{1};  // the acceptor alone, on a thread of its own
  IoThreads threads;
  tcp::acceptor acceptor;

  std::atomic<bool> stopping{false};
  std::mutex mu;  // guards conns and accept_done
  std::condition_variable drained;
  std::unordered_set<std::shared_ptr<Conn>> conns;
  bool accept_done = false;

  asio::awaitable<void> Accept();
  asio::awaitable<void> Session(std::shared_ptr<Conn> conn, Shard& shard);
  void AwaitRequest(std::shared_ptr<Conn> conn, Shard& shard);
  void Close(const std::shared_ptr<Conn>& conn);
  asio::awaitable<void> Refuse(const std::shared_ptr<Conn>& conn, detail::Parser& p,
                               const errors::Error& err);
  void Forget(const std::shared_ptr<Conn>& conn);
  void BeginStop();
};

asio::awaitable<void> App::Server::Accept() {
  for (;;) {
    Shard& shard = threads.Next();
    auto [ec, sock] = co_await acceptor.async_accept(shard.ioc, kUse);
    if (stopping) break;
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
      // Out of descriptors and the like: breathe instead of spinning.
      asio::steady_timer t(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await t.async_wait(kUse);
      continue;
    }
    boost::system::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    auto conn = std::make_shared<Conn>(std::move(sock));
    auto ep = conn->socket.remote_endpoint(ignored);
    if (!ignored) conn->ip = ep.address().to_string();
    {
      std::lock_guard lock(mu);
      conns.insert(conn);
    }
    asio::co_spawn(conn->socket.get_executor(), Session(conn, shard), asio::detached);
  }
  threads.Release();
  std::lock_guard lock(mu);
  accept_done = true;
  drained.notify_all();
}

asio::awaitable<void> App::Server::Refuse(const std::shared_ptr<Conn>& c, detail::Parser& p,
                                          const errors::Error& err) {
  Conn& conn = *c;
  Response res = app.ServeError(detail::PartialRequest(p, conn.ip), err);
  std::string head;
  detail::AppendResponseHead(head, res, false, false, false);
  std::vector<asio::const_buffer> bufs;
  AnswerBuffers(bufs, head, res.body);
  LimitUntil(c, fiber::Deadline::Limit(app.cfg_.write_timeout));
  auto [ec, n] = co_await asio::async_write(conn.socket, bufs, kUse);
  LimitUntil(c, fiber::Deadline::Never());
  if (ec) co_return;
  // Lingering close: the client may still be sending the refused body, and closing with
  // unread data would reset the connection before it reads the answer.
  boost::system::error_code ignored;
  conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer limit(conn.socket.get_executor(), std::chrono::seconds(3));
  limit.async_wait([&conn](const boost::system::error_code& e) {
    boost::system::error_code ig;
    if (!e) conn.socket.cancel(ig);
  });
  std::array<char, 16384> sink;
  size_t total = 0;
  while (total < 64 * 1024 * 1024) {
    auto [rec, got] = co_await conn.socket.async_read_some(asio::buffer(sink), kUse);
    if (rec) break;
    total += got;
  }
  limit.cancel();
}

// Reads and answers requests while the connection has bytes of one; once it has answered with
// nothing more read, the coroutine ends and AwaitRequest waits for the next request.
asio::awaitable<void> App::Server::Session(std::shared_ptr<Conn> conn, Shard& shard) {
  auto& sock = conn->socket;
  const AppConfig& cfg = app.cfg_;
  boost::beast::flat_buffer buf;
  std::string head;
  std::vector<asio::const_buffer> bufs;
  for (;;) {
    conn->idle = buf.size() == 0;
    if (stopping) break;
    const auto read_end = fiber::Deadline::Limit(cfg.read_timeout);
    LimitUntil(conn, Earliest(fiber::Deadline::Limit(cfg.read_header_timeout), read_end));
    detail::Parser p;
    detail::ConfigureParser(p, cfg);
    auto [ec, n] = co_await bhttp::async_read_header(sock, buf, p, kUse);
    conn->idle = false;
    if (ec) {
      if (auto err = detail::Refusal(ec, p)) co_await Refuse(conn, p, *err);
      break;
    }
    if (auto err = detail::FramingRefusal(p)) {
      co_await Refuse(conn, p, *err);
      break;
    }
    LimitUntil(conn, read_end);
    const auto& m = p.get();
    if (!p.is_done() && m.version() >= 11 && detail::EqualFold(m[bhttp::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [cec, cn] = co_await asio::async_write(sock, asio::buffer(kContinue), kUse);
      if (cec) break;
    }
    if (!p.is_done()) {
      auto [bec, bn] = co_await bhttp::async_read(sock, buf, p, kUse);
      if (bec) {
        if (auto err = detail::Refusal(bec, p)) co_await Refuse(conn, p, *err);
        break;
      }
    }
    LimitUntil(conn, fiber::Deadline::Never());
    bool keep = p.keep_alive();
    bool http10 = m.version() < 11;
    bool head_request = m.method() == bhttp::verb::head;
    Response res = co_await fiber::Spawn(
        shard.loop,
        [&] {
          Request req = detail::TakeRequest(p, conn->ip);
          // The label only names blocking reports: no text is built when they are off (release).
          if (fiber::BlockReportLimit().count() != 0) fiber::SetLabel(Label(req));
          return app.Serve(std::move(req));
        },
        asio::use_awaitable);
    if (stopping || detail::WantsClose(res)) keep = false;
    head.clear();
    detail::AppendResponseHead(head, res, head_request, keep, http10);
    AnswerBuffers(bufs, head, res.body);
    LimitUntil(conn, fiber::Deadline::Limit(cfg.write_timeout));
    auto [wec, wn] = co_await asio::async_write(sock, bufs, kUse);
    LimitUntil(conn, fiber::Deadline::Never());
    if (wec || !keep) break;
    // A pipelined request already read goes on here; otherwise the frame, its parser and
    // buffers go while the connection waits.
    if (buf.size() == 0) {
      AwaitRequest(std::move(conn), shard);
      co_return;
    }
  }
  Close(conn);
}

// A kept-alive connection waits for the next request's first byte (under the idle limit, if
// any) with no coroutine, parser or buffer: it may stay idle for long, and read limits count
// from that byte.
void App::Server::AwaitRequest(std::shared_ptr<Conn> conn, Shard& shard) {
  conn->idle = true;
  if (stopping) return Close(conn);
  LimitUntil(conn, fiber::Deadline::Limit(app.cfg_.idle_timeout));
  auto& sock = conn->socket;
  sock.async_wait(tcp::socket::wait_read,
                  asio::bind_allocator(ExactAllocator<void>(), [this, conn = std::move(conn),
                                                                &shard](const boost::system::error_code& ec) {
                    if (ec || stopping) return Close(conn);
                    asio::co_spawn(conn->socket.get_executor(), Session(conn, shard), asio::detached);
                  }));
}

void App::Server::Close(const std::shared_ptr<Conn>& conn) {
  LimitUntil(conn, fiber::Deadline::Never());
  boost::system::error_code ignored;
  conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
  conn->socket.close(ignored);
  Forget(conn);
}

void App::Server::Forget(const std::shared_ptr<Conn>& conn) {
  std::lock_guard lock(mu);
  conns.erase(conn);
  if (conns.empty()) drained.notify_all();
}

void App::Server::BeginStop() {
  if (stopping.exchange(true)) return;
  asio::post(acceptor.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  });
  std::lock_guard lock(mu);
  for (const auto& c : conns) {
    // Runs on the connection's own thread, so it cannot race the coroutine's own steps.
    asio::post(c->socket.get_executor(), [c] {
      if (!c->idle) return;
      boost::system::error_code ignored;
      c->socket.cancel(ignored);
    });
  }
}

// Here rather than beside Serve: both need the complete Server type.
App::App(AppConfig cfg) : cfg_(std::move(cfg)), root_(*this, "") {
  if (!cfg_.error_handler) cfg_.error_handler = detail::DefaultErrorHandler;
}

App::~App() {
  if (server_) {
    server_->BeginStop();
    server_->threads.StopAll();
    server_->accept_ioc.stop();
  }
}

Result App::Listen(const std::string& host, int port) {
  std::string addr = host + ":" + std::to_string(port);
  if (port < 0 || port > 65535)
    return errors::Fail(
        errors::New("cannot listen on port " + std::to_string(port) + ": not a port (0 to 65535)"));
  unsigned io_threads = cfg_.io_threads ? cfg_.io_threads : std::max(1u, std::thread::hardware_concurrency());
  Server* s = nullptr;
  {
    std::lock_guard lock(server_mu_);
    if (server_) return errors::Fail(errors::New("the server is already listening"));
    if (stop_requested_) return {};
    server_ = std::make_unique<Server>(*this, io_threads);
    s = server_.get();
    auto fail = [&](std::string what) -> Result {
      server_.reset();
      return errors::Fail(errors::New(std::move(what)));
    };
    boost::system::error_code ec;
    asio::ip::address_v4 ip;
    if (host.empty()) {
      ip = asio::ip::address_v4::any();
    } else {
      ip = asio::ip::make_address_v4(host, ec);
      if (ec) {
        tcp::resolver resolver(s->accept_ioc);
        auto results = resolver.resolve(tcp::v4(), host, std::to_string(port), ec);
        if (ec || results.empty()) return fail("cannot listen on " + host + ": no such host");
        ip = results.begin()->endpoint().address().to_v4();
      }
    }
    tcp::endpoint ep(ip, static_cast<unsigned short>(port));
    auto& acc = s->acceptor;
    if (acc.open(tcp::v4(), ec); ec) return fail("cannot listen on " + addr + ": " + SysText(ec));
    acc.set_option(tcp::acceptor::reuse_address(true), ec);
    if (acc.bind(ep, ec); ec) return fail("cannot listen on " + addr + ": " + SysText(ec));
    if (acc.listen(asio::socket_base::max_listen_connections, ec); ec) {
      return fail("cannot listen on " + addr + ": " + SysText(ec));
    }
  }
  asio::co_spawn(s->acceptor.get_executor(), s->Accept(), asio::detached);
  std::thread accepting([s] { s->accept_ioc.run(); });
  s->threads.Run();
  accepting.join();
  return {};
}

Result App::Shutdown(fiber::Deadline deadline) {
  Server* s = nullptr;
  {
    std::lock_guard lock(server_mu_);
    stop_requested_ = true;
    s = server_.get();
  }
  if (s == nullptr) return {};
  s->BeginStop();
  std::unique_lock lock(s->mu);
  auto drained = [s] { return s->accept_done && s->conns.empty(); };
  if (deadline.IsNever()) {
    s->drained.wait(lock, drained);
  } else if (!s->drained.wait_until(lock, deadline.When(), drained)) {
    return errors::Fail(errors::New("requests still running when the stop deadline passed"));
  }
  return {};
}

}  // namespace http
