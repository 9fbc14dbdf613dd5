#pragma once
// Which build is running: the version, commit and build date fixed at build time, or,
// when the version is not fixed, read from the git repository in the working directory.
#include <string>
#include <utility>

#include "platform/json/writer.hpp"

namespace version {

struct Info {
  std::string Version;
  std::string Commit;
  std::string BuildDate;
};
void to_json(json::Writer& w, const Info& i);

// Computed afresh on every call; never fails (missing information leaves empty texts).
Info GetInfo();
// "Version: %s\nCommit: %s\nBuild Date: %s\n" of GetInfo().
std::string String();

// GetInfo for the given build-time texts (GetInfo passes the ones built in).
Info Complete(Info build);
// (version, commit) from the repository whose .git is in the working directory: the
// greatest qualifying lightweight tag (or the short id) and the short id of HEAD; both
// empty without a repository or a commit.
std::pair<std::string, std::string> getGitInfo();

}  // namespace version
