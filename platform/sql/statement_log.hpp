#pragma once
// The one entry written for a failed statement, to standard output, coloured like a
// terminal log (unless NO_COLOR is "1"): where the statement was issued, the error, the time
// it took, the rows ("-" when unknown) and the SQL text with its '?' placeholders. In the
// JSON log form (logging::SetFormat) it is an entry of level "ERROR", message "statement
// failed" and the fields source ("file:line"), error, elapsed_ms, rows (null when unknown)
// and statement. Bound values are never written, and error texts that echo one (a duplicate
// key, an invalid value) have it replaced by '?'.
#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace sql {

void LogFailedStatement(const std::source_location& where, std::string_view error,
                        std::chrono::nanoseconds elapsed, std::optional<uint64_t> rows,
                        std::string_view statement);

// `text` of a server error `code` with the value it quotes replaced by '?'.
std::string RedactValue(unsigned code, std::string_view text);

}  // namespace sql
