#include "app/service/langsService/watch.hpp"

#include "platform/log/log.hpp"

namespace langsService {

CatalogueWatch::CatalogueWatch(const LangService& service, std::chrono::nanoseconds interval)
    : service_(service), interval_(interval) {
  if (auto fp = service_.TranslationsFingerprint()) loaded_ = std::move(*fp);
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

CatalogueWatch::~CatalogueWatch() {
  thread_.request_stop();
  thread_.join();
}

void CatalogueWatch::Run(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      wake_.wait_for(lock, stop, interval_, [] { return false; });
    }
    if (stop.stop_requested()) return;
    Check();
  }
}

void CatalogueWatch::Check() {
  if (auto r = service_.RefreshLanguages(); !r) logging::Log("Languages check failed: {}", r.error().Text());
  auto fp = service_.TranslationsFingerprint();
  if (!fp) {
    logging::Log("Translations check failed: {}", fp.error().Text());
    return;
  }
  if (*fp == loaded_) return;
  // A reload that overlaps a running one answers with that one's outcome, whose read may have
  // begun before `fp` was read; the read of a second reload begins after the first returned,
  // so it holds at least what `fp` describes.
  errors::Result<> r = service_.ReloadTranslations();
  if (r) r = service_.ReloadTranslations();
  if (!r) {
    logging::Log("Translations changed in the database but the reload failed: {}", r.error().Text());
    return;
  }
  logging::LogLine("Translations changed in the database: reloaded");
  loaded_ = std::move(*fp);
}

}  // namespace langsService
