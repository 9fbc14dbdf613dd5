// Fills Config from the environment through the tag tables.
#include <cstdio>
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
  // "I18N_LANGS,en,pl" gives the key I18N_LANGS and the default "en,pl"; ",disable" gives an empty
  // key, for which the callers use the field's name. Both views point into the tag, so they are
  // valid only as long as its text.
  size_t comma = tag.find(',');
  if (comma == std::string_view::npos) return {tag, std::nullopt};
  return {tag.substr(0, comma), tag.substr(comma + 1)};
}

// Pieces are trimmed and blank ones dropped: " en, ,pl" gives "en" and "pl", and a value of only
// commas or spaces gives an empty list.
std::vector<std::string> SplitList(std::string_view val) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = val.find(',');
    // Without a further comma the position is npos and substr takes the whole rest, so the last
    // piece is handled before the return below.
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

// The field is assigned only after a successful parse, so a bad value leaves what it held before;
// the error names the variable.
template <class T, class Parse>
errors::Result<> Convert(T& field, const std::string& val, const std::string& key, Parse parse) {
  auto v = parse(val);
  if (!v) return errors::Fail(errors::Wrap("env " + key, v.error()));
  field = *v;
  return {};
}

// The field's type picks the conversion at compile time. Texts and lists accept every value;
// numbers, booleans and durations can fail.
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
    // A variable that is set but empty counts as a value, so the default replaces only an unset
    // one.
    std::optional<std::string> val = env(name);
    if (!val && def) val = std::string(*def);
    // With neither value nor default the field keeps its initializer, for example -1 in
    // LoginMaxFailuresPerClient.
    if (!val) continue;
    auto r = std::visit([&](auto member) { return setValue(v.*member, *val, name); }, f.member);
    if (!r) return r;
  }
  return {};
}

// ---- The strict check

constexpr std::string_view kDurationUnits = "units: ns, us, ms, s, m, h";

// What the form asks for, as the report names it.
template <class T>
std::string_view Expected(Form form) {
  // A specific form decides the wording before the type does: a Port field asks for a TCP port,
  // while a Plain or Secret number falls through to "a whole number".
  switch (form) {
    case Form::Port:
      return "a TCP port from 1 to 65535";
    case Form::Seconds:
      return "a number of seconds";
    case Form::SigningKey:
      return "a key of at least 32 bytes";
    case Form::LogFormat:
      return "a log format (json or text; unset: text)";
    case Form::Plain:
    case Form::Secret:
      break;
  }
  if constexpr (std::is_same_v<T, int64_t>) {
    return "a whole number";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean (true, false, 1, 0, t or f)";
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    return "a duration";
  } else {
    return "a text";
  }
}

// The problem with one setting's value (nullopt: unset without a default), if any.
template <class T>
std::optional<std::string> CheckValue(std::string_view name, Form form, std::string_view example,
                                      const std::optional<std::string>& val) {
  const std::string expected(Expected<T>(form));
  // The caller passes the row's example or its default; the type's own example is used only when
  // both are missing.
  std::string ex(example);
  if (ex.empty()) {
    if constexpr (std::is_same_v<T, int64_t>) {
      ex = "10";
    } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
      ex = "30s";
    } else if (form == Form::SigningKey) {
      ex = "the output of openssl rand -hex 32";
    }
  }
  // A boolean's expected form lists every spelling; an example adds nothing.
  if constexpr (std::is_same_v<T, bool>) ex.clear();
  const std::string tail = ex.empty() ? "" : " (example: " + ex + ")";
  if (!val) {
    // Only these forms make a setting mandatory; any other may stay unset.
    if (form == Form::Port || form == Form::Seconds || form == Form::SigningKey) {
      return std::string(name) + ": not set; expected " + expected + tail;
    }
    return std::nullopt;
  }
  // An empty secret is shown as it is, since it gives nothing away and tells the reader what is
  // wrong.
  const bool hidden = (form == Form::Secret || form == Form::SigningKey) && !val->empty();
  const std::string shown = hidden ? "<hidden>" : literal::Quote(*val);
  const std::string bad = std::string(name) + ": " + shown + " is not " + expected + tail;
  if constexpr (std::is_same_v<T, int64_t>) {
    auto v = literal::ParseInt(*val);
    if (!v) return bad;
    // SERVER_PORT=70000 converts but fails here, reported as not a TCP port from 1 to 65535
    // (example: 3000).
    if (form == Form::Port && (*v < 1 || *v > 65535)) return bad;
    if (form == Form::Seconds && *v < 1) {
      return std::string(name) + ": " + shown + " is not " + expected + " above 0" + tail;
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!literal::ParseBool(*val)) return bad;
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    if (dotenv::ParseDuration(*val)) return std::nullopt;
    // A number alone (other than 0) is the common slip: say what is missing.
    if (literal::ParseInt(*val)) {
      // The rejected number becomes its own example: SERVER_READ_TIMEOUT=45 is answered with
      // "45s".
      return std::string(name) + ": " + shown + " has no unit (example: " + *val + "s; " +
             std::string(kDurationUnits) + ")";
    }
    return std::string(name) + ": " + shown + " is not " + expected + " (example: " + ex + "; " +
           std::string(kDurationUnits) + ")";
  } else if constexpr (std::is_same_v<T, std::string>) {
    // The length is counted in characters as written, not decoded: 32 random bytes in hexadecimal
    // count as 64.
    if (form == Form::SigningKey && val->size() < 32) {
      return std::string(name) + ": " + shown + " is shorter than 32 bytes" + tail;
    }
    // An empty value passes like an unset one; load then selects text for it.
    if (form == Form::LogFormat && !val->empty() && *val != "json" && *val != "text") return bad;
  }
  return std::nullopt;
}

