/*
 * Serves languages and translations from memory, filled from the repository. Language lookups by
 * id, code or default read a shared snapshot once CacheLanguages has turned it on and a read has
 * succeeded; until then they ask the repository. A load or reload refreshes that snapshot first,
 * then reads the translation rows, hands them to i18n::TransStore and counts the outcome. Reloads
 * requested at the same time share one run.
 */
#include "app/service/langsService/service.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "app/metrics/events.hpp"
#include "app/utils/nullable/nullable.hpp"
#include "platform/log/log.hpp"
#include "platform/sql/sql.hpp"

namespace langsService {

using response::ResponseMessage;

// Reads the repository even when the language snapshot is on.
response::Response<std::vector<view::Language>> LangService::GetActive(http::Ctx& c) const {
  auto list = repo_.GetActive();
  if (!list) {
    return response::Make<std::vector<view::Language>>(c, 400, std::nullopt, std::nullopt,
                                                       i18n::T_(c, ResponseMessage::MessageNOK));
  }
  // Taken before the call below, whose arguments include the moved list and may be evaluated in
  // either order.
  auto count = static_cast<int64_t>(list->size());
  return response::Make(c, 200, nullable::GetNil(std::move(*list)), nullable::GetNil(count),
                        i18n::T_(c, ResponseMessage::MessageOK));
}

errors::Result<std::vector<i18n::Row>> LangService::readRows() const {
  auto translations = repo_.GetAllTranslations();
  if (!translations) return errors::Fail(translations.error());
  std::vector<i18n::Row> rows;
  rows.reserve(translations->size());
  // The strings are moved out, as the list is not used again. A translation without data keeps its
  // row, with an empty text.
  for (auto& t : *translations) {
    rows.push_back(i18n::Row{t.LangID, std::move(t.Scope.Name), std::move(t.Component.Name), std::move(t.Key),
                             std::move(t.Data).value_or("")});
  }
  return rows;
}

errors::Result<> LangService::LoadTranslations() const {
  // A failure here is only logged: the translations are still loaded, and an earlier snapshot of
  // the languages stays in use.
  if (auto r = RefreshLanguages(); !r) logging::Log("Languages could not be read: {}", r.error().Text());
  auto rows = readRows();
  // A failed read becomes the outcome of the load, so that it is counted like a failure of the
  // store.
  auto loaded =
      rows ? i18n::TransStore().LoadTranslations(*rows) : errors::Result<>(errors::Fail(rows.error()));
  countLoad(loaded, rows ? rows->size() : 0);
  return loaded;
}

errors::Result<> LangService::readAndReload() const {
  if (auto r = RefreshLanguages(); !r) logging::Log("Languages could not be read: {}", r.error().Text());
  auto rows = readRows();
  auto loaded =
      rows ? i18n::TransStore().ReloadTranslations(*rows) : errors::Result<>(errors::Fail(rows.error()));
  countLoad(loaded, rows ? rows->size() : 0);
  return loaded;
}

void LangService::countLoad(const errors::Result<>& loaded, size_t keys) {
  appmetrics::Events& count = appmetrics::Count();
  count.TranslationLoads.Inc();
  // A failed load leaves the key count and the load time of the last successful one standing.
  if (!loaded) {
    count.TranslationLoadFailures.Inc();
    return;
  }
  count.TranslationKeys.Set(keys);
  count.TranslationsLoadedAt.Set(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count()));
}

// The first caller does the read; callers that arrive before it ends wait and get the same
// outcome. With three at once there is one read and three equal answers.
errors::Result<> LangService::ReloadTranslations() const {
  ReloadFlight& flight = *reload_;
  std::unique_lock lock(flight.mu);
  // The copy of the pointer, taken under the lock, keeps the run alive after Finish has cleared
  // `running`.
  if (std::shared_ptr<Reload> running = flight.running) {
    // Released before the wait, since the running reload needs this mutex to finish.
    lock.unlock();
    running->done.Wait();
    return running->outcome;
  }
  auto mine = std::make_shared<Reload>();
  flight.running = mine;
  lock.unlock();
  // Whatever happens in the read, the waiters are released and the next reload reads anew.
  struct Finish {
    ReloadFlight& flight;
    Reload& reload;
    // `running` is cleared before the waiters are released, so one that asks again at once starts
    // a new read instead of joining the finished one.
    ~Finish() {
      {
        std::lock_guard guard(flight.mu);
        flight.running.reset();
      }
      reload.done.Set();
    }
  } finish{flight, *mine};
  // Stands as the outcome if the read throws, so the waiters then see a failure.
  mine->outcome = errors::Fail(errors::New("translation reload did not finish"));
  mine->outcome = readAndReload();
  return mine->outcome;
}

