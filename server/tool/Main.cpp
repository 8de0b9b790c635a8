// tablestore-local: runs the local table service until interrupted, logging one line
// per request to standard error.
#include <arpa/inet.h>
#include <signal.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>

#include "kora/local/LocalTableService.h"

namespace {

constexpr int kDefaultPort = 8585;
constexpr const char* kDefaultDatabase = "tablestore-local.db";

bool IsLoopback(const std::string& address) {
  if (address == "localhost") return true;
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "The local table service of LumoTableStore: serves the table protocol on "
      "this machine and keeps the data in SQLite."};
  kora::local::ServiceOptions options;
  options.port = kDefaultPort;
  std::string database = kDefaultDatabase;
  bool memory = false;
  std::size_t maxBodyMiB = options.maxBodyBytes >> 20;
  app.add_option("--port", options.port, "TCP port to listen on; 0 picks a free one")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  app.add_option("--bind", options.bindAddress, "address to listen on")->capture_default_str();
  app.add_option("--db", database, "SQLite database file, created when absent")
      ->capture_default_str();
  app.add_flag("--memory", memory, "keep the data in memory only; --db is then ignored");
  app.add_option("--max-body-mib", maxBodyMiB, "largest request body accepted, in MiB")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{4096}));
  app.add_option("--threads", options.workerThreads,
                 "threads serving connections; 0 picks max(64, 4 x hardware threads)")
      ->capture_default_str()
      ->check(CLI::Range(0, 1024));
  CLI11_PARSE(app, argc, argv);

  options.databasePath = memory ? std::string() : database;
  options.maxBodyBytes = maxBodyMiB << 20;
  static std::mutex logMutex;
  options.requestLogger = [](const kora::local::RequestLogEntry& entry) {
    std::lock_guard<std::mutex> lock(logMutex);
    std::fprintf(stderr, "%s %s %s %d %d %.3fms\n", Timestamp().c_str(), entry.method.c_str(),
                 entry.path.c_str(), entry.httpStatus, entry.code,
                 static_cast<double>(entry.duration.count()) / 1000.0);
  };

  // Block the stop signals here so that every thread inherits the mask; the main thread
  // then waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  kora::local::LocalTableService service(options);
  std::string error;
  if (!service.start(&error)) {
    std::cerr << "tablestore-local: " << error << '\n';
    return 1;
  }
  std::cerr << "tablestore-local: listening on " << options.bindAddress << " port "
            << service.port() << ", "
            << (memory ? std::string("data in memory") : "database " + database) << '\n';
  if (!IsLoopback(options.bindAddress)) {
    std::cerr << "tablestore-local: WARNING: " << options.bindAddress
              << " is reachable from beyond this machine; the service has no "
                 "authentication and anyone who reaches it can read and change the data\n";
  }
  int received = 0;
  sigwait(&signals, &received);
  std::cerr << "tablestore-local: stopping\n";
  service.stop();
  return 0;
}
