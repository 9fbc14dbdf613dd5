#include "app/service/langsService/service.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "app/metrics/events.hpp"
#include "app/utils/nullable/nullable.hpp"

namespace langsService {

using response::ResponseMessage;

response::Response<std::vector<view::Language>> LangService::GetActive(http::Ctx& c) const {
  auto list = repo_.GetActive();
  if (!list) {
    return response::Make<std::vector<view::Language>>(c, 400, std::nullopt, std::nullopt,
                                                       i18n::T_(c, ResponseMessage::MessageNOK));
  }
  auto count = static_cast<int64_t>(list->size());
  return response::Make(c, 200, nullable::GetNil(std::move(*list)), nullable::GetNil(count),
                        i18n::T_(c, ResponseMessage::MessageOK));
}

errors::Result<std::vector<i18n::Row>> LangService::readRows() const {
  auto translations = repo_.GetAllTranslations();
  if (!translations) return errors::Fail(translations.error());
  std::vector<i18n::Row> rows;
  rows.reserve(translations->size());
  for (auto& t : *translations) {
    rows.push_back(i18n::Row{t.LangID, std::move(t.Scope.Name), std::move(t.Component.Name), std::move(t.Key),
                             std::move(t.Data).value_or("")});
  }
  return rows;
}

errors::Result<> LangService::LoadTranslations() const {
  auto rows = readRows();
  auto loaded =
      rows ? i18n::TransStore().LoadTranslations(*rows) : errors::Result<>(errors::Fail(rows.error()));
  countLoad(loaded, rows ? rows->size() : 0);
  return loaded;
}

errors::Result<> LangService::readAndReload() const {
  auto rows = readRows();
  auto loaded =
      rows ? i18n::TransStore().ReloadTranslations(*rows) : errors::Result<>(errors::Fail(rows.error()));
  countLoad(loaded, rows ? rows->size() : 0);
  return loaded;
}

void LangService::countLoad(const errors::Result<>& loaded, size_t keys) {
  appmetrics::Events& count = appmetrics::Count();
  count.TranslationLoads.Inc();
  if (!loaded) {
    count.TranslationLoadFailures.Inc();
    return;
  }
  count.TranslationKeys.Set(keys);
  count.TranslationsLoadedAt.Set(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count()));
}

errors::Result<> LangService::ReloadTranslations() const {
  ReloadFlight& flight = *reload_;
  std::unique_lock lock(flight.mu);
  if (std::shared_ptr<Reload> running = flight.running) {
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
    ~Finish() {
      {
        std::lock_guard guard(flight.mu);
        flight.running.reset();
      }
      reload.done.Set();
    }
  } finish{flight, *mine};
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

const LangService& LangSrv() {
  static const LangService service = NewLangService();
  return service;
}

}  // namespace langsService
