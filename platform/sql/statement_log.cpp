/*
 * Formats a failed statement as one log entry, either JSON or coloured terminal text, and writes
 * it straight to standard output. A separate function masks the value that certain server errors
 * quote. The logging function does not call it, so an error text that may echo a value has to be
 * masked before it is passed in.
 */
#include "platform/sql/statement_log.hpp"

#include <fmt/format.h>
#include <mysqld_error.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/log/log.hpp"

namespace sql {
namespace {

constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kYellow = "\033[33m";
constexpr std::string_view kBlueBold = "\033[34;1m";
constexpr std::string_view kMagentaBold = "\033[35;1m";
constexpr std::string_view kRedBold = "\033[31;1m";

// The mutex keeps entries from different threads from interleaving, because write may accept only
// part of the text and the loop then needs several calls. A failed write silently drops the rest
// of the entry.
void WriteStdout(std::string_view s) {
  static std::mutex mu;
  std::lock_guard lk(mu);
  while (!s.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// Only the listed codes are masked; the text of any other error comes back unchanged, so a further
// error that echoes a value needs its own case here.
std::string RedactValue(unsigned code, std::string_view text) {
  switch (code) {
    case ER_DUP_ENTRY:  // Duplicate entry '<value>' for key '<name>'
    case ER_DUP_ENTRY_WITH_KEY_NAME:
    case ER_TRUNCATED_WRONG_VALUE:            // Truncated incorrect <type> value: '<value>'
    case ER_TRUNCATED_WRONG_VALUE_FOR_FIELD:  // Incorrect <type> value: '<value>' for column ...
    case ER_ILLEGAL_VALUE_FOR_TYPE:
    case ER_WRONG_VALUE_FOR_TYPE:
    case ER_WRONG_VALUE:
      break;
    default:
      return std::string(text);
  }
  size_t open = text.find('\'');
  if (open == std::string_view::npos) return std::string(text);
  // The value may itself hold quotes; it ends where the fixed text resumes.
  size_t close = text.rfind("' for ");
  // Without "' for " after the opening quote, the last quote in the text ends the value: "value:
  // 'it's'" becomes "value: '?'".
  if (close == std::string_view::npos || close <= open) close = text.rfind('\'');
  // A single quote in the text encloses nothing, so the text stays as it is.
  if (close <= open) return std::string(text);
  // Both quotes are kept: "Duplicate entry 'a' for key 'k'" becomes "Duplicate entry '?' for key
  // 'k'".
  return fmt::format("{}?{}", text.substr(0, open + 1), text.substr(close));
}

void LogFailedStatement(const std::source_location& where, std::string_view error,
                        std::chrono::nanoseconds elapsed, std::optional<uint64_t> rows,
                        std::string_view statement) {
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  if (logging::CurrentFormat() == logging::Format::Json) {
    using Value = decltype(logging::Field::value);
    const std::string source = fmt::format("{}:{}", where.file_name(), where.line());
    const Value rows_value = rows ? Value(static_cast<int64_t>(*rows)) : Value(nullptr);
    WriteStdout(logging::JsonEntry("ERROR", "statement failed",
                                   {{"source", source},
                                    {"error", error},
                                    {"elapsed_ms", ms},
                                    {"rows", rows_value},
                                    {"statement", statement}}));
    return;
  }
  const char* no_color = std::getenv("NO_COLOR");
  // Only the exact value "1" turns colour off; an empty or different value leaves it on.
  const bool color = no_color == nullptr || std::string_view(no_color) != "1";
  // Without colour each code becomes an empty string, so one format string serves both cases.
  auto paint = [color](std::string_view code) { return color ? code : std::string_view(); };
  std::string rows_text = rows ? std::to_string(*rows) : "-";
  WriteStdout(fmt::format("\r\n{} {}{}:{} {}{}\n{}{}[{:.3f}ms] {}[rows:{}]{} {}\n", logging::Prefix(),
                          paint(kRedBold), where.file_name(), where.line(), paint(kMagentaBold),
                          logging::Escape(error), paint(kReset), paint(kYellow), ms, paint(kBlueBold),
                          rows_text, paint(kReset), statement));
}

}  // namespace sql
