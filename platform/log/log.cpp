#include "platform/log/log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/literal/literal.hpp"

namespace logging {
namespace {
std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

void WriteAll(std::string_view s) {
  std::lock_guard lk(Mu());
  while (!s.empty()) {
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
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

void Output(std::string_view text) {
  std::string line = Prefix();
  line += ' ';
  line += text;
  if (line.back() != '\n') line += '\n';
  WriteAll(line);
}

void detail::OutputAndExit(std::string_view text) {
  Output(text);
  std::_Exit(1);
}

void Error(std::string_view msg, std::initializer_list<Attr> attrs) {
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
