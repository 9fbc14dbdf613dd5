// The strict check of the settings: every problem at once, one line each, naming the variable,
// the value as given (secrets hidden) and the expected form.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/config/config.hpp"

namespace {
using Env = std::map<std::string, std::string>;

// The settings of a sound deployment; each case changes some of them.
Env Sound() {
  // The secret is exactly 32 bytes, the shortest length that passes. Settings missing from this
  // map, such as SERVER_PORT, may stay unset without being reported, as the first test shows.
  return {{"DB_PORT", "3306"},
          {"AUTH_JWT_SECRET", std::string(32, 'k')},
          {"AUTH_JWT_EXPIRATION", "900"},
          {"AUTH_REFRESH_EXPIRATION", "604800"}};
}

// Runs the check on a copy of Sound(): changes are written first, then the names in unset are
// removed, so a name in both ends up unset. Lookups go to this map, not to the process
// environment, which keeps the cases independent of the machine and of each other.
std::vector<std::string> ProblemsOf(const Env& changes, const std::vector<std::string>& unset = {}) {
  Env env = Sound();
  for (const auto& [k, v] : changes) env[k] = v;
  for (const auto& k : unset) env.erase(k);
  return config::Problems([&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    // An absent name must give nullopt and not an empty string, because the two are reported
    // differently: an unset AUTH_JWT_SECRET is "not set", an empty one is "shorter than 32 bytes".
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(StrictCheck, SoundSettingsHaveNoProblem) {
  EXPECT_EQ(ProblemsOf({}), std::vector<std::string>{});
  // Values at the edge of what is accepted: 65535 is the highest port, and "0" is a duration that
  // needs no unit, whereas "30" for the same variable is refused below.
  EXPECT_EQ(ProblemsOf({{"LOG_FORMAT", "json"},
                        {"ConnMaxLifetime", "0"},
                        {"SERVER_PORT", "65535"},
                        {"EMAIL_ENABLED", "TRUE"},
                        {"SERVER_IDLE_TIMEOUT", "1h30m"},
                        {"AUTH_JWT_SECRET", std::string(32, 'x')}}),
            std::vector<std::string>{});
}

TEST(StrictCheck, EachProblemInOneLine) {
  struct Case {
    Env changes;
    std::vector<std::string> unset;
    std::string want;
  };
  // Rows worth knowing before changing a message: a refresh expiration of "0" is refused with the
  // words "above 0"; "4 " fails because blanks are not trimmed; a duration that lacks just its
  // unit gets "has no unit", while "soon" is "not a duration". The 16-byte secret is replaced by
  // <hidden>, but the empty one is printed as "", there being nothing to hide.
  const Case cases[] = {
      {{{"SERVER_PORT", "abc"}},
       {},
       R"(SERVER_PORT: "abc" is not a TCP port from 1 to 65535 (example: 3000))"},
      {{{"SERVER_PORT", "0"}}, {}, R"(SERVER_PORT: "0" is not a TCP port from 1 to 65535 (example: 3000))"},
      {{{"DB_PORT", "99999"}}, {}, R"(DB_PORT: "99999" is not a TCP port from 1 to 65535 (example: 3306))"},
      {{}, {"DB_PORT"}, "DB_PORT: not set; expected a TCP port from 1 to 65535 (example: 3306)"},
      {{{"EMAIL_SMTP_PORT", "-1"}},
       {},
       R"(EMAIL_SMTP_PORT: "-1" is not a TCP port from 1 to 65535 (example: 587))"},
      {{{"AUTH_JWT_EXPIRATION", "15m"}},
       {},
       R"(AUTH_JWT_EXPIRATION: "15m" is not a number of seconds (example: 900))"},
      {{{"AUTH_REFRESH_EXPIRATION", "0"}},
       {},
       R"(AUTH_REFRESH_EXPIRATION: "0" is not a number of seconds above 0 (example: 604800))"},
      {{},
       {"AUTH_JWT_EXPIRATION"},
       "AUTH_JWT_EXPIRATION: not set; expected a number of seconds (example: 900)"},
      {{{"EMAIL_ENABLED", "yes"}},
       {},
       R"(EMAIL_ENABLED: "yes" is not a boolean (true, false, 1, 0, t or f))"},
      {{{"CONFIG_STRICT", "on"}}, {}, R"(CONFIG_STRICT: "on" is not a boolean (true, false, 1, 0, t or f))"},
      {{{"LOG_FORMAT", "xml"}}, {}, R"(LOG_FORMAT: "xml" is not a log format (json or text; unset: text))"},
      {{{"MaxIdleConns", "ten"}}, {}, R"(MaxIdleConns: "ten" is not a whole number (example: 10))"},
      {{{"SERVER_IO_THREADS", "4 "}}, {}, R"(SERVER_IO_THREADS: "4 " is not a whole number (example: 0))"},
      {{{"ConnMaxLifetime", "30"}},
       {},
       R"(ConnMaxLifetime: "30" has no unit (example: 30s; units: ns, us, ms, s, m, h))"},
      {{{"SERVER_READ_TIMEOUT", "soon"}},
       {},
       R"(SERVER_READ_TIMEOUT: "soon" is not a duration (example: 30s; units: ns, us, ms, s, m, h))"},
      {{{"AUTH_LOGIN_FAILURE_WINDOW", "15"}},
       {},
       R"(AUTH_LOGIN_FAILURE_WINDOW: "15" has no unit (example: 15s; units: ns, us, ms, s, m, h))"},
      {{{"AUTH_JWT_SECRET", "short-but-secret"}},
       {},
       "AUTH_JWT_SECRET: <hidden> is shorter than 32 bytes (example: the output of openssl rand -hex 32)"},
      {{{"AUTH_JWT_SECRET", ""}},
       {},
       R"(AUTH_JWT_SECRET: "" is shorter than 32 bytes (example: the output of openssl rand -hex 32))"},
      {{},
       {"AUTH_JWT_SECRET"},
       "AUTH_JWT_SECRET: not set; expected a key of at least 32 bytes (example: the output of openssl rand "
       "-hex 32)"},
  };
  for (const auto& c : cases) {
    // Puts the expected line into the failure output, which otherwise would not tell which row
    // failed.
    SCOPED_TRACE(c.want);
    // Comparing with a list of one also catches a second problem set off by the same change.
    EXPECT_EQ(ProblemsOf(c.changes, c.unset), std::vector<std::string>{c.want});
  }
}

TEST(StrictCheck, EveryProblemAtOnceInTheOrderOfTheSettings) {
  // Seven settings change and six problems are expected. Env is a sorted map, so the order written
  // here is lost before the check runs.
  const auto got = ProblemsOf({{"SERVER_PORT", "abc"},
                               {"SERVER_HOST", "x"},  // after a bad port: still checked, still fine
                               {"DB_PORT", "99999"},
                               {"MaxOpenConns", "many"},
                               {"AUTH_JWT_EXPIRATION", "15m"},
                               {"EMAIL_ENABLED", "yes"},
                               {"EMAIL_SMTP_PORT", "x"}});
  // This order is neither the one written above nor the alphabetical one, which would start with
  // AUTH_JWT_EXPIRATION. It therefore has to come from the sequence in which the check visits the
  // settings, and moving a setting there changes this list.
  const std::vector<std::string> want = {
      R"(DB_PORT: "99999" is not a TCP port from 1 to 65535 (example: 3306))",
      R"(MaxOpenConns: "many" is not a whole number (example: 100))",
      R"(SERVER_PORT: "abc" is not a TCP port from 1 to 65535 (example: 3000))",
      R"(AUTH_JWT_EXPIRATION: "15m" is not a number of seconds (example: 900))",
      R"(EMAIL_SMTP_PORT: "x" is not a TCP port from 1 to 65535 (example: 587))",
      R"(EMAIL_ENABLED: "yes" is not a boolean (true, false, 1, 0, t or f))",
  };
  EXPECT_EQ(got, want);
}

// A secret that fails is never shown; other secrets are text and have no form to fail.
TEST(StrictCheck, SecretsAreNeverShown) {
  // At 15 bytes the value is under the 32-byte minimum, so AUTH_JWT_SECRET does yield a line to
  // search. A longer value here would pass the check and leave the loop with nothing to examine.
  const std::string secret = "hunter2-hunter2";
  for (const auto& line : ProblemsOf({{"AUTH_JWT_SECRET", secret},
                                      {"DB_PASSWORD", secret},
                                      {"EMAIL_SMTP_PASSWORD", secret},
                                      {"OAUTH_GOOGLE_CLIENT_SECRET", secret}})) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

}  // namespace
