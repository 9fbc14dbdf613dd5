// The back-office files unreadable, replaced by odd things (a directory, a FIFO) or removed
// while the server runs. Nothing hangs, nothing crashes, every failure is a JSON error, and a
// file that cannot be read is never answered as if it were the page. chmod 000 denies nothing
// to root (the test command often runs as root), so the test asserts what holds for its user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "common/support.hpp"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ExpectJsonError(const testsupport::HttpResponse& r, std::string_view what) {
  EXPECT_GE(r.status, 400) << what << ": " << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8") << what;
  EXPECT_EQ(r.body.rfind("{\"error\":", 0), 0u) << what << ": " << r.body;
}

TEST(BackOfficeFiles, UnreadableOddAndVanishedFiles) {
  auto server = testsupport::Server::Start();
  const int port = server->Port();
  const fs::path pub = fs::path(server->Dir()) / "assets/public";
  const std::string page = Read(pub / "dist/index.html");
  const std::string script = Read(pub / "dist/assets/app.js");
  auto get = [&](std::string_view path) { return testsupport::Http(port, "GET", path); };

  // Unreadable files and an unreadable directory, before anything could be cached.
  for (const auto& p : {pub / "dist/index.html", pub / "dist/assets/app.js"}) {
    fs::permissions(p, fs::perms::none);
  }
  fs::permissions(pub / "dist/assets", fs::perms::none);
  const int probe = ::open((pub / "dist/index.html").c_str(), O_RDONLY);
  const bool deniedToUs = probe < 0;
  if (probe >= 0) ::close(probe);
  auto route = get("/products/12"), js = get("/assets/app.js");
  if (deniedToUs) {
    ExpectJsonError(route, "unreadable page");
    EXPECT_EQ(route.body.find("Kelvo back office"), std::string::npos);
    ExpectJsonError(js, "unreadable script");  // falls through to the unreadable page
  } else {
    // Running as root: permission bits deny nothing, so the files are served as usual.
    EXPECT_EQ(route.status, 200);
    EXPECT_EQ(route.body, page);
    EXPECT_EQ(js.body, script);
  }
  fs::permissions(pub / "dist/assets", fs::perms::owner_all);
  for (const auto& p : {pub / "dist/index.html", pub / "dist/assets/app.js"}) {
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  }

  // A directory named like a file the server sends.
  ASSERT_TRUE(fs::create_directories(pub / "img/favicon.ico.d"));
  fs::remove(pub / "img/favicon.ico");
  fs::rename(pub / "img/favicon.ico.d", pub / "img/favicon.ico");
  ExpectJsonError(get("/favicon.ico"), "icon is a directory");

  // A FIFO where a script should be: opening it must not wait for a writer. It is no file, so
  // the request falls through to the page.
  ASSERT_EQ(::mkfifo((pub / "dist/assets/pipe.js").c_str(), 0644), 0);
  auto fifo = std::async(std::launch::async, [&] { return get("/assets/pipe.js"); });
  ASSERT_EQ(fifo.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a FIFO hung the static handler";
  EXPECT_EQ(fifo.get().body, page);

  // The whole tree removed while serving: what was read before may come from the cache for
  // its ten seconds; otherwise the missing page is a 404.
  fs::remove_all(fs::path(server->Dir()) / "assets");
  for (const char* path : {"/products/12", "/", "/assets/app.js", "/dist/index.html"}) {
    auto r = get(path);
    if (r.status == 200) {
      EXPECT_TRUE(r.body == page || r.body == script) << path << ": " << r.body;
    } else {
      EXPECT_EQ(r.status, 404) << path;
      EXPECT_EQ(r.body, R"({"error":"sendfile: file ./assets/public/dist/index.html not found"})") << path;
    }
  }
  EXPECT_EQ(get("/health").status, 200);
  EXPECT_EQ(server->Wait(std::chrono::milliseconds(0)), std::nullopt) << server->Stderr();
}

}  // namespace
