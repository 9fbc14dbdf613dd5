/*
 * Builds the password reset mail from texts in the language of data.LangID. layout::Base writes
 * the document and frame the card, while the inner lambda adds the message, the link, a warning
 * box and the closing note.
 */
#include "app/templ/emails/emails.hpp"
#include "app/templ/emails/parts.hpp"
#include "app/templ/layout/base.hpp"
#include "app/utils/i18n/i18n.hpp"

namespace emails {

// Unlike the verification mail, the heading is the greeting and the body has no greeting.
void EmailPasswordResetWrapper(std::string& out,
                               const view::EmailLayout<view::EmailPasswordResetData>& data) {
  const uint64_t lang = data.LangID;
  // A reference is enough: the lambdas run before layout::Base returns, so `data` outlives each
  // use.
  const std::string& url = data.Data.ResetURL;
  layout::Base(out, i18n::T___(lang, "email.email_password_reset_title"), [&](std::string& o) {
    frame(
        o, i18n::T___(lang, "email.email_greeting"),
        [&](std::string& b) {
          paragraph(b, lang, "email.email_password_reset_message1");
          linkBlock(b, lang, url, "email.email_reset_button");
          // These tags go in raw; the two texts between them are escaped by t.
          b += "<div class=\"warning\"><strong>";
          t(b, lang, "email.email_warning_title");
          b += "</strong> ";
          t(b, lang, "email.email_password_reset_warning");
          b += "</div>";
          paragraph(b, lang, "email.email_ignore_reset");
        },
        i18n::T___(lang, "email.email_footer"));
  });
}

}  // namespace emails
