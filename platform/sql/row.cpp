/*
 * Converts a fetched row's dynamically typed column values to the C++ type the caller asks for.
 * The text, integer and boolean readers dispatch on the stored alternative with std::visit, while
 * the date-time reader tests the alternatives itself. NULL gives an empty or zero result, text
 * read as a number or boolean must be a complete integer, and a date-time read as either throws. A
 * column index out of range throws std::out_of_range from at(), the same type as an integer that
 * does not fit.
 */
#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "platform/sql/sql.hpp"

// Reading a column as a type it cannot hold is a programming error, hence exceptions.
namespace sql {
namespace {

// Merges the call operators of all its lambdas into one overload set. std::visit needs a match for
// every alternative and one common return type, which is why lambdas returning 0 or a bool spell
// out their result type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

template <class T>
T ParseNumber(const std::string& s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use, so "12a" ends early and throws, as do
  // "", " 12" and "+12". A number too large for T also throws invalid_argument, not out_of_range.
  if (ec != std::errc() || end != s.data() + s.size()) {
    throw std::invalid_argument("sql: column text \"" + s + "\" is not an integer");
  }
  return v;
}

// Being noreturn, it can end a lambda with a non-void result without a return statement.
[[noreturn]] void Mismatch(const char* want) {
  throw std::logic_error(std::string("sql: column is not ") + want);
}

}  // namespace

std::string Row::Text(size_t i) const {
  return std::visit(Overload{
                        [](std::monostate) { return std::string(); },
                        [](bool b) { return std::string(b ? "1" : "0"); },
                        [](int64_t v) { return std::to_string(v); },
                        [](uint64_t v) { return std::to_string(v); },
                        [](double v) { return fmt::format("{}", v); },
                        [](const std::string& s) { return s; },
                        [](Time t) {
                          // floor rounds towards the past, so the remainder is not negative even
                          // before 1970: half a second before the epoch becomes -1 s plus 500000
                          // us.
                          auto secs = std::chrono::floor<std::chrono::seconds>(t);
                          auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - secs).count();
                          std::time_t tt = std::chrono::system_clock::to_time_t(secs);
                          std::tm lt{};
                          localtime_r(&tt, &lt);
                          char buf[32];
                          std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
                          // The padding keeps leading zeros, so 250 us is written ".000250"; whole
                          // seconds get no fraction.
                          return us == 0 ? std::string(buf) : fmt::format("{}.{:06}", buf, us);
                        },
                    },
                    values_.at(i));
}

int64_t Row::Int(size_t i) const {
  return std::visit(Overload{
                        [](std::monostate) -> int64_t { return 0; },
                        [](bool b) -> int64_t { return b; },
                        [](int64_t v) { return v; },
                        [](uint64_t v) -> int64_t {
                          if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                            throw std::out_of_range("sql: column value exceeds int64");
                          }
                          return static_cast<int64_t>(v);
                        },
                        [](double v) { return static_cast<int64_t>(v); },
                        [](const std::string& s) { return ParseNumber<int64_t>(s); },
                        [](Time) -> int64_t { Mismatch("an integer"); },
                    },
                    values_.at(i));
}

uint64_t Row::Uint(size_t i) const {
  return std::visit(Overload{
                        [](std::monostate) -> uint64_t { return 0; },
                        [](bool b) -> uint64_t { return b; },
                        [](int64_t v) -> uint64_t {
                          if (v < 0) throw std::out_of_range("sql: negative column value read as unsigned");
                          return static_cast<uint64_t>(v);
                        },
                        [](uint64_t v) { return v; },
                        [](double v) -> uint64_t {
                          // Tested before truncation, so -0.5 throws although it would truncate to
                          // 0.
                          if (v < 0) throw std::out_of_range("sql: negative column value read as unsigned");
                          return static_cast<uint64_t>(v);
                        },
                        [](const std::string& s) { return ParseNumber<uint64_t>(s); },
                        [](Time) -> uint64_t { Mismatch("an integer"); },
                    },
                    values_.at(i));
}

// Text is true when it parses to a non-zero integer: "2" is true, "0" is false and "true" throws.
bool Row::Bool(size_t i) const {
  return std::visit(Overload{
                        [](std::monostate) { return false; },
                        [](bool b) { return b; },
                        [](int64_t v) { return v != 0; },
                        [](uint64_t v) { return v != 0; },
                        [](double v) { return v != 0; },
                        [](const std::string& s) { return ParseNumber<int64_t>(s) != 0; },
                        [](Time) -> bool { Mismatch("a boolean"); },
                    },
                    values_.at(i));
}

// Text is not parsed here, so a date held as a string throws just as a number does.
std::optional<Time> Row::TimeAt(size_t i) const {
  const Value& v = values_.at(i);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (const Time* t = std::get_if<Time>(&v)) return *t;
  Mismatch("a date-time");
}

}  // namespace sql
