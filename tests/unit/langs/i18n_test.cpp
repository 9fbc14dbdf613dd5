/*
 * Tests the translation store and the T_ and T___ helpers that read from it. Rows are loaded as
 * language, scope, component, key and text, and looked up along the same path. Get yields one text
 * with an optional error, while GetTranslations yields a subtree that later loads leave unchanged.
 * The store tests build their own stores; the helper tests go through the shared TransStore, so
 * their fixture has to fill it before each test and empty it afterwards.
 */
#include "app/utils/i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/http/http.hpp"
#include "platform/json/writer.hpp"

namespace {

using i18n::Row;
using i18n::TranslationsStore;

// Several rows exist for one edge case each: "a.b" has a dot inside the key, "percent" holds
// format verbs, "empty" is a stored but empty text, and the two rows for language 3 share one path
// so that the later must win. Changing a row also changes the JSON expected further down.
std::vector<Row> SampleRows() {
  return {
      {1, "Backend", "be", "message_ok", "OK"},
      {1, "Backend", "error", "err_invalid_body", "Bad body <b>"},
      {1, "Backend", "error", "a.b", "dotted key"},
      {1, "Backend", "error", "percent", "100%% sure, %s"},
      {1, "Frontend", "common", "save", "Save"},
      {1, "Frontend", "menu", "home", "Home"},
      {2, "Backend", "be", "message_ok", "W porządku"},
      {2, "Backend", "be", "empty", ""},
      {3, "Backend", "be", "x", "first"},
      {3, "Backend", "be", "x", "later row wins"},
  };
}

TEST(TranslationsStore, GetChecksInOrderWithMarkers) {
  TranslationsStore store;
  // langID 0 is refused before the (empty) cache is consulted.
  auto [text0, err0] = store.Get(0, "", "", "");
  EXPECT_EQ(text0, "lang_id_empty");
  ASSERT_TRUE(err0);
  EXPECT_TRUE(errors::Is(*err0, i18n::ErrLangIsoEmpty));

  ASSERT_TRUE(store.LoadTranslations(SampleRows()));
  struct Case {
    uint64_t lang;
    const char *scope, *component, *key;
    const char* marker;
    const errors::Error* err;
  };
  // Rows with several bad parts show that the first failing check decides: language 7 with an
  // empty scope reports the language, and component "nope" with an empty key reports the
  // component. Each level is tested for emptiness before it is looked up.
  const Case cases[] = {
      {7, "", "", "", "lang_id_not_in_cache: 7", &i18n::ErrLangIsoNotFoundInCache},
      {1, "", "be", "message_ok", "scope_empty", &i18n::ErrScopeEmpty},
      {1, "Nope", "", "", "scope_not_in_cache: Nope", &i18n::ErrScopeNotFoundInCache},
      {1, "Backend", "", "x", "component_empty", &i18n::ErrComponentEmpty},
      {1, "Backend", "nope", "", "component_not_in_cache: nope", &i18n::ErrComponentNotFoundInCache},
      {1, "Backend", "be", "", "key_empty", &i18n::ErrKeyEmpty},
      {1, "Backend", "be", "missing", "key_invalid_in_cache: missing", &i18n::ErrKeyNotFoundInCache},
  };
  for (const auto& c : cases) {
    auto [text, err] = store.Get(c.lang, c.scope, c.component, c.key);
    EXPECT_EQ(text, c.marker);
    // Must be fatal, since the next line dereferences err.
    ASSERT_TRUE(err) << c.marker;
    EXPECT_TRUE(errors::Is(*err, *c.err)) << c.marker << " got " << err->Text();
  }

  auto [hit, none] = store.Get(1, "Backend", "error", "a.b");
  EXPECT_EQ(hit, "dotted key");
  EXPECT_FALSE(none);
  auto [empty, ok] = store.Get(2, "Backend", "be", "empty");
  EXPECT_EQ(empty, "");
  // Despite its name, ok holds the optional error, so false means success: a stored empty text is
  // a hit, not a missing key.
  EXPECT_FALSE(ok);
  EXPECT_EQ(store.Get(3, "Backend", "be", "x").first, "later row wins");
}

TEST(TranslationsStore, ErrorValuesAreDistinct) {
  const errors::Error* all[] = {&i18n::ErrLangIsoEmpty,
                                &i18n::ErrScopeEmpty,
                                &i18n::ErrComponentEmpty,
                                &i18n::ErrKeyEmpty,
                                &i18n::ErrLangIsoNotFoundInCache,
                                &i18n::ErrScopeNotFoundInCache,
                                &i18n::ErrComponentNotFoundInCache,
                                &i18n::ErrKeyNotFoundInCache};
  // Compares every pair, each error with itself included, so Is may hold only on the diagonal. If
  // two errors matched each other, the test above could accept the wrong one.
  for (auto* a : all) {
    for (auto* b : all) EXPECT_EQ(errors::Is(*a, *b), a == b) << a->Text() << " vs " << b->Text();
  }
}

// Dereferences the result without checking it, so callers must pass one that holds a value.
std::string Encode(const errors::Result<std::shared_ptr<const i18n::TranslationResponse>>& r) {
  return json::Encode(*r);
}

TEST(TranslationsStore, GetTranslationsSelects) {
  TranslationsStore store;
  ASSERT_TRUE(store.LoadTranslations(SampleRows()));

  // 0: everything, sorted at every level, whatever scope and components say.
  auto all = store.GetTranslations(0, "Nope", {"nope"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all.value()->size(), 3u);
  EXPECT_EQ(
      Encode(all),
      R"({"1":{"Backend":{"be":{"message_ok":"OK"},"error":{"a.b":"dotted key","err_invalid_body":"Bad body \u003cb\u003e",)"
      R"("percent":"100%% sure, %s"}},"Frontend":{"common":{"save":"Save"},"menu":{"home":"Home"}}},)"
      R"("2":{"Backend":{"be":{"empty":"","message_ok":"W porządku"}}},"3":{"Backend":{"be":{"x":"later row wins"}}}})");

  EXPECT_FALSE(store.GetTranslations(9, "", {}));
  // An unknown language and an unknown component give the same message, so callers cannot tell
  // from the text which part was wrong.
  EXPECT_EQ(store.GetTranslations(9, "", {}).error().Text(), "invalid translation arguments");

  // An empty scope selects the whole language; the component list is then not even checked for
  // existence.
  auto lang = store.GetTranslations(2, "", {"ignored"});
  ASSERT_TRUE(lang);
  EXPECT_EQ(Encode(lang), R"({"2":{"Backend":{"be":{"empty":"","message_ok":"W porządku"}}}})");

  EXPECT_FALSE(store.GetTranslations(1, "Nope", {}));

  // An empty component list means all components of the scope.
  auto scope = store.GetTranslations(1, "Frontend", {});
  ASSERT_TRUE(scope);
  EXPECT_EQ(Encode(scope), R"({"1":{"Frontend":{"common":{"save":"Save"},"menu":{"home":"Home"}}}})");

  // Naming a component twice is no error and yields it once.
  auto picked = store.GetTranslations(1, "Frontend", {"menu", "menu"});
  ASSERT_TRUE(picked);
  EXPECT_EQ(Encode(picked), R"({"1":{"Frontend":{"menu":{"home":"Home"}}}})");

  // One unknown component fails the whole request; the valid "menu" is not returned on its own.
  auto partly = store.GetTranslations(1, "Frontend", {"menu", "nope"});
  ASSERT_FALSE(partly);
  EXPECT_EQ(partly.error().Text(), "invalid translation arguments");
  // Component names are taken whole, never split.
  EXPECT_FALSE(store.GetTranslations(1, "Frontend", {"menu,common"}));
}

TEST(TranslationsStore, ResultsOutliveAReload) {
  TranslationsStore store;
  ASSERT_TRUE(store.LoadTranslations(SampleRows()));
  auto before = store.GetTranslations(1, "Frontend", {});
  ASSERT_TRUE(before);
  std::string json_before = Encode(before);
  // A load replaces the whole catalogue instead of merging: after this single row, languages 2 and
  // 3 are gone. The result taken before still encodes to the same text, because the reload does
  // not alter what it points to.
  ASSERT_TRUE(store.LoadTranslations({{1, "Frontend", "menu", "home", "Start"}}));
  EXPECT_EQ(Encode(before), json_before);
  EXPECT_EQ(Encode(store.GetTranslations(0, "", {})), R"({"1":{"Frontend":{"menu":{"home":"Start"}}}})");
  // An empty load empties the cache.
  ASSERT_TRUE(store.LoadTranslations({}));
  // Asking an empty cache for everything succeeds with an empty object, whereas asking for one
  // unknown language is an error.
  EXPECT_EQ(Encode(store.GetTranslations(0, "", {})), "{}");
}

// Each thread keeps its own view of the current catalogue: it must follow loads and must
// not mix up two stores used in turn.
TEST(TranslationsStore, LookupsFollowLoadsAndStores) {
  TranslationsStore a, b;
  ASSERT_TRUE(a.LoadTranslations({{1, "Backend", "be", "k", "from a"}}));
  ASSERT_TRUE(b.LoadTranslations({{1, "Backend", "be", "k", "from b"}}));
  // Alternates between the stores so that each lookup follows one in the other store. A per-thread
  // view that did not record its store would answer "from a" for b.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.Get(1, "Backend", "be", "k").first, "from a");
    EXPECT_EQ(b.Get(1, "Backend", "be", "k").first, "from b");
  }
  ASSERT_TRUE(a.LoadTranslations({{1, "Backend", "be", "k", "a again"}}));
  EXPECT_EQ(a.Get(1, "Backend", "be", "k").first, "a again");
  // A fresh thread has no earlier view and must pick up the current catalogue by itself.
  std::thread([&] { EXPECT_EQ(a.Get(1, "Backend", "be", "k").first, "a again"); }).join();
  {
    TranslationsStore c;  // may reuse a destroyed store's address; never its snapshot
    EXPECT_EQ(c.Get(1, "", "", "").first, "lang_id_not_in_cache: 1");
  }
  TranslationsStore d;
  EXPECT_EQ(d.Get(1, "", "", "").first, "lang_id_not_in_cache: 1");
}

// Readers running during reloads must only ever see complete catalogues: every snapshot
// written here holds the same generation number under both of its keys.
TEST(TranslationsStore, ReadersNeverSeeAHalfBuiltCache) {
  TranslationsStore store;
  // All 200 texts of one load carry the same generation, so "k0" and "k199" can differ only if a
  // snapshot mixes two loads.
  auto rows = [](int gen) {
    std::vector<Row> r;
    for (int i = 0; i < 200; ++i)
      r.push_back({1, "Backend", "be", "k" + std::to_string(i), std::to_string(gen)});
    return r;
  };
  // Generation 0 has to be loaded before the readers start, because a reader that finds no
  // language counts as a mismatch.
  ASSERT_TRUE(store.LoadTranslations(rows(0)));
  std::atomic<bool> stop{false};
  // The readers only count, and the main thread checks the total once they have ended.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto snap = store.GetTranslations(1, "Backend", {"be"});
        if (!snap) {
          ++mismatches;
          continue;
        }
        const auto& keys = snap.value()->at(1)->at("Backend")->at("be")->items;
        if (keys.size() != 200 || keys.at("k0") != keys.at("k199")) ++mismatches;
      }
    });
  }
  for (int gen = 1; gen <= 200; ++gen) ASSERT_TRUE(store.LoadTranslations(rows(gen)));
  // Set after the last reload so that the readers overlap with all of them. Joining before the
  // test returns matters because the threads hold references to its local variables.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Uses the shared store, which outlives a single test; TearDown loads an empty catalogue so that
