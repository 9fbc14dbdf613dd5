/*
 * Supplies the access-log middleware, the middleware that catches exceptions, and the duration
 * text used in the log. The logger times the rest of the walk, passes a failed result to the
 * application's error handler, then formats one text or JSON line from the finished status. A text
 * line takes its time from a word refreshed by a background thread; either form goes to a
 * per-thread batch. The logger catches nothing itself, so the recovering middleware has to come
 * after it in the route table for an exception to be logged as a failed request.
 */
#include "platform/http/middleware.hpp"

#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>

#include "platform/fiber/await.hpp"
#include "platform/http/detail/route.hpp"
#include "platform/literal/literal.hpp"
#include "platform/log/log.hpp"

namespace http {

namespace {

namespace asio = boost::asio;

// "HH:MM:SS" packed into one word, so readers get the old or the new text, never a mix.
class ClockText {
 public:
  static ClockText& Instance() {
    static ClockText clock;
    return clock;
  }
  std::string_view Read(char (&buf)[8]) const {
    // Relaxed order is enough because the word is the whole message: no other data is published
    // with it.
    uint64_t v = packed_.load(std::memory_order_relaxed);
    // The view returned points into the caller's buffer, which must outlive it.
    std::memcpy(buf, &v, 8);
    return {buf, 8};
  }

 private:
  ClockText() {
    // Fills the word before the ticker starts, so no reader sees the initial zero bytes.
    Refresh();
    ticker_ = std::jthread([this](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      while (!stop.stop_requested()) {
        // The predicate is always false, so this waits the full half second unless a stop is
        // requested, which wakes it at once. The displayed time can therefore trail the real one
        // by about that long.
        cv.wait_for(lock, stop, std::chrono::milliseconds(500), [] { return false; });
        if (!stop.stop_requested()) Refresh();
      }
    });
  }
  void Refresh() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[16];
    // The remainders keep each field to two digits, so the text is the eight bytes packed below.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
    uint64_t v = 0;
    std::memcpy(&v, text, 8);
    packed_.store(v, std::memory_order_relaxed);
  }
  std::atomic<uint64_t> packed_{0};
  // Declared after packed_, so it is destroyed first: the thread is stopped and joined while the
  // word it writes still exists.
  std::jthread ticker_;
};

// Width is counted in characters, not bytes, since text such as the micro sign takes more bytes
// than columns. Text wider than the column is kept whole.
void PadLeft(std::string& out, std::string_view s, size_t width) {
  for (size_t n = literal::CharCount(s); n < width; ++n) out.push_back(' ');
  out.append(s);
}

void PadRight(std::string& out, std::string_view s, size_t width) {
  out.append(s);
  for (size_t n = literal::CharCount(s); n < width; ++n) out.push_back(' ');
}

constexpr std::string_view kRed = "\x1b[91m", kGreen = "\x1b[92m", kYellow = "\x1b[93m", kBlue = "\x1b[94m",
                           kMagenta = "\x1b[95m", kCyan = "\x1b[96m", kWhite = "\x1b[97m", kReset = "\x1b[0m";

// Codes outside 200 to 499, 1xx included, come out red.
std::string_view StatusColor(int code) {
  if (code >= 200 && code < 300) return kGreen;
  if (code >= 300 && code < 400) return kBlue;
  if (code >= 400 && code < 500) return kYellow;
  return kRed;
}

std::string_view MethodColor(std::string_view m) {
  if (m == "GET") return kCyan;
  if (m == "POST") return kGreen;
  if (m == "PUT") return kYellow;
  if (m == "DELETE") return kRed;
  if (m == "PATCH") return kWhite;
  if (m == "HEAD") return kMagenta;
  if (m == "OPTIONS") return kBlue;
  return kReset;
}

// Loops because write may take only part of the text. An interrupted call is retried, and a return
// of 0 counts as EIO so that the loop cannot spin; err is set only on failure.
bool WriteAll(int fd, std::string_view s, int& err) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes `line` to `fd`; when that fails, the failure's text to the same output, and when that
// fails too "Failed to write to log, ..." to standard error.
void WriteLogLines(int fd, std::string_view lines) {
  int err = 0;
  if (WriteAll(fd, lines, err)) return;
  std::string text = std::string(std::strerror(err)) + "\n";
  int err2 = 0;
  if (!WriteAll(fd, text, err2)) {
    std::string msg = "Failed to write to log, " + std::string(std::strerror(err2)) + "\n";
    int ignored = 0;
    WriteAll(2, msg, ignored);
  }
}

// The access lines of one network thread leave together: a line waits for the end of the
// thread's current round of ready work (a handler posted to its context), so under load one
// write carries the lines of every request that round answered instead of one system call
// each. Off a request coroutine a line is written at once. The posted handler writes what waits
// when it runs, or when its context goes without running it (at the end of the thread's loop).
class LineBatch {
 public:
  static void Add(int fd, std::string_view line) {
    asio::io_context* io = fiber::Context();
    if (io == nullptr) {
      WriteLogLines(fd, line);
      return;
    }
    // The posted handler shares ownership of the batch, so the batch lives until both the thread's
    // reference and the handler are gone.
    thread_local const std::shared_ptr<LineBatch> mine = std::make_shared<LineBatch>();
    LineBatch& b = *mine;
    // A batch holds text for one descriptor only, so waiting lines leave before the descriptor
    // changes.
    if (!b.text_.empty() && b.fd_ != fd) b.Flush();
    b.fd_ = fd;
    b.text_ += line;
    // Bounds the memory a busy round can hold. A handler already posted then finds the batch empty
    // or writes only what came later.
    if (b.text_.size() >= kMaxBytes) {
      b.Flush();
      return;
    }
    if (b.scheduled_) return;
    b.scheduled_ = true;
    // The body is empty on purpose: the write happens when the captured Writer is destroyed.
    asio::post(*io, [writer = Writer{mine}] {});
  }
  ~LineBatch() { Flush(); }

