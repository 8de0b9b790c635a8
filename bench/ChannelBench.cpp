// The asynchronous channel (kora/ServiceChannel.h) under load from one application thread:
// 1, 16, 64 and 256 calls in flight through one channel of 16 connections against the floor
// server in its own process, beside an epoll raw-socket client with the same connections,
// depth and request bytes (support/DepthLoad.h); and the memory that 10,000 pending calls
// hold above an idle channel.
//
//   bench_channel --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Each iteration is a batch of calls; calls_per_second and cpu_us_per_call (the whole
// process's user + system time, the channel's own threads included) are the counters the
// goals compare. LTS_BENCH_FLOOR_THREADS sets the floor server's threads (default 16, one
// per connection, so that the server never limits either side).
#include <benchmark/benchmark.h>

#include <cpprest/http_client.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kora/ServiceChannel.h"
#include "support/BackgroundLoad.h"
#include "support/DepthLoad.h"
#include "support/FloorServerProcess.h"
#include "support/Goals.h"

namespace {

using kora::KoraWebService::ChannelOptions;
using kora::KoraWebService::ChannelRequest;
using kora::KoraWebService::ChannelResult;
using kora::KoraWebService::ServiceChannel;

constexpr int kConnections = 16;
constexpr std::size_t kBatch = 4000;
constexpr std::size_t kPending = 10000;
const int kDepths[] = {1, 16, 64, 256};

lts_bench::FloorServerProcess* gServer = nullptr;
std::shared_ptr<ServiceChannel> gChannel;
std::shared_ptr<const ChannelRequest> gRequest;
std::string gRequestBytes;
lts_bench::EpollFloor* gFloor = nullptr;

std::shared_ptr<ServiceChannel> openChannel(const std::string& baseUrl) {
  ChannelOptions options;
  options.baseUrl = baseUrl;
  options.maxConnections = kConnections;
  return ServiceChannel::open(options);
}

void startChannelCall(std::function<void(bool)> done) {
  gChannel->exchangeAsync(gRequest, pplx::cancellation_token::none(),
                          [done = std::move(done)](ChannelResult result) {
                            done(result.answer && result.answer->status == 200);
                          });
}

void Depth_channel(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const lts_bench::StartCall start = startChannelCall;
  lts_bench::measureBatches(
      state, kBatch, [&](std::size_t calls) { return lts_bench::runAtDepth(calls, depth, start); });
}

void Depth_rawEpoll(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  lts_bench::measureBatches(state, kBatch,
                            [&](std::size_t calls) { return gFloor->run(calls, depth); });
}

// Beside the floor, the options the channel was chosen over (comparisons, not floors): the
// synchronous exchange on a pool of 16 threads, and cpprestsdk's own asynchronous
// http_client (on the dependency's thread pool, with connections of its own choosing).
class SyncPool {
 public:
  explicit SyncPool(int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
          }
          job();
        }
      });
    }
  }
  ~SyncPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  void run(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

void Depth_syncPool(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  SyncPool pool(kConnections);
  const lts_bench::StartCall start = [&pool](std::function<void(bool)> done) {
    pool.run([done = std::move(done)] {
      const ChannelResult result = gChannel->exchange(*gRequest);
      done(result.answer && result.answer->status == 200);
    });
  };
  lts_bench::measureBatches(
      state, kBatch, [&](std::size_t calls) { return lts_bench::runAtDepth(calls, depth, start); });
}

void Depth_cpprest(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  // Its connections are its own affair: it opens as many as the calls in flight ask for.
  web::http::client::http_client client(gServer->baseUrl());
  const lts_bench::StartCall start = [&client](std::function<void(bool)> done) {
    client.request(web::http::methods::GET, gRequest->target)
        .then([](web::http::http_response answer) {
          return answer.content_ready().then(
              [](web::http::http_response whole) { return whole.status_code() == 200; });
        })
        .then([done = std::move(done)](pplx::task<bool> answered) {
          try {
            done(answered.get());
          } catch (...) {
            done(false);
          }
        });
  };
  lts_bench::measureBatches(
      state, kBatch, [&](std::size_t calls) { return lts_bench::runAtDepth(calls, depth, start); });
}

// 10,000 calls waiting on 16 connections to a port that never answers: the heap in use
// above the same channel idle (opened, no call yet).
void Pending_memory(benchmark::State& state) {
  for (auto _ : state) {
    lts_bench::SilentPort silent;
    ChannelOptions options;
    options.baseUrl = "http://127.0.0.1:" + std::to_string(silent.port());
    options.maxConnections = kConnections;
    options.maxPendingCalls = kPending;
    auto channel = ServiceChannel::open(options);
    const std::size_t idle = lts_bench::heapBytesInUse();
    std::atomic<std::size_t> closed{0};
    for (std::size_t i = 0; i < kPending; ++i) {
      auto request = std::make_shared<ChannelRequest>(*gRequest);  // each call its own
      channel->exchangeAsync(std::move(request), pplx::cancellation_token::none(),
                             [&closed](ChannelResult result) {
                               if (result.closed) closed.fetch_add(1);
                             });
    }
    const std::size_t pending = lts_bench::heapBytesInUse();
    channel->close();
    if (closed.load() != kPending) state.SkipWithError("a pending call did not end closed");
    state.counters["MiB_above_idle"] =
        static_cast<double>(pending > idle ? pending - idle : 0) / (1024.0 * 1024.0);
  }
}

}  // namespace

