#pragma once
// The in-memory translation catalogue: language id -> scope -> component -> key -> text.
// Readers take an immutable snapshot; a load builds a new one and swaps it in, so no
// reader ever waits for a load or sees a half-built cache.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/format/format.hpp"
#include "platform/json/writer.hpp"

namespace http {
class Ctx;
}

namespace i18n {

// Lets the maps be probed with a std::string_view, so a lookup allocates nothing.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// The keys of one component with their JSON text (members sorted), written once when the
// catalogue is built: serving the catalogue then joins finished texts instead of escaping
// and sorting every key again.
struct Keys {
  TextMap<std::string> items;
  std::string json;
};
using Components = TextMap<std::shared_ptr<const Keys>>;
using Scopes = TextMap<std::shared_ptr<const Components>>;
using TranslationResponse = std::unordered_map<uint64_t, std::shared_ptr<const Scopes>>;

void to_json(json::Writer& w, const std::shared_ptr<const Keys>& k);
void to_json(json::Writer& w, const std::shared_ptr<const Components>& c);
void to_json(json::Writer& w, const std::shared_ptr<const Scopes>& s);
// Members sorted by name at every level; language ids as decimal member names.
void to_json(json::Writer& w, const std::shared_ptr<const TranslationResponse>& t);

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
  TranslationsStore();

  // (text, error): on failure the text is a diagnostic marker.
  std::pair<std::string, std::optional<errors::Error>> Get(uint64_t langID, std::string_view scope,
                                                           std::string_view component,
                                                           std::string_view key) const;
  // A hit without allocation: nullptr on any miss. The text belongs to the calling
  // thread's snapshot and stays valid until the thread's next lookup in any store.
  const std::string* Find(uint64_t langID, std::string_view scope, std::string_view component,
                          std::string_view key) const;
  errors::Result<std::shared_ptr<const TranslationResponse>> GetTranslations(
      uint64_t langID, std::string_view scope, const std::vector<std::string>& components) const;
  // The JSON text of GetTranslations' answer with its digest, encoded once per catalogue
  // snapshot and selection (up to 64 selections are kept per snapshot; others are encoded per
  // call).
  errors::Result<json::Encoded> EncodedTranslations(uint64_t langID, std::string_view scope,
                                                    const std::vector<std::string>& components) const;
  errors::Result<> LoadTranslations(const std::vector<Row>& rows);
  errors::Result<> ReloadTranslations(const std::vector<Row>& rows) { return LoadTranslations(rows); }

 private:
  // The current catalogue as this thread last saw it, refreshed when a load has published a
  // newer one. Lookups then touch no shared reference count: only one shared counter is
  // read. An idle thread keeps its last snapshot alive until its next lookup.
  const std::shared_ptr<const TranslationResponse>& Snapshot() const;
  std::atomic<std::shared_ptr<const TranslationResponse>> cache_;
  std::atomic<uint64_t> version_;  // unique over all stores; changes with every load
  struct Encoded;                  // the encoded selections of one version
  mutable std::atomic<std::shared_ptr<Encoded>> encoded_;
};

// The process-wide store.
TranslationsStore& TransStore();

// Translation of `key` in the request's language (Ctx::LangID), formatted with `args`;
// the key itself when there is no language or no translation.
std::string T_(const http::Ctx& c, std::string_view key, const std::vector<format::Arg>& args = {});
// The same with an explicit language id.
std::string T___(uint64_t langID, std::string_view key, const std::vector<format::Arg>& args = {});

}  // namespace i18n
