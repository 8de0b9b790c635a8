// Calls kept in flight from one application thread, for the asynchronous benchmarks: a
// batch of calls run at a fixed depth through any asynchronous client, the same batch
// through an epoll raw-socket client (the floor), the process's CPU time over each, and the
// bytes of the heap in use.
//
//   lts_bench::EpollFloor floor("127.0.0.1", port, 16, requestBytes);
//   lts_bench::DepthRun raw = floor.run(10000, 64);
//   lts_bench::DepthRun subject = lts_bench::runAtDepth(10000, 64, [&](auto done) {
//     channel->exchangeAsync(request, token, [done](auto result) { done(result.answer); });
//   });
//
// runAtDepth starts `depth` calls on the calling thread, and each call's completion starts
// the next one until the batch has been started (on whichever thread the completion runs):
// the client is never asked for more than `depth` calls at once, and the calling thread
// waits for the last one. runAwaitingOldest keeps the same depth from the calling thread
// alone, waiting for the oldest call before it starts the next. The floor does the same on one
// thread: it writes the request's bytes on each of its kept connections that has a call and no
// answer pending, waits with epoll, reads each answer to the end its Content-Length gives, and
// starts the next call on the connection that answered. It checks nothing else and calls nothing of
// the project. CPU time is the whole process's (user + system, getrusage), so that a client's own
// threads are counted.
//
// Thread safety: a floor belongs to one thread; runAtDepth may run on any thread.
#ifndef LTS_BENCH_SUPPORT_DEPTHLOAD_H_
#define LTS_BENCH_SUPPORT_DEPTHLOAD_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace lts_bench {

struct DepthRun {
  double seconds = 0;     // wall time of the batch
  double cpuSeconds = 0;  // user + system time of the process over it
  std::size_t calls = 0;
  std::size_t failures = 0;
};

// The figures of a depth benchmark: `batch(calls)` runs a batch of `calls` calls and says
// how it went. measureBatches runs one batch of a quarter of `calls` first (every
// connection opened and warm), then one of `calls` per iteration of `state`, each
// iteration's manual time the batch's wall time, and sets the counters calls_per_second
// and cpu_us_per_call over all of them; a failed call fails the benchmark.
using RunBatch = std::function<DepthRun(std::size_t calls)>;
void measureBatches(benchmark::State& state, std::size_t calls, const RunBatch& batch);

// The depths every depth benchmark runs at, 1, 16, 64 and 256 calls in flight, with the
// batch's wall time as its manual time, in milliseconds:
//   BENCHMARK(Depth_client)->Apply(lts_bench::atEveryDepth);
void atEveryDepth(benchmark::internal::Benchmark* registered);

// Starts one call; the client runs `done(true)` once when it answered, else `done(false)`.
using StartCall = std::function<void(std::function<void(bool answered)> done)>;

DepthRun runAtDepth(std::size_t calls, int depth, const StartCall& start);

// Starts one call and gives what waits for its end and says whether it answered.
using StartAwaited = std::function<std::function<bool()>()>;

// The same batch as one application thread that holds its results runs it: it starts `depth`
// calls, then waits for the oldest, starts another, and so on, every completion taken on
// the calling thread (no continuation).
DepthRun runAwaitingOldest(std::size_t calls, int depth, const StartAwaited& start);

class EpollFloor {
 public:
  // `connections` kept connections to host:port, opened at once; throws std::runtime_error
  // when they cannot be.
  EpollFloor(const std::string& host, int port, int connections, std::string request);
  ~EpollFloor();
  EpollFloor(const EpollFloor&) = delete;
  EpollFloor& operator=(const EpollFloor&) = delete;

  // `calls` calls with `depth` in flight, on min(depth, connections) of the connections.
  DepthRun run(std::size_t calls, int depth);

 private:
  struct Connection {
    int fd = -1;
    std::string in;
    bool busy = false;
  };
  bool send(Connection& connection);
  // Whether `connection.in` holds a whole answer; takes it off when it does.
  static bool answered(Connection& connection);

  int epoll_ = -1;
  std::string request_;
  std::vector<Connection> connections_;
};

// The heap's bytes in use (glibc's mallinfo2: the blocks handed out, mapped ones
// included). Unlike the resident size, it does not hide what a second measurement
// allocates in pages that an earlier one freed and the heap kept.
std::size_t heapBytesInUse();

// A listening loopback socket that never accepts: connections to it open (in the kernel's
// backlog) and their requests are never read nor answered. For calls that stay pending.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The bytes of the first request that a client sends to a loopback port: `send(port)` is
// made to send one request; its head (up to its empty line) is returned.
std::string capturedRequest(const std::function<void(int port)>& send);

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_DEPTHLOAD_H_
