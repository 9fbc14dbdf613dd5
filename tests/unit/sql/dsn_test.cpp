#include <gtest/gtest.h>

#include "platform/sql/sql.hpp"

namespace {

TEST(ParseDSN, ReadsTheFormsTheConfigurationWrites) {
  struct Case {
    std::string dsn;
    std::string user, password, host;
    int port;
    std::string database;
  };
  const Case cases[] = {
      {"kelvo:secret@tcp(db.example:3307)/kelvo?charset=utf8mb4&parseTime=True&loc=Local", "kelvo", "secret",
       "db.example", 3307, "kelvo"},
      // An empty password leaves nothing between ':' and '@'.
      {"root:@tcp(localhost:3306)/shop?charset=utf8mb4&parseTime=True&loc=Local", "root", "", "localhost",
       3306, "shop"},
      // Port 0 is kept as written; connecting to it must fail rather than mean "default".
      {"u:p@tcp(127.0.0.1:0)/d", "u", "p", "127.0.0.1", 0, "d"},
      // The password may hold the separators ':', '@' and '/'.
      {"u:p:a@s/s@tcp(h:1)/d", "u", "p:a@s/s", "h", 1, "d"},
      {"u:p?x=1&y@tcp(h:1)/d?charset=utf8mb4", "u", "p?x=1&y", "h", 1, "d"},
      {"u@tcp([::1]:3306)/d", "u", "", "::1", 3306, "d"},
      {"u:p@tcp(h)/d", "u", "p", "h", 3306, "d"},
      {"/d", "", "", "127.0.0.1", 3306, "d"},
      {"u:p@tcp(h:1)/", "u", "p", "h", 1, ""},
      {"u:p@tcp(h:1)/my%20db", "u", "p", "h", 1, "my db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto o = sql::ParseDSN(c.dsn);
    ASSERT_TRUE(o) << o.error().Text();
    EXPECT_EQ(o->user, c.user);
    EXPECT_EQ(o->password, c.password);
    EXPECT_EQ(o->host, c.host);
    EXPECT_EQ(o->port, c.port);
    EXPECT_EQ(o->database, c.database);
    EXPECT_EQ(o->charset, "utf8mb4");
  }
}

TEST(ParseDSN, ReadsTheConnectTimeout) {
  auto o = sql::ParseDSN("u:p@tcp(h:1)/d?timeout=10s");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->connect_timeout, std::chrono::seconds(10));
}

TEST(ParseDSN, RejectsWhatItCannotHonour) {
  for (const char* dsn : {
           "u:p@tcp(h:1)",                  // no database part
           "u:p@tcp(h:99999)/d",            // port out of range
           "u:p@tcp(h:x)/d",                // port not a number
           "u:p@tcp(h:1/d",                 // unclosed address
           "u:p@unix(/run/mysqld.sock)/d",  // only TCP is spoken
           "u:p@tcp(h:1)/d?loc=UTC",        // times are local
           "u:p@tcp(h:1)/d?parseTime=maybe",
           "u:p@tcp(h:1)/d?charset=utf8mb4;x",
           "u:p@tcp(h:1)/d?sql_mode=ANSI",  // no session variables from the DSN
           "u:p@tcp(h:1)/d%zz",
       }) {
    SCOPED_TRACE(dsn);
    auto o = sql::ParseDSN(dsn);
    ASSERT_FALSE(o);
    EXPECT_TRUE(o.error().Text().starts_with("invalid DSN: ")) << o.error().Text();
  }
}

}  // namespace
