// Clients that ask for a large static file and never read the answer. The server keeps one
// copy of a cached file however many answers are under way: 64 stalled readers of an 8 MiB
// file must not cost 64 copies of it (+512 MB), only their answers' own bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"

namespace {

using namespace std::chrono_literals;

// The server's resident set in bytes, from /proc.
size_t ResidentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  ADD_FAILURE() << "no VmRSS for " << pid;
  return 0;
}

TEST(SlowReaders, StalledReadersOfALargeFileShareOneCopy) {
  auto server = testsupport::Server::Start();
  const std::string path = "/big.bin";
  std::string bytes(8 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  {
    std::ofstream out(std::filesystem::path(server->Dir()) / "assets/public/big.bin", std::ios::binary);
    out << bytes;
  }
  // Read whole once: the file is in the server's cache from now on, and its bytes arrive unchanged.
  auto whole = testsupport::Http(server->Port(), "GET", path);
  ASSERT_EQ(whole.status, 200);
  ASSERT_EQ(whole.body.size(), bytes.size());
  EXPECT_TRUE(whole.body == bytes) << "the file's bytes changed on the way";
  const size_t before = ResidentBytes(server->Pid());

  constexpr int kReaders = 64;
  std::vector<int> readers;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < kReaders; ++i) {
    int fd = testsupport::Connect(server->Port());
    int small = 4096;  // keep what the kernel buffers for the reader small
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    readers.push_back(fd);
  }
  // Each answer has begun (its status line is waiting, unread), so the server holds all 64.
  for (int fd : readers) {
    char head[16];
    ssize_t got = 0;
    for (int i = 0; i < 300 && got < 12; ++i) {
      got = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
      if (got < 12) std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(got, 12) << "no answer begun within 30 s";
    EXPECT_EQ(std::string(head, 12), "HTTP/1.1 200");
  }
  // The highest resident set over a few seconds of stalled answers.
  size_t peak = 0;
  for (int i = 0; i < 20; ++i) {
    peak = std::max(peak, ResidentBytes(server->Pid()));
    std::this_thread::sleep_for(100ms);
  }
  const double grown_mb = (static_cast<double>(peak) - static_cast<double>(before)) / (1 << 20);
  EXPECT_LT(grown_mb, 128.0) << "64 stalled readers of an 8 MiB file";
  std::cout << "resident set grew by " << grown_mb << " MB for " << kReaders << " stalled readers\n";

  // Other clients are still served, and the stalled ones cost nothing once they go.
  EXPECT_EQ(testsupport::Http(server->Port(), "GET", "/health").status, 200);
  for (int fd : readers) ::close(fd);
  EXPECT_EQ(testsupport::Http(server->Port(), "GET", path).body.size(), bytes.size());
  EXPECT_EQ(server->Wait(0ms), std::nullopt) << server->Stderr();
}

}  // namespace
