// Markup of the three mails, rendered from a small catalogue.
#include <gtest/gtest.h>

#include "app/templ/emails/emails.hpp"
#include "app/utils/i18n/i18n.hpp"
#include "platform/html/html.hpp"

namespace {

// Renders each mail into a string through a static helper and compares the markup literally, so
// any change to a tag, attribute or text order in a template shows up here. SetUp fills the shared
// translation store before each test and TearDown hands it an empty list, because the templates
// read their texts from that store and not from an argument. The helpers fix the language and the
// argument order, and content() cuts a document down to its body so that the long expected strings
// can leave out the head.
class Templates : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<i18n::Row> rows;
    auto add = [&](uint64_t lang, const char* key, const char* text) {
      rows.push_back({lang, "Backend", "email", key, text});
    };
    // All of these rows are for language 1. The list holds email_greeting, which is added again
    // below with markup in its text; the expected mails show the later row's text, so the second
    // add has to stay after this loop.
    for (const char* key :
         {"email_verification_title", "email_password_reset_title", "email_greeting",
          "email_verification_message1", "email_password_reset_message1", "email_reset_button",
          "email_or_copy", "email_verification_note", "email_warning_title", "email_password_reset_warning",
          "email_ignore", "email_ignore_reset", "email_footer"}) {
      // The text repeats its key behind "T:", so an expected string shows which key the template
      // asked for. A key without a row comes out as "email." plus the key and has no "T:", which
      // keeps the two cases apart.
      add(1, key, (std::string("T:") + key).c_str());
    }
    // email_verify_button deliberately missing.
    add(1, "email_greeting", "Hello <b>you</b> & 'them'");
    // Language 2 has just this one row, enough for the admin mail, whose body needs no catalogue
    // text.
    add(2, "email_admin_notification_title", "Nowy użytkownik");
    // Same key under another language: if the lookup ignored the language, this text could turn up
    // in the admin mail's title.
    add(3, "email_admin_notification_title", "wrong language");
    // A fatal failure in SetUp makes gtest skip the test body, so a catalogue that did not load is
    // reported once here and not as a string of markup differences.
    ASSERT_TRUE(i18n::TransStore().LoadTranslations(rows));
  }
  // The store outlives the fixture object, so the rows are taken out again for whatever runs next
  // in this process.
  void TearDown() override { (void)i18n::TransStore().LoadTranslations({}); }

  static std::string verification(const std::string& url) {
    std::string out;
    emails::EmailVerificationWrapper(out, {1, {url}});
    return out;
  }
  static std::string reset(const std::string& url) {
    std::string out;
    emails::EmailPasswordResetWrapper(out, {1, {url}});
    return out;
  }
  // The third argument is only the front end's base address; the template adds "/admin/users"
  // itself. The default language 2 is the one that has the right title.
  static std::string admin(const std::string& name, const std::string& email, const std::string& base,
                           uint64_t lang = 2) {
    std::string out;
    emails::EmailAdminNotificationWrapper(out, {lang, {name, email, base}});
    return out;
  }
  // The part between <body …> and </body>.
  static std::string content(const std::string& doc) {
    // Has to match the tag the templates write character for character, since its length also
    // decides where the content starts.
    const std::string open = "<body style=\"margin:0;padding:0;background:#f4f4f4;\">";
    const size_t b = doc.find(open);
    const size_t e = doc.rfind("</body>");
    EXPECT_NE(b, std::string::npos);
    // The count leaves out both the opening tag and what precedes it. The tag is 53 characters
    // long, so with it at 100 and the closing tag at 400 the result starts at 153 and is 247
    // characters long.
    return doc.substr(b + open.size(), e - b - open.size());
  }
};

TEST_F(Templates, DocumentSkeletonAndHead) {
  const std::string doc = verification("https://front.test/en/verify-email?token=ab");
  // Compared from the very first byte, so nothing may precede the doctype, not even a blank line.
  // The title comes from the catalogue, the rest of the head is fixed.
  EXPECT_TRUE(
      doc.starts_with("<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                      "content=\"width=device-width, initial-scale=1.0\"><title>T:email_verification_title"
                      "</title><style>"))
      << doc.substr(0, 300);
  EXPECT_TRUE(doc.ends_with("</body></html>"));
  const size_t styleEnd = doc.find("</style>");
  EXPECT_TRUE(doc.substr(styleEnd).starts_with(
      "</style></head><body style=\"margin:0;padding:0;background:#f4f4f4;\"><div class=\"container\">"));
  // Only the style sheet spans lines.
  EXPECT_EQ(doc.find('\n', styleEnd), std::string::npos);
  // Cut off before the closing style tag, so a rule is found only if it stands in the head and not
  // in some inline style of the body.
  const std::string style = doc.substr(0, styleEnd);
  for (const char* rule :
       {"font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Oxygen, Ubuntu, sans-serif;",
        "max-width: 600px;", "border: 2px solid #dddddd;", ".email-header h1 {", "margin: 0 0 16px 0;",
        "padding: 14px 28px;", "word-break: break-all;", "padding: 20px 30px;"}) {
    EXPECT_NE(style.find(rule), std::string::npos) << rule;
  }
  // These two classes belong to the password reset and the admin mail; each would be dead weight
  // in the sheet of this one.
  EXPECT_EQ(style.find(".warning"), std::string::npos);
  EXPECT_EQ(style.find(".info-box"), std::string::npos);
}

