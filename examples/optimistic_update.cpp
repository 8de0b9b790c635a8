// Optimistic concurrency: two writers increment one counter row at the same time, and
// both of their increments survive.
//
//   optimistic_update
//
// Each writer reads the row, adds one to its count and updates it with the ETag it read.
// When the other writer changed the row in between, the service refuses the update with
// code 10412 (ETag conflict) and the writer reads the row again and retries; any other
// failure ends the run. At the end the count must be the sum of both writers' increments.
//
// The service is the configured one ("tablestore"); built in the project tree with none
// configured, the program starts the local table service in its own process, with the
// data in memory. The namespace is named after the process.
//
// Exit code: 0 when both writers' increments survived, 1 otherwise, 2 when no service is
// configured.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <kora/LumoTableStore.h>
#include <kora/Platform.h>

#ifdef LTS_EXAMPLES_LOCAL_SERVICE
#include "kora/local/LocalTableService.h"
#endif

namespace ts = kora::HttpClient::TableStore;
using kora::ITableColumn;
using kora::TableValueType;

constexpr int kIncrementsPerWriter = 50;
constexpr int64_t kEtagConflict = 10412;
const std::wstring kTable = L"counters";

class Counter final : public kora::TableRow {
 public:
  int64_t count = 0;

  void serialize(kora::ITableRowSerializeContext* context) override {
    context->addColumn(
        ITableColumn::create(L"count", TableValueType::Long, ITableColumn::ValueAsString(count)));
  }
  void deserialize(kora::ITableRowSerializeContext* context) override {
    if (auto column = context->getColumn(L"count"))
      count = ITableColumn::ValueAsLong(column->getValue());
  }
};

std::shared_ptr<kora::ITableRow> NewCounter() { return std::make_shared<Counter>(); }

// Why a call failed: no answer (the ErrorCode tells why), or the service's refusal.
std::string Reason(const kora::ErrorCode& error, const ts::ServiceAnswer& answer) {
  if (answer.httpStatus == 0) return kora::utils::toUtf8(error.GetErrorMessage());
  std::string text = "HTTP " + std::to_string(answer.httpStatus);
  if (answer.code) text += ", code " + std::to_string(*answer.code);
  if (!answer.message.empty()) text += ": " + kora::utils::toUtf8(answer.message);
  return text;
}

// Adds one to the counter: read, change, update with the ETag read; on a conflict, read
// again and retry. Returns false (after printing why) on any other failure.
bool Increment(const std::wstring& ns, std::atomic<int>& conflicts) {
  for (;;) {
    kora::ErrorCode error;
    ts::ServiceAnswer answer;
    auto row = std::static_pointer_cast<Counter>(
        ts::getRow(ns, kTable, L"all", L"visits", NewCounter, error, answer));
    if (!row) {
      std::fprintf(stderr, "optimistic_update: getRow failed: %s\n", Reason(error, answer).c_str());
      return false;
    }
    row->count += 1;  // the row keeps the ETag it was read with
    if (ts::updateRows(ns, kTable, {row.get()}, error, answer)) return true;
    if (answer.code != kEtagConflict) {
      std::fprintf(stderr, "optimistic_update: updateRows failed: %s\n",
                   Reason(error, answer).c_str());
      return false;
    }
    ++conflicts;  // the other writer was first: read the row again
  }
}

bool Run(const std::wstring& ns) {
  kora::ErrorCode error;
  ts::ServiceAnswer answer;
  if (!ts::createNamespace(ns, error, answer) || !ts::createTable(ns, kTable, error, answer)) {
    std::fprintf(stderr, "optimistic_update: setting up failed: %s\n",
                 Reason(error, answer).c_str());
    return false;
  }
  Counter counter;
  counter.setPartitionKey(L"all");
  counter.setRowKey(L"visits");
  bool ok = ts::addRows(ns, kTable, {&counter}, 1, error, answer);
  if (!ok) {
    std::fprintf(stderr, "optimistic_update: addRows failed: %s\n", Reason(error, answer).c_str());
  }

  std::atomic<int> conflicts{0};
  std::atomic<bool> writersOk{true};
  auto writer = [&] {
    for (int i = 0; i < kIncrementsPerWriter && writersOk; ++i) {
      if (!Increment(ns, conflicts)) writersOk = false;
    }
  };
  if (ok) {
    std::thread first(writer);
    std::thread second(writer);
    first.join();
    second.join();
    ok = writersOk;
  }

  if (ok) {
    auto stored = std::static_pointer_cast<Counter>(
        ts::getRow(ns, kTable, L"all", L"visits", NewCounter, error, answer));
    const int64_t expected = 2 * kIncrementsPerWriter;
    ok = stored && stored->count == expected;
    std::printf(
        "Two writers made %d increments each; %d updates met a conflict and were "
        "retried.\n",
        kIncrementsPerWriter, conflicts.load());
    if (stored) {
      std::printf("The counter holds %lld (expected %lld): %s.\n",
                  static_cast<long long>(stored->count), static_cast<long long>(expected),
                  ok ? "every increment survived" : "increments were lost");
    } else {
      std::fprintf(stderr, "optimistic_update: reading the counter failed: %s\n",
                   Reason(error, answer).c_str());
    }
  }
  ts::deleteNamespace(ns);
  return ok;
}

int main() {
  kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
#ifdef LTS_EXAMPLES_LOCAL_SERVICE
  std::unique_ptr<kora::local::LocalTableService> local;
#endif
  if (config->GetConfigValue(L"tablestore").empty()) {
#ifdef LTS_EXAMPLES_LOCAL_SERVICE
    local = std::make_unique<kora::local::LocalTableService>(kora::local::ServiceOptions{});
    std::string error;
    if (!local->start(&error)) {
      std::fprintf(stderr, "optimistic_update: cannot start the local table service: %s\n",
                   error.c_str());
      return 1;
    }
    config->SetConfigValue(L"tablestore", L"http://127.0.0.1:" + std::to_wstring(local->port()));
#else
    std::fprintf(stderr,
                 "optimistic_update: no table service configured: set KORA_TABLESTORE to its "
                 "URL, or \"tablestore = URL\" in the file named by KORA_CONFIG.\n");
    return 2;
#endif
  }
  if (config->GetConfigValue(L"tablestore.owner").empty()) {
    config->SetConfigValue(L"tablestore.owner", L"optimistic_update");
  }
  return Run(L"optimistic-" + std::to_wstring(getpid())) ? 0 : 1;
}
