// Raw throughput of a request's queries on MariaDB Connector/C: N threads, one connection
// each, every statement prepared once per connection, then the statements executed in turn
// (each result fetched) in a loop. Prints how many rounds of all statements ran per second.
//   mariadb_query_load HOST PORT USER PASSWORD DATABASE THREADS SECONDS SQL [SQL...]
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Args {
  std::string host, user, password, database;
  std::vector<std::string> queries;
  unsigned port = 0, threads = 1, seconds = 10;
};

[[noreturn]] void Die(const std::string& what, MYSQL* m) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), m ? mysql_error(m) : "");
  std::exit(1);
}

// Connects and prepares, reports ready, and counts rounds from `start` to `stop`: the
// time of opening many connections stays out of the rate.
uint64_t Worker(const Args& a, std::atomic<unsigned>& ready, const std::atomic<bool>& start,
                const std::atomic<bool>& stop) {
  std::unique_ptr<MYSQL, decltype(&mysql_close)> m(mysql_init(nullptr), mysql_close);
  if (!mysql_real_connect(m.get(), a.host.c_str(), a.user.c_str(), a.password.c_str(), a.database.c_str(),
                          a.port, nullptr, 0)) {
    Die("connect", m.get());
  }
  std::vector<std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)>> statements;
  for (const std::string& q : a.queries) {
    auto& st = statements.emplace_back(mysql_stmt_init(m.get()), mysql_stmt_close);
    if (mysql_stmt_prepare(st.get(), q.data(), q.size()) != 0) Die("prepare", m.get());
  }
  ready.fetch_add(1);
  while (!start.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint64_t n = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    for (auto& st : statements) {
      if (mysql_stmt_execute(st.get()) != 0 || mysql_stmt_store_result(st.get()) != 0)
        Die("execute", m.get());
      while (mysql_stmt_fetch(st.get()) == 0) {
      }
      mysql_stmt_free_result(st.get());
    }
    ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD DATABASE THREADS SECONDS SQL [SQL...]\n",
                 argv[0]);
    return 2;
  }
  Args a{argv[1], argv[3], argv[4], argv[5], {argv + 8, argv + argc}};
  a.port = static_cast<unsigned>(std::atoi(argv[2]));
  a.threads = static_cast<unsigned>(std::atoi(argv[6]));
  a.seconds = static_cast<unsigned>(std::atoi(argv[7]));
  mysql_library_init(0, nullptr, nullptr);
  std::atomic<unsigned> ready{0};
  std::atomic<bool> start{false}, stop{false};
  std::vector<uint64_t> counts(a.threads);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < a.threads; ++i) {
    threads.emplace_back([&, i] {
      mysql_thread_init();
      counts[i] = Worker(a, ready, start, stop);
      mysql_thread_end();
    });
  }
  while (ready.load() < a.threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto begun = std::chrono::steady_clock::now();
  start = true;
  std::this_thread::sleep_for(std::chrono::seconds(a.seconds));
  stop = true;
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  uint64_t total = 0;
  for (uint64_t c : counts) total += c;
  std::printf("%.0f\n", static_cast<double>(total) / elapsed);
  mysql_library_end();
  return 0;
}
