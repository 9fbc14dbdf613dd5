#pragma once
// The in-memory translation catalogue: language id -> scope -> component -> key -> text.
// Readers take an immutable snapshot; a load builds a new one and swaps it in, so no
// reader ever sees a half-built cache.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/format/format.hpp"

namespace http {
class Ctx;
}

namespace i18n {

using Keys = std::unordered_map<std::string, std::string>;
using Components = std::unordered_map<std::string, std::shared_ptr<const Keys>>;
using Scopes = std::unordered_map<std::string, std::shared_ptr<const Components>>;
using TranslationResponse = std::unordered_map<uint64_t, std::shared_ptr<const Scopes>>;

// One row of the catalogue as the store needs it.
struct Row {
  uint64_t LangID = 0;
  std::string Scope;
  std::string Component;
  std::string Key;
  std::string Data;  // "" for NULL
};

extern const errors::Error ErrLangIsoEmpty, ErrScopeEmpty, ErrComponentEmpty, ErrKeyEmpty,
    ErrLangIsoNotFoundInCache, ErrScopeNotFoundInCache, ErrComponentNotFoundInCache, ErrKeyNotFoundInCache;

class TranslationsStore {
 public:
  // (text, error): on failure the text is a diagnostic marker.
  std::pair<std::string, std::optional<errors::Error>> Get(uint64_t langID, std::string_view scope,
                                                           std::string_view component, std::string_view key) const;
  // A hit without allocation: nullptr on any miss.
  const std::string* Find(uint64_t langID, std::string_view scope, std::string_view component,
                          std::string_view key) const;
  errors::Result<std::shared_ptr<const TranslationResponse>> GetTranslations(
      uint64_t langID, std::string_view scope, const std::vector<std::string>& components) const;
  errors::Result<> LoadTranslations(const std::vector<Row>& rows);
  errors::Result<> ReloadTranslations(const std::vector<Row>& rows) { return LoadTranslations(rows); }
};

// The process-wide store.
TranslationsStore& TransStore();

// Translation of `key` in the request's language ("langID" local), formatted with `args`;
// the key itself when there is no language or no translation.
std::string T_(const http::Ctx& c, std::string_view key, const std::vector<format::Arg>& args = {});
// The same with an explicit language id.
std::string T___(uint64_t langID, std::string_view key, const std::vector<format::Arg>& args = {});

}  // namespace i18n
