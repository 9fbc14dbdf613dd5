// Account administration and the first administrator.
#include <algorithm>
#include <chrono>

#include "app/service/authService/auth.hpp"
#include "app/service/authService/customer_repository.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/crypto/bcrypt.hpp"
#include "platform/json/writer.hpp"

namespace authService {
namespace {

namespace re = responseErrors;
using Clock = std::chrono::system_clock;

constexpr size_t kMaxPage = 100;

// Keeps the cause inside the wrapped error. Outcomes a caller is meant to tell apart, such as
// ErrUserNotFound, are returned directly instead.
errors::Failure DatabaseError(const errors::Error& cause) {
  return errors::Fail(errors::Wrap("database error", cause));
}

// local@domain.tld: one "@", something before it, a dot inside the part after it, no blanks or
// control characters, at most 255 bytes (the column).
bool PlausibleAddress(std::string_view email) {
  if (email.empty() || email.size() > 255) return false;
  // The bytes are taken as unsigned: as signed chars those of a non-ASCII letter would be negative
  // and count as blanks.
  if (std::any_of(email.begin(), email.end(), [](unsigned char ch) { return ch <= ' ' || ch == 0x7F; }))
    return false;
  const size_t at = email.find('@');
  if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos)
    return false;
  const std::string_view domain = email.substr(at + 1);
  const size_t dot = domain.find('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size();
}

}  // namespace

errors::Result<UserPage> AuthService::ListUsers(std::string_view q, uint64_t after, size_t limit) const {
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  // Clamping comes first, so that adding 1 below cannot overflow whatever limit was asked for.
  limit = std::clamp<size_t>(limit, 1, kMaxPage);
  // One more than asked tells whether there is a next page.
  auto rows = customers::List(**db, q, after, limit + 1);
  if (!rows) return DatabaseError(rows.error());
  UserPage page{.Items = std::move(*rows), .Next = 0};
  if (page.Items.size() > limit) {
    page.Items.resize(limit);
    // With a limit of 20 and 21 rows, the extra row is dropped and Next is the id of the 20th, the
    // last one shown. When there is no extra row Next stays 0.
    page.Next = page.Items.back().ID;
  }
  return page;
}

// Reads the account, applies the change and reads it again, so that the audit events compare
// stored values. An absent Role or IsActive in the change is one the caller did not ask to alter.
// The id in `by` goes into the audit detail as the account that made the change.
errors::Result<model::Customer> AuthService::UpdateUser(uint64_t id, const UserChange& change, uint64_t by,
                                                        const Client& client) const {
  if (change.Role && !model::IsRole(*change.Role)) return errors::Fail(re::ErrInvalidRole);
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto before = customers::FindByID(**db, id);
  if (!before) {
    if (before.error().Is(sql::ErrNoRows)) return errors::Fail(re::ErrUserNotFound);
    return DatabaseError(before.error());
  }
  const auto now = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
  auto changed = customers::SetRoleAndActivation(**db, id, change.Role, change.IsActive, now);
  if (!changed) return DatabaseError(changed.error());
  if (!*changed) {
    // Either the account went away meanwhile or it is the last active administrator.
    if (!customers::FindByID(**db, id)) return errors::Fail(re::ErrUserNotFound);
    return errors::Fail(re::ErrLastAdmin);
  }
  // Deactivating also ends the account's sessions. A change of role alone, or an activation,
  // leaves them running.
  if (change.IsActive && !*change.IsActive) RevokeAllRefreshTokens(id);
  // Read back from the database, so the answer and the audit detail show what is stored rather
  // than what was asked for.
  auto after = customers::FindByID(**db, id);
  if (!after) return DatabaseError(after.error());

  // Generic because roles are texts and activation is a boolean. A role change gives, for example,
  // {"by":3,"from":"user","to":"editor"}, an object as the audit trail expects in Detail.
  auto detail = [by](const auto& from, const auto& to) {
    json::Writer w;
    w.BeginObject().Member("by", by).Member("from", from).Member("to", to).EndObject();
    return w.Take();
  };
  // Setting the role an account already has records nothing; the same goes for activation below.
  if (change.Role && before->Role != after->Role) {
    record(auditService::kRoleChanged, id, client, detail(before->Role, after->Role));
  }
  if (change.IsActive && before->IsActive != after->IsActive) {
    record(auditService::kActivationChanged, id, client, detail(before->IsActive, after->IsActive));
  }
  return after;
}

// Promotes the account with this address or creates one, and returns a sentence describing what
// was done. The password is optional for an existing account and required for a new one.
errors::Result<std::string> AuthService::CreateAdmin(std::string_view email,
                                                     std::string_view password) const {
  if (!PlausibleAddress(email)) return errors::Fail(re::ErrInvalidBody);
  auto db = pool();
  if (!db) return DatabaseError(db.error());
  auto existing = customers::FindByEmail(**db, email);
  // Only ErrNoRows means that the address is free. Any other failure ends here, or a database
  // error would be taken for a missing account and lead on to an insert.
  if (!existing && !existing.error().Is(sql::ErrNoRows)) return DatabaseError(existing.error());
  if (!existing && password.empty()) return errors::Fail(re::ErrInvalidPassword);
  // Left empty when no password was given, which Promote and the message below take as keeping the
  // old one.
  std::optional<std::string> hash;
  if (!password.empty()) {
    if (auto r = validatePassword(password); !r) return errors::Fail(r.error());
    auto h = crypto::BcryptHash(password, crypto::kBcryptDefaultCost);
    if (!h) return errors::Fail(errors::Wrap("failed to hash password", h.error()));
    hash = std::move(*h);
  }
  const auto now = Clock::now();
  if (existing) {
    if (auto r = customers::Promote(**db, existing->ID, hash, now); !r) return DatabaseError(r.error());
    return "Promoted " + existing->Email + " (id " + std::to_string(existing->ID) + ") to administrator" +
           (hash ? " with the new password" : ", password kept");
  }
  model::Customer c;
  c.Email = std::string(email);
  // The hash is set here: without an existing account an empty password was refused above, and a
  // password that is not empty was hashed.
  c.Password = std::move(*hash);
  c.Role = model::RoleAdmin;
  c.Provider = model::ProviderLocal;
  // RefreshToken turns away accounts that are inactive or unverified, so without these two flags
  // the new administrator could not renew a session.
  c.IsActive = true;
  c.EmailVerified = true;
  c.Lang = "en";
  if (auto r = customers::Insert(**db, c); !r)
    return errors::Fail(errors::Wrap("failed to create user", r.error()));
  return "Created administrator " + c.Email + " (id " + std::to_string(c.ID) + ")";
}

}  // namespace authService
