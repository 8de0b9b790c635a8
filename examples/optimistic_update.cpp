// Optimistic concurrency: two writers increment one counter row at the same time, and
// both of their increments survive.
//
//   optimistic_update
//
// Each writer reads the row, adds one to its count and updates it with the ETag it read.
// When the other writer changed the row in between, the service refuses the update with
// code 10412 (ETag conflict): the writer waits a short random time, so that the two do not
// meet again at once, reads the row again and tries again, for at most kMaxRounds rounds.
// Any other failure ends the run, and so does an update whose outcome is unknown (its
// answer was lost, or the service answered 500, 502 or 504): the increment may have been
// stored, and sending it again could count it twice. At the end the count must be the sum
// of both writers' increments.
//
// The service is the configured one ("tablestore"); built in the project tree with none
// configured, the program starts the local table service in its own process, with the
// data in memory. The namespace is named after the process.
//
// Exit code: 0 when both writers' increments survived, 1 otherwise, 2 when no service is
// configured.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <kora/LumoTableStore.h>
#include <kora/StringUtils.h>

#include "ExampleService.h"

namespace ts = kora::HttpClient::TableStore;
using kora::ITableColumn;
using kora::TableValueType;

const std::wstring kTable = L"counters";

// Why a call failed: no answer (the ErrorCode tells why), or the service's refusal.
std::string reason(const kora::ErrorCode& error, const ts::ServiceAnswer& answer) {
  if (answer.httpStatus == 0) return kora::utils::toUtf8(error.GetErrorMessage());
  std::string text = "HTTP " + std::to_string(answer.httpStatus);
  if (answer.code) text += ", code " + std::to_string(*answer.code);
  if (!answer.message.empty()) text += ": " + kora::utils::toUtf8(answer.message);
  return text;
}

// The counter row, and the factory that makes one for getRow to fill.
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

std::shared_ptr<kora::ITableRow> newCounter() { return std::make_shared<Counter>(); }

// Adds one to the counter "all"/"visits" of table "counters": read, change, update with the
// ETag read. On an ETag conflict (10412), waits a random 0 to 2^round ms (at most 64) and
// starts again, for at most kMaxRounds rounds. False, after printing why, on any other
// failure; `conflicts` counts the rounds lost to the other writer.
bool increment(const std::wstring& ns, std::atomic<int>& conflicts) {
  constexpr int kMaxRounds = 20;
  thread_local std::minstd_rand random{std::random_device{}()};
  for (int round = 1; round <= kMaxRounds; ++round) {
    kora::ErrorCode error;
    ts::ServiceAnswer answer;
    auto row = std::static_pointer_cast<Counter>(
        ts::getRow(ns, kTable, L"all", L"visits", newCounter, error, answer));
    if (!row) {  // no such row (200, 10000), or the call failed
      std::fprintf(stderr, "increment: cannot read the counter: %s\n",
                   reason(error, answer).c_str());
      return false;
    }
    row->count += 1;  // the row keeps the ETag it was read with
    if (ts::updateRows(ns, kTable, {row.get()}, error, answer)) return true;
    // Any other failure, a lost answer included, leaves the outcome unknown.
    if (!ts::isCode(answer.code, ts::ServiceCode::kEtagMismatch)) {
      std::fprintf(stderr, "increment: the update failed: %s\n", reason(error, answer).c_str());
      return false;
    }
    ++conflicts;  // the other writer was first: wait a little, read the row again
    std::uniform_int_distribution<int> wait(0, 1 << std::min(round, 6));
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
  }
  std::fprintf(stderr, "increment: gave up after %d conflicts in a row\n", kMaxRounds);
  return false;
}

constexpr int kIncrementsPerWriter = 50;

bool run(const std::wstring& ns) {
  kora::ErrorCode error;
  ts::ServiceAnswer answer;
  if (!ts::createNamespace(ns, error, answer) || !ts::createTable(ns, kTable, error, answer)) {
    std::fprintf(stderr, "optimistic_update: setting up failed: %s\n",
                 reason(error, answer).c_str());
    return false;
  }
  Counter counter;
  counter.setPartitionKey(L"all");
  counter.setRowKey(L"visits");
  bool ok = ts::addRows(ns, kTable, {&counter}, 1, error, answer);
  if (!ok) {
    std::fprintf(stderr, "optimistic_update: addRows failed: %s\n", reason(error, answer).c_str());
  }

  std::atomic<int> conflicts{0};
  std::atomic<bool> writersOk{true};
  auto writer = [&] {
    for (int i = 0; i < kIncrementsPerWriter && writersOk; ++i) {
      if (!increment(ns, conflicts)) writersOk = false;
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
        ts::getRow(ns, kTable, L"all", L"visits", newCounter, error, answer));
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
                   reason(error, answer).c_str());
    }
  }
  if (!ts::deleteNamespace(ns, error, answer)) {
    std::fprintf(stderr, "optimistic_update: deleting the namespace failed: %s\n",
                 reason(error, answer).c_str());
    ok = false;
  }
  return ok;
}

int main() {
  ExampleService service;
  if (const int code = service.start("optimistic_update", L"optimistic_update")) return code;
  return run(L"optimistic-" + std::to_wstring(getpid())) ? 0 : 1;
}
