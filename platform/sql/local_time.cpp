#include "platform/sql/local_time.hpp"

#include <ctime>

namespace sql {
namespace {

// The local zone's offset from UTC at `utc` (seconds since the epoch). Offsets change at
// most on quarter hours, so each thread remembers the last quarter hour it looked up: a
// statement's times then cost no time-zone lookup (which takes a process-wide lock, and
// mktime also re-reads the zone file each time).
long OffsetAt(std::time_t utc) {
  thread_local std::time_t slot = -1;
  thread_local long offset = 0;
  std::time_t s = utc - utc % 900;
  if (s != slot) {
    std::tm lt{};
    localtime_r(&s, &lt);
    offset = lt.tm_gmtoff;
    slot = s;
  }
  return offset;
}

// Days since 1970-01-01 of a proleptic Gregorian date (the inverse of CivilFromDays).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

MYSQL_TIME ToMysqlTime(Time t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t - secs).count();
  std::time_t utc = std::chrono::system_clock::to_time_t(secs);
  int64_t local = static_cast<int64_t>(utc) + OffsetAt(utc);
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t rest = local - days * 86400;
  int64_t y = 0;
  unsigned mo = 0, d = 0;
  CivilFromDays(days, y, mo, d);
  MYSQL_TIME m{};
  m.year = static_cast<unsigned>(y);
  m.month = mo;
  m.day = d;
  m.hour = static_cast<unsigned>(rest / 3600);
  m.minute = static_cast<unsigned>(rest % 3600 / 60);
  m.second = static_cast<unsigned>(rest % 60);
  m.second_part = static_cast<unsigned long>(micros);
  m.time_type = MYSQL_TIMESTAMP_DATETIME;
  return m;
}

// A DATE/DATETIME/TIMESTAMP read as local time; the zero date has no instant (NULL). A local
// time that a change of the offset skips or repeats takes the offset in force an offset's
// width earlier.
Value FromMysqlTime(const MYSQL_TIME& m) {
  if (m.year == 0 && m.month == 0 && m.day == 0) return std::monostate{};
  int64_t local = DaysFromCivil(m.year, m.month, m.day) * 86400 + m.hour * 3600 + m.minute * 60 + m.second;
  long off = OffsetAt(static_cast<std::time_t>(local));
  long again = OffsetAt(static_cast<std::time_t>(local - off));
  std::time_t utc = static_cast<std::time_t>(local - again);
  return std::chrono::time_point_cast<Time::duration>(std::chrono::system_clock::from_time_t(utc) +
                                                      std::chrono::microseconds(m.second_part));
}

}  // namespace sql
