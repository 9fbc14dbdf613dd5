// JSON shapes of the envelope, the language view and the settings record.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/delivery/web/api/settings.hpp"
#include "app/service/authService/auth.hpp"
#include "app/utils/nullable/nullable.hpp"
#include "app/utils/response/response.hpp"
#include "app/view/i18n.hpp"

namespace {

TEST(Envelope, OmitsEmptyMembers) {
  http::App app;
  http::Ctx c(app, http::Request{"GET", "/", {}, "", "127.0.0.1"});
  // The element type is spelled out because std::nullopt gives the template nothing to deduce it
  // from. Absent items, absent count and an empty message each drop their member, which leaves
  // "{}".
  auto empty = response::Make<std::vector<int>>(c, 201, std::nullopt, std::nullopt, "");
  // Make also records the status on the context, besides building the envelope.
  EXPECT_EQ(c.StatusCode(), 201);
  EXPECT_EQ(json::Encode(empty), "{}");
  auto zero =
      response::Make(c, 200, nullable::GetNil(std::vector<int>{}), nullable::GetNil(int64_t{0}), "a<b");
  EXPECT_EQ(json::Encode(zero), R"({"message":"a\u003cb","items":[],"count":0})");
  auto map =
      response::Make(c, 200, nullable::GetNil(std::map<std::string, std::string>{{"status", "success"}}),
                     std::nullopt, "ok");
  EXPECT_EQ(json::Encode(map), R"({"message":"ok","items":{"status":"success"}})");
}

TEST(LanguageView, MembersInOrderAndOptionalTimesOmitted) {
  // Times are written in the local zone; pin it so the text is predictable.
  setenv("TZ", "UTC", 1);
  // The C library may keep its old zone until tzset reads TZ again. The setting lasts for the rest
  // of the process.
  tzset();
  view::Language l{.ID = 2,
                   .CreatedAt = json::Time{} + std::chrono::seconds(1735689600),  // 2025-01-01T00:00:00Z
                   .UpdatedAt = std::nullopt,
                   .DeletedAt = std::nullopt,
                   .Name = "Polski",
                   .ISOCode = "pl",
                   .LangCode = "pl-pl",
                   .DateFormat = "d.m.Y H:i:s",
                   .DateFormatShort = "d.m.Y",
                   .Active = true,
                   .Flag = "pl"};
  // The right-to-left and default flags are not set above, yet both appear as false: only the
  // optional times are left out.
  EXPECT_EQ(
      json::Encode(l),
      R"({"id":2,"created_at":"2025-01-01T00:00:00Z","name":"Polski","iso_code":"pl","lang_code":"pl-pl",)"
      R"("date_format":"d.m.Y H:i:s","date_format_short":"d.m.Y","rtl":false,"is_default":false,)"
      R"("active":true,"flag":"pl"})");
  // 1500 ms after the full second gives "01.5Z": trailing zeros of the fraction are trimmed, and
  // whole seconds carry no fraction.
  l.UpdatedAt = l.CreatedAt + std::chrono::milliseconds(1500);
  l.DeletedAt = l.CreatedAt;
  // The searched text runs up to "name", which fixes the place of both optional times between
  // created_at and name.
  EXPECT_NE(
      json::Encode(l).find(R"("created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-01T00:00:01.5Z",)"
                           R"("deleted_at":"2025-01-01T00:00:00Z","name")"),
      std::string::npos)
      << json::Encode(l);
}

TEST(Settings, RecordFromConfiguration) {
  config::Config cfg;
  cfg.App.Name = "Kelvo Manager";
  cfg.App.Environment = "development";
  cfg.App.BaseURL = "http://localhost:5173";
  cfg.Server.Port = 3000;
  cfg.Server.Host = "0.0.0.0";
  cfg.Auth.JWTExpiration = 900;
  auto s = api::MakeSettings(cfg, version::Info{"v1.2.3", "abc1234", "2025-01-01"});
  // The version part is built with the same encoder, so this checks where it sits and not its own
  // shape. The refresh expiration was never set and shows as 0.
  std::string want =
      R"({"app":{"name":"Kelvo Manager","environment":"development","base_url":"http://localhost:5173",)"
      R"("password_regex":"^(?=.*[a-z])(?=.*[A-Z])(?=.*\\d).{10,}$"},"server":{"port":3000,"host":"0.0.0.0"},)"
      R"("auth":{"jwt_expiration":900,"refresh_expiration":0},"features":{"email_enabled":false,"oauth_google":false},)"
      R"("version":)" +
      json::Encode(version::Info{"v1.2.3", "abc1234", "2025-01-01"}) + "}";
  EXPECT_EQ(json::Encode(s), want);
  // Counts the pattern itself, with a single backslash; the JSON above shows that backslash
  // doubled.
  EXPECT_EQ(authService::kPasswordPattern.size(), 38u);

  cfg.OAuth.Google.ClientID = "x";
  cfg.Email.Enabled = true;
  auto on = api::MakeSettings(cfg, {});
  // A non-empty client ID alone is enough to report Google sign-in as enabled.
  EXPECT_TRUE(on.Features.OAuthGoogle);
  EXPECT_TRUE(on.Features.EmailEnabled);
}

}  // namespace
