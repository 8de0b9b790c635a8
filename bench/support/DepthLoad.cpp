// Calls kept in flight from one application thread, and their raw-socket floor
// (DepthLoad.h).
#include "support/DepthLoad.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace lts_bench {

namespace {

// RUSAGE_SELF covers the threads of the whole process. Seconds and microseconds are summed apart,
// then joined: 1.25 s of user and 0.5 s of system time give 1 + 750000 / 1e6 = 1.75.
double cpuSecondsNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The steady clock does not jump when the system time is set. Only the difference of two readings
// has a meaning.
double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Gives a connected blocking socket that the caller must close, or -1. inet_pton reads dotted IPv4
// text only, so a name such as "localhost" gives -1.
int connectTo(const std::string& host, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  // Without this the kernel may hold back a small write until earlier data is acknowledged, and
  // that delay would be measured as part of the call.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The state of one batch, shared by the completions of its calls.
struct Batch {
  std::size_t total = 0;
  // Counts claims rather than calls, so it can pass total: with total 10 and depth 4 there are 4
  // first claims and 9 from completions, 13 in all, of which 3 are refused.
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> finished{0};
  std::atomic<std::size_t> failures{0};
  const StartCall* start = nullptr;
  std::mutex mutex;
  std::condition_variable allDone;
  bool done = false;
};

// Claims a call with one fetch_add, so completions on different threads cannot take the same one.
// The lambda holds its own reference to the batch.
void startNext(const std::shared_ptr<Batch>& batch) {
  if (batch->started.fetch_add(1) >= batch->total) return;
  (*batch->start)([batch](bool answered) {
    // Counted before finished is raised, so every failure is already in when the last completion
    // reports the batch done.
    if (!answered) batch->failures.fetch_add(1);
    // fetch_add gives the value before the addition, so exactly one completion sees the total: of
    // 3 calls, the one that reads 2.
    if (batch->finished.fetch_add(1) + 1 == batch->total) {
      // Setting done under the mutex keeps the waiter from checking it, missing the notification
      // and then sleeping for good.
      std::lock_guard<std::mutex> lock(batch->mutex);
      batch->done = true;
      batch->allDone.notify_all();
      return;
    }
    startNext(batch);
  });
}

}  // namespace

void atEveryDepth(benchmark::internal::Benchmark* registered) {
  registered->Arg(1)->Arg(16)->Arg(64)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void measureBatches(benchmark::State& state, std::size_t calls, const RunBatch& batch) {
  // The result is dropped, so neither the time nor the failures of this batch reach the counters.
  batch(calls / 4);
  double seconds = 0;
  double cpu = 0;
  double made = 0;
  std::size_t failures = 0;
  for (auto _ : state) {
    const DepthRun run = batch(calls);
    // Counts only for a benchmark registered with UseManualTime, which atEveryDepth sets.
    state.SetIterationTime(run.seconds);
    seconds += run.seconds;
    cpu += run.cpuSeconds;
    made += static_cast<double>(run.calls);
    failures += run.failures;
  }
  if (failures != 0) state.SkipWithError("calls failed");
  // Total calls over total time, not a mean of rates: 10000 calls in 0.5 s and 10000 in 1 s give
  // 13333, not 15000.
  state.counters["calls_per_second"] = made / seconds;
  state.counters["cpu_us_per_call"] = cpu / made * 1e6;
}

DepthRun runAtDepth(std::size_t calls, int depth, const StartCall& start) {
  // Shared because a completion that is not the last may still be inside startNext after this
  // function has returned. By then every call has been claimed, so it returns before it reads
  // start, which points to the caller's object.
  auto batch = std::make_shared<Batch>();
  batch->total = calls;
  batch->start = &start;
  const double cpu = cpuSecondsNow();
  const double began = secondsNow();
  // When depth is above calls, the surplus startNext calls find nothing to claim and return at
  // once.
  for (int i = 0; i < depth; ++i) startNext(batch);
  {
    std::unique_lock<std::mutex> lock(batch->mutex);
    batch->allDone.wait(lock, [&] { return batch->done; });
  }
  DepthRun run;
  run.seconds = secondsNow() - began;
  run.cpuSeconds = cpuSecondsNow() - cpu;
  run.calls = calls;
  run.failures = batch->failures.load();
  return run;
}

// Calls are awaited strictly in the order they were started, so a slow oldest call delays the next
// start even when later ones have answered. With 3 calls at depth 2: start 1 and 2, wait for 1,
// start 3, wait for 2, then for 3.
DepthRun runAwaitingOldest(std::size_t calls, int depth, const StartAwaited& start) {
  std::deque<std::function<bool()>> pending;
  DepthRun run;
  const double cpu = cpuSecondsNow();
  const double began = secondsNow();
  std::size_t started = 0;
  for (; started < calls && started < static_cast<std::size_t>(depth); ++started) {
    pending.push_back(start());
  }
  while (!pending.empty()) {
    if (!pending.front()()) ++run.failures;
    pending.pop_front();
    if (started < calls) {
      pending.push_back(start());
      ++started;
    }
  }
  run.seconds = secondsNow() - began;
  run.cpuSeconds = cpuSecondsNow() - cpu;
  run.calls = calls;
  return run;
}

EpollFloor::EpollFloor(const std::string& host, int port, int connections, std::string request)
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), request_(std::move(request)) {
  if (epoll_ < 0) throw std::runtime_error("epoll_create1 failed");
  connections_.resize(static_cast<std::size_t>(connections));
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    Connection& connection = connections_[i];
    connection.fd = connectTo(host, port);
    if (connection.fd < 0) throw std::runtime_error("the floor cannot connect");
    connection.in.reserve(16 * 1024);
    epoll_event event{};
    event.events = EPOLLIN;
    // The index comes back with each event and leads run() to the connection. The vector has its
    // final size before this loop.
    event.data.u64 = i;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, connection.fd, &event) != 0) {
      throw std::runtime_error("epoll_ctl failed");
    }
  }
}

