/*
 * Keeps one process-wide Config in a function-local static: whichever of Init and Get runs first
 * loads it, and a later call's strict value is ignored.
 */
#include "app/config/config.hpp"

#include <fmt/format.h>

namespace config {

namespace {

const Config& Loaded(bool strict) {
  static const Config cfg = load(strict);
  return cfg;
}

}  // namespace

const Config& Get() { return Loaded(false); }

void Init(bool strict) { (void)Loaded(strict); }

std::string DatabaseConfig::GetDSN() const {
  return fmt::format("{}:{}@tcp({}:{})/{}?charset=utf8mb4&parseTime=True&loc=Local", User, Password, Host,
                     Port, Name);
}

}  // namespace config
