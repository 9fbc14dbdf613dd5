/*
 * Keeps the translated texts in nested immutable maps and answers lookups from them.
 * LoadTranslations builds a new catalogue and publishes it, and Snapshot lets each thread notice
 * the change by comparing version numbers. Get, Find and GetTranslations walk that snapshot level
 * by level. T_ and T___ rest on Find and fall back to the key, while EncodedTranslations keeps
 * finished JSON for one version at a time.
 */
#include "app/utils/i18n/i18n.hpp"

#include "platform/crypto/sha256.hpp"
#include "platform/http/http.hpp"

namespace i18n {

// Get spells these texts out again in its markers, so a changed one has to change there too.
const errors::Error ErrLangIsoEmpty = errors::New("lang_id_empty");
const errors::Error ErrScopeEmpty = errors::New("scope_empty");
const errors::Error ErrComponentEmpty = errors::New("component_empty");
const errors::Error ErrKeyEmpty = errors::New("key_empty");
const errors::Error ErrLangIsoNotFoundInCache = errors::New("lang_id_not_in_cache");
const errors::Error ErrScopeNotFoundInCache = errors::New("scope_not_in_cache");
const errors::Error ErrComponentNotFoundInCache = errors::New("component_not_in_cache");
const errors::Error ErrKeyNotFoundInCache = errors::New("key_invalid_in_cache");

namespace {

constexpr std::string_view kBackendScope = "Backend";
constexpr std::string_view kDefaultComponent = "be";
constexpr std::string_view kInvalidArguments = "invalid translation arguments";

// Starts at 1 because 0 marks a LocalSnapshot that was never filled. All stores draw from it, so a
// store created at the address of a destroyed one still differs by version.
std::atomic<uint64_t> next_version{1};

struct LocalSnapshot {
  const TranslationsStore* store = nullptr;
  uint64_t version = 0;
  std::shared_ptr<const TranslationResponse> cache;
};
// One slot per thread, not per store: a lookup in a second store replaces it and can release the
// catalogue that a pointer from Find points into.
thread_local LocalSnapshot local_snapshot;

errors::Failure InvalidArguments() { return errors::Fail(errors::New(std::string(kInvalidArguments))); }

}  // namespace

// The text was encoded when the catalogue was built, so it is inserted as it is; `k` must not be
// null.
void to_json(json::Writer& w, const std::shared_ptr<const Keys>& k) { w.Raw(k->json); }
void to_json(json::Writer& w, const std::shared_ptr<const Components>& c) { json::Write(w, *c); }
void to_json(json::Writer& w, const std::shared_ptr<const Scopes>& s) { json::Write(w, *s); }
void to_json(json::Writer& w, const std::shared_ptr<const TranslationResponse>& t) { json::Write(w, *t); }

// Starts with an empty map instead of a null pointer, so a lookup before the first load is an
// ordinary miss.
TranslationsStore::TranslationsStore()
    : cache_(std::make_shared<const TranslationResponse>()), version_(next_version.fetch_add(1)) {}

const std::shared_ptr<const TranslationResponse>& TranslationsStore::Snapshot() const {
  // A load stores the cache before the version (release), so a thread that sees a new
  // version also finds the cache that goes with it, or a later one.
  uint64_t version = version_.load(std::memory_order_acquire);
  LocalSnapshot& local = local_snapshot;
  // If the thread holds version 5 and a load publishes 6, the next lookup fetches the catalogue
  // once and later ones only compare numbers.
  if (local.store != this || local.version != version) {
    local.cache = cache_.load(std::memory_order_acquire);
    local.store = this;
    local.version = version;
  }
  return local.cache;
}

std::pair<std::string, std::optional<errors::Error>> TranslationsStore::Get(uint64_t langID,
                                                                            std::string_view scope,
                                                                            std::string_view component,
                                                                            std::string_view key) const {
  // The levels are checked from the outside in, each argument just before its own lookup. An
  // unknown language with an empty scope therefore reports the language, not the scope.
  if (langID == 0) return {"lang_id_empty", ErrLangIsoEmpty};
  const auto& cache = Snapshot();
  auto lang = cache->find(langID);
  if (lang == cache->end())
    return {format::Format("lang_id_not_in_cache: %d", {langID}), ErrLangIsoNotFoundInCache};
  if (scope.empty()) return {"scope_empty", ErrScopeEmpty};
  auto sc = lang->second->find(scope);
  if (sc == lang->second->end()) {
    return {format::Format("scope_not_in_cache: %s", {std::string(scope)}), ErrScopeNotFoundInCache};
  }
  if (component.empty()) return {"component_empty", ErrComponentEmpty};
  auto co = sc->second->find(component);
  if (co == sc->second->end()) {
    return {format::Format("component_not_in_cache: %s", {std::string(component)}),
            ErrComponentNotFoundInCache};
  }
  if (key.empty()) return {"key_empty", ErrKeyEmpty};
  const auto& keys = co->second->items;
  auto k = keys.find(key);
  if (k == keys.end())
    return {format::Format("key_invalid_in_cache: %s", {std::string(key)}), ErrKeyNotFoundInCache};
  return {k->second, std::nullopt};
}

const std::string* TranslationsStore::Find(uint64_t langID, std::string_view scope,
                                           std::string_view component, std::string_view key) const {
  if (langID == 0 || scope.empty() || component.empty() || key.empty()) return nullptr;
  const auto& cache = Snapshot();
  auto lang = cache->find(langID);
  if (lang == cache->end()) return nullptr;
  auto sc = lang->second->find(scope);
  if (sc == lang->second->end()) return nullptr;
  auto co = sc->second->find(component);
  if (co == sc->second->end()) return nullptr;
  const auto& keys = co->second->items;
  auto k = keys.find(key);
  // A key stored with an empty text is a hit and gives a pointer to an empty string, not nullptr.
  return k == keys.end() ? nullptr : &k->second;
}

// `mu` guards `texts` alone; `version` is set before the table is published and does not change
// afterwards.
struct TranslationsStore::Encoded {
  uint64_t version = 0;
  std::mutex mu;
  std::map<std::string, json::Encoded, std::less<>> texts;  // by selection
};

errors::Result<json::Encoded> TranslationsStore::EncodedTranslations(
    uint64_t langID, std::string_view scope, const std::vector<std::string>& components) const {
  constexpr size_t kKept = 64;
  // Read before the table, so the text is never filed under a newer version than its own.
  uint64_t version = version_.load(std::memory_order_acquire);
  std::shared_ptr<Encoded> enc = encoded_.load(std::memory_order_acquire);
  if (!enc || enc->version != version) {
    auto fresh = std::make_shared<Encoded>();
    fresh->version = version;
    // The exchange succeeds only if the slot still holds what was read above. Otherwise it puts
    // the other thread's table into `enc`, which is shared if it has the same version, and `fresh`
    // is dropped.
    if (encoded_.compare_exchange_strong(enc, fresh)) enc = std::move(fresh);
    if (enc->version != version) enc = nullptr;  // a load raced this call: encode without keeping
  }
  // The zero bytes keep the parts apart: components "ab", "c" and "a", "bc" give different keys.
  // Order and repeats count, so the same components in another order are encoded separately.
  std::string key = std::to_string(langID);
  key += '\0';
  key += scope;
  for (const auto& c : components) {
    key += '\0';
    key += c;
  }
  if (enc) {
    std::lock_guard lk(enc->mu);
    if (auto it = enc->texts.find(key); it != enc->texts.end()) return it->second;
  }
  // Runs without the lock, so a long encoding holds up no other selection. Two threads may encode
  // the same selection at once; emplace then keeps the first. Failures are not kept.
  auto table = GetTranslations(langID, scope, components);
  if (!table) return errors::Fail(table.error());
  auto text = std::make_shared<const std::string>(json::Encode(*table));
  json::Encoded encoded{text, std::make_shared<const std::string>(crypto::SHA256Hex(*text))};
  if (enc) {
    std::lock_guard lk(enc->mu);
    if (enc->texts.size() < kKept) enc->texts.emplace(std::move(key), encoded);
  }
  return encoded;
}

errors::Result<std::shared_ptr<const TranslationResponse>> TranslationsStore::GetTranslations(
    uint64_t langID, std::string_view scope, const std::vector<std::string>& components) const {
  // A counted copy, not a reference to the thread's slot, because the answer may outlive the next
  // refresh.
  std::shared_ptr<const TranslationResponse> cache = Snapshot();
  // Language 0 asks for everything; the snapshot is immutable, so it is the answer itself.
  if (langID == 0) return cache;
  auto lang = cache->find(langID);
  if (lang == cache->end()) return InvalidArguments();
  auto result = std::make_shared<TranslationResponse>();
  if (scope.empty()) {
    // Only the outer map is new. The scopes are shared with the snapshot, so no text is copied and
    // a later load cannot pull them away.
    result->emplace(langID, lang->second);
    return std::shared_ptr<const TranslationResponse>(std::move(result));
  }
  auto sc = lang->second->find(scope);
  if (sc == lang->second->end()) return InvalidArguments();
  auto one_scope = std::make_shared<Scopes>();
  if (components.empty()) {
    one_scope->emplace(sc->first, sc->second);
  } else {
    auto picked = std::make_shared<Components>();
    for (const auto& name : components) {
      auto co = sc->second->find(name);
      // A partly filled result is of no use to any caller, so only the error is returned.
      if (co == sc->second->end()) return InvalidArguments();
      // A name listed twice is added once, as emplace leaves an existing member alone.
      picked->emplace(co->first, co->second);
    }
    one_scope->emplace(sc->first, std::move(picked));
  }
  result->emplace(langID, std::move(one_scope));
  return std::shared_ptr<const TranslationResponse>(std::move(result));
}

// `rows` is the whole catalogue, not an addition: texts absent from it are gone afterwards, and an
// empty vector publishes an empty catalogue.
errors::Result<> TranslationsStore::LoadTranslations(const std::vector<Row>& rows) {
  // Build the whole new catalogue aside, then publish it with one atomic store.
  std::unordered_map<uint64_t, TextMap<TextMap<TextMap<std::string>>>> draft;
  // When rows share language, scope, component and key, the last one wins.
  for (const Row& r : rows) draft[r.LangID][r.Scope][r.Component].insert_or_assign(r.Key, r.Data);
  auto cache = std::make_shared<TranslationResponse>();
  for (auto& [lang, scopes] : draft) {
    auto scope_items = std::make_shared<Scopes>();
    for (auto& [scope, components] : scopes) {
      auto component_items = std::make_shared<Components>();
      for (auto& [component, keys] : components) {
        auto k = std::make_shared<Keys>();
        k->items = std::move(keys);
        // Encoded from k->items, since `keys` has just been moved from, and before the pointer to
        // const hides the object from changes.
        k->json = json::Encode(k->items);
        component_items->emplace(component, std::move(k));
      }
      scope_items->emplace(scope, std::move(component_items));
    }
    cache->emplace(lang, std::move(scope_items));
  }
  // The order matters: with the version first, a thread could file the old catalogue under the new
  // number and keep it until another load.
  cache_.store(std::move(cache), std::memory_order_release);
  version_.store(next_version.fetch_add(1), std::memory_order_release);
  return {};
}

TranslationsStore& TransStore() {
  static TranslationsStore store;
  return store;
}

std::string T___(uint64_t langID, std::string_view key, const std::vector<format::Arg>& args) {
  // "a.b.c" is component "a", key "b.c"; a key without a dot lives in component "be".
  std::string_view component = kDefaultComponent;
  std::string_view lookup = key;
  // Only the first dot splits: "email.email_greeting" is component "email", key "email_greeting".
  // A key that starts with a dot has an empty component, which Find treats as a miss.
  if (size_t dot = key.find('.'); dot != std::string_view::npos) {
    component = key.substr(0, dot);
    lookup = key.substr(dot + 1);
  }
  const std::string* text = TransStore().Find(langID, kBackendScope, component, lookup);
  // The full key is returned, component included, and `args` is ignored. Language 0 ends here too.
  if (text == nullptr) return std::string(key);
  return format::Format(*text, args);
}

std::string T_(const http::Ctx& c, std::string_view key, const std::vector<format::Arg>& args) {
  const std::optional<uint64_t> langID = c.LangID();
  if (!langID) return std::string(key);
  return T___(*langID, key, args);
}

}  // namespace i18n
