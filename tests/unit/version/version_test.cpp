// Version information read from real git repositories made with the git command.
#include "app/utils/version/version.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

namespace {

// Runs a command through the shell and returns its standard output without trailing newlines, so
// an id can be compared or put into another command. A non-zero exit throws, which stops a test at
// the setup step that failed.
std::string Sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed: " + cmd);
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose waits for the command and yields its exit status, so the pipe is read to its end first;
  // the collected output then goes into the exception text.
  if (::pclose(p) != 0) throw std::runtime_error("command failed: " + cmd + "\n" + out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Gives each test a fresh directory and makes it the working directory, since getGitInfo takes no
// path. The working directory and the environment belong to the whole process, so these tests
// cannot run side by side in threads.
class GitRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/version-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    char cwd[4096];
    old_cwd_ = ::getcwd(cwd, sizeof cwd);
    // Keep the machine's git configuration out of the repositories.
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Test", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "test@example.com", 1);
    ::setenv("GIT_COMMITTER_NAME", "Test", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "test@example.com", 1);
    Chdir(dir_);
  }
  void TearDown() override {
    // The old directory is entered before the temporary one is removed; otherwise the process
    // would be left in a directory that no longer exists, and getcwd in the next SetUp would fail.
    Chdir(old_cwd_);
    std::filesystem::remove_all(dir_);
  }
  // ASSERT_EQ returns only from this helper, not from its caller. When it fails during SetUp,
  // gtest skips the test body.
  static void Chdir(const std::string& d) { ASSERT_EQ(::chdir(d.c_str()), 0) << d; }
  // The default branch is fixed because the tests check out main by name. Error output is joined
  // to standard output so that it appears in the exception Sh throws.
  std::string Git(const std::string& args) { return Sh("git -c init.defaultBranch=main " + args + " 2>&1"); }
  void Init() { Git("init -q ."); }
  // A new commit on the current branch; returns its full id.
  std::string Commit(const std::string& msg) {
    // Empty commits are allowed, so history can be built without files. The message stands in
    // single quotes and must not contain one.
    Git("commit -q --allow-empty -m '" + msg + "'");
    return Git("rev-parse HEAD");
  }
  static std::string Short(const std::string& id) { return id.substr(0, 7); }

  std::string dir_, old_cwd_;
};

