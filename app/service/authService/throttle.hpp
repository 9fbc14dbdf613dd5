#pragma once
// Counts of attempts in qel_auth_attempts, one row per (scope, key of the subject): a window
// opens with the first attempt and lasts the configured time; an attempt whose count, itself
// included, passes the limit within it is held back until the window has passed. Kept in the
// database, so every instance sees the same counts.
//
// An attempt is counted before it is checked, by one statement whose answer is its own count:
// of 40 attempts at once each gets its own number, so with a limit of 3 exactly three are
// checked. A subject's key is the SHA-256 of its weight under the collation of
// qel_customers.email, so that spellings which that column takes as one address ("Eve@x.org",
// "eve@x.org ", "ève@x.org" under utf8mb4_unicode_ci) are one subject, as they are one account.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/sql/sql.hpp"

namespace authService::throttle {

// Scopes: failed logins per account (or per address without an account) and per client
// address; requests per client address of forgot-password and of registration.
inline constexpr std::string_view kLoginAccount = "login_account";
inline constexpr std::string_view kLoginClient = "login_client";
inline constexpr std::string_view kForgotClient = "forgot_client";
inline constexpr std::string_view kRegisterClient = "register_client";

struct Limit {
  int64_t max = 0;
  std::chrono::nanoseconds window{0};
  bool On() const { return max > 0 && window.count() > 0; }
};

// The subject of a sign-in attempt: the account the lookup found, whatever spelling of its
// address was typed, or the address itself when there is none.
inline std::string AccountKey(uint64_t id) { return "account:" + std::to_string(id); }
inline std::string AddressKey(std::string_view email) { return "address:" + std::string(email); }

struct Subject {
  std::string_view scope;
  std::string_view subject;
};

class Attempts {
 public:
  // Keys subjects as `charset` and `collation` compare them (names of the database's own,
  // such as utf8mb4 and utf8mb4_unicode_ci; anything else falls back to those two); `padded`:
  // the collation ignores trailing spaces.
  Attempts(std::string_view charset, std::string_view collation, bool padded);

  // Adds one to the subject's count, opening a new window when the last one has passed, and
  // answers the count with this attempt.
  errors::Result<int64_t> Count(sql::Pool& db, const Limit& limit, Subject s, sql::Time now) const;
  // Takes back one count of the current window: an attempt counted that turned out no failure.
  errors::Result<> Uncount(sql::Pool& db, const Limit& limit, Subject s, sql::Time now) const;
  errors::Result<> Clear(sql::Pool& db, Subject s) const;
  // The whole seconds (at least 1) until the subject's current window has passed.
  errors::Result<int64_t> RetryAfter(sql::Pool& db, const Limit& limit, Subject s, sql::Time now) const;

 private:
  std::string count_, uncount_, clear_, window_;
};

// The character set and collation of qel_customers.email, which Attempts keys by; the schema's
// (utf8mb4, utf8mb4_unicode_ci) when they cannot be read.
Attempts ForAddresses(sql::Pool& db);

// The table, as deploy/schema.sql has it, for a database that lacks it.
inline constexpr std::string_view kTable = "qel_auth_attempts";
inline constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS `qel_auth_attempts` ("
    "`scope` VARCHAR(20) NOT NULL, "
    "`subject` VARCHAR(64) NOT NULL, "
    "`failures` INT UNSIGNED NOT NULL, "
    "`window_start` DATETIME(3) NOT NULL, "
    "PRIMARY KEY (`scope`, `subject`), "
    "KEY `idx_qel_auth_attempts_window_start` (`window_start`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

}  // namespace authService::throttle
