/*
 * Folds letter case by byte value, independent of the locale, so bytes outside A-Z compare as they
 * are. ToLower returns a new string, while Trim returns a view that must not outlive its input.
 */
#pragma once
// ASCII case helpers (header names, paths and media types compare without letter case).
#include <string>
#include <string_view>

namespace http::detail {

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

inline bool EqualFold(std::string_view a, std::string_view b) {
  // Folding never changes the length, so unequal sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

inline std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace http::detail
