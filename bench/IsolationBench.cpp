// The local table service in an application's test program: how long start() and stop()
// take (stop with clients keeping idle connections open), how long reset() takes on a
// service holding data, and a test's overhead for isolation: reset, then a namespace and
// a table created through the library, as a fixture does before each test.
//
//   bench_isolation [--samples N]     (default 200)
//
// Prints the median and the spread (10th and 90th percentile, the largest) of each, in
// milliseconds, and the goals against them. The goals are printed, never enforced.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kora/LumoTableStore.h"
#include "kora/Platform.h"
#include "kora/local/LocalTableService.h"

namespace {

namespace ts = kora::HttpClient::TableStore;
using Clock = std::chrono::steady_clock;

constexpr int kIdleConnections = 8;

struct Figures {
  double median = 0;
  double p10 = 0;
  double p90 = 0;
  double max = 0;
};

Figures Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double share) {
    return samples[static_cast<std::size_t>(share * static_cast<double>(samples.size() - 1))];
  };
  return {at(0.5), at(0.1), at(0.9), samples.back()};
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A loopback connection that says nothing: idle in the service's eyes.
int ConnectIdle(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_isolation: %s failed\n", what);
    std::exit(1);
  }
}

void PointLibraryAt(const kora::local::LocalTableService& service) {
  auto* config = kora::LumoConfigManager::Get();
  config->SetConfigValue(L"tablestore", L"http://127.0.0.1:" + std::to_wstring(service.port()));
  config->SetConfigValue(L"tablestore.owner", L"bench");
}

// Namespaces with tables and rows, so that reset() has something to empty.
void Fill(int namespaces) {
  struct Row final : kora::TableRow {
    void serialize(kora::ITableRowSerializeContext* context) override {
      context->addColumn(kora::ITableColumn::create(L"n", kora::TableValueType::Long, L"1"));
    }
    void deserialize(kora::ITableRowSerializeContext*) override {}
  };
  for (int n = 0; n < namespaces; ++n) {
    const std::wstring ns = L"fill" + std::to_wstring(n);
    kora::ErrorCode error;
    Require(ts::createNamespace(ns, error), "createNamespace");
    Require(ts::createTable(ns, L"rows", error), "createTable");
    std::vector<Row> rows(100);
    std::vector<kora::ITableRow*> pointers;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].setPartitionKey(L"p");
      rows[i].setRowKey(std::to_wstring(i));
      pointers.push_back(&rows[i]);
    }
    Require(ts::addRows(ns, L"rows", pointers, 1, error), "addRows");
  }
}

struct Result {
  std::string name;
  Figures figures;
  double goal;  // the median must be below it, in ms
};

}  // namespace

int main(int argc, char** argv) {
  int samples = 200;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) samples = std::atoi(argv[++i]);
  }
  samples = std::max(samples, 1);
  std::vector<Result> results;

  // start() and stop(), each stop with the library's kept connection and idle ones open.
  std::vector<double> starts;
  std::vector<double> stops;
  for (int i = 0; i < samples; ++i) {
    kora::local::LocalTableService service{kora::local::ServiceOptions{}};
    const Clock::time_point start = Clock::now();
    Require(service.start(), "start");
    starts.push_back(MillisecondsSince(start));
    PointLibraryAt(service);
    kora::ErrorCode error;
    ts::existNamespace(L"warm", error);  // the library keeps its connection open
    std::vector<int> idle;
    for (int c = 0; c < kIdleConnections; ++c) idle.push_back(ConnectIdle(service.port()));
    const Clock::time_point stop = Clock::now();
    service.stop();
    stops.push_back(MillisecondsSince(stop));
    for (int fd : idle) ::close(fd);
  }
  results.push_back({"start(), in-memory database", Summarise(starts), 50});
  results.push_back({"stop(), " + std::to_string(kIdleConnections + 1) + " idle connections open",
                     Summarise(stops), 50});

  kora::local::LocalTableService service{kora::local::ServiceOptions{}};
  Require(service.start(), "start");
  PointLibraryAt(service);

  // reset() of 20 namespaces of one table and 100 rows each.
  std::vector<double> resets;
  for (int i = 0; i < std::max(1, samples / 10); ++i) {
    Fill(20);
    const Clock::time_point start = Clock::now();
    Require(service.reset(), "reset");
    resets.push_back(MillisecondsSince(start));
  }
  results.push_back({"reset(), 20 namespaces of 100 rows", Summarise(resets), 5});

  // A fixture's isolation before each test: reset, one namespace and one table.
  std::vector<double> isolations;
  for (int i = 0; i < samples; ++i) {
    const Clock::time_point start = Clock::now();
    Require(service.reset(), "reset");
    kora::ErrorCode error;
    Require(ts::createNamespace(L"app", error), "createNamespace");
    Require(ts::createTable(L"app", L"items", error), "createTable");
    isolations.push_back(MillisecondsSince(start));
  }
  results.push_back({"isolation: reset, namespace and table", Summarise(isolations), 5});
  service.stop();

  std::printf("%-44s %9s %9s %9s %9s\n", "ms", "median", "p10", "p90", "max");
  for (const Result& result : results) {
    std::printf("%-44s %9.3f %9.3f %9.3f %9.3f\n", result.name.c_str(), result.figures.median,
                result.figures.p10, result.figures.p90, result.figures.max);
  }
  std::printf("\nGoals (median):\n");
  for (const Result& result : results) {
    std::printf("  %-44s below %4.0f ms: %s\n", result.name.c_str(), result.goal,
                result.figures.median < result.goal ? "met" : "NOT met");
  }
  return 0;
}
