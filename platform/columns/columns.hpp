#pragma once
// A record's one table: each entry names a field's column, its JSON key (the column's name
// unless given) and its flags, and points at the field. Everything that names a field is built
// from the table:
//
//   const columns::Column<Token> kTokenColumns[] = {
//       {"id", &Token::ID}, {"owner", "owner_id", &Token::Owner}, {"secret", &Token::Secret,
//       columns::kNoJSON}};
//   Select("tokens", kTokenColumns)  SELECT `id`, `owner`, `secret` FROM `tokens`
//   Insert("tokens", Tail(kTokenColumns))  INSERT INTO `tokens` (`owner`, `secret`) VALUES (?, ?)
//   Update("tokens", Tail(kTokenColumns))  UPDATE `tokens` SET `owner` = ?, `secret` = ?
//   Read(row, kTokenColumns)  the record from a row of the SELECT
//   Values(token, Tail(kTokenColumns))  the parameters of the INSERT or UPDATE, in order
//   WriteJSON(w, token, kTokenColumns)  {"id":1,"owner_id":2}
//   Names(kTokenColumns, kNoJSON)  the columns with a flag: {"secret"}
//
// A record that only comes in (a request body) has a table too, whose names are its keys:
// Keys(table) are the keys to read and FromFields<table>(fields) the record.
//
// Fields are unsigned or signed integers, booleans, texts, date-times and optional
// date-times; NULL reads as 0, false, "" or no date-time (a plain date-time: the zero time),
// and only an absent optional date-time is written as NULL (as null in JSON).
#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/json/writer.hpp"
#include "platform/sql/sql.hpp"

namespace columns {

// What a field is besides its column; flags combine with |.
enum Flag : unsigned {
  kNoJSON = 1u << 0,     // never written to JSON (secrets, soft deletion)
  kOmitEmpty = 1u << 1,  // written only when set: a non-empty text, a present date-time, non-zero
  kUpdatable = 1u << 2,  // a save may set it by name (the whitelist of partial updates)
  kXHTML = 1u << 3,      // a rich text that must be well-formed XHTML
};

template <class R>
struct Column {
  using Record = R;
  using Member = std::variant<uint64_t R::*, int64_t R::*, bool R::*, std::string R::*, sql::Time R::*,
                              std::optional<sql::Time> R::*>;
  // The JSON key is the column's name.
  constexpr Column(std::string_view name, Member member, unsigned flags = 0)
      : name(name), key(name), member(member), flags(flags) {}
  constexpr Column(std::string_view name, std::string_view key, Member member, unsigned flags = 0)
      : name(name), key(key), member(member), flags(flags) {}
  constexpr bool Has(unsigned flag) const { return (flags & flag) == flag; }

