/*
 * Captures what LogFailedStatement prints to standard output and compares it with the coloured,
 * plain and JSON forms; RedactValue is checked separately, as a plain mapping from error code and
 * text to text. The output form is process-wide state, set through NO_COLOR and
 * logging::SetFormat, so a test that changes it restores it before its first check. Expected
 * locations are built from the same source_location that is passed in, so moving the code does not
 * break the comparisons.
 */
#include "platform/sql/statement_log.hpp"

#include <gtest/gtest.h>
#include <mysqld_error.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <sstream>

#include "platform/log/log.hpp"

namespace {

// The captured output does not go to a terminal, yet the escapes are expected, so colour must not
// depend on a terminal being there. The test needs the text format and an environment without
// NO_COLOR=1.
TEST(StatementLog, WritesLocationErrorTimeRowsAndSqlInColour) {
  testing::internal::CaptureStdout();
  auto here = std::source_location::current();
  // Times print in milliseconds with three decimals: 1234 µs gives 1.234ms and 2 ms gives 2.000ms.
  // A row count of 0 is printed as a number, while an absent count is printed as a dash.
  sql::LogFailedStatement(here, "record not found", std::chrono::microseconds(1234), 0,
                          "SELECT * FROM `qel_language` WHERE `id` = ?");
  sql::LogFailedStatement(here, "Error 1146 (42S02): Table 'x' doesn't exist", std::chrono::milliseconds(2),
                          std::nullopt, "DELETE FROM x");
  std::string out = testing::internal::GetCapturedStdout();
  std::string loc = std::string(here.file_name()) + ":" + std::to_string(here.line());
  EXPECT_NE(out.find("\033[31;1m" + loc +
                     " \033[35;1mrecord not found\n\033[0m\033[33m[1.234ms] \033[34;1m[rows:0]"
                     "\033[0m SELECT * FROM `qel_language` WHERE `id` = ?\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[2.000ms] \033[34;1m[rows:-]\033[0m DELETE FROM x\n"), std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("\r\n")) << out;
}

// NO_COLOR=1 leaves the layout and drops every escape sequence.
TEST(StatementLog, NoColorOneWritesNoEscapes) {
  ::setenv("NO_COLOR", "1", 1);
  testing::internal::CaptureStdout();
  auto here = std::source_location::current();
  sql::LogFailedStatement(here, "record not found", std::chrono::microseconds(1234), 0, "SELECT 1");
  std::string out = testing::internal::GetCapturedStdout();
  ::unsetenv("NO_COLOR");
  std::string loc = std::string(here.file_name()) + ":" + std::to_string(here.line());
  // Only the end is compared, from the space before the location onwards; whatever stands ahead of
  // it is left open.
  EXPECT_TRUE(out.ends_with(" " + loc + " record not found\n[1.234ms] [rows:0] SELECT 1\n")) << out;
  EXPECT_EQ(out.find('\033'), std::string::npos) << out;
}

// The JSON form: one object per entry on one line, the error's line break escaped.
TEST(StatementLog, JsonFormIsOneObjectPerLine) {
  logging::SetFormat(logging::Format::Json);
  testing::internal::CaptureStdout();
  auto here = std::source_location::current();
  // The message carries a line break followed by text shaped like a log entry. Written raw, it
  // would look like a second entry.
  sql::LogFailedStatement(here, "record not found\n2026/01/01 00:00:00 forged",
                          std::chrono::microseconds(1234), 0, "SELECT * FROM `qel_language` WHERE `id` = ?");
  sql::LogFailedStatement(here, "gone", std::chrono::milliseconds(2), std::nullopt, "DELETE FROM x");
  std::string out = testing::internal::GetCapturedStdout();
  // The text format is restored before the assertions, because a failing ASSERT_EQ returns at once
  // and would leave the JSON form on for later tests.
  logging::SetFormat(logging::Format::Text);
  std::istringstream lines(out);
  std::vector<boost::json::object> entries;
  // Each line is parsed by itself and parse throws on incomplete JSON, so an unescaped break
  // inside an entry fails here, before the count is checked.
  for (std::string line; std::getline(lines, line);) entries.push_back(boost::json::parse(line).as_object());
  ASSERT_EQ(entries.size(), 2u) << out;
  const std::string loc = std::string(here.file_name()) + ":" + std::to_string(here.line());
  const auto& first = entries[0];
  EXPECT_EQ(first.at("level"), "ERROR");
  EXPECT_EQ(first.at("message"), "statement failed");
  EXPECT_EQ(first.at("source"), loc.c_str());
  EXPECT_EQ(first.at("error"), "record not found\n2026/01/01 00:00:00 forged");
  EXPECT_DOUBLE_EQ(first.at("elapsed_ms").to_number<double>(), 1.234);
  EXPECT_EQ(first.at("rows"), 0);
  EXPECT_EQ(first.at("statement"), "SELECT * FROM `qel_language` WHERE `id` = ?");
  EXPECT_TRUE(entries[1].at("rows").is_null());
  // Index 4 is the character just after a four-digit year.
  EXPECT_EQ(std::string(first.at("time").as_string()).substr(4, 1), "-") << first.at("time");
}

TEST(StatementLog, RedactsValuesEchoedByServerErrors) {
  struct Case {
    unsigned code;
    std::string text, want;
  };
  // In the second duplicate-entry case the value is x' for key 'y'-1, so ending it at the first
  // "for key" would leave y'-1 in the log. The last occurrence has to mark the end, which keeps
  // only the key name uk.
  const Case cases[] = {
      {ER_DUP_ENTRY,
       "Error 1062 (23000): Duplicate entry 'ann@example.com' for key 'idx_qel_customers_email'",
       "Error 1062 (23000): Duplicate entry '?' for key 'idx_qel_customers_email'"},
      // A value holding the very words that follow it.
      {ER_DUP_ENTRY, "Duplicate entry 'x' for key 'y'-1' for key 'uk'", "Duplicate entry '?' for key 'uk'"},
      {ER_TRUNCATED_WRONG_VALUE_FOR_FIELD,
       "Incorrect string value: '\\xF0\\x9F\\x98' for column `d`.`t`.`c` at row 1",
       "Incorrect string value: '?' for column `d`.`t`.`c` at row 1"},
      {ER_TRUNCATED_WRONG_VALUE, "Truncated incorrect DOUBLE value: 'abc'",
       "Truncated incorrect DOUBLE value: '?'"},
      // Errors that quote only names stay as they are.
      {ER_NO_SUCH_TABLE, "Table 'd.t' doesn't exist", "Table 'd.t' doesn't exist"},
  };
  for (const auto& c : cases) EXPECT_EQ(sql::RedactValue(c.code, c.text), c.want);
}

}  // namespace