 private:
  static constexpr size_t kMaxBytes = 64 * 1024;
  // Held by the posted handler: writes the batch when the handler is done with, run or not.
  struct Writer {
    explicit Writer(std::shared_ptr<LineBatch> b) : batch(std::move(b)) {}
    std::shared_ptr<LineBatch> batch;
    Writer(const Writer&) = delete;
    // Moving leaves the source's batch null, so of all the moved copies only the last one flushes.
    Writer(Writer&& o) noexcept = default;
    ~Writer() {
      if (!batch) return;
      // Cleared so that the next Add posts a new handler; left set, later lines would wait for the
      // size limit or the thread's end.
      batch->scheduled_ = false;
      batch->Flush();
    }
  };
  void Flush() {
    if (text_.empty()) return;
    std::string out;
    out.swap(text_);
    WriteLogLines(fd_, out);
  }

  int fd_ = 1;
  std::string text_;
  bool scheduled_ = false;
};

// An explicit option wins over the environment. Otherwise TERM must not be exactly "dumb",
// NO_COLOR must not be exactly "1", and the descriptor must be a terminal.
bool ColorWanted(const LoggerOptions& opts) {
  if (opts.color) return *opts.color;
  const char* term = std::getenv("TERM");
  const char* no_color = std::getenv("NO_COLOR");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  if (no_color != nullptr && std::string_view(no_color) == "1") return false;
  return ::isatty(opts.fd) == 1;
}

struct LoggerState {
  int fd = 1;
  bool color = false;
  bool json = false;
  std::once_flag width_once;
  size_t path_width = 15;
};

// The text form: "TIME | STATUS | LATENCY | IP | METHOD | PATH ERROR", coloured when wanted.
void AppendTextLine(std::string& line, const LoggerState& st, Ctx& c,
                    std::chrono::steady_clock::duration latency, const Result& r) {
  char clock[8];
  line.reserve(128 + st.path_width);
  line.append(ClockText::Instance().Read(clock));
  char status[8];
  // The remainder bounds the number to five digits and a sign, which fits the eight-byte buffer
  // whatever status a handler set.
  std::snprintf(status, sizeof status, "%3d", c.StatusCode() % 100000);
  std::string lat = FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(latency));
  if (st.color) {
    line.append(" |")
        .append(StatusColor(c.StatusCode()))
        .append(" ")
        .append(status)
        .append(" ")
        .append(kReset);
    line.append("| ");
  } else {
    line.append(" | ").append(status).append(" | ");
  }
  PadLeft(line, lat, 13);
  line.append(" | ");
  PadLeft(line, c.ClientIP(), 15);  // a parsed address or the peer's: nothing to escape
  if (st.color) {
    line.append(" |").append(MethodColor(c.Method())).append(" ");
    PadRight(line, c.Method(), 7);
    line.append(" ").append(kReset).append("| ");
  } else {
    line.append(" | ");
    PadRight(line, c.Method(), 7);
    line.append(" | ");
  }
  // Escaped before padding, so the column is measured on the text actually printed.
  PadRight(line, logging::Escape(c.Path()), st.path_width);
  line.append(" ");
  if (!r) {
    if (st.color) line.append(kRed);
    line.append(" | ").append(logging::Escape(r.error().Text()));
    if (st.color) line.append(kReset);
  }
  line.append("\n");
}

}  // namespace

