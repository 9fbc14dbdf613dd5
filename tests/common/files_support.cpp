/*
 * Gives tests whole files as strings, fresh temporary directories, and the backend's texts read
 * straight from the SQL file that installs them. The texts are found by regular expressions in two
 * passes: the first maps component ids to names, and the second uses that map to build each lookup
 * key.
 */
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/support.hpp"

namespace testsupport {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string MakeTempDir(std::string_view tag, std::string_view base) {
  std::string tmpl = std::string(base) + "/kelvo-" + std::string(tag) + "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so tmpl then holds the path of the new
  // directory.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

std::map<std::pair<std::string, std::string>, std::string> RequiredBackendTexts() {
  const std::string sql =
      ReadFile(std::filesystem::path(KELVO_SOURCE_DIR) / "deploy/required/10-languages.sql");
  std::map<std::string, std::string> components;  // id -> name
  const size_t comps = sql.find("INSERT IGNORE INTO `qel_components`");
  // Cut at the first semicolon after the INSERT, so pairs elsewhere in the file are not taken for
  // components. A file without this INSERT makes substr throw.
  const std::string comp_part = sql.substr(comps, sql.find(';', comps) - comps);
  const std::regex comp(R"re(\((\d+),\s*'([^']+)'\))re");
  for (std::sregex_iterator it(comp_part.begin(), comp_part.end(), comp), end; it != end; ++it) {
    components[(*it)[1]] = (*it)[2];
  }
  // (lang, scope, component, 'key', 'text')
  const std::regex row(R"re(\((\d+),\s*(\d+),\s*(\d+),\s*'([^']*)',\s*'((?:[^']|'')*)'\))re");
  std::map<std::pair<std::string, std::string>, std::string> texts;
  for (std::sregex_iterator it(sql.begin(), sql.end(), row), end; it != end; ++it) {
    if ((*it)[2] != "1") continue;  // scope 1 is Backend
    const std::string component = components[(*it)[3]];
    const std::string key = (*it)[4];
    // The key "k" of a component "c" is looked up as "c.k", and that of "be" as plain "k".
    const std::string lookup = component == "be" ? key : component + "." + key;
    texts[{(*it)[1], lookup}] = std::regex_replace(std::string((*it)[5]), std::regex("''"), "'");
  }
  return texts;
}

}  // namespace testsupport
