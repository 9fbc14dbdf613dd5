#include "app/config/config.hpp"

#include <fmt/format.h>

namespace config {

const Config& Get() {
  static const Config cfg = load();
  return cfg;
}

std::string DatabaseConfig::GetDSN() const {
  return fmt::format("{}:{}@tcp({}:{})/{}?charset=utf8mb4&parseTime=True&loc=Local", User, Password, Host,
                     Port, Name);
}

}  // namespace config
