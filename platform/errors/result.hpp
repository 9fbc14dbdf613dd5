/*
 * Lets a function return either outcome through implicit conversion: a plain value becomes a
 * success, the Failure made by Fail a failure. Callers test has_value() or the bool conversion
 * before reading either side. The general template keeps both in a variant, while the void
 * specialisation has no value to store and keeps a flag beside an optional error.
 */
#pragma once
// Result<T>: a value or an Error, with the std::expected interface we use.
// Our own type because the fuzzing compiler (clang 14 on libstdc++ 12) has no <expected>.
#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace errors {

template <class T = void>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  // The exclusions leave copies and moves of a Result, and every Failure, to their own
  // constructors even when T accepts any argument.
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !std::is_same_v<std::remove_cvref_t<U>, Failure>) Result(U&& v)
      : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f.error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // On a failure std::get throws std::bad_variant_access.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }
  template <class U>
  T value_or(U&& d) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(d));
  }

 private:
  // Reached by index, not by type, so T may itself be Error.
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Failure f) : err_(std::move(f.error)), failed_(true) {}
  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(!failed_); }
  // Call only after a failure: on success the optional is empty.
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
  bool failed_ = false;
};

}  // namespace errors
