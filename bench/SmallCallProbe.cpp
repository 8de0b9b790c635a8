// What one small synchronous call of a Client costs on the calling thread, after warm-up,
// against the HTTP floor server: its heap allocations (every operator new of this thread
// counted while the calls run) and, under callgrind, its instructions. Beside each, the raw
// socket of bench_call making the same exchange (the library's request bytes written, the
// answer read, nothing parsed), as the floor of both figures.
//
//   build/bench/bench_small_call                       # allocations per call
//   valgrind --tool=callgrind --instr-atstart=no build/bench/bench_small_call
//
// Under callgrind each case's calls are collected alone and dumped as a part of its own
// ("client existNamespace", ...): its instructions divided by the calls the program prints
// are the instructions of one call. Not a Google Benchmark program: one line a case.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <cpprest/base_uri.h>

#include "kora/Client.h"
#include "support/BenchRows.h"
#include "support/BenchService.h"
#include "support/RawHttpFloor.h"

namespace {

// The allocations of this thread while counting is on.
thread_local bool tCounting = false;
thread_local std::int64_t tAllocations = 0;

void* counted(std::size_t size) {
  if (tCounting) ++tAllocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

namespace ts = kora::HttpClient::TableStore;

// `call` made `calls` times after as many calls of warm-up: the allocations of one call,
// and under callgrind a part of its own named `name`.
void probe(const char* name, int calls, const std::function<bool()>& call) {
  for (int i = 0; i < calls; ++i) {
    if (!call()) throw std::runtime_error(std::string(name) + ": a call of warm-up failed");
  }
  tAllocations = 0;
  bool ok = true;
  CALLGRIND_START_INSTRUMENTATION;
  tCounting = true;
  for (int i = 0; i < calls; ++i) ok = call() && ok;
  tCounting = false;
  CALLGRIND_STOP_INSTRUMENTATION;
  CALLGRIND_DUMP_STATS_AT(name);
  if (!ok) throw std::runtime_error(std::string(name) + ": a call failed");
  std::printf("%-24s %d calls, %.2f allocations per call\n", name, calls,
              static_cast<double>(tAllocations) / calls);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (calls < 1) throw std::invalid_argument("the number of calls must be at least 1");
    lts_bench::BenchService service;
    const ts::Client client(ts::ClientOptions::fromConfiguration());
    const web::uri base(service.baseUrl());
    const std::string host = base.host() + ":" + std::to_string(base.port());
    lts_bench::RawHttpConnection raw(base.host(), base.port());
    // The library's request bytes, as bench_call checks them.
    const std::string rawExist = "GET /thirdtable/namespace/bench/exist HTTP/1.1\r\nHost: " + host +
                                 "\r\nUser-Agent: cpprestsdk/2.10.18\r\n\r\n";
    const std::string body =
        "{\"owner\":\"bench-owner\",\"partition\":\"bench\",\"rowKeys\":[\"r0000000\"]}";
    const std::string rawGetRow =
        "POST /thirdtable/table/bench/rows/rowkeys HTTP/1.1\r\nHost: " + host +
        "\r\nContent-Type: application/json\r\nUser-Agent: cpprestsdk/2.10.18\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto rawCall = [&raw](const std::string& request) {
      lts_bench::RawAnswer answer;
      return raw.exchange(request, answer) && answer.status == 200 && !answer.body.empty();
    };
    std::printf("Service: %s at %s; %s\n", service.kind(), service.baseUrl().c_str(),
                service.placement().c_str());
    probe("client existNamespace", calls, [&] {
      const ts::Result<bool> exists = client.existNamespace(lts_bench::kNamespace);
      return exists.ok() && exists.value();
    });
    probe("raw existNamespace", calls, [&] { return rawCall(rawExist); });
    probe("client getRow", calls, [&] {
      const ts::Result<std::shared_ptr<kora::ITableRow>> read =
          client.getRow(lts_bench::kNamespace, lts_bench::kTable, L"bench", L"r0000000",
                        [] { return std::make_shared<lts_bench::BenchRow>(); });
      return read.ok() && read.value() != nullptr;
    });
    probe("raw getRow", calls, [&] { return rawCall(rawGetRow); });
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_small_call: %s\n", failure.what());
    return 1;
  }
  return 0;
}
