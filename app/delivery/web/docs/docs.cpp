/*
 * Collects a description for each route and turns them, together with the app's route table, into
 * one OpenAPI document. Describe files an operation under its method and full path while routes
 * are being registered; Seal then builds the document once and keeps it, and Sealed hands out
 * copies. Document walks the real routes and looks up their descriptions, so a description without
 * a route is left out and a route without one is reported. The registry is shared by the whole
 * process and guarded by one mutex. Seal must run after the last route is registered and
 * described.
 */
#include "app/delivery/web/docs/docs.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <mutex>
#include <set>

#include "platform/log/log.hpp"

namespace docs {
namespace {

namespace bj = boost::json;

Schema Typed(std::string_view type) { return bj::object{{"type", type}}; }

// Every description, by "METHOD /full/path" as registered.
struct Registry {
  // Guards both ops and document.
  std::mutex mu;
  std::map<std::string, Operation> ops;
  std::string document;  // what Seal made
};
// Built on first use, so it is ready whichever code describes a route first.
Registry& Described() {
  static Registry r;
  return r;
}

// Describe and Document must build the key alike, or the lookup misses and the route counts as
// undocumented.
std::string Key(std::string_view method, std::string_view path) {
  return std::string(method) + " " + std::string(path);
}

// Derives a schema from a sample value, going down into arrays and objects. The optional names
// apply at every depth by name alone. For {"id": 1, "next": null} with "next" optional, id is a
// required integer and next a non-required null.
Schema Infer(const bj::value& v, const std::set<std::string>& optional) {
  switch (v.kind()) {
    case bj::kind::null:
      return bj::object{{"type", "null"}};
    case bj::kind::bool_:
      return Boolean();
    case bj::kind::int64:
    case bj::kind::uint64:
      return Integer();
    case bj::kind::double_:
      return Typed("number");
    case bj::kind::string:
      return String();
    case bj::kind::array: {
      const auto& a = v.get_array();
      // The first element stands for all, so a sample list should hold a typical one. An empty
      // list yields "array" with no item schema.
      return a.empty() ? Typed("array") : ArrayOf(Infer(a.front(), optional));
    }
    case bj::kind::object:
      break;
  }
  std::vector<Member> members;
  for (const auto& [k, val] : v.get_object()) {
    std::string key(k);
    members.push_back({key, Infer(val, optional), optional.count(key) == 0});
  }
  return Object(std::move(members));
}

bj::object ParamObject(const Param& p) {
  bj::object o{{"name", p.name}, {"in", p.in}, {"required", p.required}, {"schema", p.schema}};
  if (!p.description.empty()) o["description"] = p.description;
  return o;
}

bj::object AnswerObject(const Answer& a) {
  bj::object o{{"description", a.description}};
  bj::object headers;
  if (!a.cookies.empty()) {
    std::string names;
    for (const auto& c : a.cookies) names += (names.empty() ? "" : ", ") + c;
    headers["Set-Cookie"] = bj::object{{"description", "sets the cookies " + names}, {"schema", String()}};
  }
  for (const auto& h : a.headers) headers[h] = bj::object{{"schema", String()}};
  if (!headers.empty()) o["headers"] = std::move(headers);
  // An answer with a body gets its schema under its media type. Without a body, a JSON answer gets
  // no content at all, while another type, such as text/plain, is still named with an empty entry.
  if (a.body) {
    o["content"] = bj::object{{a.media, bj::object{{"schema", *a.body}}}};
  } else if (a.media != "application/json") {
    o["content"] = bj::object{{a.media, bj::object{}}};
  }
  return o;
}

bj::object OperationObject(const Operation& op, const std::string& id) {
  bj::object o{{"operationId", id}, {"tags", bj::array{op.tag}}, {"summary", op.summary}};
  if (!op.description.empty()) o["description"] = op.description;
  bj::array params;
  for (const auto& p : op.params) params.push_back(ParamObject(p));
  // Every route follows the language of the lang_id cookie or Accept-Language (the messages).
  params.push_back(
      ParamObject({"lang_id", "cookie", false, Integer(), "the language of the answer's texts"}));
  params.push_back(
      ParamObject({"Accept-Language", "header", false, String(), "used without a lang_id cookie"}));
  o["parameters"] = std::move(params);
  if (op.body) {
    // The same schema is offered for JSON and for a form, as a client may send either.
    o["requestBody"] = bj::object{
        {"required", true},
        {"content", bj::object{{"application/json", bj::object{{"schema", *op.body}}},
                               {"application/x-www-form-urlencoded", bj::object{{"schema", *op.body}}}}}};
  }
  bj::object answers;
  // Keyed by status, so of two answers with the same status the later one wins.
  for (const auto& a : op.answers) answers[std::to_string(a.status)] = AnswerObject(a);
  // Any route may meet these through the error handler.
  for (const auto& extra :
       {Error(413, "The body is larger than 4 MiB"), Error(500, "An unexpected failure")}) {
    // A route's own 413 or 500 is more exact and is kept.
    if (!answers.contains(std::to_string(extra.status)))
      answers[std::to_string(extra.status)] = AnswerObject(extra);
  }
  o["responses"] = std::move(answers);
  // Two separate entries mean that either the cookie or the bearer token is enough; a single entry
  // with both would demand both.
  if (op.signed_in)
    o["security"] =
        bj::array{bj::object{{"CookieAuth", bj::array{}}}, bj::object{{"BearerAuth", bj::array{}}}};
  return o;
}

// "/*" rows answer every path below their prefix: one templated path stands for them.
std::string DocPath(std::string_view path) {
  if (path == "/*") return "/{path}";
  if (path.ends_with("/*")) return std::string(path.substr(0, path.size() - 1)) + "{path}";
  return std::string(path);
}

// Joins the lowercase method and the path in camel case; characters other than letters and digits
// are dropped and the next one is raised. GET "/product-texts/list" becomes "getProductTextsList".
std::string OperationId(std::string_view method, std::string_view path) {
  std::string id(method);
  // The cast matters: tolower is undefined for a negative char.
  for (auto& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  bool upper = true;
  for (char ch : path) {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      id += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
      upper = false;
    } else {
      upper = true;
    }
  }
  return id;
}

}  // namespace

Schema String() { return Typed("string"); }
Schema Integer() { return Typed("integer"); }
Schema Boolean() { return Typed("boolean"); }
Schema DateTime() { return bj::object{{"type", "string"}, {"format", "date-time"}}; }
Schema ArrayOf(Schema items) { return bj::object{{"type", "array"}, {"items", std::move(items)}}; }
Schema MapOf(Schema values) {
  return bj::object{{"type", "object"}, {"additionalProperties", std::move(values)}};
}

Schema Object(std::vector<Member> members) {
  bj::object props;
  bj::array required;
  for (auto& m : members) {
    // Copies the key rather than moving it, because the next line still needs it.
    if (m.required) required.push_back(bj::value(m.key));
    props[m.key] = std::move(m.schema);
  }
  bj::object o{{"type", "object"}, {"properties", std::move(props)}};
  // The list is left out when nothing is required, as with RequestOf.
  if (!required.empty()) o["required"] = std::move(required);
  return o;
}

// Each key may be a string or null and none is required, so partial bodies fit the schema.
Schema RequestOf(const std::vector<std::string_view>& keys) {
  std::vector<Member> members;
  for (auto k : keys)
    members.push_back({std::string(k), bj::object{{"type", bj::array{"string", "null"}}}, false});
  return Object(std::move(members));
}

Schema ErrorBody() { return Object({{"error", String()}}); }
Schema MessageBody() { return Object({{"message", String()}}); }
// No member is marked as required. Without items, or with count false, that member is missing from
// the schema altogether.
Schema Envelope(std::optional<Schema> items, bool count) {
  std::vector<Member> members = {{"message", String(), false}};
  if (items) members.push_back({"items", std::move(*items), false});
  if (count) members.push_back({"count", Integer(), false});
  return Object(std::move(members));
}

// Text that is not valid JSON makes bj::parse throw.
Schema FromJSON(std::string_view json, const std::vector<std::string>& optional) {
  return Infer(bj::parse(bj::string_view(json.data(), json.size())),
               std::set<std::string>(optional.begin(), optional.end()));
}

Answer Error(int status, std::string description) {
  return {.status = status, .description = std::move(description), .body = ErrorBody()};
}

// The key includes the router's group prefix, so pass the same router and path as for the route
// itself. Describing a route twice keeps the later operation.
void Describe(const http::Router& r, std::string_view method, std::string_view path, Operation op) {
  std::string full = r.Prefix() + std::string(path);
  if (full.empty()) full = "/";
  auto& reg = Described();
  std::lock_guard lk(reg.mu);
  reg.ops[Key(method, full)] = std::move(op);
}

void Seal(const http::App& app) {
  std::vector<std::string> undocumented;
  // Must come before the lock below: Document locks the same mutex, which is not recursive.
  std::string doc = Document(app, &undocumented);
  for (const auto& route : undocumented)
    logging::Error("API_DOCS: the route " + route + " has no description");
  auto& reg = Described();
  std::lock_guard lk(reg.mu);
  reg.document = std::move(doc);
}

// Returns a copy made under the lock; it is empty until Seal has run.
std::string Sealed() {
  auto& reg = Described();
  std::lock_guard lk(reg.mu);
  return reg.document;
}

std::string Document(const http::App& app, std::vector<std::string>* undocumented) {
  auto& reg = Described();
  std::lock_guard lk(reg.mu);
  bj::object paths;
  std::set<std::string> tags;
  const bj::object pathParam{{"name", "path"},
                             {"in", "path"},
                             {"required", true},
                             {"schema", String()},
                             {"description", "any path below the prefix, of one or more segments"}};
  for (size_t i = 0; i < app.RouteCount(); ++i) {
    if (app.IsMiddleware(i)) continue;
    const std::string_view path = app.RoutePath(i);
    for (std::string_view method : app.RouteMethods(i)) {
      if (method == "HEAD") continue;  // every GET route answers HEAD as well
      const std::string doc_path = DocPath(path);
      std::string m(method);
      for (auto& ch : m) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // This creates the entry even if no method ends up in it; the sweep after the loop removes
      // those left empty.
      bj::value& slot = paths[doc_path];
      if (!slot.is_object()) slot.emplace_object();
      bj::object& item = slot.as_object();
      if (item.contains(m)) continue;  // several rows of one path and method (the back office's three)
      auto it = reg.ops.find(Key(method, path));
      if (it == reg.ops.end()) {
        // The route is skipped rather than half described, and the caller learns of it only if it
        // passed a list.
        if (undocumented) undocumented->push_back(Key(method, path));
        continue;
      }
      bj::object op = OperationObject(it->second, OperationId(method, doc_path));
      // A templated path has to declare its parameter. OperationObject always sets "parameters",
      // so as_array finds a list here.
      if (doc_path.ends_with("{path}")) {
        op["parameters"].as_array().push_back(pathParam);
      }
      tags.insert(it->second.tag);
      item[m] = std::move(op);
    }
  }
  // erase already returns the iterator to go on from, so only a kept entry moves it by one;
  // advancing after an erase would skip an entry.
  for (auto it = paths.begin(); it != paths.end();) {
    it = it->value().as_object().empty() ? paths.erase(it) : it + 1;
  }
  // The router's own answers, for a path and method without a route: a CORS preflight
  // (OPTIONS) on any path, and 405 with the error body for any other method (401 below the
  // access-token gate).
  bj::value& any = paths["/{path}"];
  if (!any.is_object()) any.emplace_object();
  for (std::string_view m : {"post", "put", "patch", "delete", "options"}) {
    if (any.as_object().contains(m)) continue;
    std::string method(m);
    for (auto& ch : method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Operation op =
        m == "options"
            ? Operation{.tag = "Service",
                        .summary = "CORS preflight, answered on every path",
                        .answers = {{.status = 200, .description = "Allowed", .media = "text/plain"}}}
            : Operation{
                  .tag = "Service",
                  .summary = "Any path without a " + method + " route",
                  .answers = {Error(401, std::string(kGateRefusal)), Error(405, "No route for this method")}};
    tags.insert(op.tag);
    bj::object o = OperationObject(op, OperationId(method, "/{path}"));
    o["parameters"].as_array().push_back(pathParam);
    any.as_object()[m] = std::move(o);
  }
  bj::array tag_list;
  // The set has already dropped duplicates and sorted the names, so the tag order does not depend
  // on the order of registration.
  for (const auto& t : tags) tag_list.push_back(bj::object{{"name", t}});
  bj::object doc{
      {"openapi", "3.1.0"},
      {"info", bj::object{{"title", "Kelvo Manager API"},
                          {"version", "1.0.0"},
                          {"description",
                           "Every route this server answers with its present settings, "
                           "generated from its route table."}}},
      {"tags", std::move(tag_list)},
      {"paths", std::move(paths)},
      {"components",
       bj::object{
           {"securitySchemes",
            bj::object{
                {"CookieAuth", bj::object{{"type", "apiKey"}, {"in", "cookie"}, {"name", "access_token"}}},
                {"BearerAuth",
                 bj::object{{"type", "http"}, {"scheme", "bearer"}, {"bearerFormat", "JWT"}}}}}}}};
  return bj::serialize(doc);
}

}  // namespace docs
