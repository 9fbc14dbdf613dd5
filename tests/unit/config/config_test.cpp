/*
 * Checks how configuration is built from environment variables: defaults, conversions, the log
 * record of a failing section, and the database address. Most tests go through LoadFrom, which
 * hands config::Load a lookup over a map and returns the configuration together with the captured
 * log lines, so the real environment plays no part. The ConfigProcess tests call config::load
 * instead, which reads the process environment and a .env file in the working directory. That
 * state is shared by the whole process, so the fixture moves to a temporary directory, clears the
 * variables it uses and puts the directory back afterwards.
 */
#include "app/config/config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {
using namespace std::chrono;
using Env = std::map<std::string, std::string>;

// What one load produced: the configuration is usable even when errors is not empty, because a
// failing section does not stop the others.
struct Loaded {
  config::Config cfg;
  std::vector<std::string> errors;  // the logged records without the date-time prefix
};

// Splits captured stderr into lines and drops the first 20 characters of each, the date and time
// with the space after them, so that expected records can be written as constants. A line of 20
// characters or fewer is kept whole.
std::vector<std::string> LogLines(const std::string& captured) {
  std::vector<std::string> out;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) out.push_back(line.size() > 20 ? line.substr(20) : line);
  return out;
}

// Runs config::Load on the given variables alone. Stderr is captured around the call because
// failures are reported there and not returned; gtest allows one such capture at a time, so calls
// must not be nested.
Loaded LoadFrom(const Env& env) {
  testing::internal::CaptureStderr();
  config::Config cfg = config::Load([&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    // An absent variable gives nullopt and one set to "" gives an empty string. The loader treats
    // the two differently: the first falls back to the default, the second is used as the value.
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  return {cfg, LogLines(testing::internal::GetCapturedStderr())};
}

// One field of each kind, with and without a default in app/config/tags.hpp (whose defaults
// docs/operations.md shows and unit_operations_doc compares): a default is converted as a set
// value would be, a field without one stays zero.
TEST(ConfigLoad, EmptyEnvironmentGivesTheDefaults) {
  // No variable is set, so each value checked below comes from a default or is the zero of its
  // type.
  auto [c, errs] = LoadFrom({});
  EXPECT_TRUE(errs.empty());
  EXPECT_EQ(c.Server.Host, "0.0.0.0");                                             // text
  EXPECT_EQ(c.OAuth.Google.AuthURL, "https://accounts.google.com/o/oauth2/auth");  // text holding ':'
  EXPECT_EQ(c.Database.User, "");                                                  // text, no default
  EXPECT_EQ(c.Database.SSLMode, "disable");                         // variable named after the field
  EXPECT_EQ(c.Server.Port, 3000);                                   // integer
  EXPECT_EQ(c.Database.Port, 0);                                    // integer, no default
  EXPECT_FALSE(c.Email.Enabled);                                    // boolean
  EXPECT_EQ(c.Database.ConnMaxLifetime, hours(1));                  // duration
  EXPECT_EQ(c.Server.ReadTimeout, nanoseconds(0));                  // duration, no default: no limit
  EXPECT_EQ(c.I18n.Langs, (std::vector<std::string>{"en", "pl"}));  // list: the default keeps its comma
  EXPECT_TRUE(c.OAuth.Google.Scopes.empty());                       // list, no default
}

// Some variables carry the bare field name, without the prefix of their section. A text or list
// that is set but empty replaces its default instead of falling back to it.
TEST(ConfigLoad, FieldNamedVariablesAndSetButEmptyValues) {
  // DB_MAX_IDLE_CONNS and DB_MaxOpenConns are decoys: nothing reads them. MaxIdleConns therefore
  // takes 5 from the variable of that name, and MaxOpenConns stays at its default of 100.
  auto [c, errs] = LoadFrom({{"MaxIdleConns", "5"},
                             {"DB_MAX_IDLE_CONNS", "7"},
                             {"DB_MaxOpenConns", "7"},
                             {"SSLMode", "require"},
                             {"ConnMaxLifetime", "30m"},
                             {"APP_NAME", ""},
                             {"Scopes", "  email , ,profile,, openid  "},
                             {"I18N_LANGS", "de, fr"},
                             {"I18N_RELOAD_INTERVAL", "1m30s"},
                             {"SERVER_IO_THREADS", "4"},
                             {"SERVER_READ_HEADER_TIMEOUT", "2s"},
                             {"SERVER_READ_TIMEOUT", "10s"},
                             {"SERVER_WRITE_TIMEOUT", "1m"},
                             {"SERVER_IDLE_TIMEOUT", "90s"},
                             {"EMAIL_SMTP_TIMEOUT", "15s"},
                             {"OAUTH_GOOGLE_TIMEOUT", "5s"}});
  EXPECT_TRUE(errs.empty());
  EXPECT_EQ(c.Database.MaxIdleConns, 5);
  EXPECT_EQ(c.Database.MaxOpenConns, 100);
  EXPECT_EQ(c.Database.SSLMode, "require");
  EXPECT_EQ(c.Database.ConnMaxLifetime, minutes(30));
  // The default would be "Kelvo Manager".
  EXPECT_EQ(c.App.Name, "");
  // List items are trimmed and blank ones dropped, so the six pieces between the commas come down
  // to three.
  EXPECT_EQ(c.OAuth.Google.Scopes, (std::vector<std::string>{"email", "profile", "openid"}));
  // A set list replaces the default en and pl; it is not added to them.
  EXPECT_EQ(c.I18n.Langs, (std::vector<std::string>{"de", "fr"}));
  EXPECT_EQ(c.I18n.ReloadInterval, seconds(90));
  EXPECT_EQ(c.Server.IOThreads, 4);
  EXPECT_EQ(c.Server.ReadHeaderTimeout, seconds(2));
  EXPECT_EQ(c.Server.ReadTimeout, seconds(10));
  EXPECT_EQ(c.Server.WriteTimeout, minutes(1));
  EXPECT_EQ(c.Server.IdleTimeout, seconds(90));
  EXPECT_EQ(c.Email.SMTPTimeout, seconds(15));
  EXPECT_EQ(c.OAuth.Google.Timeout, seconds(5));

  EXPECT_TRUE(LoadFrom({{"Scopes", ""}}).cfg.OAuth.Google.Scopes.empty());
  // Empty means no languages here, not the default pair.
  EXPECT_TRUE(LoadFrom({{"I18N_LANGS", ""}}).cfg.I18n.Langs.empty());
}

// Each spelling gets a fresh load, so no result carries over to the next.
TEST(ConfigLoad, BooleanSpellings) {
  for (const char* t : {"TRUE", "1", "true", "t"})
    EXPECT_TRUE(LoadFrom({{"EMAIL_ENABLED", t}}).cfg.Email.Enabled) << t;
  for (const char* f : {"FALSE", "0", "false"})
    EXPECT_FALSE(LoadFrom({{"EMAIL_ENABLED", f}}).cfg.Email.Enabled) << f;
}

// A failing field ends its section: it and every later field keep zero values (defaults
// included); other sections load normally; one error record names section and cause.
TEST(ConfigLoad, FailingFieldEndsItsSectionOnly) {
  // One failing variable per row. The check looks at fields on both sides of it, which fixes the
  // order in which a section is read.
  struct Case {
    Env env;
    // The whole record, cause included, as LogLines leaves it.
    std::string error;
    std::function<void(const config::Config&)> check;
  };
  const Case cases[] = {
      {{{"SERVER_PORT", "abc"}},
       R"(ERROR not possible to load env variables for server : env SERVER_PORT: "abc" is not an integer (decimal digits, optionally signed))",
       [](const config::Config& c) {
         EXPECT_EQ(c.Server.Port, 0);
         // Host is read after Port, so not even its default is applied.
         EXPECT_EQ(c.Server.Host, "");
         // The remaining checks of this row show other sections with their defaults intact.
         EXPECT_EQ(c.Database.MaxOpenConns, 100);
         EXPECT_EQ(c.App.Name, "Kelvo Manager");
         EXPECT_EQ(c.Email.SMTPPort, 587);
       }},
      {{{"DB_HOST", "db.local"}, {"DB_PORT", ""}, {"DB_USER", "u"}, {"DB_NAME", "n"}},
       R"(ERROR not possible to load env variables for database : env DB_PORT: "" is not an integer (decimal digits, optionally signed))",
       [](const config::Config& c) {
         // Host comes before the port and is kept. User and Name are set to good values but come
         // after it, so they stay empty.
         EXPECT_EQ(c.Database.Host, "db.local");
         // Unlike a text, an integer that is set but empty is an error and does not count as
         // unset.
         EXPECT_EQ(c.Database.Port, 0);
         EXPECT_EQ(c.Database.User, "");
         EXPECT_EQ(c.Database.Name, "");
         EXPECT_EQ(c.Database.SSLMode, "");
         EXPECT_EQ(c.Database.MaxIdleConns, 0);
         EXPECT_EQ(c.Database.MaxOpenConns, 0);
         EXPECT_EQ(c.Database.ConnMaxLifetime, nanoseconds(0));
         EXPECT_EQ(c.Server.Port, 3000);
       }},
      {{{"ConnMaxLifetime", "30"}, {"MaxIdleConns", "3"}},
       R"(ERROR not possible to load env variables for database : env ConnMaxLifetime: "30" is not a duration: a number without a unit (ns, us, µs, ms, s, m, h))",
       [](const config::Config& c) {
         // MaxIdleConns is read before the lifetime, so its value survives the failure.
         EXPECT_EQ(c.Database.MaxIdleConns, 3);
         EXPECT_EQ(c.Database.ConnMaxLifetime, nanoseconds(0));
       }},
      {{{"AUTH_JWT_SECRET", "s3cret"}, {"AUTH_JWT_EXPIRATION", "15m"}, {"AUTH_REFRESH_EXPIRATION", "60"}},
       R"(ERROR not possible to load env variables for auth : env AUTH_JWT_EXPIRATION: "15m" is not an integer (decimal digits, optionally signed))",
       [](const config::Config& c) {
         EXPECT_EQ(c.Auth.JWTSecret, "s3cret");
         // "60" would be valid, but the field follows the failing one.
         EXPECT_EQ(c.Auth.RefreshExpiration, 0);
       }},
      {{{"EMAIL_ENABLED", "yes"}, {"EMAIL_SMTP_USER", "mailer"}},
       R"(ERROR not possible to load env variables for email : env EMAIL_ENABLED: "yes" is not a boolean (true/false, 1/0, t/f))",
       [](const config::Config& c) {
         EXPECT_FALSE(c.Email.Enabled);
         // Enabled is read after all the other email fields checked here, so they hold their set
         // or default values although the section failed.
         EXPECT_EQ(c.Email.SMTPHost, "localhost");
         EXPECT_EQ(c.Email.SMTPPort, 587);
         EXPECT_EQ(c.Email.SMTPUser, "mailer");
         EXPECT_EQ(c.Email.FromEmail, "noreply@example.com");
         EXPECT_EQ(c.Email.FromName, "Kelvo Manager");
         EXPECT_EQ(c.Email.AdminEmail, "admin@example.com");
       }},
      {{{"EMAIL_SMTP_HOST", "smtp.local"}, {"EMAIL_SMTP_PORT", "25x"}, {"EMAIL_ENABLED", "true"}},
       R"(ERROR not possible to load env variables for email : env EMAIL_SMTP_PORT: "25x" is not an integer (decimal digits, optionally signed))",
       [](const config::Config& c) {
         EXPECT_EQ(c.Email.SMTPHost, "smtp.local");
         // The port fails early in the section, and the fields after it lose their defaults.
         EXPECT_EQ(c.Email.SMTPPort, 0);
         EXPECT_EQ(c.Email.SMTPUser, "");
         EXPECT_EQ(c.Email.FromEmail, "");
         EXPECT_EQ(c.Email.FromName, "");
         EXPECT_EQ(c.Email.AdminEmail, "");
         // EMAIL_ENABLED is "true", yet mail stays off because that field is never reached.
         EXPECT_FALSE(c.Email.Enabled);
         EXPECT_EQ(c.App.Name, "Kelvo Manager");
       }},
      {{{"SERVER_PORT", "99999999999999999999"}},
       R"(ERROR not possible to load env variables for server : env SERVER_PORT: "99999999999999999999" is out of range (-9223372036854775808 to 9223372036854775807))",
       [](const config::Config& c) { EXPECT_EQ(c.Server.Port, 0); }},
  };
  for (const auto& tc : cases) {
    // Names the row in failures reported from inside the check function, which does not know which
    // row it belongs to.
    SCOPED_TRACE(tc.error);
    auto [c, errs] = LoadFrom(tc.env);
    // Comparing the whole list also proves that nothing else was logged.
    EXPECT_EQ(errs, std::vector<std::string>{tc.error});
    // Runs after the log comparison, and also when that comparison failed, since both use EXPECT.
    tc.check(c);
  }
}

// The records come in the order database, server, auth, email. The map hands its names out
// alphabetically, with AUTH first, so this order must come from the loader.
TEST(ConfigLoad, EveryFailingSectionIsLoggedInSectionOrder) {
  auto [c, errs] = LoadFrom(
      {{"EMAIL_SMTP_PORT", "x"}, {"SERVER_PORT", "x"}, {"DB_PORT", "x"}, {"AUTH_JWT_EXPIRATION", "x"}});
  // ASSERT, because the lines below index the list.
  ASSERT_EQ(errs.size(), 4u);
  // Comparing the start is enough here: the causes are compared in full by the table above.
  EXPECT_TRUE(errs[0].starts_with("ERROR not possible to load env variables for database : env DB_PORT:"));
  EXPECT_TRUE(errs[1].starts_with("ERROR not possible to load env variables for server : env SERVER_PORT:"));
  EXPECT_TRUE(
      errs[2].starts_with("ERROR not possible to load env variables for auth : env AUTH_JWT_EXPIRATION:"));
  EXPECT_TRUE(
      errs[3].starts_with("ERROR not possible to load env variables for email : env EMAIL_SMTP_PORT:"));
}

// User and password go into the address without escaping, so '@' and ':' in the password appear
// unchanged.
TEST(ConfigDSN, FormatsValuesAsTheyAre) {
  config::DatabaseConfig d;
  d.User = "kelvo";
  d.Password = "p@ss:word";
  d.Host = "db.local";
  d.Port = 3306;
  d.Name = "shop";
  EXPECT_EQ(d.GetDSN(), "kelvo:p@ss:word@tcp(db.local:3306)/shop?charset=utf8mb4&parseTime=True&loc=Local");
  d.Password = "";
  d.Port = 0;
  // An empty password keeps its colon and port 0 is written out: no part is dropped for being
  // empty or zero.
  EXPECT_EQ(d.GetDSN(), "kelvo:@tcp(db.local:0)/shop?charset=utf8mb4&parseTime=True&loc=Local");
}

// The process loader: .env of the working directory under the process environment.
class ConfigProcess : public ::testing::Test {
 protected:
  // The old directory has to be noted before changing to the new one, or TearDown could not return
  // to it.
  void SetUp() override {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char tmpl[] = "/tmp/config-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    char cwd[4096];
    old_cwd_ = ::getcwd(cwd, sizeof cwd);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    // A value from the shell that started the tests would win over .env and change the results.
    for (const char* v : kVars) ::unsetenv(v);
  }
  void TearDown() override {
    // Clears what the test itself set, so that it does not reach tests that run later in the same
    // process.
    for (const char* v : kVars) ::unsetenv(v);
    // Leaves the temporary directory before it is deleted, so the process is not left in a
    // directory that no longer exists.
    EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
    std::filesystem::remove_all(dir_);
  }
  // A variable that a new test sets, or expects from .env, belongs in this list; otherwise it is
  // not cleared between tests.
  static constexpr const char* kVars[] = {"APP_NAME", "APP_ENVIRONMENT", "EMAIL_FROM_NAME"};
  std::string dir_, old_cwd_;
};

TEST_F(ConfigProcess, EnvironmentWinsOverDotenv) {
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before load reads it. APP_NAME is the one name also set in the environment; the other two can
  // come from the file alone.
  std::ofstream(".env") << "APP_NAME=from file\nAPP_ENVIRONMENT=staging\nEMAIL_FROM_NAME=\"Kelvo Mail\"\n";
  ::setenv("APP_NAME", "from env", 1);
  testing::internal::CaptureStderr();
  config::Config c = config::load();
  // A .env file that is found and parsed leaves no log record.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(c.App.Name, "from env");
  EXPECT_EQ(c.App.Environment, "staging");
  EXPECT_EQ(c.Email.FromName, "Kelvo Mail");
}

TEST_F(ConfigProcess, MissingDotenvIsLoggedOnce) {
  testing::internal::CaptureStderr();
  config::Config c = config::load();
  auto lines = LogLines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(lines,
            std::vector<std::string>{"ERROR not possible to load env: open .env: no such file or directory"});
  // A missing file is logged but not fatal: loading goes on, and the defaults still apply.
  EXPECT_EQ(c.App.Name, "Kelvo Manager");
}

}  // namespace
