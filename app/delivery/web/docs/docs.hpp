#pragma once
// The API's OpenAPI 3.1 document, made from the route table: each route is described beside its
// registration (Describe), its bodies' schemas built from the records themselves (the column
// tables, or what a record's own JSON writer writes), and the generator walks the table of the
// running application, so every route the server answers appears, and one without its
// description is named (Undocumented) and fails the documentation test.
//
//   router.Post("/login", ...);
//   docs::Describe(router, "POST", "/login",
//                  {.tag = "Auth", .summary = "Sign in with e-mail and password",
//                   .body = docs::Request(model::kLoginRequestKeys),
//                   .answers = {{200, "Signed in", docs::Sample(model::AuthResponse{}), docs::kAuthCookies},
//                               docs::Error(400, "Missing or malformed fields")}});
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/columns/columns.hpp"
#include "platform/http/http.hpp"
#include "platform/json/writer.hpp"

namespace docs {

using Schema = boost::json::value;

Schema String();
Schema Integer();
Schema Boolean();
Schema DateTime();
Schema ArrayOf(Schema items);
Schema MapOf(Schema values);  // an object whose keys are data
struct Member {
  std::string key = {};
  Schema schema = {};
  bool required = true;
};
Schema Object(std::vector<Member> members);
// {"error": text}, the body of every failure.
Schema ErrorBody();
// The envelope {"message"?, "items"?, "count"?}.
Schema Envelope(std::optional<Schema> items, bool count = false);
Schema MessageBody();  // {"message": text}

// The schema of what a record's own JSON writer writes for `sample` (members, their kinds, the
// elements of its lists and maps). Members present in the sample are required unless named in
// `optional`.
Schema FromJSON(std::string_view json, const std::vector<std::string>& optional = {});
template <class T>
Schema Sample(const T& sample, const std::vector<std::string>& optional = {}) {
  return FromJSON(json::Encode(sample), optional);
}

namespace detail {
template <class F>
Schema FieldSchema() {
  if constexpr (std::is_same_v<F, bool>) {
    return Boolean();
  } else if constexpr (std::is_integral_v<F>) {
    return Integer();
  } else if constexpr (std::is_same_v<F, std::optional<json::Time>>) {
    Schema s = DateTime();
    s.as_object()["type"] = boost::json::array{"string", "null"};
    return s;
  } else if constexpr (std::is_same_v<F, json::Time>) {
    return DateTime();
  } else {
    return String();
  }
}
}  // namespace detail

// The object a column table writes: its JSON keys (kNoJSON left out), required unless kOmitEmpty.
template <class Cols>
Schema Record(const Cols& cols) {
  using R = columns::RecordOf<Cols>;
  std::vector<Member> members;
  for (const auto& c : cols) {
    if (c.Has(columns::kNoJSON)) continue;
    Schema s = std::visit(
        [](auto R::*m) {
          return detail::FieldSchema<std::remove_cvref_t<decltype(std::declval<R&>().*m)>>();
        },
        c.member);
    members.push_back({std::string(c.key), std::move(s), !c.Has(columns::kOmitEmpty)});
  }
  return Object(std::move(members));
}
// A request body of the keys `keys`, each a text (null reads as empty), none required (a
// missing key is an empty field, which the handler refuses where it needs one).
Schema RequestOf(const std::vector<std::string_view>& keys);
template <class Cols>
Schema Request(const Cols& cols) {
  return RequestOf(columns::Keys(cols));
}

struct Param {
  std::string name = {};
  std::string in = "query";  // query, cookie or header
  bool required = false;
  Schema schema = String();
  std::string description = {};
};
struct Answer {
  int status = 200;
  std::string description = {};
  std::optional<Schema> body = std::nullopt;  // JSON unless `media` says otherwise
  std::vector<std::string> cookies = {};      // set by this answer
  std::vector<std::string> headers = {};      // further headers it carries (Location, Retry-After, ETag)
  std::string media = "application/json";
};
// An answer with the error body.
Answer Error(int status, std::string description);

struct Operation {
  std::string tag = {};
  std::string summary = {};
  std::string description = {};
  std::vector<Param> params = {};
  std::optional<Schema> body = std::nullopt;  // JSON or form data
  std::vector<Answer> answers = {};
  bool signed_in = false;  // needs the access token (cookie or bearer)
};

// The refusal of the access-token gate, which answers before any route of its prefixes.
inline constexpr std::string_view kGateRefusal =
    "A path under /api/v1/restricted or /api/v1/public/auth (but for its public routes) without a valid "
    "access token";

// The cookies of a sign-in.
inline const std::vector<std::string> kAuthCookies = {"access_token", "refresh_token", "is_authenticated"};

// Describes the route `path` (as registered on `r`) for `method`.
void Describe(const http::Router& r, std::string_view method, std::string_view path, Operation op);

// The document for the routes of `app`; `undocumented` receives "METHOD path" of each route
// without a description.
std::string Document(const http::App& app, std::vector<std::string>* undocumented = nullptr);

// GET /api/v1/docs/openapi.json and GET /api/v1/docs/ (the viewer's page and its files, served
// from the program itself), registered on `api`. The document is the one Seal made.
void InitDocs(http::Router api);
// Makes the document of every route of `app` (call it once the route table is complete) and logs
// each route without a description.
void Seal(const http::App& app);
// What Seal made ("" before).
std::string Sealed();

}  // namespace docs
