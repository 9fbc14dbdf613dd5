#include "app/service/authService/throttle.hpp"

#include <algorithm>
#include <string>

namespace authService::throttle {
namespace {

constexpr std::string_view kDefaultCharset = "utf8mb4";
constexpr std::string_view kDefaultCollation = "utf8mb4_unicode_ci";

constexpr std::string_view kAddressColumn =
    "SELECT `CHARACTER_SET_NAME`, `COLLATION_NAME` FROM `information_schema`.`COLUMNS` WHERE "
    "`TABLE_SCHEMA` = DATABASE() AND `TABLE_NAME` = 'qel_customers' AND `COLUMN_NAME` = 'email'";
// Bounded, so that no attempt carries a long purge; each count takes its share.
constexpr std::string_view kPurge = "DELETE FROM `qel_auth_attempts` WHERE `window_start` <= ? LIMIT 100";

// A name of the database's own (a character set or collation), safe to write into a statement.
bool IsName(std::string_view s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string Converted(std::string_view value, std::string_view charset, std::string_view collation) {
  return "CONVERT(" + std::string(value) + " USING " + std::string(charset) + ") COLLATE " +
         std::string(collation);
}

// The key of the subject bound at the one '?': the digest of its weight under the collation.
// A collation that pads with spaces takes "eve@x.org" and "eve@x.org  " (or a trailing no-break
// space, which weighs as a space) as equal, so trailing space weights are dropped from the key.
std::string Key(std::string_view charset, std::string_view collation, bool padded) {
  const std::string weight = "WEIGHT_STRING(" + Converted("?", charset, collation) + ")";
  if (!padded) return "SHA2(" + weight + ", 256)";
  return "SHA2(TRIM(TRAILING WEIGHT_STRING(" + Converted("' '", charset, collation) + ") FROM " + weight +
         "), 256)";
}

sql::Time Cutoff(const Limit& limit, sql::Time now) {
  return now - std::chrono::duration_cast<sql::Time::duration>(limit.window);
}

}  // namespace

Attempts::Attempts(std::string_view charset, std::string_view collation, bool padded) {
  if (!IsName(charset) || !IsName(collation)) {
    charset = kDefaultCharset;
    collation = kDefaultCollation;
    padded = true;
  }
  const std::string key = Key(charset, collation, padded);
  // One statement, so that of attempts counted at once each gets its own count back (the
  // value given to LAST_INSERT_ID). `window_start` is assigned last, so both IFs compare the
  // old window's start.
  count_ = "INSERT INTO `qel_auth_attempts` (`scope`, `subject`, `failures`, `window_start`) VALUES (?, " +
           key +
           ", LAST_INSERT_ID(1), ?) ON DUPLICATE KEY UPDATE "
           "`failures` = LAST_INSERT_ID(IF(`window_start` <= ?, 1, `failures` + 1)), "
           "`window_start` = IF(`window_start` <= ?, VALUES(`window_start`), `window_start`)";
  uncount_ =
      "UPDATE `qel_auth_attempts` SET `failures` = `failures` - 1 WHERE `scope` = ? AND `subject` = " + key +
      " AND `failures` > 0 AND `window_start` > ?";
  clear_ = "DELETE FROM `qel_auth_attempts` WHERE `scope` = ? AND `subject` = " + key;
  window_ = "SELECT `window_start` FROM `qel_auth_attempts` WHERE `scope` = ? AND `subject` = " + key +
            " AND `window_start` > ?";
}

Attempts ForAddresses(sql::Pool& db) {
  auto rows = db.Query(kAddressColumn);
  if (!rows || rows->empty()) return Attempts(kDefaultCharset, kDefaultCollation, true);
  const std::string charset = rows->front().Text(0), collation = rows->front().Text(1);
  if (!IsName(charset) || !IsName(collation)) return Attempts(kDefaultCharset, kDefaultCollation, true);
  auto padded = db.Query("SELECT " + Converted("'a'", charset, collation) + " = " +
                         Converted("'a '", charset, collation));
  return Attempts(charset, collation, padded && !padded->empty() && padded->front().Bool(0));
}

errors::Result<int64_t> Attempts::Count(sql::Pool& db, const Limit& limit, Subject s, sql::Time now) const {
  const sql::Time cutoff = Cutoff(limit, now);
  auto r = db.Exec(count_, {std::string(s.scope), std::string(s.subject), now, cutoff, cutoff});
  if (!r) return errors::Fail(r.error());
  (void)db.Exec(kPurge, {cutoff});
  return static_cast<int64_t>(r->last_insert_id);
}

errors::Result<> Attempts::Uncount(sql::Pool& db, const Limit& limit, Subject s, sql::Time now) const {
  auto r = db.Exec(uncount_, {std::string(s.scope), std::string(s.subject), Cutoff(limit, now)});
  if (!r) return errors::Fail(r.error());
  return {};
}

errors::Result<> Attempts::Clear(sql::Pool& db, Subject s) const {
  auto r = db.Exec(clear_, {std::string(s.scope), std::string(s.subject)});
  if (!r) return errors::Fail(r.error());
  return {};
}

errors::Result<int64_t> Attempts::RetryAfter(sql::Pool& db, const Limit& limit, Subject s,
                                             sql::Time now) const {
  auto rows = db.Query(window_, {std::string(s.scope), std::string(s.subject), Cutoff(limit, now)});
  if (!rows) return errors::Fail(rows.error());
  int64_t wait = 1;
  for (const sql::Row& r : *rows) {
    const auto left =
        r.TimeAt(0).value_or(now) + std::chrono::duration_cast<sql::Time::duration>(limit.window) - now;
    wait = std::max<int64_t>(wait, std::chrono::ceil<std::chrono::seconds>(left).count());
  }
  return wait;
}

}  // namespace authService::throttle
