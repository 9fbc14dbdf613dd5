// libFuzzer target for the XHTML fragment check: no crash, no hang, and two properties
// that hold for every accepted fragment without a leading declaration or byte order mark.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/xml/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!xml::IsWellFormedFragment(text)) return 0;
  if (text.starts_with("<?xml") || text.starts_with("\xEF\xBB\xBF")) return 0;
  // Element content stays well-formed inside another element...
  if (!xml::IsWellFormedFragment("<w>" + std::string(text) + "</w>")) std::abort();
  // ...and a trailing bare '<' always breaks it (nothing may swallow the wrapper's end tag).
  if (xml::IsWellFormedFragment(std::string(text) + "<")) std::abort();
  return 0;
}
