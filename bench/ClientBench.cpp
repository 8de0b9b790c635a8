// A Client's asynchronous calls under load from one application thread: 1, 16, 64 and 256
// existNamespaceAsync calls in flight through one client of 16 connections against the
// floor server in its own process, beside an epoll raw-socket client with the same
// connections, depth and request bytes (support/DepthLoad.h); the same calls from one
// thread that waits for each result, oldest first (Depth_clientAwaited); the threads the
// client adds for any number of calls; and the memory of 10,000 calls pending.
//
//   bench_client --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// A call here is the whole of the library's: the request made by the frame, the answer
// judged and parsed on the client's delivery thread, the Result handed to a continuation on
// cpprestsdk's pool, which starts the next call. calls_per_second and cpu_us_per_call (the
// whole process's user + system time, the client's own threads included) are the counters
// the goals compare. LTS_BENCH_FLOOR_THREADS sets the floor server's threads (default 16).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>

#include "kora/LogManager.h"
#include "kora/LumoTableStore.h"
#include "kora/ServiceChannel.h"
#include "support/BackgroundLoad.h"
#include "support/DepthLoad.h"
#include "support/FloorServerProcess.h"
#include "support/Goals.h"

namespace {

namespace ts = kora::HttpClient::TableStore;

constexpr int kConnections = 16;
constexpr std::size_t kBatch = 4000;
const wchar_t kNamespace[] = L"bench";

lts_bench::FloorServerProcess* gServer = nullptr;
const ts::Client* gClient = nullptr;
lts_bench::EpollFloor* gFloor = nullptr;

ts::ClientOptions clientOptions(const std::string& baseUrl) {
  ts::ClientOptions options;
  options.baseUrl = kora::utils::fromUtf8(baseUrl);
  options.owner = L"bench-owner";
  options.maxConnections = kConnections;
  return options;
}

void startClientCall(std::function<void(bool)> done) {
  gClient->existNamespaceAsync(kNamespace).then([done = std::move(done)](ts::Result<bool> exists) {
    done(exists.ok() && exists.value());
  });
}

// The threads of this process.
int threadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
  }
  return count;
}

void Depth_client(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const lts_bench::StartCall start = startClientCall;
  lts_bench::measureBatches(
      state, kBatch, [&](std::size_t calls) { return lts_bench::runAtDepth(calls, depth, start); });
}

// The same calls as one application thread that waits for each result, oldest first, as
// examples/async_fanout.cpp reads its rows: the Result is taken on that thread.
void Depth_clientAwaited(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const lts_bench::StartAwaited start = [] {
    return [call = gClient->existNamespaceAsync(kNamespace)] {
      const ts::Result<bool> exists = call.get();
      return exists.ok() && exists.value();
    };
  };
  lts_bench::measureBatches(state, kBatch, [&](std::size_t calls) {
    return lts_bench::runAwaitingOldest(calls, depth, start);
  });
}

void Depth_rawEpoll(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  lts_bench::measureBatches(state, kBatch,
                            [&](std::size_t calls) { return gFloor->run(calls, depth); });
}

// The threads a new client adds, idle and with 256 calls in flight: at most ioThreads + 1.
void Threads_added(benchmark::State& state) {
  for (auto _ : state) {
    const int before = threadCount();
    const ts::Client client(clientOptions(gServer->baseUrl()));
    lts_bench::runAtDepth(2000, 256, [&](std::function<void(bool)> done) {
      client.existNamespaceAsync(kNamespace).then([done = std::move(done)](ts::Result<bool> r) {
        done(r.ok());
      });
    });
    state.counters["threads_added"] = threadCount() - before;
  }
}

// 10,000 existNamespaceAsync calls waiting on 16 connections to a port that never answers:
// the heap in use above the same client just made, the client's calls, their frames and
// tasks and the channel's calls together.
void Pending_memory(benchmark::State& state) {
  constexpr std::size_t kPending = 10000;
  for (auto _ : state) {
    lts_bench::SilentPort silent;
    ts::ClientOptions options = clientOptions("http://127.0.0.1:" + std::to_string(silent.port()));
    options.maxPendingCalls = kPending;
    std::vector<pplx::task<ts::Result<bool>>> calls;
    calls.reserve(kPending);
    std::size_t idle = 0;
    std::size_t pending = 0;
    {
      const ts::Client client(options);
      idle = lts_bench::heapBytesInUse();
      for (std::size_t i = 0; i < kPending; ++i)
        calls.push_back(client.existNamespaceAsync(kNamespace));
      pending = lts_bench::heapBytesInUse();
    }  // the client goes: every call ends, "the client was closed"
    std::size_t ended = 0;
    for (auto& call : calls) ended += call.get().outcome() != ts::CallOutcome::Done ? 1 : 0;
    if (ended != kPending) state.SkipWithError("a pending call did not end when its client went");
    state.counters["MiB_above_idle"] =
        static_cast<double>(pending > idle ? pending - idle : 0) / (1024.0 * 1024.0);
  }
}

