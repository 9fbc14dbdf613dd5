#pragma once
// Languages and the translation cache behind the language stage, the e-mail sender and
// the language endpoints.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/langs/langs.hpp"
#include "app/utils/i18n/i18n.hpp"
#include "app/utils/response/response.hpp"
#include "app/view/i18n.hpp"
#include "platform/errors/errors.hpp"
#include "platform/fiber/event.hpp"

namespace langsService {

// Message keys of the service (component "be").
struct LangServiceMessage {
  static constexpr std::string_view TranslationsLoaded = "translations_loaded";
  static constexpr std::string_view TranslationsNotLoaded = "translations_not_loaded";
  static constexpr std::string_view LangsLoaded = "langs_loaded";
  static constexpr std::string_view LangsNotLoaded = "langs_not_loaded";
};

class LangService {
 public:
  explicit LangService(langs::LangsRepo repo = {}) : repo_(repo) {}

  // 200 with the active languages and their count; 400 "message_nok" when the read fails.
  response::Response<std::vector<view::Language>> GetActive(http::Ctx& c) const;
  // Replace the cache with every translation row; a failed read leaves the cache as it was.
  errors::Result<> LoadTranslations() const;
  // The same as a reload. Reloads that overlap share one read: a reload that starts while
  // another is running waits for it and returns its outcome, so a storm of reloads costs one
  // database read at a time. Copies of the service share this.
  errors::Result<> ReloadTranslations() const;
  // Changes whenever the rows LoadTranslations reads change (see LangsRepo).
  errors::Result<std::string> TranslationsFingerprint() const { return repo_.GetTranslationsFingerprint(); }
  // 200 with the selected part of the cache; 400 "translations_not_loaded" for arguments
  // the cache does not hold.
  // The selection is encoded once per catalogue snapshot (see EncodedTranslations).
  response::Response<json::Encoded> GetTranslations(http::Ctx& c, uint64_t langID, std::string_view scope,
                                                    const std::vector<std::string>& components) const;
  // 200 {"status": "success"} after a reload; 500 "langs_not_loaded" when it fails.
  response::Response<std::map<std::string, std::string>> ReloadTranslationsResponse(http::Ctx& c) const;

  // The single-language reads of LangsRepo (sql::ErrNoRows when nothing matches). With the
  // language cache on they answer from it; an ISO code then matches without regard to ASCII
  // letter case and trailing blanks, as the table's collation compares the codes it holds.
  errors::Result<view::Language> GetDefaultLanguage() const;
  errors::Result<view::Language> GetLanguageByISOCode(std::string_view isoCode) const;
  errors::Result<view::Language> GetLanguageById(uint64_t id) const;

  // The language cache (LANGS_CACHE): from now on the reads above answer from an in-memory copy
  // of the languages table, read now and again with every load or reload of the catalogue and
  // every check of the catalogue watch; a failed read keeps the copy it had. Until one read
  // has worked they query the database. Copies of the service share the cache.
  void CacheLanguages() const;
  // Reads the copy anew when the cache is on; nothing otherwise.
  errors::Result<> RefreshLanguages() const;

 private:
  errors::Result<std::vector<i18n::Row>> readRows() const;
  errors::Result<> readAndReload() const;
  // Counts a load (or reload) for the metrics: its outcome and, when it worked, the rows and time.
  static void countLoad(const errors::Result<>& loaded, size_t keys);

  // The reload that is running, if any; reloads that start meanwhile wait for its outcome.
  struct Reload {
    fiber::Event done;
    errors::Result<> outcome;
  };
  struct ReloadFlight {
    std::mutex mu;  // held only to look at or replace `running`, never across a wait
    std::shared_ptr<Reload> running;
  };
  struct LanguageCache {
    std::atomic<bool> on{false};
    std::atomic<std::shared_ptr<const std::vector<view::Language>>> languages;  // by id; null: none read
  };
  // The copy to answer from; null when the cache is off or has not been read.
  std::shared_ptr<const std::vector<view::Language>> cachedLanguages() const;
  langs::LangsRepo repo_;
  std::shared_ptr<ReloadFlight> reload_ = std::make_shared<ReloadFlight>();
  std::shared_ptr<LanguageCache> languages_ = std::make_shared<LanguageCache>();
};

inline LangService NewLangService(langs::LangsRepo repo = {}) { return LangService(repo); }

// The process-wide service.
const LangService& LangSrv();

}  // namespace langsService
