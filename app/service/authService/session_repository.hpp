#pragma once
// Storage of sessions in qel_sessions. Every change that ends a session marks it revoked first
// and only then deletes its refresh token, and a rotation moves a session to its new token only
// while the session is not revoked, in the transaction that consumes the old token and stores
// the new one: so a rotation racing a revocation either moves the session before the mark (and
// the revocation deletes the new token) or finds it marked (and is undone whole).
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/model/session.hpp"
#include "platform/errors/errors.hpp"
#include "platform/sql/sql.hpp"

namespace authService::sessions {

// Creates the table when missing (one log line).
errors::Result<> Migrate(sql::Pool& db);

// A new live session of the token `digest`, used last at `now`; the user agent cut at 200
// characters.
model::Session New(uint64_t customerID, std::string_view digest, std::string_view userAgent,
                   std::string_view ip, sql::Time now, sql::Time expiresAt);
// Sets ID.
errors::Result<> Insert(sql::Pool& db, model::Session& s);
// Within a rotation's transaction: moves the live session of `fromDigest` on to `toDigest`;
// responseErrors::ErrInvalidToken when that session has been ended. A token older than the
// sessions (no session holds it) starts one.
errors::Result<> Continue(sql::Tx& tx, std::string_view fromDigest, std::string_view toDigest, sql::Time now,
                          sql::Time expiresAt, uint64_t customerID, std::string_view userAgent,
                          std::string_view ip);
// The live session of the digest; sql::ErrNoRows when there is none.
errors::Result<model::Session> FindLive(sql::Pool& db, std::string_view digest, sql::Time now);
// The live sessions of the account at `now`, the one used last first.
errors::Result<std::vector<model::Session>> ListLive(sql::Pool& db, uint64_t customerID, sql::Time now);
// Each marks live sessions revoked at `now` and answers how many it marked.
errors::Result<uint64_t> RevokeByID(sql::Pool& db, uint64_t customerID, uint64_t id, sql::Time now);
errors::Result<uint64_t> RevokeByHash(sql::Pool& db, std::string_view digest, sql::Time now);
errors::Result<uint64_t> RevokeAllBut(sql::Pool& db, uint64_t customerID, uint64_t keepID, sql::Time now);
errors::Result<uint64_t> RevokeAll(sql::Pool& db, uint64_t customerID, sql::Time now);
// The digests of the account's sessions revoked at exactly `at` (by the call that marked them).
errors::Result<std::vector<std::string>> RevokedAt(sql::Pool& db, uint64_t customerID, sql::Time at);
// Deletes a bounded batch of sessions that expired before `now`.
errors::Result<> PurgeExpired(sql::Pool& db, sql::Time now);

}  // namespace authService::sessions
