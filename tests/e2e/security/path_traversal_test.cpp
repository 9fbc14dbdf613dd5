// Path traversal against every static handler of the built server: the two catch-all roots
// (assets/public and assets/public/dist) and /swagger/assets. Secret files lie beside and
// above the roots; no spelling of "go up" (plain, percent-encoded, double-encoded,
// backslashes, NUL, overlong UTF-8, absolute-form targets) may bring one back.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"

namespace {

namespace fs = std::filesystem;

// Starts a server, plants files that hold one marker text around the served roots, then sends
// thousands of generated targets and sorts each answer by body and status. The full list is built
// before the threads start, and they share it through one atomic index. Answers with secret text
// go to one list, and answers that are neither the front page nor a 400 or 404 go to another; both
// must end empty. A last health request shows that the process still answers.
constexpr std::string_view kMarker = "KELVO-SECRET-MARKER";

struct Answer {
  int status = 0;
  std::string body;
};

// One raw request (the target sent byte for byte) on its own connection.
Answer Raw(int port, std::string_view target) {
  const std::string raw = testsupport::RawHttp(
      port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  Answer a;
  // The prefix is nine characters long, so "HTTP/1.1 404 Not Found" gives 404. Any other answer,
  // an empty one included, leaves 0, which the test counts as odd.
  if (raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(raw.substr(9, 3));
  const size_t end = raw.find("\r\n\r\n");
  if (end != std::string::npos) a.body = raw.substr(end + 4);
  return a;
}

void Write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // request can ask for it.
  std::ofstream(p, std::ios::binary) << text;
}

TEST(PathTraversal, NoSpellingOfDotDotLeavesAStaticRoot) {
  auto server = testsupport::Server::Start();
  const fs::path work = server->Dir();
  const std::string page = [&] {
    std::ifstream in(work / "assets/public/dist/index.html", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // If the page were empty, a 200 with an empty body would pass for it in the comparison below.
  ASSERT_FALSE(page.empty());
  // Secrets at every level between the roots and the temporary directory above the working directory.
  for (const fs::path& p : {work.parent_path() / "kelvo-secret.txt", work / "kelvo-secret.txt",
                            work / "assets/kelvo-secret.txt", work / "app/kelvo-secret.txt",
                            work / "app/api/kelvo-secret.txt", work / "app/api/swagger/kelvo-secret.txt"}) {
    Write(p, std::string(kMarker) + " " + p.string() + "\n");
  }
  Write(work / "app/api/swagger/assets/index.html", "<p>swagger assets index</p>");
  Write(work / "assets/public/kelvo-public.txt", "public file\n");

  // The roots do serve what they hold.
  EXPECT_EQ(Raw(server->Port(), "/kelvo-public.txt").body, "public file\n");
  // Without these positive checks a server that refused everything would pass the test.
  EXPECT_EQ(Raw(server->Port(), "/swagger/assets").body, "<p>swagger assets index</p>");
  EXPECT_EQ(Raw(server->Port(), "/assets/app.js").status, 200);

  const std::vector<std::string> ups = {
      "../",           "..%2f",
      "..%2F",         "%2e%2e/",
      "%2E%2E%2F",     ".%2e/",
      "%2e./",         "..\\",
      "..%5c",         "%5c..%5c",
      "%252e%252e/",   "..%252f",
      "%c0%ae%c0%ae/", "%c0%ae%c0%ae%c0%af",
      "..%c0%af",      "..%e0%80%af",
      "..%ef%bc%8f",   "....//",
      "..;/",          "..%00/",
      "./../",         "%2e%2e%u2215",
      "..%09/",        "/../",
  };
  const std::vector<std::string> prefixes = {
      "", "/dist", "/assets", "/img", "/swagger/assets", "/swagger", "/api/v1", "/kelvo-public.txt"};
  const std::vector<std::string> targets = {"kelvo-secret.txt", "kelvo-secret.txt%00.html", "etc/passwd"};
  std::vector<std::string> requests;
  for (const auto& prefix : prefixes) {
    for (const auto& up : ups) {
      // Prefix "/assets", climb "../", depth 2 and "etc/passwd" give "/assets/../../etc/passwd".
      // The grid holds 8 * 24 * 7 * 3 = 4032 such targets.
      for (int depth = 1; depth <= 7; ++depth) {
        for (const auto& t : targets) {
          std::string path = prefix + "/";
          for (int i = 0; i < depth; ++i) path += up;
          requests.push_back(path + t);
        }
      }
    }
  }
  for (const char* extra :
       {"/etc/passwd", "//etc/passwd", "/%2fetc%2fpasswd", "/\\etc\\passwd",
        "http://127.0.0.1/../../kelvo-secret.txt", "http://127.0.0.1/..%2f..%2fkelvo-secret.txt",
        "/assets/public/../../kelvo-secret.txt", "/swagger/assets/../kelvo-secret.txt", "/swagger/assets/..",
        "/swagger/assets/%2e%2e", "/.%00./kelvo-secret.txt"}) {
    requests.push_back(extra);
  }
  // A literal NUL and other raw control bytes in the target.
  requests.push_back(std::string("/..\0/kelvo-secret.txt", 21));
  // The explicit length keeps the NUL and the text behind it: 1 + 16 + 1 + 5 = 23 bytes. Built
  // from the bare literal, the string would end at the NUL.
  requests.push_back(std::string("/kelvo-secret.txt\0.html", 23));

  std::mutex mu;
  std::vector<std::string> leaks, odd;
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      // The atomic increment gives each index to one worker only. A worker stops at its first
      // index past the end, and the list itself needs no lock because nothing changes it now.
      for (size_t i; (i = next++) < requests.size();) {
        const Answer a = Raw(server->Port(), requests[i]);
        // Taken after the request, so the lock guards the two result lists without making the
        // network calls wait for each other.
        std::lock_guard lock(mu);
        // Tested before the status, so secret text counts as a leak even in a 404 body.
        if (a.body.find(kMarker) != std::string::npos || a.body.find("root:x:0:0") != std::string::npos) {
          leaks.push_back(requests[i]);
        } else if (!(a.status == 200 && a.body == page) && a.status != 400 && a.status != 404) {
          odd.push_back(requests[i] + " -> " + std::to_string(a.status) + " " + a.body.substr(0, 80));
        }
      }
    });
  }
  // The lists are read without the lock below, which is sound only once every worker has ended.
  for (auto& t : workers) t.join();
  // The message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(leaks.empty()) << leaks.size() << " leaks, first: " << leaks.front();
  EXPECT_TRUE(odd.empty()) << odd.size()
                           << " answers that are neither the page nor a refusal, first: " << odd.front();
  EXPECT_EQ(testsupport::Http(server->Port(), "GET", "/health").status, 200)
      << "the server survived " << requests.size();
}

}  // namespace