// Resolves names and defaults as loadStruct does, so it judges the value that loading would use,
// but goes on after a problem so that one run reports them all.
template <class S, size_t N>
void checkStruct(const Field<S> (&fields)[N], const Lookup& env, std::vector<std::string>& problems) {
  for (const auto& f : fields) {
    auto [key, def] = parseEnvTag(f.tag);
    std::string name(key.empty() ? f.name : key);
    std::optional<std::string> val = env(name);
    if (!val && def) val = std::string(*def);
    std::string_view example = f.example;
    if (example.empty() && def) example = *def;
    // The member pointer supplies only the field's type; no record exists here, and declval is
    // never evaluated.
    auto problem = std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(std::declval<S&>().*member)>;
          return CheckValue<T>(name, f.form, example, val);
        },
        f.member);
    if (problem) problems.push_back(std::move(*problem));
  }
}

// A failure is logged and not passed on, so the start continues with a partly filled section: a
// bad DB_PORT keeps the Host already read but leaves User, Password and Name empty.
template <class S, size_t N>
void loadEnv(S& dst, const Field<S> (&fields)[N], const Lookup& env, std::string_view section) {
  if (auto r = loadStruct(dst, fields, env); !r) {
    logging::Error("not possible to load env variables for " + std::string(section) + " : " +
                   r.error().Text());
  }
}

}  // namespace

// Sections are independent, so a failure in one does not keep the others from loading.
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
  loadEnv(cfg.Loader, kLoaderTags, env, "loader");
  loadEnv(cfg.Docs, kDocsTags, env, "docs");
  return cfg;
}

// The order of the calls is the order of the report. A new table belongs both here and in Load, or
// its settings would be loaded unchecked or checked without being loaded.
std::vector<std::string> Problems(const Lookup& env) {
  std::vector<std::string> problems;
  checkStruct(kLoaderTags, env, problems);
  checkStruct(kDatabaseTags, env, problems);
  checkStruct(kServerTags, env, problems);
  checkStruct(kAuthTags, env, problems);
  checkStruct(kGoogleTags, env, problems);
  checkStruct(kAppTags, env, problems);
  checkStruct(kEmailTags, env, problems);
  checkStruct(kI18nTags, env, problems);
  checkStruct(kPdfTags, env, problems);
  checkStruct(kLogTags, env, problems);
  checkStruct(kProductTags, env, problems);
  checkStruct(kDocsTags, env, problems);
  return problems;
}

Config load(bool strict) {
  // Must precede the lookups below, which read the process environment. The result is kept until
  // the log format is set, so that a failure is logged in that format.
  auto merged = dotenv::Load(".env");
  // Copies the text, because getenv returns a pointer into the environment; null becomes nullopt,
  // which keeps unset apart from empty.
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
  // CONFIG_STRICT set to something other than a boolean asks for the check as well, which
  // then names it.
  if (auto v = env("CONFIG_STRICT"); !strict && v) {
    // The variable can only switch the check on: CONFIG_STRICT=false does not undo a strict
    // argument, and "maybe" fails to parse and so turns it on.
    auto b = literal::ParseBool(*v);
    strict = !b || *b;
  }
  if (strict) {
    // Problems are gathered first and written together, so the process ends only after the full
    // list is out.
    std::string report;
    for (const auto& p : Problems(env)) report.append(p).append("\n");
    if (!report.empty()) {
      std::fwrite(report.data(), 1, report.size(), stderr);
      std::exit(2);
    }
  }
  // After a strict check each value has already passed the same parsers, so no section should stop
  // halfway; without it, bad values are only logged.
  return Load(env);
}

}  // namespace config
