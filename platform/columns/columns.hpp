#pragma once
// A record's columns named once, in one table of {column, &Record::Field} entries, and the
// statement texts and row mapping built from it:
//
//   const columns::Column<Token> kTokenColumns[] = {
//       {"id", &Token::ID}, {"owner", &Token::Owner}, {"expires_at", &Token::ExpiresAt}};
//   Select("tokens", kTokenColumns)  SELECT `id`, `owner`, `expires_at` FROM `tokens`
//   Insert("tokens", Tail(kTokenColumns))  INSERT INTO `tokens` (`owner`, `expires_at`) VALUES (?, ?)
//   Update("tokens", Tail(kTokenColumns))  UPDATE `tokens` SET `owner` = ?, `expires_at` = ?
//   Read(row, kTokenColumns)  the record from a row of the SELECT
//   Values(token, Tail(kTokenColumns))  the parameters of the INSERT or UPDATE, in order
//
// Fields are unsigned or signed integers, booleans, texts, date-times and optional
// date-times; NULL reads as 0, false, "" or no date-time (a plain date-time: the zero time),
// and only an absent optional date-time is written as NULL.
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/sql/sql.hpp"

namespace columns {

template <class R>
struct Column {
  using Record = R;
  std::string_view name;
  std::variant<uint64_t R::*, int64_t R::*, bool R::*, std::string R::*, sql::Time R::*,
               std::optional<sql::Time> R::*>
      member;
};

// The tables below (`cols`) are arrays of Column<R> or spans of them.
template <class Cols>
using RecordOf = typename std::ranges::range_value_t<Cols>::Record;

// Every column but the first (the generated key).
template <class Cols>
std::span<const Column<RecordOf<Cols>>> Tail(const Cols& cols) {
  return std::span<const Column<RecordOf<Cols>>>(cols).subspan(1);
}

namespace detail {
// "`a`, `b`" with `suffix` after each name.
std::string Join(std::span<const std::string_view> names, std::string_view suffix);
std::string Placeholders(size_t n);  // "?, ?, ?"

template <class Cols>
std::vector<std::string_view> Names(const Cols& cols) {
  std::vector<std::string_view> names;
  for (const auto& c : cols) names.push_back(c.name);
  return names;
}
}  // namespace detail

// "`a`, `b`, `c`"
template <class Cols>
std::string List(const Cols& cols) {
  return detail::Join(detail::Names(cols), "");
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
  return "UPDATE `" + std::string(table) + "` SET " + detail::Join(detail::Names(cols), " = ?");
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

}  // namespace columns
