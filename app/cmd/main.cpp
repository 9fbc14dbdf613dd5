// kelvo-server: loads the configuration, assembles the server and runs it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/config.hpp"
#include "app/db/db.hpp"
#include "app/delivery/web/server.hpp"
#include "app/service/langsService/service.hpp"
#include "app/service/langsService/watch.hpp"
#include "app/utils/version/version.hpp"
#include "platform/literal/literal.hpp"
#include "platform/log/log.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage of kelvo-server:\n  -strict\n    \tStop at start on any setting that does not convert or is out "
    "of range (also CONFIG_STRICT=true)\n  -version\n    \tShow version information\n";

[[noreturn]] void Usage(int status, std::string_view error = {}) {
  std::string out;
  if (!error.empty()) out.append(error).append("\n");
  out.append(kUsage);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::exit(status);
}

struct Flags {
  bool strict = false;
  bool version = false;
};

// The command line: the boolean options -strict and -version, each also written with two
// dashes or with a value (-version=true, -strict=0; the spellings of a boolean setting);
// -h / -help print the usage. Parsing stops at the first argument that does not begin with
// '-', and after "--".
Flags ParseFlags(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::string_view name = arg.substr(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends the options
    }
    if (name[0] == '-' || name[0] == '=') Usage(2, "bad flag syntax: " + std::string(arg));
    std::string_view value;
    bool has_value = false;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "version" || name == "strict") {
      bool& flag = name == "version" ? flags.version : flags.strict;
      if (!has_value) {
        flag = true;
        continue;
      }
      auto b = literal::ParseBool(value);
      if (!b) {
        Usage(2, "invalid boolean value " + literal::Quote(value) + " for -" + std::string(name) + ": " +
                     b.error().Text());
      }
      flag = *b;
      continue;
    }
    if (name == "help" || name == "h") Usage(0);
    Usage(2, "flag provided but not defined: -" + std::string(name));
  }
  return flags;
}

}  // namespace

int main(int argc, char** argv) {
  // The command line first: -strict decides how the configuration loads, and -version needs
  // no database.
  const Flags flags = ParseFlags(argc, argv);
  config::Init(flags.strict);
  if (flags.version) {
    logging::LogLine(version::String());
    return 0;
  }
  db::Init();

  auto server = web::New();
  if (auto r = server->Setup(); !r) logging::Fatal("Failed to setup server: {}", r.error().Text());
  std::optional<langsService::CatalogueWatch> watch;
  if (const auto every = config::Get().I18n.ReloadInterval; every > std::chrono::nanoseconds::zero()) {
    watch.emplace(langsService::LangSrv(), every);
  }
  if (config::Get().I18n.LangsCache) {
    langsService::LangSrv().CacheLanguages();
    logging::LogLine("Languages answered from memory (LANGS_CACHE)");
  }
  if (auto r = langsService::LangSrv().LoadTranslations(); !r) {
    logging::Log("Warning: Failed to load translations on startup: {}", r.error().Text());
  } else {
    logging::LogLine("Translations loaded successfully on startup");
  }
  if (auto r = server->Run(); !r) logging::Fatal("Failed to start server: {}", r.error().Text());
  return 0;
}
