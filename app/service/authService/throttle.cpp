#include "app/service/authService/throttle.hpp"

#include <algorithm>
#include <string>

#include "platform/crypto/sha256.hpp"

namespace authService::throttle {
namespace {

constexpr std::string_view kFind =
    "SELECT `failures`, `window_start` FROM `qel_auth_attempts` WHERE `scope` = ? AND `subject` = ? "
    "AND `window_start` > ?";
// One statement, so that of attempts counted at once none is lost. `window_start` is assigned
// last, so both IFs compare the old window's start.
constexpr std::string_view kCount =
    "INSERT INTO `qel_auth_attempts` (`scope`, `subject`, `failures`, `window_start`) VALUES (?, ?, 1, ?) "
    "ON DUPLICATE KEY UPDATE `failures` = IF(`window_start` <= ?, 1, `failures` + 1), "
    "`window_start` = IF(`window_start` <= ?, VALUES(`window_start`), `window_start`)";
constexpr std::string_view kClear = "DELETE FROM `qel_auth_attempts` WHERE `scope` = ? AND `subject` = ?";
// Bounded, so that no attempt carries a long purge; each count takes its share.
constexpr std::string_view kPurge = "DELETE FROM `qel_auth_attempts` WHERE `window_start` <= ? LIMIT 100";

// Addresses are stored as digests; letter case of an e-mail address does not make a new subject.
std::string Digest(std::string_view subject) {
  std::string lower(subject);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch); });
  return crypto::SHA256Hex(lower);
}

sql::Time Cutoff(const Limit& limit, sql::Time now) {
  return now - std::chrono::duration_cast<sql::Time::duration>(limit.window);
}

}  // namespace

errors::Result<int64_t> RetryAfter(sql::Pool& db, const Limit& limit, std::initializer_list<Subject> subjects,
                                   sql::Time now) {
  int64_t wait = 0;
  for (const Subject& s : subjects) {
    auto rows = db.Query(kFind, {std::string(s.scope), Digest(s.subject), Cutoff(limit, now)});
    if (!rows) return errors::Fail(rows.error());
    for (const sql::Row& r : *rows) {
      if (r.Int(0) < limit.max) continue;
      const auto left =
          r.TimeAt(1).value_or(now) + std::chrono::duration_cast<sql::Time::duration>(limit.window) - now;
      const int64_t seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
      wait = std::max<int64_t>(wait, std::max<int64_t>(seconds, 1));
    }
  }
  return wait;
}

errors::Result<> Count(sql::Pool& db, const Limit& limit, Subject s, sql::Time now) {
  const sql::Time cutoff = Cutoff(limit, now);
  auto r = db.Exec(kCount, {std::string(s.scope), Digest(s.subject), now, cutoff, cutoff});
  if (!r) return errors::Fail(r.error());
  (void)db.Exec(kPurge, {cutoff});
  return {};
}

errors::Result<> Clear(sql::Pool& db, Subject s) {
  auto r = db.Exec(kClear, {std::string(s.scope), Digest(s.subject)});
  if (!r) return errors::Fail(r.error());
  return {};
}

}  // namespace authService::throttle
