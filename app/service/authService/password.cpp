// The password policy, checked with PCRE2 in UTF mode with Unicode properties, so that "."
// is a code point, "\d" any decimal digit and "$" also matches before a final line feed.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

#include "app/service/authService/auth.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"

namespace authService {
namespace {

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

const pcre2_code* PasswordPattern() {
  static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPasswordPattern.data()),
                                  kPasswordPattern.size(), PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr);
    if (c == nullptr) throw std::logic_error("the password pattern does not compile");
    return std::unique_ptr<pcre2_code, CodeDeleter>(c);
  }();
  return code.get();
}

}  // namespace

errors::Result<> validatePassword(std::string_view password) {
  const pcre2_code* code = PasswordPattern();
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!md) return errors::Fail(responseErrors::ErrInvalidPassword);
  // Negative results are "no match" and errors alike (invalid UTF-8 among them): refuse.
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(password.data()), password.size(), 0, 0,
                             md.get(), nullptr);
  if (rc < 0) return errors::Fail(responseErrors::ErrInvalidPassword);
  return {};
}

}  // namespace authService
