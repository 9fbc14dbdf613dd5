// The assembled route table over HTTP: service endpoints, back-office files, layer errors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/api/api.hpp"
#include "common/support.hpp"

namespace {
using testsupport::Http;
using testsupport::HttpResponse;
using testsupport::Server;
using testsupport::ServerOptions;

// Starts the built server and checks over HTTP what each kind of path and method answers: status,
// body, headers and, in places, the access log. Most tests share one server through a fixture and
// compare bodies with files read from that server's own directory, so expectations follow what is
// on disk there. Oversized uploads go through a raw socket, because the answer can arrive before
// the request is fully sent. The case without asset files starts a separate server.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// GoogleTest builds a new fixture object for every test, so the server, its directory and the page
// live in statics. Tests therefore see whatever earlier ones left behind, such as log lines and
// files created under `dir_`.
class Routing : public ::testing::Test {
 protected:
  // Both variables reappear in the /health body, so they must agree with `kHealth`. The server
  // must be up before `dir_` is taken from it, and `dir_` must be set before the page is read.
  static void SetUpTestSuite() {
    ServerOptions o;
    o.env = {{"APP_NAME", "Kelvo Test"}, {"APP_VERSION", "9.9.9"}};
    server_ = Server::Start(o).release();
    dir_ = server_->Dir();
    page_ = ReadFile(dir_ / "assets/public/dist/index.html");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Sends neither headers nor a body, whatever the method; tests that need a body call `Http`
  // directly.
  static HttpResponse Get(std::string_view target, std::string_view method = "GET") {
    return Http(server_->Port(), method, target);
  }
  static Server* server_;
  static std::filesystem::path dir_;
  static std::string page_;
};
Server* Routing::server_ = nullptr;
std::filesystem::path Routing::dir_;
std::string Routing::page_;

// Compared as a whole string, so key order and the absence of spaces count too.
constexpr std::string_view kHealth = R"({"app":"Kelvo Test","status":"ok","version":"9.9.9"})";
constexpr std::string_view kCache = "public, max-age=2592000";

TEST_F(Routing, HealthIgnoresCaseAndOneTrailingSlash) {
  for (const char* path : {"/health", "/HEALTH", "/health/", "/Health?x=1"}) {
    auto r = Get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, kHealth) << path;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8") << path;
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*") << path;
    EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS") << path;
    EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Content-Type, Authorization") << path;
  }
}

TEST_F(Routing, HeadAnswersWithTheHeadersOfGetAndNoBody) {
  for (const char* path : {"/health", "/openapi.json", "/products/12"}) {
    auto get = Get(path);
    auto head = Get(path, "HEAD");
    EXPECT_EQ(head.status, 200) << path;
    EXPECT_EQ(head.body, "") << path;
    EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type")) << path;
    // HEAD must report the length GET would send, although its own body is empty.
    EXPECT_EQ(head.Header("Content-Length"), get.Header("Content-Length")) << path;
  }
}

TEST_F(Routing, OtherMethodsWithoutARouteAre405) {
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    // One path has a GET route of its own and the other reaches only the catch-all; both must give
    // the same 405 and `Allow`.
    for (const char* path : {"/nothing-here", "/health"}) {
      auto r = Http(server_->Port(), method, path, {}, "{}");
      EXPECT_EQ(r.status, 405) << method << " " << path;
      EXPECT_EQ(r.body, R"({"error":"Method Not Allowed"})") << method << " " << path;
      EXPECT_EQ(r.Header("Allow"), "GET, HEAD") << method << " " << path;
      EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    }
  }
  // The log line may be written after the client already has its answer, so the output is waited
  // for, not read once.
  EXPECT_TRUE(server_->WaitForStdout("| Method Not Allowed")) << server_->Stdout();
}

TEST_F(Routing, OptionsIsAnsweredByCorsEverywhere) {
  for (const char* path : {"/health", "/no/such/path", "/api/v1/restricted/anything"}) {
    auto r = Get(path, "OPTIONS");
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "OK") << path;
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*") << path;
  }
  EXPECT_TRUE(server_->WaitForStdout("| OPTIONS | /no/such/path ")) << server_->Stdout();
  EXPECT_NE(server_->Stdout().find("| 200 |"), std::string::npos);
}

TEST_F(Routing, Documentation) {
  for (const char* path : {"/swagger", "/swagger/", "/SWAGGER"}) {
    auto r = Get(path);
    EXPECT_EQ(r.status, 302) << path;
    EXPECT_EQ(r.Header("Location"), "/swagger/index.html") << path;
  }
  auto doc = Get("/openapi.json");
  EXPECT_EQ(doc.status, 200);
  EXPECT_EQ(doc.body, api::ApenapiJson);
  EXPECT_EQ(doc.Header("Content-Type"), "application/json");

  auto page = Get("/swagger/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html");
  EXPECT_NE(page.body.find("<title>API Documentation</title>"), std::string::npos);
}

