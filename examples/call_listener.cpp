// A call listener: per-operation latency histograms of two clients, each with a service and
// an owner of its own, printed when the program ends.
//
//   call_listener [CALLS]        (default 200 rounds of calls)
//
// The program starts two local table services in its own process ("eu" and "us"), makes a
// Client for each with a different owner, and gives both the same listener. Each round
// writes a row through each client, reads it back and tests that the table exists; every
// fourth read is made to wait by a fault on the "us" service, so that its histogram has a
// tail. At the end the listener prints, for each operation, how many calls it heard, how
// many failed, their bytes, and how their times fall into power-of-two buckets. A metrics
// system would take the same records: see the guide's "Call listeners".
//
// Exit code: 0 when every call succeeded, 1 otherwise.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <kora/LumoTableStore.h>
#include <kora/local/LocalTableService.h>

namespace ts = kora::HttpClient::TableStore;

// Calls by operation, with their times in buckets of [2^k, 2^(k+1)) microseconds.
class LatencyHistograms final : public ts::CallListener {
 public:
  void onCall(const ts::CallRecord& call) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    Histogram& histogram = byOperation_[call.operation];
    ++histogram.calls;
    if (!call.succeeded) ++histogram.failed;
    histogram.bytes += call.bytesSent + call.bytesReceived;
    std::size_t bucket = 0;
    for (auto us = call.duration.count(); us > 1 && bucket + 1 < histogram.buckets.size();
         us /= 2) {
      ++bucket;
    }
    ++histogram.buckets[bucket];
  }

  void print() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [operation, histogram] : byOperation_) {
      std::printf("%s: %d calls, %d failed, %zu bytes\n", operation.c_str(), histogram.calls,
                  histogram.failed, histogram.bytes);
      for (std::size_t k = 0; k < histogram.buckets.size(); ++k) {
        if (histogram.buckets[k] == 0) continue;
        std::printf("  %8lld-%8lld us  %5d\n", 1LL << k, (1LL << (k + 1)) - 1,
                    histogram.buckets[k]);
      }
    }
  }

 private:
  struct Histogram {
    int calls = 0;
    int failed = 0;
    std::size_t bytes = 0;
    std::array<int, 24> buckets{};
  };
  mutable std::mutex mutex_;
  std::map<std::string, Histogram> byOperation_;
};

class Reading final : public kora::TableRow {
 public:
  int64_t value = 0;
  void serialize(kora::ITableRowSerializeContext* context) override {
    context->addColumn(kora::ITableColumn::create(L"value", kora::TableValueType::Long,
                                                  kora::ITableColumn::ValueAsString(value)));
  }
  void deserialize(kora::ITableRowSerializeContext* context) override {
    if (auto column = context->getColumn(L"value")) {
      value = kora::ITableColumn::ValueAsLong(column->getValue());
    }
  }
};

// Says why a call failed, and returns false.
template <class T>
bool failed(const char* what, const ts::Result<T>& result) {
  std::fprintf(stderr, "%s failed (%s): %ls\n", what, ts::toString(result.outcome()),
               result.message().c_str());
  return false;
}

bool prepare(const ts::Client& client) {
  if (auto made = client.createNamespace(L"metrics"); !made) return failed("createNamespace", made);
  if (auto made = client.createTable(L"metrics", L"readings"); !made) {
    return failed("createTable", made);
  }
  return true;
}

bool round(const ts::Client& client, int i) {
  Reading reading;
  reading.setPartitionKey(L"p");
  reading.setRowKey(L"r" + std::to_wstring(i));
  reading.value = i;
  if (auto added = client.addRows(L"metrics", L"readings", {&reading}, 1); !added) {
    return failed("addRows", added);
  }
  const ts::Result<std::shared_ptr<kora::ITableRow>> read =
      client.getRow(L"metrics", L"readings", L"p", L"r" + std::to_wstring(i),
                    [] { return std::make_shared<Reading>(); });
  if (!read) return failed("getRow", read);
  auto stored = std::static_pointer_cast<Reading>(read.value());
  if (!stored || stored->value != i) {
    std::fprintf(stderr, "getRow: the row read back is not the row written\n");
    return false;
  }
  const ts::Result<bool> exists = client.existTable(L"metrics", L"readings");
  if (!exists) return failed("existTable", exists);
  if (!exists.value()) {
    std::fprintf(stderr, "existTable: the table is not there\n");
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  kora::local::LocalTableService eu{kora::local::ServiceOptions{}};
  kora::local::LocalTableService us{kora::local::ServiceOptions{}};
  std::string error;
  if (!eu.start(&error) || !us.start(&error)) {
    std::fprintf(stderr, "cannot start the local services: %s\n", error.c_str());
    return 1;
  }
  auto histograms = std::make_shared<LatencyHistograms>();
  auto options = [&](const kora::local::LocalTableService& service, const wchar_t* owner) {
    ts::ClientOptions made;
    made.baseUrl = L"http://127.0.0.1:" + std::to_wstring(service.port());
    made.owner = owner;
    made.listener = histograms;
    return made;
  };
  const ts::Client europe(options(eu, L"tenant-eu"));
  const ts::Client america(options(us, L"tenant-us"));

  bool ok = prepare(europe) && prepare(america);
  for (int i = 0; ok && i < rounds; ++i) {
    if (i % 4 == 0) {
      kora::local::Fault slow;
      slow.kind = kora::local::Fault::Kind::kDelay;
      slow.match = "getRow";
      slow.delay = std::chrono::milliseconds(2);
      us.injectFault(slow);
    }
    ok = round(europe, i) && round(america, i);
  }
  histograms->print();
  std::printf(ok ? "Done: every call succeeded\n" : "Stopped at a failed call\n");
  return ok ? 0 : 1;
}
