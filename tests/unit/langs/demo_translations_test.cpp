// The demo data must translate every key the server looks up, in both demo languages,
// and every Backend text must survive printf formatting unchanged in meaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/format/format.hpp"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
    std::string text = ReadFile(entry.path());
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

struct Demo {
  std::map<std::string, std::string> components;                       // id -> name
  std::map<std::pair<std::string, std::string>, std::string> backend;  // (lang, key as looked up) -> text
};

// Reads the translation rows of the demo file: (lang, scope, component, 'key', 'text').
Demo ReadDemo() {
  std::string sql = ReadFile(fs::path(KELVO_SOURCE_DIR) / "deploy/required/10-languages.sql");
  Demo d;
  size_t comps = sql.find("INSERT IGNORE INTO `qel_components`");
  size_t comps_end = sql.find(';', comps);
  std::string comp_part = sql.substr(comps, comps_end - comps);
  const std::regex comp(R"re(\((\d+),\s*'([^']+)'\))re");
  for (std::sregex_iterator it(comp_part.begin(), comp_part.end(), comp), end; it != end; ++it) {
    d.components[(*it)[1]] = (*it)[2];
  }
  const std::regex row(R"re(\((\d+),\s*(\d+),\s*(\d+),\s*'([^']*)',\s*'((?:[^']|'')*)'\))re");
  for (std::sregex_iterator it(sql.begin(), sql.end(), row), end; it != end; ++it) {
    if ((*it)[2] != "1") continue;  // scope 1 is Backend
    std::string component = d.components[(*it)[3]];
    std::string key = (*it)[4];
    std::string lookup = component == "be" ? key : component + "." + key;
    std::string text = std::regex_replace(std::string((*it)[5]), std::regex("''"), "'");
    d.backend[{(*it)[1], lookup}] = text;
  }
  return d;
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
  Demo demo = ReadDemo();
  ASSERT_FALSE(demo.backend.empty());
  for (const auto& key : keys) {
    for (const char* lang : {"1", "2"}) {
      auto it = demo.backend.find({lang, key});
      EXPECT_TRUE(it != demo.backend.end() && !it->second.empty()) << key << " missing in language " << lang;
    }
  }
}

TEST(DemoTranslations, BackendTextsFormatCleanly) {
  for (const auto& [where, text] : ReadDemo().backend) {
    std::string out = format::Format(text);
    EXPECT_EQ(out.find("%!"), std::string::npos) << where.second << " (" << where.first << "): " << out;
  }
}

}  // namespace