TEST_F(Routing, SwaggerAssetsServesOnlyItsIndexOnThatExactPath) {
  // The server is already running here, so the index has to be found at request time, not at
  // start.
  std::filesystem::create_directories(dir_ / "app/api/swagger/assets");
  std::ofstream(dir_ / "app/api/swagger/assets/index.html") << "<p>assets index</p>";
  std::ofstream(dir_ / "app/api/swagger/assets/app.css") << "body{}";
  auto index = Get("/swagger/assets");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<p>assets index</p>");
  // app.css exists on disk, so getting the page shows that the folder is not served as a tree.
  auto below = Get("/swagger/assets/app.css");  // not the route's path: the back-office page
  EXPECT_EQ(below.status, 200);
  EXPECT_EQ(below.body, page_);
}

TEST_F(Routing, BackOfficeFilesAndCatchAll) {
  struct Case {
    const char* path;
    std::string body;
    bool cached;
  };
  // `cached` tells apart answers with equal bodies: "/" and "/products/12" both return the page,
  // but only the first is served as a static file with `Cache-Control`; the client-side route gets
  // the page as a fallback without it.
  const Case cases[] = {
      {"/favicon.ico", ReadFile(dir_ / "assets/public/img/favicon.ico"), false},
      {"/dist/index.html", page_, true},  // from assets/public
      {"/assets/app.js", ReadFile(dir_ / "assets/public/dist/assets/app.js"),
       true},                          // from assets/public/dist
      {"/", page_, true},              // no index.html directly in assets/public: the dist one
      {"/products/12", page_, false},  // a client-side route: the page
      {"/api/v1/nothing", page_, false},
      {"/api/v1/unknown/deeper?q=1", page_, false},
      {"/%2e%2e/stdout.log", page_, false},  // outside the root: not found there, so the page
      {"/../../etc/passwd", page_, false},
  };
  for (const auto& c : cases) {
    auto r = Get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.Header("Cache-Control"), c.cached ? kCache : "") << c.path;
    EXPECT_FALSE(r.Header("Content-Type").empty()) << c.path;
  }
  EXPECT_TRUE(Get("/products/12").Header("Content-Type").starts_with("text/html"));
}

// Sends the request while reading, so an early answer from the server is not lost when it
// stops reading the body; returns everything received.
std::string PostHuge(int port, size_t size) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("connect");
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  // `Connection: close` asks the server to end the connection after its answer, which lets the
  // read loop finish on end of stream instead of running to the deadline.
  std::string out =
      "POST /api/v1/public/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Connection: close\r\nContent-Length: " +
      std::to_string(size) + "\r\n\r\n" + std::string(size, 'a');
  std::string in;
  size_t sent = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // POLLOUT is requested only while bytes remain; a writable socket would otherwise wake poll at
    // once on every pass and spin the loop.
    pollfd p{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
    // The 200 ms limit brings the loop back to its deadline check even when the socket stays
    // silent.
    if (::poll(&p, 1, 200) < 0) break;
    if (p.revents & POLLIN) {
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero is end of stream and a negative value an error such as a reset; either way, what was
      // received so far is returned.
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    if ((p.revents & POLLOUT) && sent < out.size()) {
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and kill the test process.
      ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (errno != EAGAIN) {
        sent = out.size();  // the server stopped reading; keep collecting its answer
      }
    }
    // A hang-up can be reported while answer bytes are still buffered, so the loop leaves only
    // once nothing is readable.
    if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN)) break;
  }
  ::close(fd);
  return in;
}

TEST_F(Routing, BodyOverFourMebibytesIs413) {
  // 5 MiB is 5,242,880 bytes, above the 4,194,304 of the limit.
  std::string raw = PostHuge(server_->Port(), 5 * 1024 * 1024);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 413 ")) << raw.substr(0, 200);
  EXPECT_TRUE(raw.ends_with(R"({"error":"Request Entity Too Large"})")) << raw.substr(0, 400);
  // Refusing the upload must leave the server able to answer others.
  EXPECT_EQ(Get("/health").status, 200);
}

// Needs a server started without assets, so it stays outside the fixture.
TEST(RoutingWithoutAssets, MissingFilesAre404FromTheErrorHandler) {
  ServerOptions o;
  o.with_assets = false;
  auto s = Server::Start(o);
  auto icon = Http(s->Port(), "GET", "/favicon.ico");
  EXPECT_EQ(icon.status, 404);
  // The icon is named relative to its asset root, whereas the page below is named by its path from
  // the working directory.
  EXPECT_EQ(icon.body, R"({"error":"sendfile: file img/favicon.ico not found"})");
  for (const char* path : {"/products/12", "/", "/api/v1/nothing"}) {
    auto r = Http(s->Port(), "GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, R"({"error":"sendfile: file ./assets/public/dist/index.html not found"})") << path;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8") << path;
  }
  // /health depends on no file and must still work.
  EXPECT_EQ(Http(s->Port(), "GET", "/health").status, 200);
}

}  // namespace
