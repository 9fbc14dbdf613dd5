/*
 * Checks the reader of .env files at its three levels. Parse turns text into variables or an error
 * with a line number, Read does so for a file and puts the path in front of the error, and Load
 * places the result in the process environment without replacing what is already there. The
 * DotenvFile fixture gives each file test its own temporary directory, while the Parse tests need
 * no file.
 */
#include "platform/dotenv/dotenv.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(Dotenv, LineForms) {
  // Unquoted values are trimmed, and '#' starts a comment after a space but not in a#b. Single
  // quotes keep their content as it is. Double quotes decode escapes such as \n, leave the unknown
  // \z with its backslash, and may run over several lines.
  auto vars = dotenv::Parse(
      "# comment\n"
      "\n"
      "PLAIN=value\n"
      "export EXPORTED=yes\n"
      "  SPACED  =  a b  \n"
      "COMMENTED=abc # note\n"
      "HASH=a#b\n"
      "EMPTY=\n"
      "BLANK_COMMENT= # only a comment\n"
      "SINGLE='a # b \\n'\n"
      "DOUBLE=\"x\\ny\\t\\\"q\\\" \\\\ \\z\" # after\n"
      "MULTI=\"one\n"
      "two\"\n"
      "dotted.name_1=ok\r\n"
      "PLAIN=later wins\n"
      "LAST=no newline");
  ASSERT_TRUE(vars) << vars.error().Text();
  // PLAIN occurs twice in the text and the later value wins; the carriage return after
  // dotted.name_1 is not part of its value.
  const dotenv::Vars want = {
      {"PLAIN", "later wins"}, {"EXPORTED", "yes"},     {"SPACED", "a b"},
      {"COMMENTED", "abc"},    {"HASH", "a#b"},         {"EMPTY", ""},
      {"BLANK_COMMENT", ""},   {"SINGLE", "a # b \\n"}, {"DOUBLE", "x\ny\t\"q\" \\ \\z"},
      {"MULTI", "one\ntwo"},   {"dotted.name_1", "ok"}, {"LAST", "no newline"}};
  EXPECT_EQ(*vars, want);
}

// The error gives the line but never quotes it, since the value may be a secret.
TEST(Dotenv, BadLinesFailWithTheirNumberOnly) {
  struct Case {
    const char* content;
    const char* error;
  };
  const Case cases[] = {
      {"A=1\nno assignment here\n", "line 2: not a NAME=value assignment"},
      {"1A=x\n", "line 1: not a NAME=value assignment"},
      {"A=1\n\nB=\"secret never closed\n", "line 3: not a NAME=value assignment"},
      {"A='x' trailing\n", "line 1: not a NAME=value assignment"},
      {"=value\n", "line 1: not a NAME=value assignment"},
  };
  for (const auto& c : cases) {
    auto r = dotenv::Parse(c.content);
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(r.error().Text(), c.error) << c.content;
  }
}

class DotenvFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dotenv-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& content) {
    std::string path = dir_ + "/.env";
    // The temporary stream closes here, so a caller can read the file as soon as it has the path.
    std::ofstream(path) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(DotenvFile, MissingFileNamesPathAndReason) {
  auto r = dotenv::Read(dir_ + "/.env");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open " + dir_ + "/.env: no such file or directory");
}

// On Linux a directory can be opened for reading and fails at the first read, which is why the
// text begins with "read" and not "open".
TEST_F(DotenvFile, DirectoryIsAReadError) {
  std::filesystem::create_directory(dir_ + "/.env");
  auto r = dotenv::Read(dir_ + "/.env");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "read " + dir_ + "/.env: is a directory");
}

TEST_F(DotenvFile, ParseErrorNamesTheFile) {
  auto r = dotenv::Read(Write("A=1\noops\n"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), dir_ + "/.env: line 2: not a NAME=value assignment");
}

// A variable set to an empty string counts as set, so the file does not fill it in.
TEST_F(DotenvFile, LoadKeepsVariablesAlreadySet) {
  ::setenv("DOTENV_TEST_SET", "from env", 1);
  ::setenv("DOTENV_TEST_EMPTY", "", 1);
  ::unsetenv("DOTENV_TEST_NEW");
  ASSERT_TRUE(dotenv::Load(Write("DOTENV_TEST_SET=file\nDOTENV_TEST_EMPTY=file\nDOTENV_TEST_NEW=file\n")));
  EXPECT_STREQ(::getenv("DOTENV_TEST_SET"), "from env");
  EXPECT_STREQ(::getenv("DOTENV_TEST_EMPTY"), "");
  EXPECT_STREQ(::getenv("DOTENV_TEST_NEW"), "file");
}

}  // namespace
