#include "platform/sql/statement_log.hpp"

#include <fmt/format.h>
#include <mysqld_error.h>
#include <unistd.h>

#include <mutex>

#include "platform/log/log.hpp"

namespace sql {
namespace {

constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kYellow = "\033[33m";
constexpr std::string_view kBlueBold = "\033[34;1m";
constexpr std::string_view kMagentaBold = "\033[35;1m";
constexpr std::string_view kRedBold = "\033[31;1m";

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

std::string RedactValue(unsigned code, std::string_view text) {
  switch (code) {
    case ER_DUP_ENTRY:                        // Duplicate entry '<value>' for key '<name>'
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
  if (close == std::string_view::npos || close <= open) close = text.rfind('\'');
  if (close <= open) return std::string(text);
  return fmt::format("{}?{}", text.substr(0, open + 1), text.substr(close));
}

void LogFailedStatement(const std::source_location& where, std::string_view error, std::chrono::nanoseconds elapsed,
                        std::optional<uint64_t> rows, std::string_view statement) {
  std::string rows_text = rows ? std::to_string(*rows) : "-";
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  WriteStdout(fmt::format("\r\n{} {}{}:{} {}{}\n{}{}[{:.3f}ms] {}[rows:{}]{} {}\n", logging::Prefix(), kRedBold,
                          where.file_name(), where.line(), kMagentaBold, logging::Escape(error), kReset, kYellow, ms, kBlueBold,
                          rows_text, kReset, statement));
}

}  // namespace sql
