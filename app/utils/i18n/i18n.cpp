#include "app/utils/i18n/i18n.hpp"

#include <algorithm>

#include "platform/http/http.hpp"

namespace i18n {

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

template <class Map>
std::vector<typename Map::const_pointer> SortedByName(const Map& m) {
  std::vector<typename Map::const_pointer> items;
  items.reserve(m.size());
  for (const auto& entry : m) items.push_back(&entry);
  std::sort(items.begin(), items.end(), [](auto a, auto b) { return a->first < b->first; });
  return items;
}

std::string KeysJSON(const TextMap<std::string>& keys) {
  json::Writer w;
  w.BeginObject();
  for (auto* kv : SortedByName(keys)) w.Member(kv->first, kv->second);
  w.EndObject();
  return w.Take();
}

// JSON of a level whose children carry their own finished JSON.
template <class Map>
std::string NestedJSON(const Map& children) {
  size_t size = 2;
  for (const auto& [name, child] : children) size += name.size() + child->json.size() + 4;
  json::Writer w;
  w.Reserve(size);
  w.BeginObject();
  for (auto* kv : SortedByName(children)) w.Key(kv->first).Raw(kv->second->json);
  w.EndObject();
  return w.Take();
}

std::shared_ptr<const Scopes> MakeScopes(TextMap<std::shared_ptr<const Components>> items) {
  auto s = std::make_shared<Scopes>();
  s->items = std::move(items);
  s->json = NestedJSON(s->items);
  return s;
}

std::shared_ptr<const Components> MakeComponents(TextMap<std::shared_ptr<const Keys>> items) {
  auto c = std::make_shared<Components>();
  c->items = std::move(items);
  c->json = NestedJSON(c->items);
  return c;
}

}  // namespace

void to_json(json::Writer& w, const std::shared_ptr<const Keys>& k) { w.Raw(k->json); }
void to_json(json::Writer& w, const std::shared_ptr<const Components>& c) { w.Raw(c->json); }
void to_json(json::Writer& w, const std::shared_ptr<const Scopes>& s) { w.Raw(s->json); }
void to_json(json::Writer& w, const std::shared_ptr<const TranslationResponse>& t) { json::Write(w, *t); }

namespace {
std::atomic<uint64_t> next_version{1};

struct LocalSnapshot {
  const TranslationsStore* store = nullptr;
  uint64_t version = 0;
  std::shared_ptr<const TranslationResponse> cache;
};
thread_local LocalSnapshot local_snapshot;
}  // namespace

TranslationsStore::TranslationsStore()
    : cache_(std::make_shared<const TranslationResponse>()), version_(next_version.fetch_add(1)) {}

const std::shared_ptr<const TranslationResponse>& TranslationsStore::Snapshot() const {
  // A load stores the cache before the version (release), so a thread that sees a new
  // version also finds the cache that goes with it, or a later one.
  uint64_t version = version_.load(std::memory_order_acquire);
  LocalSnapshot& local = local_snapshot;
  if (local.store != this || local.version != version) {
    local.cache = cache_.load(std::memory_order_acquire);
    local.store = this;
    local.version = version;
  }
  return local.cache;
}

std::pair<std::string, std::optional<errors::Error>> TranslationsStore::Get(uint64_t langID, std::string_view scope,
                                                                            std::string_view component,
                                                                            std::string_view key) const {
  if (langID == 0) return {"lang_id_empty", ErrLangIsoEmpty};
  const auto& cache = Snapshot();
  auto lang = cache->find(langID);
  if (lang == cache->end()) return {format::Format("lang_id_not_in_cache: %d", {langID}), ErrLangIsoNotFoundInCache};
  if (scope.empty()) return {"scope_empty", ErrScopeEmpty};
  const auto& scopes = lang->second->items;
  auto sc = scopes.find(scope);
  if (sc == scopes.end()) return {format::Format("scope_not_in_cache: %s", {std::string(scope)}), ErrScopeNotFoundInCache};
  if (component.empty()) return {"component_empty", ErrComponentEmpty};
  const auto& components = sc->second->items;
  auto co = components.find(component);
  if (co == components.end()) {
    return {format::Format("component_not_in_cache: %s", {std::string(component)}), ErrComponentNotFoundInCache};
  }
  if (key.empty()) return {"key_empty", ErrKeyEmpty};
  const auto& keys = co->second->items;
  auto k = keys.find(key);
  if (k == keys.end()) return {format::Format("key_invalid_in_cache: %s", {std::string(key)}), ErrKeyNotFoundInCache};
  return {k->second, std::nullopt};
}

