#pragma once
// Counts of attempts in qel_auth_attempts, one row per (scope, digest of the subject): a
// window opens with the first attempt and lasts the configured time; a count reached within
// it holds the subject back until the window has passed. Kept in the database, so every
// instance sees the same counts.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/sql/sql.hpp"

namespace authService::throttle {

// Scopes: failed logins per e-mail address and per client address; requests per client
// address of forgot-password and of registration.
inline constexpr std::string_view kLoginEmail = "login_email";
inline constexpr std::string_view kLoginClient = "login_client";
inline constexpr std::string_view kForgotClient = "forgot_client";
inline constexpr std::string_view kRegisterClient = "register_client";

struct Limit {
  int64_t max = 0;
  std::chrono::nanoseconds window{0};
  bool On() const { return max > 0 && window.count() > 0; }
};

// The whole seconds until the first of `subjects` (scope, subject) with `max` or more counts
// in its window may try again; 0 when none is held back.
struct Subject {
  std::string_view scope;
  std::string_view subject;
};
errors::Result<int64_t> RetryAfter(sql::Pool& db, const Limit& limit, std::initializer_list<Subject> subjects,
                                   sql::Time now);
// Adds one to the count of the subject, opening a new window when the last one has passed.
errors::Result<> Count(sql::Pool& db, const Limit& limit, Subject s, sql::Time now);
errors::Result<> Clear(sql::Pool& db, Subject s);

}  // namespace authService::throttle
