/*
 * Keeps header fields in one ordered vector and searches it linearly, comparing names through
 * detail::EqualFold. Set leaves a single entry per name, Add may create duplicates, and Get
 * answers with the earliest match.
 */
#include "platform/http/detail/text.hpp"
#include "platform/http/http.hpp"

namespace http {

// The view points into the stored value, so it must not be used after a change to the list.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : items_) {
    if (detail::EqualFold(k, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& [k, v] : items_) {
    if (detail::EqualFold(k, name)) return true;
  }
  return false;
}

void Headers::Set(std::string name, std::string value) {
  // The first occurrence keeps its place; later ones go.
  auto it = items_.begin();
  for (; it != items_.end(); ++it) {
    if (detail::EqualFold(it->first, name)) break;
  }
  if (it == items_.end()) {
    items_.emplace_back(std::move(name), std::move(value));
    return;
  }
  it->second = std::move(value);
  // `n` stays valid during the removal because only entries after `it` are moved.
  std::string_view n = it->first;
  auto rest =
      std::remove_if(it + 1, items_.end(), [&](const auto& kv) { return detail::EqualFold(kv.first, n); });
  items_.erase(rest, items_.end());
}

void Headers::Add(std::string name, std::string value) {
  items_.emplace_back(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(items_, [&](const auto& kv) { return detail::EqualFold(kv.first, name); });
}

}  // namespace http
