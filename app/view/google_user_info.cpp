/*
 * Turns a JSON profile into a GoogleUserInfo. The body is parsed into a document, its top-level
 * kind is checked, and two small readers then copy the known members into the record. Every
 * failure, from parser or reader, carries the same message prefix from decodeError.
 */
#include "app/view/google_user_info.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace view {

namespace {

errors::Error decodeError(std::string_view what) {
  return errors::New("cannot decode user info: " + std::string(what));
}

// A missing or null member counts as success and leaves out untouched, so the caller's initial
// value stands.
errors::Result<> readText(const boost::json::object& o, std::string_view key, std::string& out) {
  const boost::json::value* v = o.if_contains(boost::json::string_view(key.data(), key.size()));
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return errors::Fail(decodeError("\"" + std::string(key) + "\" is not a string"));
  out.assign(v->get_string().data(), v->get_string().size());
  return {};
}

errors::Result<> readBool(const boost::json::object& o, std::string_view key, bool& out) {
  const boost::json::value* v = o.if_contains(boost::json::string_view(key.data(), key.size()));
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_bool()) return errors::Fail(decodeError("\"" + std::string(key) + "\" is not a boolean"));
  out = v->get_bool();
  return {};
}

}  // namespace

errors::Result<GoogleUserInfo> DecodeGoogleUserInfo(std::string_view body) {
  boost::system::error_code ec;
  // With an error code argument, malformed input is reported through ec instead of as an
  // exception.
  const boost::json::value doc = boost::json::parse(boost::json::string_view(body.data(), body.size()), ec);
  if (ec) return errors::Fail(decodeError(ec.message()));
  GoogleUserInfo info;
  if (doc.is_null()) return info;  // no profile at all: nothing is set, as for an empty object
  if (!doc.is_object()) return errors::Fail(decodeError("not a JSON object"));
  const auto& o = doc.get_object();

  // All the readers run before any result is checked, in the order listed. The first failure in
  // that order is reported: {"name":2,"id":1} gives the error for "id".
  const errors::Result<> results[] = {
      readText(o, "id", info.ID),
      readText(o, "email", info.Email),
      readBool(o, "verified_email", info.VerifiedEmail),
      readText(o, "name", info.Name),
      readText(o, "given_name", info.GivenName),
      readText(o, "family_name", info.FamilyName),
      readText(o, "picture", info.Picture),
  };
  for (const auto& r : results) {
    if (!r) return errors::Fail(r.error());
  }
  return info;
}

}  // namespace view
