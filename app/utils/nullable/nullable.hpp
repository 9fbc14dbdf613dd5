#pragma once
#include <optional>

namespace nullable {

// A present optional holding a copy of `v` (never absent, whatever the name suggests).
template <class T>
std::optional<T> GetNil(T v) {
  return std::optional<T>(std::move(v));
}

}  // namespace nullable
