// Body binding: the first byte picks the content type (and whether a field list is given).
#include <cstdint>
#include <string_view>

#include "platform/http/bind.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kTypes[] = {
      "application/json",
      "application/x-www-form-urlencoded",
      "multipart/form-data; boundary=XyZ",
      "multipart/form-data; boundary=\"q\\\"b\"",
  };
  static constexpr std::string_view kOnly[] = {"email", "password", "Name"};
  uint8_t sel = data[0];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::span<const std::string_view> only;
  if (sel & 0x80) only = kOnly;
  auto r = http::BindBody(kTypes[sel % 4], body, only);
  if (r) {
    for (const auto& [k, v] : *r) (void)(k.size() + v.size());
  }
  return 0;
}
