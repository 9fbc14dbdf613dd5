// The descriptions of the routes of account administration and of sessions for the generated
// API document.
#include "app/delivery/web/api/restricted/account.hpp"
#include "app/delivery/web/docs/docs.hpp"
#include "app/model/customer.hpp"
#include "app/model/session.hpp"

namespace restricted {
namespace {

// An id, or null on the last page.
docs::Schema NextCursor() {
  docs::Schema s = docs::Integer();
  // Overwrites the plain integer type with a list of both, because the last page carries null in
  // `next` and does not leave the key out.
  s.as_object()["type"] = boost::json::array{"integer", "null"};
  return s;
}

// The envelope shared by the account and audit lists; `item` is the schema of a single entry. It
// has to keep the same keys as the to_json of UserPageView.
docs::Schema Page(docs::Schema item) {
  return docs::Object({{"items", docs::ArrayOf(std::move(item))}, {"next", NextCursor()}});
}

const docs::Param kAfter{
    .name = "after", .schema = docs::Integer(), .description = "the last id of the page before"};
// The numbers are plain text here and have to be changed together with kMaxLimit and kDefaultLimit
// in account.cpp.
const docs::Param kLimit{.name = "limit", .schema = docs::Integer(), .description = "1 to 100, default 50"};

}  // namespace

// `audit` and `mfa` must be the values the routes were registered with. Paths are given as the
// registered patterns, so the summaries spell out the real form, such as /users/{id}.
void DescribeAdminRoutes(const http::Router& router, bool audit, bool mfa) {
  // Adds what the administration routes have in common. The operation is taken by value and the
  // 401 and 403 are appended, so a route's own answers stay in front.
  const auto describe = [&](std::string_view method, std::string_view path, docs::Operation op) {
    op.tag = "Administration";
    op.signed_in = true;
    op.answers.push_back(docs::Error(401, "Not signed in, or the token is invalid or expired"));
    op.answers.push_back(docs::Error(403, "The account is locked or is no administrator"));
    docs::Describe(router, method, path, std::move(op));
  };
  // Built from the same key list that AccountView writes with, so schema and answer change
  // together.
  const docs::Schema account = docs::Record(model::kAdminAccountKeys);
  describe(
      "GET", "/users",
      {.summary = "The accounts by id, optionally searched by e-mail address or name",
       .params = {{.name = "q", .description = "a part of the e-mail address or the names"}, kAfter, kLimit},
       .answers = {{.status = 200, .description = "One page", .body = Page(account)},
                   docs::Error(400, "after or limit is no number or out of range")}});
  // Either field may be sent alone, so neither is marked required. ParseChange still refuses a
  // body with neither, which falls under the 400 below.
  describe("PATCH", "/users/*",
           {.summary = "Change an account's role and/or activation (/users/{id})",
            .body = docs::Object({{"role", docs::String(), false}, {"is_active", docs::Boolean(), false}}),
            .answers = {{.status = 200, .description = "The account as stored", .body = account},
                        docs::Error(400,
                                    "A body other than role and/or is_active, or a role outside user, "
                                    "editor and admin"),
                        docs::Error(404, "No such account"),
                        docs::Error(409, "The last active administrator would stop being one")}});
  docs::Operation action{.summary = "Send an account the password reset mail (/users/{id}/password-reset)",
                         .answers = {{.status = 200,
                                      .description = "Sent as forgot-password sends it (one an hour)",
                                      .body = docs::MessageBody()},
                                     docs::Error(404, "No such account")}};
  if (mfa) {
    action.summary +=
        ", or turn its two-step sign-in off, recovery codes included (/users/{id}/mfa-reset; audited as "
        "mfa_reset)";
    // front() is the 200 answer, so that one has to stay first in the list above.
    action.answers.front().description += "; or two-step sign-in turned off";
    action.answers.push_back(docs::Error(400, "mfa-reset: the account has no two-step sign-in on"));
  }
  describe("POST", "/users/*", std::move(action));
  // Everything below is described only with the audit trail on; a route that does not depend on it
  // belongs above this line.
  if (!audit) return;
  // Written out by hand, not derived from a column list, so a change to the written audit entry
  // must be repeated here. `user_id` borrows NextCursor only for its type, integer or null.
  const docs::Schema entry =
      docs::Object({{"id", docs::Integer()},
                    {"at", docs::DateTime()},
                    {"event", docs::String()},
                    {"user_id", NextCursor()},
                    {"target", docs::String()},
                    {"ip", docs::String()},
                    {"user_agent", docs::String()},
                    {"detail", boost::json::object{{"type", boost::json::array{"object", "null"}}}}});
  describe("GET", "/audit",
           {.summary = "The audit trail, newest first (AUDIT_LOG)",
            .params = {kAfter,
                       kLimit,
                       {.name = "event", .description = "one event name"},
                       {.name = "user_id", .schema = docs::Integer(), .description = "one account"}},
            .answers = {{.status = 200, .description = "One page", .body = Page(entry)},
                        docs::Error(400, "after, limit or user_id is no number or out of range")}});
}

// Repeats the pattern of DescribeAdminRoutes with its own tag and 403 text, as these routes ask
// for no administrator role.
void DescribeSessionRoutes(const http::Router& router) {
  const auto describe = [&](std::string_view method, std::string_view path, docs::Operation op) {
    op.tag = "Sessions";
    op.signed_in = true;
    op.answers.push_back(docs::Error(401, "Not signed in, or the token is invalid or expired"));
    op.answers.push_back(docs::Error(403, "The account is locked"));
    docs::Describe(router, method, path, std::move(op));
  };
  docs::Schema session = docs::Record(model::kSessionColumns);
  // `current` is no column: it is worked out for each request by comparing digests, so it is added
  // to the record's schema by hand.
  session.as_object()["properties"].as_object()["current"] = docs::Boolean();
  // A property also has to be named in `required` to count as always present. as_array throws if
  // the record's schema holds no such array, so this relies on docs::Record having made one.
  session.as_object()["required"].as_array().push_back("current");
  describe("GET", "",
           {.summary = "The caller's sessions (one per sign-in), this device marked current",
            .answers = {{.status = 200,
                         .description = "The live sessions, the one used last first",
                         .body = docs::Object({{"items", docs::ArrayOf(session)}})}}});
  // The cookie is marked required because RevokeOthers answers 400 without it, having no other way
  // to tell which session to keep.
  describe("POST", "/revoke-others",
           {.summary = "End every session of the caller but this device's (its refresh_token cookie)",
            .params = {{.name = "refresh_token", .in = "cookie", .required = true}},
            .answers = {{.status = 200,
                         .description = "How many were ended",
                         .body = docs::Object({{"revoked", docs::Integer()}})},
                        docs::Error(400, "No refresh_token cookie")}});
  // The 404 covers an unknown id, another account's session and text that is no id, which Revoke
  // answers alike.
  describe("DELETE", "/*",
           {.summary = "End one of the caller's sessions (/sessions/{id})",
            .answers = {{.status = 200,
                         .description = "Ended: its refresh token no longer refreshes",
                         .body = docs::MessageBody()},
                        docs::Error(404, "No such session of the caller")}});
}

}  // namespace restricted
