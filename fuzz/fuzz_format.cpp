// The printf-style formatter on arbitrary texts (translations come from the database and
// are edited by people): it must never fail, and text without a conversion stays as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/format/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = format::Format(in, {std::string("x"), int64_t{-7}, uint64_t{7}, 1.5, true});
  if (in.find('%') == std::string_view::npos && out.rfind(in, 0) != 0) std::abort();
  std::string bare = format::Format(in);
  if (in.find('%') == std::string_view::npos && bare != in) std::abort();
  return 0;
}
