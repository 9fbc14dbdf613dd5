/*
 * Builds the shared counters once, on the first call to Count().
 */
#include "app/metrics/events.hpp"

namespace appmetrics {

Events& Count() {
  static Events events;
  return events;
}

}  // namespace appmetrics
