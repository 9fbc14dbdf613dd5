// kelvo-server: loads the configuration, assembles the server and runs it.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/config.hpp"
#include "app/db/db.hpp"
#include "app/delivery/web/server.hpp"
#include "app/service/authService/auth.hpp"
#include "app/service/langsService/service.hpp"
#include "app/service/langsService/watch.hpp"
#include "app/utils/responseErrors/responseErrors.hpp"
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
  std::optional<std::string> createAdmin;  // the e-mail address of -create-admin
};

// The command line: the boolean options -strict and -version, each also written with two
// dashes or with a value (-version=true, -strict=0; the spellings of a boolean setting);
// -create-admin EMAIL (or -create-admin=EMAIL); -h / -help print the usage. Parsing stops at
// the first argument that does not begin with '-', and after "--". The usage does not list
// -create-admin: it is a tool of installation, described in docs/operations.md.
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
    if (name == "create-admin") {
      if (!has_value) {
        if (i + 1 >= argc) Usage(2, "flag needs an argument: -create-admin");
        value = argv[++i];
      }
      flags.createAdmin = std::string(value);
      continue;
    }
    if (name == "help" || name == "h") Usage(0);
    Usage(2, "flag provided but not defined: -" + std::string(name));
  }
  return flags;
}

// One line of standard input without its line break; on a terminal nothing typed is shown.
std::string ReadPassword() {
  const bool terminal = isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs("Password (empty keeps an existing account's password): ", stderr);
  }
  std::string line;
  for (int ch; (ch = std::fgetc(stdin)) != EOF && ch != '\n';) line.push_back(static_cast<char>(ch));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (terminal) {
    (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  return line;
}

// -create-admin: the first administrator, made or promoted, without starting the server.
int CreateAdmin(const std::string& email) {
  std::string password = ReadPassword();
  authService::AuthService service(db::DB, config::Get());
  auto done = service.CreateAdmin(email, password);
  std::fill(password.begin(), password.end(), '\0');
  if (!done) {
    std::string why = done.error().Text();
    if (done.error().Is(responseErrors::ErrInvalidBody)) why = "not an e-mail address: " + email;
    std::fprintf(stderr, "-create-admin: %s\n", why.c_str());
    return 1;
  }
  std::printf("%s\n", done->c_str());
  return 0;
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
  if (flags.createAdmin) return CreateAdmin(*flags.createAdmin);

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
