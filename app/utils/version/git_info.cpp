// getGitInfo on libgit2: HEAD's short id and the greatest lightweight tag whose
// first-parent history meets HEAD's.
#include <git2.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "app/utils/version/version.hpp"

namespace version {
namespace {

// The release function is part of the type, so each alias below ties a handle to its own libgit2
// free call. In getGitInfo the repository handle is declared before the iterator, commits and
// references, so every return destroys it last.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Repo = std::unique_ptr<git_repository, Deleter<git_repository, git_repository_free>>;
using Commit = std::unique_ptr<git_commit, Deleter<git_commit, git_commit_free>>;
using RefIter =
    std::unique_ptr<git_reference_iterator, Deleter<git_reference_iterator, git_reference_iterator_free>>;
using Ref = std::unique_ptr<git_reference, Deleter<git_reference, git_reference_free>>;

// The key is the raw id, which may contain zero bytes, hence the explicit length.
std::string OidKey(const git_oid* id) {
  return std::string(reinterpret_cast<const char*>(id->id), GIT_OID_RAWSZ);
}

Commit Lookup(git_repository* repo, const git_oid* id) {
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, id) != 0) return nullptr;
  return Commit(c);
}

// A root commit has no parent 0, so the call fails and the null result ends the loops in
// getGitInfo. Any other lookup error ends the walk in the same way.
Commit FirstParent(const git_commit* c) {
  git_commit* p = nullptr;
  if (git_commit_parent(&p, c, 0) != 0) return nullptr;
  return Commit(p);
}

}  // namespace

std::pair<std::string, std::string> getGitInfo() {
  static const int init = git_libgit2_init();  // once per process, never shut down
  (void)init;

  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, cwd, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return {};
  Repo repo(raw);

  git_oid head;
  // A repository without a first commit fails here, because HEAD names a branch that does not
  // exist yet.
  if (git_reference_name_to_id(&head, repo.get(), "HEAD") != 0) return {};
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &head);
  std::string short_id(hex, 7);

  git_reference_iterator* it_raw = nullptr;
  // From here on HEAD is known, so a failure returns the short id in both places instead of empty
  // texts.
  if (git_reference_iterator_glob_new(&it_raw, repo.get(), "refs/tags/*") != 0) return {short_id, short_id};
  RefIter it(it_raw);

  Commit head_commit = Lookup(repo.get(), &head);
  if (!head_commit) return {short_id, short_id};
  std::set<std::string> ancestry;
  // Holds HEAD itself and its chain of first parents; commits that came in only through a merge's
  // second parent are absent.
  for (Commit c = std::move(head_commit); c; c = FirstParent(c.get()))
    ancestry.insert(OidKey(git_commit_id(c.get())));

  std::string chosen;
  git_reference* ref_raw = nullptr;
  int rc = 0;
  while ((rc = git_reference_next(&ref_raw, it.get())) == 0) {
    Ref ref(ref_raw);
    const git_oid* target = git_reference_target(ref.get());
    if (target == nullptr) continue;  // a symbolic reference names no object
    // Annotated tags name a tag object, not a commit: the lookup fails and they are skipped.
    for (Commit c = Lookup(repo.get(), target); c; c = FirstParent(c.get())) {
      // Steps to the tag's next first parent. A tag on a side branch therefore qualifies once its
      // walk reaches the commit where the branch left HEAD's line, even if HEAD does not contain
      // the tagged commit.
      if (ancestry.count(OidKey(git_commit_id(c.get()))) == 0) continue;
      std::string name = git_reference_name(ref.get());
      name.erase(0, sizeof("refs/tags/") - 1);
      // Names compare as bytes, so the choice does not depend on the order in which the iterator
      // yields the tags.
      if (chosen.empty() || name > chosen) chosen = std::move(name);
      break;
    }
  }
  // GIT_ITEROVER is the normal end of the list. Any other code means it broke off early, and a tag
  // chosen from part of it is not used.
  if (rc != GIT_ITEROVER || chosen.empty()) return {short_id, short_id};
  return {chosen, short_id};
}

}  // namespace version
