#pragma once
// What the mail templates are rendered from.
#include <cstdint>
#include <string>

namespace view {

// A mail's own data with the language its texts are looked up in.
template <class T>
struct EmailLayout {
  uint64_t LangID = 0;
  T Data;
};

struct EmailVerificationData {
  std::string VerificationURL;
};

struct EmailPasswordResetData {
  std::string ResetURL;
};

struct EmailAdminNotificationData {
  std::string UserName;
  std::string UserEmail;
  std::string BaseURL;
};

}  // namespace view