// Catalogue text is escaped like any other text: the greeting's bold tag arrives as visible
// characters. The ampersand of the link becomes &amp; in the href and in the copyable text alike,
// and the button shows its key because SetUp gives it no row.
TEST_F(Templates, VerificationMailMarkup) {
  EXPECT_EQ(
      content(verification("https://front.test/en/verify-email?token=ab&x=1")),
      "<div class=\"container\"><div class=\"email-wrapper\"><div class=\"email-header\">"
      "<h1>T:email_verification_title</h1></div><div class=\"email-body\">"
      "<p>Hello &lt;b&gt;you&lt;/b&gt; &amp; &#39;them&#39;</p>"
      "<p>T:email_verification_message1</p>"
      "<div style=\"text-align: center;\"><a href=\"https://front.test/en/verify-email?token=ab&amp;x=1\" "
      "class=\"button\">email.email_verify_button</a></div>"
      "<p>T:email_or_copy</p>"
      "<div class=\"link-container\">https://front.test/en/verify-email?token=ab&amp;x=1</div>"
      "<p><strong>T:email_verification_note</strong></p>"
      "<p>T:email_ignore</p></div>"
      "<div class=\"email-footer\"><p>&copy; Kelvo Manager. T:email_footer</p></div></div></div>");
}

// The upper-case scheme must pass the link check and be written back unchanged. The greeting is
// the heading here, while the verification mail has it as a paragraph, so the document title and
// the heading differ in this mail.
TEST_F(Templates, PasswordResetMailMarkup) {
  const std::string doc = reset("HTTPS://front.test/pl/reset-password?token=cd");
  EXPECT_NE(doc.find("<title>T:email_password_reset_title</title>"), std::string::npos);
  EXPECT_EQ(
      content(doc),
      "<div class=\"container\"><div class=\"email-wrapper\"><div class=\"email-header\">"
      "<h1>Hello &lt;b&gt;you&lt;/b&gt; &amp; &#39;them&#39;</h1></div><div class=\"email-body\">"
      "<p>T:email_password_reset_message1</p>"
      "<div style=\"text-align: center;\"><a href=\"HTTPS://front.test/pl/reset-password?token=cd\" "
      "class=\"button\">T:email_reset_button</a></div>"
      "<p>T:email_or_copy</p>"
      "<div class=\"link-container\">HTTPS://front.test/pl/reset-password?token=cd</div>"
      "<div class=\"warning\"><strong>T:email_warning_title</strong> T:email_password_reset_warning</div>"
      "<p>T:email_ignore_reset</p></div>"
      "<div class=\"email-footer\"><p>&copy; Kelvo Manager. T:email_footer</p></div></div></div>");
}

TEST_F(Templates, UnsafeLinkIsReplacedInHrefButShownAsText) {
  // The quotes in the address also show that the visible copy is escaped, each one turning into
  // &#39;.
  const std::string doc = verification("javascript:alert('x')");
  EXPECT_NE(doc.find("<a href=\"" + std::string(html::kInvalidURL) + "\" class=\"button\">"),
            std::string::npos);
  EXPECT_NE(doc.find("<div class=\"link-container\">javascript:alert(&#39;x&#39;)</div>"), std::string::npos);
  EXPECT_EQ(doc.find("href=\"javascript"), std::string::npos);
}

// Only the title is looked up in the catalogue; the body is fixed English even for language 2. The
// name is the part a user chooses, so it carries an apostrophe, an ampersand and angle brackets,
// all of which must come out as entities.
TEST_F(Templates, AdminNoticeMarkup) {
  const std::string doc = admin("O'Brien & <Sons>", "ob@kelvo.test", "https://front.test");
  EXPECT_NE(doc.find("<title>Nowy użytkownik</title>"), std::string::npos);
  EXPECT_EQ(
      content(doc),
      "<div class=\"container\"><div class=\"email-wrapper\"><div class=\"email-header\">"
      "<h1>New User Registration</h1></div><div class=\"email-body\">"
      "<p>Hello Administrator,</p>"
      "<p>A new user has completed their registration and requires repository access.</p>"
      "<div class=\"info-box\"><strong>User Details:</strong>"
      "<p><strong>Name:</strong> O&#39;Brien &amp; &lt;Sons&gt;</p>"
      "<p><strong>Email:</strong> ob@kelvo.test</p></div>"
      "<p>Please assign the appropriate repositories to this user in the admin panel.</p>"
      "<div style=\"text-align: center;\"><a href=\"https://front.test/admin/users\" class=\"button\">"
      "Go to Admin Panel</a></div></div>"
      "<div class=\"email-footer\"><p>&copy; Kelvo Manager. This is an automated notification.</p></div>"
      "</div></div>");
}

TEST_F(Templates, AdminNoticeLinkIsCheckedAndTitleFallsBackToKey) {
  // The base ends in "//" so that the added "/admin/users" would be a mere comment in the script.
  // Language 4 has no rows at all, so the title must show its key and not borrow the text of
  // language 2 or 3.
  const std::string doc = admin("n", "e@kelvo.test", "javascript:void(0)//", 4);
  EXPECT_NE(doc.find("<title>email.email_admin_notification_title</title>"), std::string::npos);
  // The closing quote in the pattern matters: it proves that the replacement stands alone, with no
  // "/admin/users" behind it.
  EXPECT_NE(doc.find("<a href=\"" + std::string(html::kInvalidURL) + "\""), std::string::npos);
}

}  // namespace
