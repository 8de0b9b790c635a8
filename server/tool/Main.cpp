// tablestore-local: runs the local table service until interrupted, logging one line
// per request to standard error (unless --quiet).
#include <arpa/inet.h>
#include <signal.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kora/Version.h"
#include "kora/local/LocalTableService.h"
#include "sync/Mutex.h"

namespace {

constexpr int kDefaultPort = 8585;
constexpr const char* kDefaultDatabase = "tablestore-local.db";
// How long stopping waits for the requests that run; a request still running then is
// abandoned with the process (its transaction was not committed, so nothing of it stays).
constexpr std::chrono::milliseconds kStopPatience{1500};

bool isLoopback(const std::string& address) {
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

std::string timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The request log: worker threads append lines to a buffer, and a thread of its own
// writes the buffer to standard error, so that no request waits for the terminal or the
// pipe. A buffer that grows beyond kMaxPending while standard error does not take it
// drops lines and says how many.
class LogWriter {
 public:
  LogWriter() : thread_([this] { run(); }) {}
  ~LogWriter() { close(); }

  void append(const std::string& line) LTS_EXCLUDES(mutex_) {
    kora::sync::MutexLock lock(mutex_);
    if (pending_.size() + line.size() > kMaxPending) {
      ++dropped_;
      return;
    }
    const bool wasEmpty = pending_.empty();
    pending_ += line;
    if (wasEmpty || pending_.size() >= kFlushBytes) ready_.signal();
  }

  // Writes everything appended so far and stops the writing thread.
  void close() LTS_EXCLUDES(mutex_) {
    {
      kora::sync::MutexLock lock(mutex_);
      if (closed_) return;
      closed_ = true;
    }
    ready_.signal();
    thread_.join();
  }

 private:
  static constexpr std::size_t kFlushBytes = 64 << 10;
  static constexpr std::size_t kMaxPending = 16 << 20;

  void run() LTS_EXCLUDES(mutex_) {
    std::string writing;
    kora::sync::MutexLock lock(mutex_);
    for (;;) {
      while (!closed_ && pending_.empty()) ready_.wait(mutex_);
      if (pending_.empty() && closed_) return;
      // Lines that come close together leave in one write.
      const auto gathered = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      while (!closed_ && pending_.size() < kFlushBytes && ready_.waitUntil(mutex_, gathered)) {
      }
      writing.swap(pending_);
      if (dropped_ > 0) {
        writing += "tablestore-local: " + std::to_string(dropped_) +
                   " request log lines dropped: standard error did not take them\n";
        dropped_ = 0;
      }
      mutex_.unlock();
      writeAll(writing);
      writing.clear();
      mutex_.lock();
    }
  }

  static void writeAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  kora::sync::Mutex mutex_;
  kora::sync::CondVar ready_;  // lines came, or the log closed
  std::string pending_ LTS_GUARDED_BY(mutex_);
  std::size_t dropped_ LTS_GUARDED_BY(mutex_) = 0;
  bool closed_ LTS_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

// Raises the soft limit on open descriptors to the hard one (at most 1 << 20), so that
// the connection cap rather than the limit decides how many clients are served.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                            ? rlim_t{1} << 20
                            : std::min<rlim_t>(limit.rlim_max, rlim_t{1} << 20);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Large blocks (request bodies, rows, answers of 1 MiB and more) get pages of their own
// and give them back to the system once freed, rather than staying in the heap of the
// worker thread that freed them, where no other thread can use them: the service's memory
// then follows what it holds, not the most that each of its threads ever held. The
// smaller blocks of one request are kept for the next once freed, up to a few MiB free at
// the top of each heap (8 MiB): fixing the threshold above turns glibc's adaptive trimming off,
// which would otherwise hand those pages back and fault them in again on every request.
void keepTheHeapForTheNextRequest() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  keepTheHeapForTheNextRequest();
  CLI::App app{
      "The local table service of LumoTableStore: serves the table protocol on "
      "this machine and keeps the data in SQLite."};
  kora::local::ServiceOptions options;
  options.port = kDefaultPort;
  std::string database = kDefaultDatabase;
  bool memory = false;
  std::size_t maxBodyMiB = options.maxBodyBytes >> 20;
  std::size_t maxBodiesMiB = options.maxBodyBytesInFlight >> 20;
  std::size_t maxAnswersMiB = options.maxAnswerBytes >> 20;
  app.add_option("--port", options.port, "TCP port to listen on; 0 picks a free one")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            int port = -1;
            if (CLI::detail::lexical_cast(text, port) && port >= 0 && port <= 65535) return "";
            return text + " is not a port: a port is 0 to 65535 (0 picks a free one)";
          },
          "0..65535"));
  app.add_option("--bind", options.bindAddress, "address to listen on")->capture_default_str();
  app.add_option("--db", database, "SQLite database file, created when absent")
      ->capture_default_str();
  app.add_flag("--memory", memory, "keep the data in memory only; --db is then ignored");
  app.add_option("--max-body-mib", maxBodyMiB, "largest request body accepted, in MiB")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{4096}));
  app.add_option("--max-bodies-mib", maxBodiesMiB,
                 "request bodies held at once, in MiB; a body beyond it is refused with 503")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20));
  app.add_option("--max-answers-mib", maxAnswersMiB,
                 "answers held at once (made and not yet read, or being made), in MiB; beyond "
                 "it a getRow or scanRows is refused with 503")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20));
  app.add_option("--threads", options.workerThreads,
                 "threads running requests; 0, the default, is max(4, hardware threads)")
      ->capture_default_str()
      ->check(CLI::Range(0, 1024));
  app.add_option("--max-connections", options.maxConnections,
                 "connections open at once; beyond it the one idle longest is closed, or the "
                 "newcomer refused with 503")
      ->capture_default_str()
      ->check(CLI::Range(1, 1 << 20));
  auto* certificate = app.add_option("--tls-cert", options.tlsCertificateFile,
                                     "PEM certificate (chain) to serve HTTPS with; needs --tls-key")
                          ->check(CLI::ExistingFile);
  app.add_option("--tls-key", options.tlsKeyFile, "PEM private key of --tls-cert")
      ->check(CLI::ExistingFile)
      ->needs(certificate);
  certificate->needs(app.get_option("--tls-key"));
  int maxRequestSeconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(options.maxRequestTime).count());
  app.add_option("--max-request-seconds", maxRequestSeconds,
                 "longest a request may run; past it, it is stopped, rolled back and answered "
                 "503; 0 sets no bound")
      ->capture_default_str()
      ->check(CLI::Range(0, 86400));
  app.add_option("--max-name-bytes", options.maxNameBytes,
                 "longest namespace, table, partition or row key, or column name taken, in "
                 "bytes of UTF-8; a longer one is refused with 400")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20));
  std::vector<std::string> faultTexts;
  app.add_option("--fault", faultTexts,
                 "stage a fault for testing, e.g. answer,match=addRows,count=2,status=503,"
                 "retry-after=3 (see the documentation); may be given more than once")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            kora::local::Fault fault;
            std::string error;
            return kora::local::ParseFault(text, &fault, &error) ? "" : error;
          },
          "FAULT"));
  app.add_flag("--check", options.checkDatabase,
               "check the database file with SQLite's integrity check and its partitions' "
               "row counts first, and refuse to start on a damaged one");
  std::string console = "auto";
  app.add_option("--console", console,
                 "serve the console, a web page at /console/ on the same port: on, off, or "
                 "auto (the default): on when bound to a loopback address")
      ->check(CLI::IsMember({"on", "off", "auto"}));
  bool quiet = false;
  app.add_flag("--quiet", quiet, "write no line per request");
  app.set_version_flag("--version",
                       std::string("tablestore-local ") + LUMOTABLESTORE_VERSION_STRING,
                       "print the name and version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version exit 0; a bad command line is a usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }

  options.databasePath = memory ? std::string() : database;
  options.maxBodyBytes = maxBodyMiB << 20;
  options.maxBodyBytesInFlight = maxBodiesMiB << 20;
  options.maxRequestTime = std::chrono::seconds(maxRequestSeconds);
  options.maxAnswerBytes = maxAnswersMiB << 20;
  options.console = console == "on" || (console == "auto" && isLoopback(options.bindAddress));
  raiseDescriptorLimit();
  // Block the stop signals here so that every thread (the log's too) inherits the mask; the main
  // thread then waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  static std::unique_ptr<LogWriter> log;
  if (!quiet) {
    log = std::make_unique<LogWriter>();
    options.requestLogger = [](const kora::local::RequestLogEntry& entry) {
      char line[96];
      std::snprintf(line, sizeof line, " %d %d %.3fms\n", entry.httpStatus, entry.code,
                    static_cast<double>(entry.duration.count()) / 1000.0);
      log->append(timestamp() + " " + entry.method + " " + entry.path + line);
    };
  }

  kora::local::LocalTableService service(options);
  std::string error;
  if (!service.start(&error)) {
    // What the database's file could not do names the file.
    const bool aboutDatabase = error.find("database") != std::string::npos;
    if (!memory && aboutDatabase && error.find(database) == std::string::npos) {
      error = "database \"" + database + "\": " + error;
    }
    std::cerr << "tablestore-local: " << error << '\n';
    return 1;
  }
  for (const std::string& text : faultTexts) {
    kora::local::Fault fault;
    if (!kora::local::ParseFault(text, &fault, &error) || !service.injectFault(fault, &error)) {
      std::cerr << "tablestore-local: --fault " << text << ": " << error << '\n';
      service.stop();
      return 2;
    }
  }
  std::cerr << "tablestore-local: listening on " << options.bindAddress << " port "
            << service.port() << (options.tlsCertificateFile.empty() ? "" : " (HTTPS)") << ", "
            << (memory ? std::string("data in memory") : "database " + database) << '\n';
  if (options.console) {
    const bool v6 = options.bindAddress.find(':') != std::string::npos;
    std::cerr << "tablestore-local: console at "
              << (options.tlsCertificateFile.empty() ? "http://" : "https://") << (v6 ? "[" : "")
              << options.bindAddress << (v6 ? "]" : "") << ":" << service.port() << "/console/\n";
  }
  if (!isLoopback(options.bindAddress)) {
    std::cerr << "tablestore-local: WARNING: " << options.bindAddress
              << " is reachable from beyond this machine; the service has no "
                 "authentication and anyone who reaches it can read and change the data"
              << (options.console ? ", and through the console see every request's body and "
                                    "answer and stage faults"
                                  : "")
              << "\n";
  }
  int received = 0;
  sigwait(&signals, &received);
  if (log != nullptr)
    log->append("tablestore-local: stopping\n");
  else
    std::cerr << "tablestore-local: stopping\n";
  // Connections close at once; a request that runs on longer than kStopPatience is
  // abandoned with the process.
  std::promise<void> stopped;
  std::future<void> done = stopped.get_future();
  std::thread stopper([&] {
    service.stop();
    stopped.set_value();
  });
  if (done.wait_for(kStopPatience) != std::future_status::ready) {
    if (log != nullptr) log->close();
    std::cerr << "tablestore-local: a request still runs after " << kStopPatience.count()
              << " ms; abandoned\n";
    std::_Exit(0);
  }
  stopper.join();
  if (log != nullptr) log->close();
  return 0;
}
