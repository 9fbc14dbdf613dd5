#pragma once
// The three transactional mails as complete HTML documents, appended to `out`.
#include <string>

#include "app/view/email.hpp"

namespace emails {

void EmailVerificationWrapper(std::string& out, const view::EmailLayout<view::EmailVerificationData>& data);
void EmailPasswordResetWrapper(std::string& out, const view::EmailLayout<view::EmailPasswordResetData>& data);
// Fixed English apart from the document title, which is looked up in data.LangID.
void EmailAdminNotificationWrapper(std::string& out,
                                   const view::EmailLayout<view::EmailAdminNotificationData>& data);

}  // namespace emails
