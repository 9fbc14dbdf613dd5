#pragma once
// Keeps the translation cache in step with the catalogue in the database when several
// instances share it: a reload through one instance, or an edit made in the database,
// reaches this one within one interval. Every interval a thread of its own reads the
// catalogue's fingerprint (one small query) and reloads the cache when it differs from the
// fingerprint of what was last loaded; with the language cache on it also reads the
// languages anew.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "app/service/langsService/service.hpp"

namespace langsService {

class CatalogueWatch {
 public:
  // Reads the first fingerprint now: construct it before the first load, so an edit made
  // while that load reads is caught by the next check.
  CatalogueWatch(const LangService& service, std::chrono::nanoseconds interval);
  ~CatalogueWatch();  // stops the thread and waits for it
  CatalogueWatch(const CatalogueWatch&) = delete;
  CatalogueWatch& operator=(const CatalogueWatch&) = delete;

 private:
  void Run(std::stop_token stop);
  void Check();

  const LangService& service_;
  const std::chrono::nanoseconds interval_;
  std::optional<std::string> loaded_;  // fingerprint of the cache's content; unknown after a failed read
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: starts once the rest is set
};

}  // namespace langsService
