#include "platform/sql/statement_log.hpp"

#include <gtest/gtest.h>
#include <mysqld_error.h>

namespace {

TEST(StatementLog, WritesLocationErrorTimeRowsAndSqlInColour) {
  testing::internal::CaptureStdout();
  auto here = std::source_location::current();
  sql::LogFailedStatement(here, "record not found", std::chrono::microseconds(1234), 0,
                          "SELECT * FROM `qel_language` WHERE `id` = ?");
  sql::LogFailedStatement(here, "Error 1146 (42S02): Table 'x' doesn't exist", std::chrono::milliseconds(2),
                          std::nullopt, "DELETE FROM x");
  std::string out = testing::internal::GetCapturedStdout();
  std::string loc = std::string(here.file_name()) + ":" + std::to_string(here.line());
  EXPECT_NE(out.find("\033[31;1m" + loc + " \033[35;1mrecord not found\n\033[0m\033[33m[1.234ms] \033[34;1m[rows:0]"
                     "\033[0m SELECT * FROM `qel_language` WHERE `id` = ?\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[2.000ms] \033[34;1m[rows:-]\033[0m DELETE FROM x\n"), std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("\r\n")) << out;
}

TEST(StatementLog, RedactsValuesEchoedByServerErrors) {
  struct Case {
    unsigned code;
    std::string text, want;
  };
  const Case cases[] = {
      {ER_DUP_ENTRY, "Error 1062 (23000): Duplicate entry 'ann@example.com' for key 'idx_qel_customers_email'",
       "Error 1062 (23000): Duplicate entry '?' for key 'idx_qel_customers_email'"},
      // A value holding the very words that follow it.
      {ER_DUP_ENTRY, "Duplicate entry 'x' for key 'y'-1' for key 'uk'", "Duplicate entry '?' for key 'uk'"},
      {ER_TRUNCATED_WRONG_VALUE_FOR_FIELD,
       "Incorrect string value: '\\xF0\\x9F\\x98' for column `d`.`t`.`c` at row 1",
       "Incorrect string value: '?' for column `d`.`t`.`c` at row 1"},
      {ER_TRUNCATED_WRONG_VALUE, "Truncated incorrect DOUBLE value: 'abc'", "Truncated incorrect DOUBLE value: '?'"},
      // Errors that quote only names stay as they are.
      {ER_NO_SUCH_TABLE, "Table 'd.t' doesn't exist", "Table 'd.t' doesn't exist"},
  };
  for (const auto& c : cases) EXPECT_EQ(sql::RedactValue(c.code, c.text), c.want);
}

}  // namespace
