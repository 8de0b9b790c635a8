// The HTTP floor server of the call benchmarks, a program of its own: the fastest answer
// a client can get on loopback. It keeps every connection alive, reads each request's
// head and its Content-Length body, and writes a fixed answer, chosen by the last bytes
// of the request's path; it routes, logs and allocates nothing per request.
//
//   bench_floor_server [--threads N] [--cpus FIRST-LAST] [--seconds S]
//
// It listens on 127.0.0.1 at an ephemeral port, prints the port as one line on its
// standard output, and serves until its standard input reaches its end (the benchmark
// that started it closes the pipe, or ends) or S seconds have passed (default 900),
// whichever comes first. N threads (default 4) each serve the connections given to them
// in turn by the accepting thread; with --cpus the process runs only on those CPUs.
//
// Answers (status 200, application/json): the fixed answers of FixedAnswers.h, with
// {"code":10000} for a scan.
// A request it cannot read (a head beyond 64 KiB, no end of head) closes its connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/BenchRows.h"
#include "support/FixedAnswers.h"
#include "support/LoopbackSocket.h"

namespace {

constexpr size_t kMaxHead = 64 * 1024;

std::string answerOf(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

struct Answers {
  std::string exist = answerOf(lts_bench::kExistAnswerText);
  std::string rowKeys = answerOf(lts_bench::rowKeyAnswerText());
  std::string plain = answerOf(lts_bench::kPlainAnswerText);
};

const Answers* gAnswers = nullptr;

// One kept connection: what has been read of the request in progress.
struct Connection {
  int fd;
  std::string buffer;
};

// The answer to the request whose head is `head`.
const std::string& answerFor(std::string_view head) {
  const size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  const size_t pathStart = line.find(' ');
  const size_t pathEnd = line.rfind(' ');
  std::string_view path = pathStart < pathEnd ? line.substr(pathStart + 1, pathEnd - pathStart - 1)
                                              : std::string_view();
  path = path.substr(0, path.find('?'));
  switch (lts_bench::fixedAnswerFor(path)) {
    case lts_bench::FixedAnswer::kExist:
      return gAnswers->exist;
    case lts_bench::FixedAnswer::kRowKeys:
      return gAnswers->rowKeys;
    default:
      return gAnswers->plain;  // a scan's answer too
  }
}

// The Content-Length of a head, 0 when it has none.
size_t bodyLength(std::string_view head) {
  static constexpr std::string_view kName = "\r\ncontent-length:";
  for (size_t at = head.find("\r\n"); at != std::string_view::npos;
       at = head.find("\r\n", at + 2)) {
    if (head.size() - at > kName.size() &&
        strncasecmp(head.data() + at, kName.data(), kName.size()) == 0) {
      return std::strtoul(std::string(head.substr(at + kName.size(), 20)).c_str(), nullptr, 10);
    }
  }
  return 0;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd, POLLOUT, 0};
      if (poll(&writable, 1, 1000) <= 0) return false;
      continue;
    }
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// Reads what the connection has and answers every whole request in it. False when the
// connection is to be closed.
bool serve(Connection& connection) {
  char chunk[16384];
  for (;;) {
    const ssize_t got = recv(connection.fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) return false;
    connection.buffer.append(chunk, static_cast<size_t>(got));
    if (static_cast<size_t>(got) < sizeof chunk) break;
  }
  for (;;) {
    const size_t headEnd = connection.buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos) return connection.buffer.size() <= kMaxHead;
    const std::string_view head(connection.buffer.data(), headEnd);
    const size_t total = headEnd + 4 + bodyLength(head);
    if (connection.buffer.size() < total) return true;
    if (!sendAll(connection.fd, answerFor(head))) return false;
    connection.buffer.erase(0, total);
  }
}

void work(int epoll, const std::atomic<bool>& stopping) {
  epoll_event events[64];
  while (!stopping.load(std::memory_order_relaxed)) {
    const int ready = epoll_wait(epoll, events, 64, 200);
    for (int i = 0; i < ready; ++i) {
      auto* connection = static_cast<Connection*>(events[i].data.ptr);
      if (!serve(*connection)) {
        epoll_ctl(epoll, EPOLL_CTL_DEL, connection->fd, nullptr);
        close(connection->fd);
        delete connection;
      }
    }
  }
}

// "FIRST-LAST" or "N" as a CPU set; false when it names none.
bool parseCpus(const char* text, cpu_set_t& set) {
  CPU_ZERO(&set);
  char* end = nullptr;
  const long first = std::strtol(text, &end, 10);
  long last = first;
  if (*end == '-') last = std::strtol(end + 1, &end, 10);
  if (*end != '\0' || first < 0 || last < first || last >= CPU_SETSIZE) return false;
  for (long cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 4;
  long seconds = 900;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--threads") {
      threads = std::atoi(argv[i + 1]);
    } else if (option == "--seconds") {
      seconds = std::atol(argv[i + 1]);
    } else if (option == "--cpus") {
      cpu_set_t set;
      if (!parseCpus(argv[i + 1], set) || sched_setaffinity(0, sizeof set, &set) != 0) {
        std::fprintf(stderr, "bench_floor_server: cannot run on CPUs %s\n", argv[i + 1]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "bench_floor_server: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (argc % 2 == 0 || threads < 1 || threads > 64 || seconds < 1) {
    std::fprintf(stderr, "usage: bench_floor_server [--threads N] [--cpus A-B] [--seconds S]\n");
    return 2;
  }
  const Answers answers;
  gAnswers = &answers;

  int port = 0;
  const int listener = lts_bench::listenOnLoopback(1024, &port);
  if (listener < 0) {
    std::fprintf(stderr, "bench_floor_server: cannot listen on 127.0.0.1: %s\n",
                 std::strerror(errno));
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);

  std::atomic<bool> stopping{false};
  std::vector<int> epolls;
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    epolls.push_back(epoll_create1(EPOLL_CLOEXEC));
    if (epolls.back() < 0) return 1;
    workers.emplace_back(work, epolls.back(), std::cref(stopping));
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  size_t next = 0;
  pollfd watched[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(watched, 2, 500) < 0 && errno != EINTR) break;
    if (watched[1].revents != 0) {
      char byte;
      if (read(STDIN_FILENO, &byte, 1) <= 0) break;  // the benchmark is gone
    }
    if ((watched[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = new Connection{fd, std::string()};
    if (epoll_ctl(epolls[next++ % epolls.size()], EPOLL_CTL_ADD, fd, &event) != 0) {
      delete static_cast<Connection*>(event.data.ptr);
      close(fd);
    }
  }
  stopping = true;
  for (std::thread& worker : workers) worker.join();
  // The connections still open end with the process.
  return 0;
}