// The frame logs every call that fails; the 10,000 calls that Pending_memory ends would
// write as many lines.
class QuietLog final : public kora::ILogManager {
 public:
  void LogMessage(const std::wstring&) override {}
  void LogSourceMessage(const std::string&, int, const std::string&, const std::wstring&,
                        const std::wstring&) override {}
};

}  // namespace

BENCHMARK(Depth_client)->Apply(lts_bench::atEveryDepth);
BENCHMARK(Depth_clientAwaited)->Apply(lts_bench::atEveryDepth);
BENCHMARK(Depth_rawEpoll)->Apply(lts_bench::atEveryDepth);
BENCHMARK(Threads_added)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Pending_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  static QuietLog quiet;
  kora::ILogManager::Set(&quiet);
  try {
    const char* threads = std::getenv("LTS_BENCH_FLOOR_THREADS");
    // First, before any thread: the floor server's start pins this process.
    gServer = new lts_bench::FloorServerProcess(threads != nullptr ? std::atoi(threads) : 16);
    // Kept to the end of the process (not destroyed at exit).
    gClient = new ts::Client(clientOptions(gServer->baseUrl()));
    // The floor writes exactly the bytes the client writes.
    std::string requestBytes = lts_bench::capturedRequest([](int port) {
      const ts::Client capturing(clientOptions("http://127.0.0.1:" + std::to_string(port)));
      const ts::Result<bool> exists = capturing.existNamespace(kNamespace);
      if (exists.outcome() == ts::CallOutcome::NotSent) {
        throw std::runtime_error(kora::utils::toUtf8(exists.message()));
      }
    });
    requestBytes.replace(requestBytes.find("127.0.0.1:"), std::string::npos,
                         "127.0.0.1:" + std::to_string(gServer->port()) + "\r\n\r\n");
    gFloor = new lts_bench::EpollFloor("127.0.0.1", gServer->port(), kConnections, requestBytes);
    // cpprestsdk's pool starts its threads at its first task: before any count of threads.
    gClient->existNamespaceAsync(kNamespace).then([](ts::Result<bool>) {}).wait();
    std::printf("Floor server: %s; %d connections; request of %zu bytes\n",
                gServer->placement().c_str(), kConnections, requestBytes.size());
    std::printf("Load average %.2f at the start\n", lts_bench::loadAverage());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_client: %s\n", failure.what());
    return 1;
  }
  using lts_bench::Goal;
  std::vector<Goal> goals;
  for (int depth : {1, 16, 64, 256}) {
    const std::string arg = std::to_string(depth);
    const std::string subject = "Depth_client/" + arg + "/manual_time";
    const std::string floor = "Depth_rawEpoll/" + arg + "/manual_time";
    goals.push_back(Goal::counterRatioAtLeast("calls/s, " + arg + " in flight: client / epoll",
                                              subject, floor, "calls_per_second", 0.8));
    Goal cpu = Goal::counterRatioAtLeast("CPU per call, " + arg + " in flight: client / epoll",
                                         subject, floor, "cpu_us_per_call", 1.5);
    cpu.atMost = true;
    goals.push_back(cpu);
    const std::string awaited = "Depth_clientAwaited/" + arg + "/manual_time";
    goals.push_back(
        Goal::counterRatioAtLeast("calls/s, " + arg + " in flight, results awaited: client / epoll",
                                  awaited, floor, "calls_per_second", 0.8));
    Goal awaitedCpu = Goal::counterRatioAtLeast(
        "CPU per call, " + arg + " in flight, results awaited: client / epoll", awaited, floor,
        "cpu_us_per_call", 1.5);
    awaitedCpu.atMost = true;
    goals.push_back(awaitedCpu);
  }
  Goal added = Goal::counterAtLeast("threads a client adds (ioThreads 1)",
                                    "Threads_added/iterations:1", "threads_added", 2);
  added.atMost = true;
  goals.push_back(added);
  Goal memory = Goal::counterAtLeast("MiB for 10,000 pending calls above an idle client",
                                     "Pending_memory/iterations:1", "MiB_above_idle", 64);
  memory.atMost = true;
  goals.push_back(memory);
  const int status = lts_bench::runBenchmarks(argc, argv, goals);
  std::printf("Load average %.2f at the end\n", lts_bench::loadAverage());
  delete gFloor;
  return status;
}