TEST_F(GitRepo, NoRepositoryGivesEmptyVersionAndCommit) {
  EXPECT_EQ(version::getGitInfo(), (std::pair<std::string, std::string>{"", ""}));
  version::Info i = version::Complete({});
  EXPECT_EQ(i.Version, "");
  EXPECT_EQ(i.Commit, "");
  EXPECT_TRUE(std::regex_match(i.BuildDate, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << i.BuildDate;
  // Whatever the build fixed, String() is three labelled lines.
  EXPECT_TRUE(std::regex_match(version::String(), std::regex("Version: .*\nCommit: .*\nBuild Date: .+\n")))
      << version::String();
}

TEST_F(GitRepo, RepositoryMustBeInTheWorkingDirectoryItselfAndHaveACommit) {
  Init();
  EXPECT_EQ(version::getGitInfo(), (std::pair<std::string, std::string>{"", ""}));  // no commit yet
  Commit("first");
  std::filesystem::create_directory("sub");
  // The parent directory has a repository with a commit by now, so an empty result here can only
  // mean that parent directories are not searched.
  Chdir(dir_ + "/sub");
  EXPECT_EQ(version::getGitInfo(), (std::pair<std::string, std::string>{"", ""}));  // no search upwards
}

TEST_F(GitRepo, WithoutTagsBothAreTheShortId) {
  Init();
  Commit("first");
  std::string head = Commit("second");
  EXPECT_EQ(version::getGitInfo(), (std::pair{Short(head), Short(head)}));
}

// The side branch and main share the fork point, but release-1.3.0 is neither an ancestor nor a
// descendant of the checked-out commit. It still wins over release-1.2.0 on the root, so common
// history is enough for a tag to qualify.
TEST_F(GitRepo, GreatestQualifyingLightweightTagWins) {
  Init();
  Commit("root");
  Git("tag release-1.2.0");
  Commit("fork point");
  Git("checkout -q -b side");
  Commit("side work");
  Git("tag release-1.3.0");
  Git("checkout -q main");
  std::string head = Commit("main work");
  EXPECT_EQ(version::getGitInfo(), (std::pair{std::string("release-1.3.0"), Short(head)}));
}

// The names first differ after "release-1.", where '9' is greater than '1'. So 1.9.0 beats 1.10.0,
// although it is the lower number.
TEST_F(GitRepo, NamesCompareByteWise) {
  Init();
  Commit("a");
  Git("tag release-1.10.0");
  std::string head = Commit("b");
  Git("tag release-1.9.0");
  EXPECT_EQ(version::getGitInfo(), (std::pair{std::string("release-1.9.0"), Short(head)}));
}

TEST_F(GitRepo, TagsOnDescendantsQualify) {
  Init();
  std::string old = Commit("old");
  Commit("new");
  Git("tag v2");
  // Checking out an id detaches HEAD and leaves v2 on the child commit, ahead of the one being
  // described.
  Git("checkout -q " + old);
  EXPECT_EQ(version::getGitInfo(), (std::pair{std::string("v2"), Short(old)}));
}

// Each of the three tags fails for one reason: v9.0.0 is an annotated tag object, v8.0.0 sits on a
// history with no common commit, and v7.0.0 names a blob. If one of them counted, it would replace
// the short id as the version.
TEST_F(GitRepo, AnnotatedUnrelatedAndNonCommitTagsAreSkipped) {
  Init();
  std::string head = Commit("only");
  Git("tag -a v9.0.0 -m annotated");
  Git("checkout -q --orphan other");
  Commit("unrelated root");
  Git("tag v8.0.0");
  Git("checkout -q main");
  std::filesystem::path blob = dir_ + "/blob.txt";
  std::FILE* f = std::fopen(blob.c_str(), "w");
  std::fputs("x", f);
  std::fclose(f);
  // hash-object -w stores the file as a blob and prints its id, which becomes the target of the
  // tag. The file is closed first so that its content is on disk.
  Git("tag v7.0.0 " + Git("hash-object -w blob.txt"));
  EXPECT_EQ(version::getGitInfo(), (std::pair{Short(head), Short(head)}));
}

TEST_F(GitRepo, BuildTextsDecideWhetherGitIsAsked) {
  Init();
  std::string head = Commit("c");
  Git("tag v1.4.0");
  struct Case {
    version::Info build;
    std::string version, commit;
  };
  // The version text alone decides. "2.3.1" keeps the build's commit, even an empty one, while
  // "unknown", "(devel)" and an empty version take both values from git, so abc1234 gives way to
  // the short id.
  const Case cases[] = {
      {{"2.3.1", "", ""}, "2.3.1", ""},
      {{"2.3.1", "abc1234", ""}, "2.3.1", "abc1234"},
      {{"unknown", "abc1234", ""}, "v1.4.0", Short(head)},
      {{"(devel)", "", ""}, "v1.4.0", Short(head)},
      {{"", "abc1234", ""}, "v1.4.0", Short(head)},
  };
  for (const auto& c : cases) {
    version::Info i = version::Complete(c.build);
    EXPECT_EQ(i.Version, c.version) << c.build.Version;
    EXPECT_EQ(i.Commit, c.commit) << c.build.Version;
  }
  EXPECT_EQ(version::Complete({"1", "2", "built on a Tuesday"}).BuildDate, "built on a Tuesday");
}

// Init is not called, so git has nothing to offer. The build's commit then survives the empty
// version, unlike in the cases above where git had an answer.
TEST_F(GitRepo, NothingFromGitKeepsTheBuildCommit) {
  version::Info i = version::Complete({"", "c0ffee", ""});
  EXPECT_EQ(i.Version, "");
  EXPECT_EQ(i.Commit, "c0ffee");
}

TEST(VersionInfo, BuildDateIsTheTimeOfTheCall) {
  std::string first = version::Complete({"1", "", ""}).BuildDate;
  // The date has whole seconds, so a pause longer than one second is needed to be sure that the
  // text changes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_NE(version::Complete({"1", "", ""}).BuildDate, first);
}

TEST(VersionInfo, BuildDateOffsetForms) {
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv; afterwards the
  // pointer only tells whether TZ was set.
  std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    const char* suffix;
  };
  // POSIX TZ strings count hours west of Greenwich as positive, so the sign flips: IST-5:30 gives
  // +05:30 and XYZ+3 gives -03:00.
  for (const Case& c : {Case{"UTC0", "Z"}, Case{"IST-5:30", "+05:30"}, Case{"XYZ+3", "-03:00"}}) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    std::string d = version::Complete({"1", "", ""}).BuildDate;
    EXPECT_TRUE(d.ends_with(c.suffix)) << c.tz << ": " << d;
    // The date and time before the suffix take 19 characters: 10 for the date, one for the T and 8
    // for the time. The whole is 20 long with Z and 25 with an offset.
    EXPECT_EQ(d.size(), 19 + std::string_view(c.suffix).size()) << d;
  }
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(VersionInfo, JSONMembers) {
  EXPECT_EQ(json::Encode(version::Info{"v1", "abc", "2025-03-07T14:05:09+01:00"}),
            R"({"version":"v1","commit":"abc","build_date":"2025-03-07T14:05:09+01:00"})");
}

}  // namespace
