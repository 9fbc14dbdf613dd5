// Fills Config from the environment through the tag tables.
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/config/config.hpp"
#include "app/config/tags.hpp"
#include "platform/dotenv/dotenv.hpp"
#include "platform/dotenv/duration.hpp"
#include "platform/literal/literal.hpp"
#include "platform/log/log.hpp"

namespace config {
namespace {

// (key, default): split at the first comma only; no comma, no default.
std::pair<std::string_view, std::optional<std::string_view>> parseEnvTag(std::string_view tag) {
  size_t comma = tag.find(',');
  if (comma == std::string_view::npos) return {tag, std::nullopt};
  return {tag.substr(0, comma), tag.substr(comma + 1)};
}

std::vector<std::string> SplitList(std::string_view val) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = val.find(',');
    std::string_view piece = val.substr(0, comma);
    size_t b = piece.find_first_not_of(" \t\n\r\v\f");
    if (b != std::string_view::npos) {
      size_t e = piece.find_last_not_of(" \t\n\r\v\f");
      out.emplace_back(piece.substr(b, e - b + 1));
    }
    if (comma == std::string_view::npos) return out;
    val.remove_prefix(comma + 1);
  }
}

template <class T, class Parse>
errors::Result<> Convert(T& field, const std::string& val, const std::string& key, Parse parse) {
  auto v = parse(val);
  if (!v) return errors::Fail(errors::Wrap("env " + key, v.error()));
  field = *v;
  return {};
}

template <class T>
errors::Result<> setValue(T& field, const std::string& val, const std::string& key) {
  if constexpr (std::is_same_v<T, std::string>) {
    field = val;
    return {};
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return Convert(field, val, key, literal::ParseInt);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Convert(field, val, key, literal::ParseBool);
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    return Convert(field, val, key, dotenv::ParseDuration);
  } else {
    static_assert(std::is_same_v<T, std::vector<std::string>>, "no conversion for this field type");
    field = SplitList(val);
    return {};
  }
}

// Field by field in table order; the first conversion failure ends the section.
template <class S, size_t N>
errors::Result<> loadStruct(S& v, const Field<S> (&fields)[N], const Lookup& env) {
  for (const auto& f : fields) {
    auto [key, def] = parseEnvTag(f.tag);
    std::string name(key.empty() ? f.name : key);
    std::optional<std::string> val = env(name);
    if (!val && def) val = std::string(*def);
    if (!val) continue;
    auto r = std::visit([&](auto member) { return setValue(v.*member, *val, name); }, f.member);
    if (!r) return r;
  }
  return {};
}

template <class S, size_t N>
void loadEnv(S& dst, const Field<S> (&fields)[N], const Lookup& env, std::string_view section) {
  if (auto r = loadStruct(dst, fields, env); !r) {
    logging::Error("not possible to load env variables for " + std::string(section) + " : " +
                   r.error().Text());
  }
}

}  // namespace

Config Load(const Lookup& env) {
  Config cfg;
  loadEnv(cfg.Database, kDatabaseTags, env, "database");
  loadEnv(cfg.Server, kServerTags, env, "server");
  loadEnv(cfg.Auth, kAuthTags, env, "auth");
  loadEnv(cfg.OAuth.Google, kGoogleTags, env, "google");
  loadEnv(cfg.App, kAppTags, env, "app");
  loadEnv(cfg.Email, kEmailTags, env, "email");
  loadEnv(cfg.I18n, kI18nTags, env, "i18n");
  loadEnv(cfg.Pdf, kPdfTags, env, "pdf");
  loadEnv(cfg.Log, kLogTags, env, "log");
  loadEnv(cfg.Product, kProductTags, env, "product");
  return cfg;
}

Config load() {
  auto merged = dotenv::Load(".env");
  const Lookup env = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  // The log form first, so that every entry of the process has it, this loading's own included.
  LogConfig log;
  (void)loadStruct(log, kLogTags, env);
  logging::SetFormat(log.Format == "json" ? logging::Format::Json : logging::Format::Text);
  if (!merged) logging::Error("not possible to load env: " + merged.error().Text());
  return Load(env);
}

}  // namespace config