const std::string* TranslationsStore::Find(uint64_t langID, std::string_view scope, std::string_view component,
                                           std::string_view key) const {
  if (langID == 0 || scope.empty() || component.empty() || key.empty()) return nullptr;
  const auto& cache = Snapshot();
  auto lang = cache->find(langID);
  if (lang == cache->end()) return nullptr;
  const auto& scopes = lang->second->items;
  auto sc = scopes.find(scope);
  if (sc == scopes.end()) return nullptr;
  const auto& components = sc->second->items;
  auto co = components.find(component);
  if (co == components.end()) return nullptr;
  const auto& keys = co->second->items;
  auto k = keys.find(key);
  return k == keys.end() ? nullptr : &k->second;
}

errors::Result<std::shared_ptr<const TranslationResponse>> TranslationsStore::GetTranslations(
    uint64_t langID, std::string_view scope, const std::vector<std::string>& components) const {
  std::shared_ptr<const TranslationResponse> cache = Snapshot();
  // Language 0 asks for everything; the snapshot is immutable, so it is the answer itself.
  if (langID == 0) return cache;
  auto lang = cache->find(langID);
  if (lang == cache->end()) return errors::Fail(errors::New(std::string(kInvalidArguments)));
  auto result = std::make_shared<TranslationResponse>();
  if (scope.empty()) {
    result->emplace(langID, lang->second);
    return std::shared_ptr<const TranslationResponse>(std::move(result));
  }
  const auto& scopes = lang->second->items;
  auto sc = scopes.find(scope);
  if (sc == scopes.end()) return errors::Fail(errors::New(std::string(kInvalidArguments)));
  TextMap<std::shared_ptr<const Components>> one_scope;
  if (components.empty()) {
    one_scope.emplace(sc->first, sc->second);
  } else {
    TextMap<std::shared_ptr<const Keys>> picked;
    bool invalid = false;
    for (const auto& name : components) {
      auto co = sc->second->items.find(name);
      if (co == sc->second->items.end()) {
        invalid = true;
      } else {
        picked.emplace(co->first, co->second);
      }
    }
    // A partly filled result is of no use to any caller, so only the error is returned.
    if (invalid) return errors::Fail(errors::New(std::string(kInvalidArguments)));
    one_scope.emplace(sc->first, MakeComponents(std::move(picked)));
  }
  result->emplace(langID, MakeScopes(std::move(one_scope)));
  return std::shared_ptr<const TranslationResponse>(std::move(result));
}

errors::Result<> TranslationsStore::LoadTranslations(const std::vector<Row>& rows) {
  // Build the whole new catalogue aside, then publish it in one atomic store.
  std::unordered_map<uint64_t, TextMap<TextMap<TextMap<std::string>>>> draft;
  for (const Row& r : rows) draft[r.LangID][r.Scope][r.Component].insert_or_assign(r.Key, r.Data);
  auto cache = std::make_shared<TranslationResponse>();
  for (auto& [lang, scopes] : draft) {
    TextMap<std::shared_ptr<const Components>> scope_items;
    for (auto& [scope, components] : scopes) {
      TextMap<std::shared_ptr<const Keys>> component_items;
      for (auto& [component, keys] : components) {
        auto k = std::make_shared<Keys>();
        k->items = std::move(keys);
        k->json = KeysJSON(k->items);
        component_items.emplace(component, std::move(k));
      }
      scope_items.emplace(scope, MakeComponents(std::move(component_items)));
    }
    cache->emplace(lang, MakeScopes(std::move(scope_items)));
  }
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
  if (size_t dot = key.find('.'); dot != std::string_view::npos) {
    component = key.substr(0, dot);
    lookup = key.substr(dot + 1);
  }
  const std::string* text = TransStore().Find(langID, kBackendScope, component, lookup);
  if (text == nullptr) return std::string(key);
  return format::Format(*text, args);
}

std::string T_(const http::Ctx& c, std::string_view key, const std::vector<format::Arg>& args) {
  const uint64_t* langID = c.Local<uint64_t>("langID");
  if (langID == nullptr) return std::string(key);
  return T___(*langID, key, args);
}

}  // namespace i18n
