// Strict settings (CONFIG_STRICT=true or -strict): a bad setting stops the start with exit
// status 2 and one line naming it; without strict mode the same setting loads as it always
// did (a conversion failure is logged and the start goes on).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/support.hpp"

namespace {
using testsupport::RunServerOnce;
using Env = std::map<std::string, std::string>;

// Sound values for the settings the strict check requires, so that each case shows only its own.
Env Sound() {
  return {{"DB_PORT", "3306"},
          {"AUTH_JWT_SECRET", std::string(40, 's')},
          {"AUTH_JWT_EXPIRATION", "900"},
          {"AUTH_REFRESH_EXPIRATION", "604800"}};
}

Env With(Env env, const Env& changes) {
  for (const auto& [k, v] : changes) env[k] = v;
  return env;
}

// `err` ends with `lines` (whole lines).
bool EndsWithLines(const std::string& err, const std::string& lines) {
  return err == lines || err.ends_with("\n" + lines);
}

struct Case {
  std::string name, value;
  std::string strict_line;  // the line on standard error in strict mode
  std::string loose_line;   // what the specified loader logs without it ("" for nothing)
};

const Case kCases[] = {
    {"SERVER_PORT", "abc", R"(SERVER_PORT: "abc" is not a TCP port from 1 to 65535 (example: 3000))",
     R"(ERROR not possible to load env variables for server : env SERVER_PORT: "abc" is not an integer)"},
    {"AUTH_JWT_EXPIRATION", "15m", R"(AUTH_JWT_EXPIRATION: "15m" is not a number of seconds (example: 900))",
     R"(ERROR not possible to load env variables for auth : env AUTH_JWT_EXPIRATION: "15m" is not an integer)"},
    {"EMAIL_ENABLED", "yes", R"(EMAIL_ENABLED: "yes" is not a boolean (true, false, 1, 0, t or f))",
     R"(ERROR not possible to load env variables for email : env EMAIL_ENABLED: "yes" is not a boolean)"},
    {"ConnMaxLifetime", "30",
     R"(ConnMaxLifetime: "30" has no unit (example: 30s; units: ns, us, ms, s, m, h))",
     R"(ERROR not possible to load env variables for database : env ConnMaxLifetime: )"},
    {"LOG_FORMAT", "xml", R"(LOG_FORMAT: "xml" is not a log format (json or text; unset: text))", ""},
    {"DB_PORT", "99999", R"(DB_PORT: "99999" is not a TCP port from 1 to 65535 (example: 3306))", ""},
    {"AUTH_JWT_SECRET", "",
     R"(AUTH_JWT_SECRET: "" is shorter than 32 bytes (example: the output of openssl rand -hex 32))", ""},
    {"AUTH_JWT_SECRET", "too-short-a-key",
     "AUTH_JWT_SECRET: <hidden> is shorter than 32 bytes (example: the output of openssl rand -hex 32)", ""},
};

TEST(StrictSettings, EachBadSettingWithStrictOnAndOff) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    const Env bad = With(Sound(), {{c.name, c.value}});
    // On, through the environment and through the flag: status 2 before anything else runs.
    for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, Env>>{
             {{"-version"}, With(bad, {{"CONFIG_STRICT", "true"}})}, {{"-strict", "-version"}, bad}}) {
      auto r = RunServerOnce(args, env);
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_TRUE(EndsWithLines(r.err, c.strict_line + "\n")) << r.err;
      EXPECT_EQ(r.err.find("Version: "), std::string::npos) << r.err;
      if (c.name == "AUTH_JWT_SECRET" && !c.value.empty()) {
        EXPECT_EQ(r.err.find(c.value), std::string::npos) << "the secret is shown: " << r.err;
      }
    }
    // Off: the specified loader, which logs a conversion failure and goes on.
    auto r = RunServerOnce({"-version"}, bad);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Version: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.strict_line), std::string::npos) << r.err;
    if (c.loose_line.empty()) {
      EXPECT_EQ(r.err.find("ERROR not possible to load env variables"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.loose_line), std::string::npos) << r.err;
    }
  }
}

// Every problem at once, one line each, and nothing of the start after them.
TEST(StrictSettings, AllProblemsAtOnce) {
  auto r = RunServerOnce({"-strict"}, With(Sound(), {{"SERVER_PORT", "abc"},
                                                     {"AUTH_JWT_EXPIRATION", "15m"},
                                                     {"EMAIL_ENABLED", "yes"},
                                                     {"LOG_FORMAT", "xml"}}));
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(
      r.err.ends_with("\n"
                      R"(SERVER_PORT: "abc" is not a TCP port from 1 to 65535 (example: 3000))"
                      "\n"
                      R"(AUTH_JWT_EXPIRATION: "15m" is not a number of seconds (example: 900))"
                      "\n"
                      R"(EMAIL_ENABLED: "yes" is not a boolean (true, false, 1, 0, t or f))"
                      "\n"
                      R"(LOG_FORMAT: "xml" is not a log format (json or text; unset: text))"
                      "\n"))
      << r.err;
  EXPECT_EQ(r.err.find("Starting server"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// CONFIG_STRICT in .env counts like the environment; a value that is not a boolean asks for
// the check too, and is named by it.
TEST(StrictSettings, FromDotenvAndAMisspelledSwitch) {
  const std::string dir = testsupport::MakeTempDir("strict");
  std::ofstream(dir + "/.env") << "CONFIG_STRICT=true\nSERVER_PORT=70000\n";
  auto r = RunServerOnce({"-version"}, Sound(), dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(EndsWithLines(r.err, R"(SERVER_PORT: "70000" is not a TCP port from 1 to 65535 (example: 3000))"
                                   "\n"))
      << r.err;
  std::filesystem::remove_all(dir);

  r = RunServerOnce({"-version"}, With(Sound(), {{"CONFIG_STRICT", "yes"}}));
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(EndsWithLines(r.err, R"(CONFIG_STRICT: "yes" is not a boolean (true, false, 1, 0, t or f))"
                                   "\n"))
      << r.err;
  // Sound settings in strict mode start as usual.
  r = RunServerOnce({"-strict", "-version"}, Sound());
  EXPECT_EQ(r.status, 0) << r.err;
}

// Without strict mode a bad setting still starts the server, as specified: an access token
// lifetime of "15m" is logged and left at zero, and /health answers.
TEST(StrictSettings, OffTheServerStartsWithABadSetting) {
  testsupport::ServerOptions o;
  o.env = {{"AUTH_JWT_EXPIRATION", "15m"}};
  auto s = testsupport::Server::Start(o);
  EXPECT_EQ(testsupport::Http(s->Port(), "GET", "/health").status, 200);
  EXPECT_NE(s->Stderr().find("env AUTH_JWT_EXPIRATION: \"15m\" is not an integer"), std::string::npos)
      << s->Stderr();
  s->Signal(SIGTERM);
  EXPECT_EQ(s->Wait(), 0);
}

}  // namespace
