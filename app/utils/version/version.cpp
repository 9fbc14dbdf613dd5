/*
 * Completes the build's identity and renders it as JSON or plain text. GetInfo passes the
 * configured texts to Complete, which asks git only when the version is empty or a placeholder,
 * and String formats the outcome.
 */
#include "app/utils/version/version.hpp"

#include <fmt/format.h>

#include <chrono>

namespace version {
namespace {

// Set when the build is configured (cmake/version.cmake).
constexpr const char* kVersion = KELVO_VERSION;
constexpr const char* kCommit = KELVO_COMMIT;
constexpr const char* kBuildDate = KELVO_BUILD_DATE;

}  // namespace

void to_json(json::Writer& w, const Info& i) {
  w.BeginObject();
  w.Member("version", i.Version);
  w.Member("commit", i.Commit);
  w.Member("build_date", i.BuildDate);
  w.EndObject();
}

Info Complete(Info build) {
  if (build.Version.empty() || build.Version == "unknown" || build.Version == "(devel)") {
    auto [v, c] = getGitInfo();
    // Version and commit are replaced as a pair, so a configured commit is overwritten too;
    // without a git answer both stay as they were.
    if (!v.empty()) {
      build.Version = std::move(v);
      build.Commit = std::move(c);
    }
  }
  // RFC 3339 in local time, to the second: 2025-03-07T14:05:09+01:00, or ...Z in UTC.
  if (build.BuildDate.empty()) {
    // This is the time of the call, so later calls can give a later date.
    build.BuildDate =
        json::FormatTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  }
  return build;
}

Info GetInfo() { return Complete(Info{kVersion, kCommit, kBuildDate}); }

std::string String() {
  Info i = GetInfo();
  return fmt::format("Version: {}\nCommit: {}\nBuild Date: {}\n", i.Version, i.Commit, i.BuildDate);
}

}  // namespace version
