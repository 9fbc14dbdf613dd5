// The .env reader and the duration parser. The first byte picks the parser; a duration that
// parses must survive a second parse of its own text unchanged (no state between calls).
#include <cstdint>
#include <string_view>

#include "platform/dotenv/dotenv.hpp"
#include "platform/dotenv/duration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    auto a = dotenv::ParseDuration(in);
    auto b = dotenv::ParseDuration(in);
    if (a.has_value() != b.has_value() || (a && *a != *b)) __builtin_trap();
    return 0;
  }
  auto vars = dotenv::Parse(in);
  if (vars) {
    for (const auto& [k, v] : *vars) {
      if (k.empty()) __builtin_trap();  // every assignment has a name
      (void)v.size();
    }
  }
  return 0;
}
