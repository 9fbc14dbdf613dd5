/*
 * Builds log entries as text or JSON lines and writes them to standard error. The logging calls
 * here meet in Emit, which reads the process-wide format and picks the form; WriteAll then puts
 * out the finished line under one mutex. The text form drops the level and fields passed to Emit,
 * so Error builds its own line for that case.
 */
#include "platform/log/log.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/json/writer.hpp"
#include "platform/literal/literal.hpp"

namespace logging {
namespace {
// A function-local static is created on first use, so logging from another file's static
// initializers finds a ready mutex.
std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

void WriteAll(std::string_view s) {
  std::lock_guard lk(Mu());
  // write may take only part of the line; the loop continues under the lock so entries of
  // different threads do not mix. On an error or 0 the rest is dropped.
  while (!s.empty()) {
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

std::atomic<Format> g_format{Format::Text};

// The entry as written: the text form's prefix and text, or a JSON entry of `level`.
void Emit(std::string_view level, std::string_view text, std::span<const Field> fields = {}) {
  if (g_format.load(std::memory_order_relaxed) == Format::Json) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    WriteAll(JsonEntry(level, text, fields));
    return;
  }
  std::string line = Prefix();
  line += ' ';
  line += text;
  // back() is valid even for empty text, since the prefix and blank are already there.
  if (line.back() != '\n') line += '\n';
  WriteAll(line);
}

bool NeedsQuoting(std::string_view v) {
  if (v.empty()) return true;
  for (unsigned char c : v) {
    if (c == ' ' || c == '=' || c == '"' || c < 0x20 || c == 0x7f) return true;
  }
  return false;
}
}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative and get
  // escaped as controls.
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7F) {
      out += fmt::format("\\x{:02x}", ch);
    } else {
      out.push_back(static_cast<char>(ch));
    }
  }
  return out;
}

std::string Prefix() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

void SetFormat(Format f) { g_format.store(f, std::memory_order_relaxed); }
Format CurrentFormat() { return g_format.load(std::memory_order_relaxed); }

std::string JsonEntry(std::string_view level, std::string_view message, std::span<const Field> fields) {
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  json::Writer w;
  w.BeginObject();
  w.Key("time").String(json::FormatTime(now));
  w.Key("level").String(level);
  w.Key("message").String(message);
  for (const auto& f : fields) {
    w.Key(f.key);
    std::visit(
        [&w](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string_view>) {
            w.String(v);
          } else if constexpr (std::is_same_v<V, int64_t>) {
            w.Int(v);
          } else if constexpr (std::is_same_v<V, double>) {
            // Raw, since the number is already JSON text: 1.5 is written as 1.500.
            w.Raw(fmt::format("{:.3f}", v));
          } else {
            w.Null();
          }
        },
        f.value);
  }
  w.EndObject();
  std::string line = w.Take();
  line += '\n';
  return line;
}

void Output(std::string_view text) { Emit("INFO", text); }

void detail::OutputAndExit(std::string_view text) {
  Emit("FATAL", text);
  // _Exit skips destructors and atexit handlers. The entry is not lost, because WriteAll bypasses
  // stdio buffers.
  std::_Exit(1);
}

void Error(std::string_view msg, std::initializer_list<Attr> attrs) {
  if (CurrentFormat() == Format::Json) {
    std::vector<Field> fields;
    // The fields only view the caller's strings, which outlive the Emit call below.
    for (const auto& [k, v] : attrs) fields.push_back({k, v});
    Emit("ERROR", msg, fields);
    return;
  }
  std::string text = "ERROR ";
  text += Escape(msg);
  for (const auto& [k, v] : attrs) {
    text += ' ';
    text += k;
    text += '=';
    text += NeedsQuoting(v) ? literal::Quote(v) : std::string(v);
  }
  Output(text);
}

}  // namespace logging