  std::string_view name;  // the column
  std::string_view key;   // the JSON key (a request's key)
  Member member;
  unsigned flags;
};

// The tables below (`cols`) are arrays of Column<R> or spans of them.
template <class Cols>
using RecordOf = typename std::ranges::range_value_t<std::remove_cvref_t<Cols>>::Record;

// Every column but the first (the generated key).
template <class Cols>
std::span<const Column<RecordOf<Cols>>> Tail(const Cols& cols) {
  return std::span<const Column<RecordOf<Cols>>>(cols).subspan(1);
}

namespace detail {
// "`a`, `b`" with `suffix` after each name.
std::string Join(std::span<const std::string_view> names, std::string_view suffix);
std::string Placeholders(size_t n);  // "?, ?, ?"
}  // namespace detail

// The column names, of the columns with every flag of `flags`, in table order.
template <class Cols>
std::vector<std::string_view> Names(const Cols& cols, unsigned flags = 0) {
  std::vector<std::string_view> names;
  for (const auto& c : cols) {
    if (c.Has(flags)) names.push_back(c.name);
  }
  return names;
}

// The JSON keys, in table order.
template <class Cols>
std::vector<std::string_view> Keys(const Cols& cols) {
  std::vector<std::string_view> keys;
  for (const auto& c : cols) keys.push_back(c.key);
  return keys;
}

// "`a`, `b`, `c`"
template <class Cols>
std::string List(const Cols& cols) {
  return detail::Join(Names(cols), "");
}

template <class Cols>
std::string Select(std::string_view table, const Cols& cols) {
  return "SELECT " + List(cols) + " FROM `" + std::string(table) + "`";
}

template <class Cols>
std::string Insert(std::string_view table, const Cols& cols) {
  return "INSERT INTO `" + std::string(table) + "` (" + List(cols) + ") VALUES (" +
         detail::Placeholders(std::ranges::size(cols)) + ")";
}

template <class Cols>
std::string Update(std::string_view table, const Cols& cols) {
  return "UPDATE `" + std::string(table) + "` SET " + detail::Join(Names(cols), " = ?");
}

template <class Cols>
RecordOf<Cols> Read(const sql::Row& row, const Cols& cols) {
  using R = RecordOf<Cols>;
  R rec{};
  size_t i = 0;
  for (const auto& col : cols) {
    std::visit(
        [&](auto R::*m) {
          using F = std::remove_reference_t<decltype(rec.*m)>;
          if constexpr (std::is_same_v<F, uint64_t>) {
            rec.*m = row.Uint(i);
          } else if constexpr (std::is_same_v<F, int64_t>) {
            rec.*m = row.Int(i);
          } else if constexpr (std::is_same_v<F, bool>) {
            rec.*m = row.Bool(i);
          } else if constexpr (std::is_same_v<F, std::string>) {
            rec.*m = row.Text(i);
          } else if constexpr (std::is_same_v<F, sql::Time>) {
            rec.*m = row.TimeAt(i).value_or(sql::Time{});
          } else {
            rec.*m = row.TimeAt(i);
          }
        },
        col.member);
    ++i;
  }
  return rec;
}

template <class Cols>
std::vector<sql::Value> Values(const RecordOf<Cols>& rec, const Cols& cols) {
  using R = RecordOf<Cols>;
  std::vector<sql::Value> out;
  for (const auto& c : cols) {
    std::visit(
        [&](auto R::*m) {
          const auto& v = rec.*m;
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, std::optional<sql::Time>>) {
            if (v) {
              out.emplace_back(*v);
            } else {
              out.emplace_back(std::monostate{});
            }
          } else {
            out.emplace_back(v);
          }
        },
        c.member);
  }
  return out;
}

// The record as a JSON object: every field but the kNoJSON ones, in table order, under its key;
// a kOmitEmpty field only when it differs from its zero value.
template <class Cols>
void WriteJSON(json::Writer& w, const RecordOf<Cols>& rec, const Cols& cols) {
  using R = RecordOf<Cols>;
  w.BeginObject();
  for (const auto& c : cols) {
    if (c.Has(kNoJSON)) continue;
    std::visit(
        [&](auto R::*m) {
          const auto& v = rec.*m;
          if (c.Has(kOmitEmpty) && v == std::remove_cvref_t<decltype(v)>{}) return;
          w.Member(c.key, v);
        },
        c.member);
  }
  w.EndObject();
}

// Whether every field of the table is a text (the only kind a request body binds).
template <class Cols>
constexpr bool TextsOnly(const Cols& cols) {
  for (const auto& c : cols) {
    if (!std::holds_alternative<std::string RecordOf<Cols>::*>(c.member)) return false;
  }
  return true;
}

// The record of a table of texts from key -> text (a bound request body); a missing key
// leaves its field empty.
template <const auto& Cols>
RecordOf<decltype(Cols)> FromFields(const std::map<std::string, std::string>& fields) {
  using R = RecordOf<decltype(Cols)>;
  static_assert(TextsOnly(Cols), "a request record holds texts only");
  R rec{};
  for (const auto& c : Cols) {
    if (auto it = fields.find(std::string(c.key)); it != fields.end())
      rec.*std::get<std::string R::*>(c.member) = it->second;
  }
  return rec;
}

}  // namespace columns
