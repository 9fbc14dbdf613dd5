// The demo data must translate every key the server looks up, in both demo languages,
// and every Backend text must survive printf formatting unchanged in meaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "common/support.hpp"
#include "platform/format/format.hpp"

namespace {

namespace fs = std::filesystem;

// Every translation key written as a literal in the server's sources: dotted keys of the
// Backend components, keys handed straight to T_ / T___, and the message-key constants.
std::set<std::string> KeysUsedBySources() {
  const std::regex dotted(R"re("((?:error|email|auth|product_description)\.[a-z0-9_]+)")re");
  const std::regex direct(R"re(\bT_{1,3}\(\s*[^,()]+,\s*"([^"]+)")re");
  const std::regex message_struct(R"re(struct\s+\w*Message\s*\{([^}]*)\})re");
  const std::regex literal(R"re("([a-z0-9_.]+)")re");
  std::set<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(KELVO_SOURCE_DIR) / "app")) {
    auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    std::string text = testsupport::ReadFile(entry.path());
    for (const std::regex* re : {&dotted, &direct}) {
      for (std::sregex_iterator it(text.begin(), text.end(), *re), end; it != end; ++it)
        keys.insert((*it)[1]);
    }
    for (std::sregex_iterator it(text.begin(), text.end(), message_struct), end; it != end; ++it) {
      std::string body = (*it)[1];
      for (std::sregex_iterator l(body.begin(), body.end(), literal); l != end; ++l) keys.insert((*l)[1]);
    }
  }
  return keys;
}

TEST(DemoTranslations, EveryServerKeyInBothLanguages) {
  std::set<std::string> keys = KeysUsedBySources();
  // Keys of the mail, authentication and product modules, also before their code exists.
  for (const char* k : {"auth.auth_registration_successful",
                        "auth.auth_if_account_exists",
                        "auth.auth_password_reset_successfully",
                        "auth.auth_logged_out_successfully",
                        "email.email_verification_subject",
                        "email.email_password_reset_subject",
                        "email.email_verification_title",
                        "email.email_password_reset_title",
                        "email.email_admin_notification_title",
                        "email.email_greeting",
                        "email.email_verification_message1",
                        "email.email_password_reset_message1",
                        "email.email_verify_button",
                        "email.email_reset_button",
                        "email.email_or_copy",
                        "email.email_verification_note",
                        "email.email_warning_title",
                        "email.email_password_reset_warning",
                        "email.email_ignore",
                        "email.email_ignore_reset",
                        "email.email_footer",
                        "product_description.successfully_updated_fields"}) {
    keys.insert(k);
  }
  // The scan itself must work: these are certainly used.
  for (const char* k :
       {"message_ok", "langs_not_loaded", "error.err_internal_server_error", "error.err_invalid_html"}) {
    EXPECT_TRUE(keys.count(k)) << "source scan did not find " << k;
  }
  const auto texts = testsupport::RequiredBackendTexts();
  ASSERT_FALSE(texts.empty());
  for (const auto& key : keys) {
    for (const char* lang : {"1", "2"}) {
      auto it = texts.find({lang, key});
      EXPECT_TRUE(it != texts.end() && !it->second.empty()) << key << " missing in language " << lang;
    }
  }
}

TEST(DemoTranslations, BackendTextsFormatCleanly) {
  for (const auto& [where, text] : testsupport::RequiredBackendTexts()) {
    std::string out = format::Format(text);
    EXPECT_EQ(out.find("%!"), std::string::npos) << where.second << " (" << where.first << "): " << out;
  }
}

}  // namespace