// no sample rows remain for other tests.
class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(i18n::TransStore().LoadTranslations(SampleRows())); }
  void TearDown() override { ASSERT_TRUE(i18n::TransStore().LoadTranslations({})); }
  http::App app_;
};

TEST_F(TranslateTest, TUsesTheRequestLanguage) {
  http::Ctx c(app_, http::Request{"GET", "/", {}, "", "127.0.0.1"});
  // No language resolved: the key comes back unformatted.
  EXPECT_EQ(i18n::T_(c, "error.percent"), "error.percent");
  EXPECT_EQ(i18n::T_(c, "message_ok"), "message_ok");
  c.SetLangID(1);
  struct Case {
    const char* key;
    const char* want;
  };
  // A failed lookup returns the key exactly as passed, dots included. Formatting also runs when no
  // arguments are given: "100%% sure, %s" becomes "100% sure, %!s(MISSING)".
  const Case cases[] = {
      {"message_ok", "OK"},                        // no dot: component "be"
      {"error.err_invalid_body", "Bad body <b>"},  // first part is the component
      {"error.a.b", "dotted key"},                 // the rest keeps its dots
      {"error.percent", "100% sure, %!s(MISSING)"},
      {".message_ok", ".message_ok"},  // empty component
      {"error.", "error."},            // empty key
      {"error.nope", "error.nope"},
      {"", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(i18n::T_(c, tc.key), tc.want) << tc.key;
  EXPECT_EQ(i18n::T_(c, "error.percent", {std::string("really")}), "100% sure, really");

  c.SetLangID(2);
  EXPECT_EQ(i18n::T_(c, "message_ok"), "W porządku");
  // Falling back to the key depends on the lookup error and not on the text being empty, so a
  // stored empty text stays empty.
  EXPECT_EQ(i18n::T_(c, "empty"), "");
}

TEST_F(TranslateTest, TWithExplicitLanguage) {
  EXPECT_EQ(i18n::T___(2, "message_ok"), "W porządku");
  // Language 0 and the unknown language 9 both give the key back, without an error for the caller
  // to handle.
  EXPECT_EQ(i18n::T___(0, "message_ok"), "message_ok");
  EXPECT_EQ(i18n::T___(9, "message_ok"), "message_ok");
  // With the catalogue emptied, language 1 also falls back to the key. The second empty load in
  // TearDown does no harm.
  ASSERT_TRUE(i18n::TransStore().LoadTranslations({}));
  EXPECT_EQ(i18n::T___(1, "message_ok"), "message_ok");
}

}  // namespace