errors::Error detail::UnexpectedFailure(const Ctx& c) {
  errors::Error err = errors::FromCurrentException();
  logging::Error("unexpected failure", {{"method", c.Method()}, {"path", c.Path()}, {"error", err.Text()}});
  return err;
}

Handler Recover() {
  return [](Ctx& c) -> Result {
    try {
      return c.Next();
    } catch (...) {
      return errors::Fail(detail::UnexpectedFailure(c));
    }
  };
}

Handler Logger(LoggerOptions opts) {
  ClockText::Instance();
  auto st = std::make_shared<LoggerState>();
  st->fd = opts.fd;
  st->json = logging::CurrentFormat() == logging::Format::Json;
  st->color = !st->json && ColorWanted(opts);
  return [st](Ctx& c) -> Result {
    // Measured at the first request rather than at construction, since routes may be registered
    // after this middleware. Routes added later do not widen the column.
    std::call_once(st->width_once,
                   [&] { st->path_width = std::max<size_t>(15, c.Application().LongestRoutePath()); });
    auto start = std::chrono::steady_clock::now();
    Result r = c.Next();
    if (!r) {
      // The error handler runs here so that the line shows the status it chose and the latency
      // includes its work. If it fails too, the status is 500.
      if (!c.Application().GetErrorHandler()(c, r.error())) c.Status(500);
    }
    auto latency = std::chrono::steady_clock::now() - start;

    std::string line;
    if (st->json) {
      const std::string error = r ? std::string() : r.error().Text();
      const logging::Field fields[] = {
          {"status", int64_t{c.StatusCode()}},
          {"latency_ns", int64_t{std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count()}},
          {"ip", c.ClientIP()},
          {"method", c.Method()},
          {"path", c.Path()},
          {"error", error},
      };
      // The error field is last, so a successful request drops it by passing only the first five.
      line = logging::JsonEntry("INFO", "request", std::span<const logging::Field>(fields, r ? 5 : 6));
    } else {
      AppendTextLine(line, *st, c, latency, r);
    }
    LineBatch::Add(st->fd, line);
    // The error has been answered, so success is returned; middleware placed before this one does
    // not see the failure.
    return {};
  };
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  // Written from the right: unit, fraction digits (trailing zeros dropped), integer part.
  char buf[32];
  int w = sizeof buf;
  int64_t sv = d.count();
  bool neg = sv < 0;
  // Negating in unsigned arithmetic also handles the smallest int64_t, whose magnitude has no
  // signed form. Its text takes 25 characters, within the buffer.
  uint64_t u = neg ? (~static_cast<uint64_t>(sv) + 1) : static_cast<uint64_t>(sv);
  // Writes up to prec fraction digits and returns the integer part. With v = 1500000 and prec 6,
  // five zeros are skipped, ".5" is written and 1 is returned, giving "1.5ms"; an all-zero
  // fraction writes no point.
  auto frac = [&](uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      uint64_t digit = v % 10;
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) buf[--w] = '.';
    return v;
  };
  auto integer = [&](uint64_t v) {
    if (v == 0) {
      buf[--w] = '0';
      return;
    }
    while (v > 0) {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  };
  constexpr uint64_t kSecond = 1000000000;
  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000) {
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      // The two UTF-8 bytes go in last byte first, because the buffer fills from the right.
      buf[--w] = '\xb5';  // U+00B5 MICRO SIGN
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = frac(u, prec);
    integer(u);
  } else {
    buf[--w] = 's';
    // 3661.5 seconds writes ".5" and leaves 3661, then 1 second, 1 minute and 1 hour: "1h1m1.5s".
    // Smaller units stay even when zero, so a minute is "1m0s".
    u = frac(u, 9);
    integer(u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      integer(u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        integer(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace http
