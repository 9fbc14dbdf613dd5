#pragma once
// A session: one sign-in's chain of refresh tokens, kept across rotations in qel_sessions
// beside qel_refresh_tokens (whose rows stay as they are). TokenHash is the digest of the
// chain's live refresh token; a revoked session's row keeps its last digest until it expires.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/customer.hpp"
#include "platform/columns/columns.hpp"
#include "platform/json/writer.hpp"

namespace model {

struct Session {
  uint64_t ID = 0;
  uint64_t CustomerID = 0;
  std::string TokenHash;  // never serialised
  Time CreatedAt{};
  Time LastUsedAt{};
  Time ExpiresAt{};
  std::string UserAgent;  // cut at 200 characters
  std::string IP;         // the client's address as the access log has it
  std::optional<Time> RevokedAt;

  static constexpr std::string_view TableName = "qel_sessions";
};
// The row of qel_sessions, the key first; an insert writes all but the key. Its JSON form is
// the session as its account sees it, without the account, the digest or the revocation.
inline constexpr columns::Column<Session> kSessionColumns[] = {
    {"id", &Session::ID},
    {"customer_id", &Session::CustomerID, columns::kNoJSON},
    {"token_hash", &Session::TokenHash, columns::kNoJSON},
    {"created_at", &Session::CreatedAt},
    {"last_used_at", &Session::LastUsedAt},
    {"expires_at", &Session::ExpiresAt},
    {"user_agent", &Session::UserAgent},
    {"ip", &Session::IP},
    {"revoked_at", &Session::RevokedAt, columns::kNoJSON},
};

// A session as its account sees it: the JSON form of kSessionColumns and "current" (the
// session of the request's refresh token).
struct SessionView {
  const Session* session;
  bool current = false;
};
void to_json(json::Writer& w, const SessionView& v);

}  // namespace model
