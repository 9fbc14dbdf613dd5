#pragma once
// The profile answered by Google's user-info endpoint (v2).
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace view {

struct GoogleUserInfo {
  std::string ID;              // "id"
  std::string Email;           // "email"
  bool VerifiedEmail = false;  // "verified_email"
  std::string Name;            // "name"
  std::string GivenName;       // "given_name"
  std::string FamilyName;      // "family_name"
  std::string Picture;         // "picture"
};

// Decodes a JSON object. Missing members (and null ones) stay empty or false, unknown
// members are ignored, and a bare null leaves the whole record empty; malformed JSON, any
// other value that is not an object, or a known member of the wrong kind is an error.
errors::Result<GoogleUserInfo> DecodeGoogleUserInfo(std::string_view body);

}  // namespace view
