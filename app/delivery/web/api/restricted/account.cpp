/*
 * Answers requests for account administration, the audit trail and the caller's own sessions. The
 * two route functions at the end each build one const handler, shared by the lambdas registered
 * for it, so handlers hold no state of a single request. A request has its query, path or body
 * parsed first, and a parse failure is answered before the service is called. Results are written
 * through the to_json overloads, whose view structs only point at data the handler still holds.
 * Where the service needs the acting account, it comes from Caller, so sign-in must have been
 * settled before these handlers run.
 */
#include "app/delivery/web/api/restricted/account.hpp"

#include <boost/json.hpp>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/delivery/middleware/audit.hpp"
#include "app/delivery/middleware/auth.hpp"
#include "app/model/customer.hpp"
#include "app/model/session.hpp"
#include "app/service/auditService/audit.hpp"
#include "app/service/authService/auth.hpp"
#include "app/utils/i18n/i18n.hpp"
#include "app/utils/response/response.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
#include "platform/columns/columns.hpp"
#include "platform/json/writer.hpp"

namespace restricted {
namespace {

namespace re = responseErrors;

constexpr size_t kDefaultLimit = 50;
// The upper bound is inclusive: 100 passes QueryLimit and 101 is refused, not cut down to 100.
constexpr size_t kMaxLimit = 100;

// A decimal id above zero, nothing else; nullopt otherwise.
std::optional<uint64_t> ParseID(std::string_view s) {
  uint64_t v = 0;
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text, so "7x" fails although 7 was read, and ec catches numbers
  // too large for 64 bits. Leading zeros are accepted: "007" gives 7. Refusing 0 leaves it free to
  // mean "absent" in QueryID.
  if (ec != std::errc() || end != s.data() + s.size() || v == 0) return std::nullopt;
  return v;
}

// A query parameter holding an id (0 when absent); nullopt when it holds anything else.
std::optional<uint64_t> QueryID(const http::Ctx& c, std::string_view key) {
  const std::string v = c.Query(key);
  // An empty value ("after=") counts as absent. A literal "after=0" does not: it goes to ParseID
  // and is refused, so a 0 from here always means that no id was given.
  if (v.empty()) return uint64_t{0};
  return ParseID(v);
}

// "limit": 1 to 100, kDefaultLimit when absent; nullopt when out of range or no number.
std::optional<size_t> QueryLimit(const http::Ctx& c) {
  const std::string v = c.Query("limit");
  if (v.empty()) return kDefaultLimit;
  auto n = ParseID(v);
  // ParseID has already refused 0, so only the upper bound is left to check, and it is checked
  // before the value is narrowed to size_t.
  if (!n || *n > kMaxLimit) return std::nullopt;
  return static_cast<size_t>(*n);
}

// The path segments after `prefix` (the group's prefix, matched without regard to letter case),
// a trailing slash ignored: "/api/v1/restricted/admin/users/7/password-reset" after
// "/api/v1/restricted/admin/users" gives {"7", "password-reset"}.
std::vector<std::string_view> Segments(std::string_view path, std::string_view prefix) {
  // The views point into `path`, so its characters must outlive the result.
  std::vector<std::string_view> out;
  // Only the length of `prefix` is used; its text is not compared. That the path really begins
  // with it has to follow from the route that matched.
  if (path.size() < prefix.size()) return out;
  std::string_view rest = path.substr(prefix.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Each round drops one slash and takes the text up to the next one. Doubled slashes give an
  // empty segment: "/7//x" yields "7", "" and "x". A rest that does not begin with a slash yields
  // nothing.
  while (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
    const size_t slash = rest.find('/');
    out.push_back(rest.substr(0, slash));
    // The slash stays at the front of the rest, because the loop condition looks for it.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return out;
}

// The handlers below dereference this pointer directly, so their routes need a signed-in user on
// the context.
const model::UserSession* Caller(const http::Ctx& c) { return middleware::SignedInUser(c); }

// An account as administrators see it; no password hash or token digest.
struct AccountView {
  const model::Customer* c;
};
// The key list decides which columns are written; a column added to the model shows up here only
// once it is in that list.
void to_json(json::Writer& w, const AccountView& v) { columns::WriteJSON(w, *v.c, model::kAdminAccountKeys); }

struct UserPageView {
  const authService::UserPage* page;
};
void to_json(json::Writer& w, const UserPageView& v) {
  w.BeginObject().Key("items").BeginArray();
  for (const auto& c : v.page->Items) to_json(w, AccountView{&c});
  w.EndArray().Key("next");
  // A Next of 0 marks the last page and is written as null. A client must not send it back as 0,
  // since QueryID refuses "after=0".
  if (v.page->Next == 0) {
    w.Null();
  } else {
    w.Uint(v.page->Next);
  }
  w.EndObject();
}

// {"role": text} and/or {"is_active": boolean}, nothing else; nullopt for any other body.
std::optional<authService::UserChange> ParseChange(std::string_view body) {
  // With an error code passed in, malformed JSON is reported through `ec` and does not throw.
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(boost::json::string_view(body.data(), body.size()), ec);
  if (ec || !v.is_object()) return std::nullopt;
  authService::UserChange change;
  for (const auto& [key, value] : v.as_object()) {
    if (key == "role" && value.is_string()) {
      change.Role = std::string(value.get_string());
    } else if (key == "is_active" && value.is_bool()) {
      change.IsActive = value.get_bool();
    } else {
      // A known key with a value of the wrong type ends here too: {"is_active": "no"} is refused
      // as a whole, even beside a valid role. The role's text is not checked here, only that it is
      // a string.
      return std::nullopt;
    }
  }
  // An empty object passes the loop untouched and is refused here. {"is_active": false} gets
  // through, as the test is whether a value was given, not what it is.
  if (!change.Role && !change.IsActive) return std::nullopt;
  return change;
}

// The answer to a failed action on one account: 404 when there is no such account.
http::Result AccountFailure(http::Ctx& c, const errors::Error& err) {
  // The status is given explicitly for this one error; other errors are answered without an
  // explicit status.
  if (err.Is(re::ErrUserNotFound)) return response::Answer(c, 404, re::ErrUserNotFound);
  return response::Answer(c, err);
}

http::Result OK(http::Ctx& c) {
  c.Status(200).JSON(response::MessageBody{i18n::T_(c, response::ResponseMessage::MessageOK)});
  return {};
}

class AdminHandler {
 public:
  // `usersPrefix` must be the full path up to and including "/users", as it is cut from the front
  // of c.Path() by length.
  AdminHandler(authService::AuthService service, std::string usersPrefix, bool mfa)
      : service_(std::move(service)), usersPrefix_(std::move(usersPrefix)), mfa_(mfa) {}

  http::Result ListUsers(http::Ctx& c) const {
    const auto after = QueryID(c, "after");
    const auto limit = QueryLimit(c);
    if (!after || !limit) return response::Answer(c, re::ErrBadAttribute);
    auto page = service_.ListUsers(c.Query("q"), *after, *limit);
    if (!page) return response::Answer(c, page.error());
    c.Status(200).JSON(UserPageView{&*page});
    return {};
  }

  // PATCH /users/{id}
  http::Result UpdateUser(http::Ctx& c) const {
    const auto parts = Segments(c.Path(), usersPrefix_);
    // The wildcard route also catches deeper paths. "/users/7/x" has two segments and is passed
    // on, as if this route had not matched.
    if (parts.size() != 1) return c.Next();
    const auto id = ParseID(parts[0]);
    // Text that is no id gets the same answer as an id without an account, and gets it before the
    // body is looked at.
    if (!id) return response::Answer(c, 404, re::ErrUserNotFound);
    auto change = ParseChange(c.Body());
    if (!change) return response::Answer(c, re::ErrInvalidBody);
    auto updated = service_.UpdateUser(*id, *change, Caller(c)->UserID, middleware::ClientOf(c));
    if (!updated) return AccountFailure(c, updated.error());
    c.Status(200).JSON(AccountView{&*updated});
    return {};
  }

  // POST /users/{id}/password-reset, and with two-step sign-in on POST /users/{id}/mfa-reset
  http::Result Act(http::Ctx& c) const {
    const auto parts = Segments(c.Path(), usersPrefix_);
    if (parts.size() != 2) return c.Next();
    if (parts[1] == "password-reset") return PasswordReset(c, parts[0]);
    // With two-step sign-in off, "mfa-reset" falls through to Next like an unknown action.
    if (parts[1] == "mfa-reset" && mfa_) return MFAReset(c, parts[0]);
    return c.Next();
  }

 private:
  http::Result PasswordReset(http::Ctx& c, std::string_view idText) const {
    const auto id = ParseID(idText);
    if (!id) return response::Answer(c, 404, re::ErrUserNotFound);
    // The reset request takes an e-mail address, so the id is first resolved to its account. This
    // is also where an unknown id becomes a 404.
    auto user = service_.GetUserByID(*id);
    if (!user) return AccountFailure(c, user.error());
    // As forgot-password: the same checks and the same one mail an hour.
    if (auto r = service_.RequestPasswordReset(user->Email, middleware::ClientOf(c)); !r) {
      return response::Answer(c, r.error());
    }
    return OK(c);
  }

  // The account signs in with its password alone again (a lost authenticator).
  http::Result MFAReset(http::Ctx& c, std::string_view idText) const {
    const auto id = ParseID(idText);
    if (!id) return response::Answer(c, 404, re::ErrUserNotFound);
    if (auto r = service_.ResetTOTP(*id, Caller(c)->UserID, middleware::ClientOf(c)); !r)
      return AccountFailure(c, r.error());
    c.Status(200).JSON(response::MessageBody{i18n::T_(c, "auth.auth_mfa_disabled")});
    return {};
  }

  authService::AuthService service_;
  std::string usersPrefix_;
  bool mfa_;
};

http::Result ListAudit(http::Ctx& c) {
  const auto after = QueryID(c, "after");
  const auto user = QueryID(c, "user_id");
  const auto limit = QueryLimit(c);
  if (!after || !user || !limit) return response::Answer(c, re::ErrBadAttribute);
  // An absent user_id arrives as 0 and an absent event as an empty name.
  auto page = auditService::AuditTrail().List(
      {.After = *after, .Limit = *limit, .Name = c.Query("event"), .UserID = *user});
  if (!page) return response::Answer(c, page.error());
  c.Status(200).JSON(*page);
  return {};
}

struct SessionList {
  const std::vector<model::Session>* sessions;
  std::string current;  // digest of the caller's refresh token
};
void to_json(json::Writer& w, const SessionList& l) {
  w.BeginObject().Key("items").BeginArray();
  for (const auto& s : *l.sessions) {
    // The emptiness test comes first so that, without a refresh token cookie, no session is marked
    // current, whatever its TokenHash holds.
    to_json(w, model::SessionView{.session = &s, .current = !l.current.empty() && s.TokenHash == l.current});
  }
  w.EndArray().EndObject();
}

struct Revoked {
  uint64_t n;
};
void to_json(json::Writer& w, const Revoked& r) { w.BeginObject().Member("revoked", r.n).EndObject(); }

class SessionHandler {
 public:
  SessionHandler(authService::AuthService service, std::string prefix)
      : service_(std::move(service)), prefix_(std::move(prefix)) {}

  http::Result List(http::Ctx& c) const {
    auto list = service_.ListSessions(Caller(c)->UserID);
    if (!list) return response::Answer(c, list.error());
    const std::string raw = c.Cookie("refresh_token");
    // The raw token is hashed because sessions are compared by digest. A missing cookie is left as
    // an empty string and not hashed, since a digest of nothing would defeat the emptiness test in
    // to_json.
    c.Status(200).JSON(SessionList{&*list, raw.empty() ? std::string() : authService::hashToken(raw)});
    return {};
  }

  // DELETE /{id}: another account's session is as unknown as one that never was.
  http::Result Revoke(http::Ctx& c) const {
    const auto parts = Segments(c.Path(), prefix_);
    if (parts.size() != 1) return c.Next();
    const auto id = ParseID(parts[0]);
    if (!id) return response::Answer(c, re::ErrSessionNotFound);
    auto ended = service_.RevokeSession(Caller(c)->UserID, *id);
    if (!ended) return response::Answer(c, ended.error());
    // Two outcomes are told apart: an error from the service above, and a successful call that
    // ended nothing, which is answered as not found.
    if (!*ended) return response::Answer(c, re::ErrSessionNotFound);
    // Recorded only after a session has really ended, so refused or unknown ids leave no event
    // from here.
    middleware::Audit(c, auditService::kSessionRevoked, "session:" + std::to_string(*id));
    return OK(c);
  }

  // POST /revoke-others: the caller's session is the one of its refresh_token cookie.
  http::Result RevokeOthers(http::Ctx& c) const {
    const std::string raw = c.Cookie("refresh_token");
    if (raw.empty()) return response::Answer(c, 400, re::ErrRefreshTokenRequired);
    // The raw cookie value is passed here, not its digest as in List.
    auto n = service_.RevokeOtherSessions(Caller(c)->UserID, raw);
    if (!n) return response::Answer(c, n.error());
    // With no other session there is nothing to record, yet the answer is still 200 with
    // {"revoked": 0}. Three ended sessions give the detail {"others":3}.
    if (*n > 0)
      middleware::Audit(c, auditService::kSessionRevoked, {}, "{\"others\":" + std::to_string(*n) + "}");
    c.Status(200).JSON(Revoked{*n});
    return {};
  }

 private:
  authService::AuthService service_;
  std::string prefix_;
};

}  // namespace

http::Router AdminHandlerRoutes(http::Router router, const config::Config& cfg) {
  auto h = std::make_shared<const AdminHandler>(authService::NewAuthService(), router.Prefix() + "/users",
                                                cfg.Auth.MFA);
  router.Get("/users", [h](http::Ctx& c) { return h->ListUsers(c); });
  router.Add("PATCH", "/users/*", [h](http::Ctx& c) { return h->UpdateUser(c); });
  router.Post("/users/*", [h](http::Ctx& c) { return h->Act(c); });
  // A feature that is off has no routes.
  if (cfg.Auth.AuditLog) router.Get("/audit", ListAudit);
  // Given the same two flags as the routes and the handler, so the document lists what is actually
  // served.
  DescribeAdminRoutes(router, cfg.Auth.AuditLog, cfg.Auth.MFA);
  return router;
}

http::Router SessionHandlerRoutes(http::Router router) {
  auto h = std::make_shared<const SessionHandler>(authService::NewAuthService(), router.Prefix());
  router.Get("", [h](http::Ctx& c) { return h->List(c); });
  router.Post("/revoke-others", [h](http::Ctx& c) { return h->RevokeOthers(c); });
  // A DELETE on "/revoke-others" also lands here; its segment is no id, so Revoke answers that the
  // session was not found.
  router.Add("DELETE", "/*", [h](http::Ctx& c) { return h->Revoke(c); });
  DescribeSessionRoutes(router);
  return router;
}

}  // namespace restricted
