// A record's column list: the statement texts, a row read into the fields by position, NULL
// for each field type, and the parameters written back (NULL only for an absent date-time);
// the JSON form and the lists chosen by flags; a request record from bound fields.
#include "platform/columns/columns.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

struct Rec {
  uint64_t ID = 0;
  int64_t Delta = 0;
  bool On = false;
  std::string Name;
  sql::Time At{};
  std::optional<sql::Time> Until;
};

const columns::Column<Rec> kCols[] = {
    {"id", &Rec::ID},     {"delta", &Rec::Delta}, {"on", &Rec::On},
    {"name", &Rec::Name}, {"at", &Rec::At},       {"until", &Rec::Until},
};

TEST(Columns, StatementTexts) {
  EXPECT_EQ(columns::Select("t", kCols), "SELECT `id`, `delta`, `on`, `name`, `at`, `until` FROM `t`");
  EXPECT_EQ(columns::Insert("t", columns::Tail(kCols)),
            "INSERT INTO `t` (`delta`, `on`, `name`, `at`, `until`) VALUES (?, ?, ?, ?, ?)");
  EXPECT_EQ(columns::Update("t", columns::Tail(kCols)),
            "UPDATE `t` SET `delta` = ?, `on` = ?, `name` = ?, `at` = ?, `until` = ?");
}

TEST(Columns, ReadAndWriteBack) {
  const sql::Time t1 = std::chrono::system_clock::from_time_t(1700000000);
  const sql::Time t2 = t1 + std::chrono::hours(1);
  const Rec full = columns::Read(sql::Row({uint64_t{7}, int64_t{-3}, true, std::string("n"), t1, t2}), kCols);
  EXPECT_EQ(full.ID, 7u);
  EXPECT_EQ(full.Delta, -3);
  EXPECT_TRUE(full.On);
  EXPECT_EQ(full.Name, "n");
  EXPECT_EQ(full.At, t1);
  EXPECT_EQ(full.Until, t2);
  EXPECT_EQ(columns::Values(full, columns::Tail(kCols)),
            (std::vector<sql::Value>{int64_t{-3}, true, std::string("n"), t1, t2}));

  const std::vector<sql::Value> nulls(6, std::monostate{});
  const Rec empty = columns::Read(sql::Row(nulls), kCols);
  EXPECT_EQ(empty.ID, 0u);
  EXPECT_EQ(empty.Delta, 0);
  EXPECT_FALSE(empty.On);
  EXPECT_EQ(empty.Name, "");
  EXPECT_EQ(empty.At, sql::Time{});
  EXPECT_FALSE(empty.Until);
  // A plain date-time goes back as the zero time; only the absent optional one as NULL.
  EXPECT_EQ(columns::Values(empty, columns::Tail(kCols)),
            (std::vector<sql::Value>{int64_t{0}, false, std::string(), sql::Time{}, std::monostate{}}));
}

// Key renamed, a field never written, fields written only when set, flags selecting names.
struct Shown {
  uint64_t ID = 0;
  std::string Secret;
  std::string Note;
  std::optional<sql::Time> Seen;
  int64_t Count = 0;
  std::string Body;
};
constexpr columns::Column<Shown> kShown[] = {
    {"id_shown", "shown_id", &Shown::ID},
    {"secret", &Shown::Secret, columns::kNoJSON},
    {"note", &Shown::Note, columns::kOmitEmpty | columns::kUpdatable},
    {"seen", &Shown::Seen, columns::kOmitEmpty},
    {"count", &Shown::Count, columns::kOmitEmpty},
    {"body", &Shown::Body, columns::kUpdatable | columns::kXHTML},
};

TEST(Columns, JSONFollowsTheTable) {
  Shown s;
  s.ID = 4;
  s.Secret = "hash";
  s.Body = "<b>x</b>";
  json::Writer w;
  columns::WriteJSON(w, s, kShown);
  EXPECT_EQ(w.str(), R"({"shown_id":4,"body":"\u003cb\u003ex\u003c/b\u003e"})");
  s.Note = "n";
  s.Seen = sql::Time{};
  s.Count = -1;
  json::Writer all;
  columns::WriteJSON(all, s, kShown);
  EXPECT_EQ(all.str(), R"({"shown_id":4,"note":"n","seen":)" + json::Encode(sql::Time{}) +
                           R"(,"count":-1,"body":"\u003cb\u003ex\u003c/b\u003e"})");
}

TEST(Columns, NamesByFlag) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(columns::Names(kShown), (V{"id_shown", "secret", "note", "seen", "count", "body"}));
  EXPECT_EQ(columns::Names(kShown, columns::kUpdatable), (V{"note", "body"}));
  EXPECT_EQ(columns::Names(kShown, columns::kUpdatable | columns::kXHTML), (V{"body"}));
  EXPECT_EQ(columns::Keys(kShown), (V{"shown_id", "secret", "note", "seen", "count", "body"}));
}

struct Asked {
  std::string Email;
  std::string Code;
};
constexpr columns::Column<Asked> kAsked[] = {{"email", &Asked::Email}, {"code", &Asked::Code}};

TEST(Columns, RequestRecordFromFields) {
  const Asked a = columns::FromFields<kAsked>({{"code", "c"}, {"other", "x"}});
  EXPECT_EQ(a.Email, "");
  EXPECT_EQ(a.Code, "c");
  static_assert(columns::TextsOnly(kAsked) && !columns::TextsOnly(kShown));
}

}  // namespace