BENCHMARK(Depth_channel)->Apply(lts_bench::atEveryDepth);
BENCHMARK(Depth_rawEpoll)->Apply(lts_bench::atEveryDepth);
BENCHMARK(Depth_syncPool)->Apply(lts_bench::atEveryDepth);
BENCHMARK(Depth_cpprest)->Apply(lts_bench::atEveryDepth);
BENCHMARK(Pending_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  try {
    const char* threads = std::getenv("LTS_BENCH_FLOOR_THREADS");
    // First, before any thread: the floor server's start pins this process.
    gServer = new lts_bench::FloorServerProcess(threads != nullptr ? std::atoi(threads) : 16);
    gChannel = openChannel(gServer->baseUrl());
    auto request = std::make_shared<ChannelRequest>();
    request->method = "GET";
    request->target = "/thirdtable/namespace/bench/exist";
    gRequest = request;
    // The floor writes exactly the bytes the channel writes.
    gRequestBytes = lts_bench::capturedRequest([](int port) {
      auto capturing = openChannel("http://127.0.0.1:" + std::to_string(port));
      const ChannelResult result = capturing->exchange(*gRequest);
      if (!result.answer) throw std::runtime_error(result.failure);
    });
    gRequestBytes.replace(gRequestBytes.find("127.0.0.1:"), std::string::npos,
                          "127.0.0.1:" + std::to_string(gServer->port()) + "\r\n\r\n");
    gFloor = new lts_bench::EpollFloor("127.0.0.1", gServer->port(), kConnections, gRequestBytes);
    std::printf("Floor server: %s; %d connections; request of %zu bytes\n",
                gServer->placement().c_str(), kConnections, gRequestBytes.size());
    std::printf("Load average %.2f at the start\n", lts_bench::loadAverage());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_channel: %s\n", failure.what());
    return 1;
  }
  using lts_bench::Goal;
  std::vector<Goal> goals;
  for (int depth : kDepths) {
    const std::string arg = std::to_string(depth);
    const std::string subject = "Depth_channel/" + arg + "/manual_time";
    const std::string floor = "Depth_rawEpoll/" + arg + "/manual_time";
    goals.push_back(Goal::counterRatioAtLeast("calls/s, " + arg + " in flight: channel / epoll",
                                              subject, floor, "calls_per_second", 0.8));
    Goal cpu = Goal::counterRatioAtLeast("CPU per call, " + arg + " in flight: channel / epoll",
                                         subject, floor, "cpu_us_per_call", 1.5);
    cpu.atMost = true;
    goals.push_back(cpu);
    for (const char* other : {"syncPool", "cpprest"}) {
      const std::string compared = std::string("Depth_") + other + "/" + arg + "/manual_time";
      goals.push_back(Goal::comparison(
          std::string("time per batch, ") + arg + " in flight: " + other + " / channel", compared,
          subject));
    }
  }
  Goal memory = Goal::counterAtLeast("MiB for 10,000 pending calls above an idle channel",
                                     "Pending_memory/iterations:1", "MiB_above_idle", 64);
  memory.atMost = true;
  goals.push_back(memory);
  const int status = lts_bench::runBenchmarks(argc, argv, goals);
  std::printf("Load average %.2f at the end\n", lts_bench::loadAverage());
  gChannel->close();
  delete gFloor;
  delete gServer;
  return status;
}
