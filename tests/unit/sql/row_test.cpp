/*
 * Builds rows from literal values and reads the cells by position through typed getters, checking
 * which conversions succeed, what NULL turns into and which exception each refusal throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/sql/sql.hpp"

namespace {

TEST(Row, ConvertsBetweenTheTypesAColumnCanArriveAs) {
  sql::Time t = std::chrono::system_clock::from_time_t(1700000000);
  sql::Row r({std::monostate{}, true, int64_t{-5}, uint64_t{7}, 2.5, std::string("42"), t});
  EXPECT_TRUE(r.IsNull(0));
  EXPECT_EQ(r.Text(0), "");
  EXPECT_EQ(r.Int(0), 0);
  EXPECT_EQ(r.Uint(0), 0u);
  EXPECT_FALSE(r.Bool(0));
  EXPECT_FALSE(r.TimeAt(0));

  EXPECT_TRUE(r.Bool(1));
  EXPECT_EQ(r.Int(1), 1);
  EXPECT_EQ(r.Text(1), "1");
  EXPECT_EQ(r.Int(2), -5);
  EXPECT_EQ(r.Text(2), "-5");
  EXPECT_THROW(r.Uint(2), std::out_of_range);
  EXPECT_EQ(r.Uint(3), 7u);
  EXPECT_TRUE(r.Bool(3));
  EXPECT_EQ(r.Text(4), "2.5");
  EXPECT_EQ(r.Uint(5), 42u);  // DECIMAL columns arrive as text
  EXPECT_EQ(r.TimeAt(6), t);
  // EXPECT_THROW accepts derived types, and out_of_range and invalid_argument both derive from
  // logic_error, so this check is looser than the ones naming those two.
  EXPECT_THROW(r.Int(6), std::logic_error);
  EXPECT_THROW(r.TimeAt(5), std::logic_error);
  EXPECT_THROW(r.Text(7), std::out_of_range);
}

TEST(Row, RejectsTextThatIsNoNumber) {
  sql::Row r({std::string("12a"), uint64_t{1} << 63});
  EXPECT_THROW(r.Int(0), std::invalid_argument);
  // 1 << 63 is 9223372036854775808, one more than the largest int64_t.
  EXPECT_THROW(r.Int(1), std::out_of_range);
}

}  // namespace
