// The main of every test program. A program holds the tests of one folder (tests/unit/auth,
// tests/e2e/faults, ...), compiled and linked once; `--test_file=customer_test.cpp` runs only
// the tests defined in that file, so that each file stays one CTest test of its own (run in
// parallel with the others, named after the file). Without it every test of the program runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kFileFlag = "--test_file=";

// "Suite.Name:Suite.Other:..." of the tests defined in a file whose name is `file`.
std::string TestsOfFile(std::string_view file) {
  std::string filter;
  const auto& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& test = *suite.GetTestInfo(j);
      const std::string_view path = test.file();
      if (path != file && !path.ends_with("/" + std::string(file))) continue;
      if (!filter.empty()) filter += ':';
      filter.append(test.test_suite_name()).append(".").append(test.name());
    }
  }
  return filter;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(kFileFlag)) {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
    const std::string_view file = arg.substr(kFileFlag.size());
    const std::string filter = TestsOfFile(file);
    if (filter.empty()) {
      std::fprintf(stderr, "no test is defined in a file %.*s\n", static_cast<int>(file.size()), file.data());
      return 2;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
