#pragma once
// The audit trail (AUDIT_LOG=true): one row per security event in qel_audit_log, with its
// time, event name, account, target, client address, user agent and a small JSON detail
// without secrets. Recording costs the request one INSERT and never fails it: a failed write
// is logged, once a minute at most. Rows older than AUDIT_LOG_RETENTION are deleted in the
// background, a bounded batch a minute.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/config.hpp"
#include "platform/errors/errors.hpp"
#include "platform/json/writer.hpp"
#include "platform/sql/sql.hpp"

namespace auditService {

// The event names as stored and filtered on.
inline constexpr std::string_view kLoginSucceeded = "login_succeeded";
inline constexpr std::string_view kLoginFailed = "login_failed";
inline constexpr std::string_view kLoginThrottled = "login_throttled";
inline constexpr std::string_view kLogout = "logout";
inline constexpr std::string_view kRefreshReuseDetected = "refresh_reuse_detected";
inline constexpr std::string_view kRegistration = "registration";
inline constexpr std::string_view kRegistrationCompleted = "registration_completed";
inline constexpr std::string_view kPasswordResetRequested = "password_reset_requested";
inline constexpr std::string_view kPasswordResetDone = "password_reset_done";
inline constexpr std::string_view kGoogleSignIn = "google_sign_in";
inline constexpr std::string_view kRoleChanged = "role_changed";
inline constexpr std::string_view kActivationChanged = "activation_changed";
inline constexpr std::string_view kSessionRevoked = "session_revoked";
inline constexpr std::string_view kMFAReset = "mfa_reset";
inline constexpr std::string_view kProductTextSaved = "product_text_saved";

// User agents are kept to this many characters (bytes, cut on a character boundary).
inline constexpr size_t kUserAgentLimit = 200;

// One event to record. UserID 0: no account known (a failed login of an unknown address).
struct Event {
  std::string Name;
  uint64_t UserID = 0;
  std::string Target;  // an account id or product ids, e.g. "user:42", "product:1/1/2"
  std::string IP;
  std::string UserAgent;
  std::string Detail;  // a JSON object ("" for none), e.g. {"from":"user","to":"editor"}
};

// A stored event as administrators see it.
struct Entry {
  uint64_t ID = 0;
  sql::Time At{};
  std::string Name;
  uint64_t UserID = 0;
  std::string Target;
  std::string IP;
  std::string UserAgent;
  std::string Detail;
};
// {"id", "at", "event", "user_id" (null for none), "target", "ip", "user_agent", "detail"}.
void to_json(json::Writer& w, const Entry& e);

// A page of events, newest first; Next is the id to pass as `after` for the next page, 0 at
// the end.
struct Page {
  std::vector<Entry> Items;
  uint64_t Next = 0;
};
void to_json(json::Writer& w, const Page& p);

struct Filter {
  uint64_t After = 0;  // only events older than this id; 0: from the newest
  size_t Limit = 50;
  std::string Name;     // "" for every event
  uint64_t UserID = 0;  // 0 for every account
};

class Trail {
 public:
  // Off when `db` is null or AUDIT_LOG is false.
  Trail(std::shared_ptr<sql::Pool> db, const config::AuthConfig& cfg);

  bool On() const { return on_; }
  // Creates qel_audit_log when it is missing (logging one line when it did); fails when it
  // cannot.
  errors::Result<> Migrate() const;
  // Records `e` when on; never fails.
  void Record(Event e) const;
  errors::Result<Page> List(const Filter& f) const;
  // Deletes one batch of events older than the retention; the rows deleted.
  errors::Result<uint64_t> PurgeExpired(sql::Time now) const;

 private:
  std::shared_ptr<sql::Pool> db_;
  bool on_ = false;
  std::chrono::nanoseconds retention_{0};
  mutable std::atomic<int64_t> lastPurge_{0};        // steady-clock seconds
  mutable std::atomic<int64_t> lastFailureLog_{-1};  // steady-clock seconds
};

// The process-wide trail over the configuration and the database handle.
const Trail& AuditTrail();

// A text cut to at most `limit` bytes without splitting a UTF-8 character.
std::string Cut(std::string_view s, size_t limit);

}  // namespace auditService
