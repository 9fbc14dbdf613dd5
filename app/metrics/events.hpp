#pragma once
// What the services count for the metrics listener. Each is bumped where the event happens;
// the listener reads them when scraped.
#include "platform/metrics/metrics.hpp"

namespace appmetrics {

struct Events {
  metrics::Counter MailsSent, MailsFailed;
  metrics::Counter GoogleExchanges, GoogleExchangeFailures;  // code-for-token exchanges that worked, failed
  metrics::Counter RefreshRotations;                         // refresh tokens consumed for a new pair
  metrics::Counter RefreshReuseDetections;
  metrics::Counter ThrottledLogins;
  metrics::Counter TranslationLoads, TranslationLoadFailures;  // at start and on every reload
  metrics::Counter TranslationKeys;       // rows in the cache after the last load that worked
  metrics::Counter TranslationsLoadedAt;  // its time, seconds since 1970; 0: never loaded
};

// The process-wide counts.
Events& Count();

}  // namespace appmetrics
