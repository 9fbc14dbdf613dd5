// DATETIME conversion against the C library's own local-time functions, in zones with
// summer time, half-hour offsets and a half-hour summer shift, across their changes.
#include "platform/sql/local_time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class LocalTime : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    saved_ = old ? old : "";
    had_ = old != nullptr;
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_P(LocalTime, MatchesTheCLibraryEveryFewMinutesOfAYearAndAtItsEdges) {
  // 2026 in steps of 7 min 13 s (so every minute of the hour is met), plus times far back and ahead.
  std::vector<std::time_t> times;
  for (std::time_t t = 1767225600; t < 1767225600 + 366 * 86400; t += 433) times.push_back(t);
  for (std::time_t t : {std::time_t{0}, std::time_t{-86400 * 365 * 30}, std::time_t{4102444800}})
    times.push_back(t);
  for (std::time_t t : times) {
    auto instant = std::chrono::system_clock::from_time_t(t) + std::chrono::microseconds(123456);
    MYSQL_TIME m = sql::ToMysqlTime(std::chrono::time_point_cast<sql::Time::duration>(instant));
    std::tm lt{};
    localtime_r(&t, &lt);
    ASSERT_EQ(m.year, static_cast<unsigned>(lt.tm_year + 1900)) << t;
    ASSERT_EQ(m.month, static_cast<unsigned>(lt.tm_mon + 1)) << t;
    ASSERT_EQ(m.day, static_cast<unsigned>(lt.tm_mday)) << t;
    ASSERT_EQ(m.hour, static_cast<unsigned>(lt.tm_hour)) << t;
    ASSERT_EQ(m.minute, static_cast<unsigned>(lt.tm_min)) << t;
    ASSERT_EQ(m.second, static_cast<unsigned>(lt.tm_sec)) << t;
    ASSERT_EQ(m.second_part, 123456u);
    // Back again: every local time that occurs once maps to its instant, as mktime does.
    std::tm copy = lt;
    copy.tm_isdst = -1;
    std::time_t expect = std::mktime(&copy);
    auto back = std::get<sql::Time>(sql::FromMysqlTime(m));
    std::time_t got = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(back));
    // A wall time that a change of the offset (an hour, or half of one) repeats has two instants.
    bool repeated = false;
    for (std::time_t shift : {-3600, -1800, 1800, 3600}) {
      std::tm probe{};
      std::time_t other = t + shift;
      localtime_r(&other, &probe);
      repeated = repeated ||
                 (probe.tm_hour == lt.tm_hour && probe.tm_min == lt.tm_min && probe.tm_mday == lt.tm_mday);
    }
    if (!repeated) {
      ASSERT_EQ(got, expect) << GetParam() << " " << t;
    }
    ASSERT_TRUE(got == t || repeated) << GetParam() << " " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTime,
                         ::testing::Values("UTC", "Europe/Warsaw", "America/New_York", "Asia/Kolkata",
                                           "Australia/Lord_Howe", "America/Santiago"));

TEST(LocalTimeZero, TheZeroDateIsNull) {
  MYSQL_TIME zero{};
  EXPECT_TRUE(std::holds_alternative<std::monostate>(sql::FromMysqlTime(zero)));
}

}  // namespace
