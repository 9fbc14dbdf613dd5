/*
 * Builds the mail that tells an administrator about a newly registered user, as writers nested in
 * one another: layout::Base writes the document around a lambda that calls frame, and frame writes
 * the card around a second lambda for the body.
 */
#include <string>

#include "app/templ/emails/emails.hpp"
#include "app/templ/emails/parts.hpp"
#include "app/templ/layout/base.hpp"
#include "app/utils/i18n/i18n.hpp"
#include "platform/html/html.hpp"

namespace emails {

void EmailAdminNotificationWrapper(std::string& out,
                                   const view::EmailLayout<view::EmailAdminNotificationData>& data) {
  const view::EmailAdminNotificationData& d = data.Data;
  layout::Base(out, i18n::T___(data.LangID, "email.email_admin_notification_title"), [&](std::string& o) {
    frame(
        o, "New User Registration",
        [&](std::string& b) {
          b += "<p>Hello Administrator,</p>"
               "<p>A new user has completed their registration and requires repository access.</p>"
               "<div class=\"info-box\"><strong>User Details:</strong><p><strong>Name:</strong> ";
          // The name and the address are data placed between literal tags, so both are escaped; a
          // "<" in a name shows as that character.
          html::Escape(b, d.UserName);
          b += "</p><p><strong>Email:</strong> ";
          html::Escape(b, d.UserEmail);
          b += "</p></div>"
               "<p>Please assign the appropriate repositories to this user in the admin panel.</p>";
          // The path brings its own leading slash, so BaseURL is expected to end without one.
          button(b, d.BaseURL + "/admin/users", "Go to Admin Panel");
        },
        "This is an automated notification.");
  });
}

}  // namespace emails