EpollFloor::~EpollFloor() {
  for (Connection& connection : connections_) {
    if (connection.fd >= 0) ::close(connection.fd);
  }
  if (epoll_ >= 0) ::close(epoll_);
}

// Writes the whole request, going on after a short write or an interrupting signal. MSG_NOSIGNAL
// turns a write to a closed peer into an error return instead of a SIGPIPE that would end the
// process.
bool EpollFloor::send(Connection& connection) {
  std::size_t written = 0;
  while (written < request_.size()) {
    const ssize_t sent =
        ::send(connection.fd, request_.data() + written, request_.size() - written, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    written += static_cast<std::size_t>(sent);
  }
  connection.busy = true;
  return true;
}

bool EpollFloor::answered(Connection& connection) {
  const std::string& in = connection.in;
  const std::size_t headEnd = in.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  std::size_t length = 0;
  // Starts at the end of the status line and goes from line end to line end. The last header's
  // line end is at headEnd itself, which stops the loop. Without a Content-Length the length stays
  // 0.
  for (std::size_t line = in.find("\r\n"); line < headEnd; line = in.find("\r\n", line + 2)) {
    if (strncasecmp(in.data() + line + 2, "Content-Length:", 15) == 0) {
      // 17 is the 2 bytes of the line end plus the 15 of "Content-Length:". strtoul skips the
      // blanks before the number and stops at the '\r'.
      length = std::strtoul(in.data() + line + 17, nullptr, 10);
      break;
    }
  }
  // The 4 is the empty line's "\r\n\r\n". With headEnd at 40 and a body of 14 bytes, the answer is
  // whole at 58 bytes.
  if (in.size() < headEnd + 4 + length) return false;
  connection.in.erase(0, headEnd + 4 + length);
  return true;
}

DepthRun EpollFloor::run(std::size_t calls, int depth) {
  // Each connection carries one call at a time, so depth 64 on 16 connections keeps 16 in flight.
  const std::size_t used =
      std::min<std::size_t>(static_cast<std::size_t>(depth), connections_.size());
  DepthRun run;
  run.calls = calls;
  const double cpu = cpuSecondsNow();
  const double began = secondsNow();
  std::size_t started = 0;
  std::size_t finished = 0;
  for (std::size_t i = 0; i < used && started < calls; ++i) {
    if (send(connections_[i])) {
      ++started;
    } else {
      throw std::runtime_error("the floor's write failed");
    }
  }
  epoll_event events[64];
  char chunk[16 * 1024];
  while (finished < calls) {
    // Waits without a time limit. The events are level-triggered, so bytes left after the single
    // recv below are reported again by the next wait.
    const int ready = epoll_wait(epoll_, events, 64, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("epoll_wait failed");
    }
    for (int e = 0; e < ready; ++e) {
      Connection& connection = connections_[events[e].data.u64];
      const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, 0);
      if (got <= 0) throw std::runtime_error("the floor's connection closed");
      connection.in.append(chunk, static_cast<std::size_t>(got));
      // busy is cleared before the next send sets it again. Once all calls are started it stays
      // false, which ends this loop.
      while (connection.busy && answered(connection)) {
        connection.busy = false;
        ++finished;
        if (started < calls) {
          if (!send(connection)) throw std::runtime_error("the floor's write failed");
          ++started;
        }
      }
    }
  }
  run.seconds = secondsNow() - began;
  run.cpuSeconds = cpuSecondsNow() - cpu;
  return run;
}

std::size_t heapBytesInUse() {
  // glibc counts blocks it mapped separately in hblkhd, not in uordblks, so both are needed.
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

// The port is left at zero in the address, so the kernel picks a free one and getsockname reads it
// back.
SilentPort::SilentPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 128) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

SilentPort::~SilentPort() { ::close(fd_); }

std::string capturedRequest(const std::function<void(int port)>& send) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) ::close(listener);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  std::string head;
  // Runs on its own thread because send may block until it is answered. The socket listens
  // already, so a connection made before accept runs waits in the backlog.
  std::thread server([&] {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      head.append(chunk, static_cast<std::size_t>(got));
    }
    // A complete empty answer, so that the client's call can end.
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
    ::close(fd);
  });
  send(ntohs(address.sin_port));
  // The join comes before head is read, so the string needs no lock.
  server.join();
  ::close(listener);
  // Cuts off body bytes that arrived together with the head.
  return head.substr(0, head.find("\r\n\r\n") + 4);
}

}  // namespace lts_bench