response::Response<json::Encoded> LangService::GetTranslations(
    http::Ctx& c, uint64_t langID, std::string_view scope, const std::vector<std::string>& components) const {
  auto text = i18n::TransStore().EncodedTranslations(langID, scope, components);
  if (!text) {
    return response::Make<json::Encoded>(c, 400, std::nullopt, std::nullopt,
                                         i18n::T_(c, LangServiceMessage::TranslationsNotLoaded));
  }
  return response::Make<json::Encoded>(c, 200, std::move(*text), std::nullopt,
                                       i18n::T_(c, LangServiceMessage::TranslationsLoaded));
}

response::Response<std::map<std::string, std::string>> LangService::ReloadTranslationsResponse(
    http::Ctx& c) const {
  using Items = std::map<std::string, std::string>;
  if (!ReloadTranslations()) {
    return response::Make<Items>(c, 500, std::nullopt, std::nullopt,
                                 i18n::T_(c, LangServiceMessage::LangsNotLoaded));
  }
  return response::Make<Items>(c, 200, nullable::GetNil(Items{{"status", "success"}}), std::nullopt,
                               i18n::T_(c, LangServiceMessage::LangsLoaded));
}

void LangService::CacheLanguages() const {
  // Set before the refresh, which returns at once while the cache is off. If this first read
  // fails, lookups go on asking the repository until a later refresh succeeds.
  languages_->on = true;
  if (auto r = RefreshLanguages(); !r) logging::Log("Languages could not be read: {}", r.error().Text());
}

errors::Result<> LangService::RefreshLanguages() const {
  if (!languages_->on) return {};
  auto all = repo_.GetAll();
  if (!all) return errors::Fail(all.error());
  // The whole list is replaced at once; a lookup still holding the old one finishes on it
  // unchanged.
  languages_->languages.store(std::make_shared<const std::vector<view::Language>>(std::move(*all)));
  return {};
}

std::shared_ptr<const std::vector<view::Language>> LangService::cachedLanguages() const {
  // Relaxed order is enough because the flag publishes no data: the list comes from the separate
  // load below, and callers handle a null.
  if (!languages_->on.load(std::memory_order_relaxed)) return nullptr;
  return languages_->languages.load();
}

namespace {

// The first language of `all` (by id) that `match` accepts; sql::ErrNoRows when none does.
template <class Match>
errors::Result<view::Language> FirstLanguage(const std::vector<view::Language>& all, Match match) {
  for (const auto& lang : all) {
    if (match(lang)) return lang;
  }
  return errors::Fail(sql::ErrNoRows);
}

// Equal as the languages table compares its codes in ASCII: letter case and trailing blanks aside.
bool SameCode(std::string_view a, std::string_view b) {
  // Blanks go before the sizes are compared: "EN " and "en" are equal, "en" and "en-US" are not.
  auto trimmed = [](std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  a = trimmed(a);
  b = trimmed(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char ch) {
             return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
           };
           return lower(x) == lower(y);
         });
}

}  // namespace

errors::Result<view::Language> LangService::GetDefaultLanguage() const {
  auto all = cachedLanguages();
  if (!all) return repo_.GetDefault();
  return FirstLanguage(*all, [](const view::Language& l) { return l.IsDefault; });
}

errors::Result<view::Language> LangService::GetLanguageByISOCode(std::string_view isoCode) const {
  auto all = cachedLanguages();
  if (!all) return repo_.GetByISOCode(isoCode);
  // An empty code matches the first language of the list, whichever it is.
  return FirstLanguage(
      *all, [&](const view::Language& l) { return isoCode.empty() || SameCode(l.ISOCode, isoCode); });
}

errors::Result<view::Language> LangService::GetLanguageById(uint64_t id) const {
  auto all = cachedLanguages();
  if (!all) return repo_.GetById(id);
  // Likewise, id 0 stands for no particular language and yields the first.
  return FirstLanguage(*all, [&](const view::Language& l) { return id == 0 || l.ID == id; });
}

const LangService& LangSrv() {
  // Built on the first call, which C++ makes safe among threads. The service is const, yet its
  // cache and reload state can change, as they are reached through pointers.
  static const LangService service = NewLangService();
  return service;
}

}  // namespace langsService
