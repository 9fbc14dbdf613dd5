#pragma once
// Generic middleware of the HTTP layer: recovery and the access log.
#include <cstdio>

#include "platform/http/http.hpp"

namespace http {

// Turns an exception escaping a later stage into an error (500 through the error handler) and
// logs it in one line with the request's method and path; the access log (a later stage)
// writes no line for that request.
Handler Recover();

struct LoggerOptions {
  int fd = 1;  // standard output
  // nullopt: colour exactly when fd is a terminal, TERM is not "dumb" and NO_COLOR is not "1".
  std::optional<bool> color;
};
// One line per request: "TIME | STATUS | LATENCY | IP | METHOD | PATH ERROR", IP being
// Ctx::ClientIP. In the JSON log form (logging::SetFormat, read when the stage is made) it is
// instead an entry of level "INFO", message "request" and the fields status, latency_ns, ip,
// method, path and, for a failed request, error; never coloured. Answers the later stages'
// error through the app's error handler and reports success outward.
Handler Logger(LoggerOptions opts = {});

// A duration in its largest fitting unit, without trailing zeros: "0s", "17ns", "842µs",
// "1.52ms", "2.003s"; from one second on as hours, minutes and seconds: "1m30s", "2h0m5.5s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace http
