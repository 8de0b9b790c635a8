// Bulk import: writes many rows to a table in batches and shows the progress.
//
//   bulk_import [ROWS [BATCH]]        (defaults: 10000 rows in batches of 500)
//
// It writes sensor readings to the table "readings" of the namespace "examples", which it
// creates; a "readings" table left by an earlier run is deleted and made anew first. The
// service is the configured one: "tablestore" from KORA_TABLESTORE or from the file named
// by KORA_CONFIG, for example a tablestore-local. Built in the project tree, with no
// service configured, it starts the local table service in its own process.
//
// Every call's answer is checked. A batch the service could not take now (429, 503, a
// request not sent whole) is sent again by the library, after a randomized, growing wait:
// the program allows 4 attempts a call unless tablestore.retry.max_attempts is configured
// (KORA_TABLESTORE_RETRY_MAX_ATTEMPTS, say). A batch whose outcome is unknown (its answer
// was lost after it was sent, or a gateway answered 500, 502, 503 or 504) is read back before
// it is written again: stored, it counts as written; not stored, it is written again, at
// most twice; when it cannot be read back, the program stops and says which rows may or
// may not be stored.
//
// Exit code: 0 when every row was written, 1 when the service refused or failed, 2 when
// no service is configured or the command line is wrong.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <kora/ConfigManager.h>
#include <kora/LumoTableStore.h>
#include <kora/StringUtils.h>

#include "ExampleService.h"

namespace ts = kora::HttpClient::TableStore;

// One reading of a sensor. The row key orders the readings of one sensor.
class Reading final : public kora::TableRow {
 public:
  double celsius = 0;
  int64_t sequence = 0;
  bool alarm = false;

  void serialize(kora::ITableRowSerializeContext* context) override {
    using kora::ITableColumn;
    context->addColumn(ITableColumn::create(L"celsius", kora::TableValueType::Double,
                                            ITableColumn::ValueAsString(celsius)));
    context->addColumn(ITableColumn::create(L"sequence", kora::TableValueType::Long,
                                            ITableColumn::ValueAsString(sequence)));
    context->addColumn(ITableColumn::create(L"alarm", kora::TableValueType::Bool,
                                            ITableColumn::ValueAsString(alarm)));
  }
  void deserialize(kora::ITableRowSerializeContext* context) override {
    using kora::ITableColumn;
    if (auto column = context->getColumn(L"celsius"))
      celsius = ITableColumn::ValueAsDouble(column->getValue());
    if (auto column = context->getColumn(L"sequence"))
      sequence = ITableColumn::ValueAsLong(column->getValue());
    if (auto column = context->getColumn(L"alarm"))
      alarm = ITableColumn::ValueAsBool(column->getValue());
  }
};

// How often a batch whose outcome is unknown, and that was not stored, is written again.
constexpr int kRewrites = 2;

// Why a call failed: no answer (the ErrorCode says why), or the service's refusal.
std::string reason(const kora::ErrorCode& error, const ts::ServiceAnswer& answer) {
  if (answer.httpStatus == 0) return kora::utils::toUtf8(error.GetErrorMessage());
  std::string text = "HTTP " + std::to_string(answer.httpStatus);
  if (answer.code) text += ", code " + std::to_string(*answer.code);
  if (!answer.message.empty()) text += ": " + kora::utils::toUtf8(answer.message);
  return text;
}

// Whether a write that failed with this answer may have been carried out all the same: its
// answer was lost after it was sent, or a gateway answered 500, 502, 503 or 504 without the
// service's envelope. The library does not send such a write again.
bool outcomeUnknown(const ts::ServiceAnswer& answer) {
  return answer.outcome == ts::CallOutcome::Unknown;
}

enum class Stored { kYes, kNo, kCannotTell };

// Whether the batch holding `row` is stored. The service applies a batch whole or not at
// all, and the row keys are this run's own, so one of its rows tells.
Stored batchStored(const std::wstring& ns, const std::wstring& table, const Reading& row) {
  kora::ErrorCode error;
  ts::ServiceAnswer answer;
  const auto found = ts::getRow(
      ns, table, row.getPartitionKey(), row.getRowKey(), [] { return std::make_shared<Reading>(); },
      error, answer);
  if (found) return Stored::kYes;
  if (answer.httpStatus == 200 && (ts::isCode(answer.code, ts::ServiceCode::kOk) ||
                                   ts::isCode(answer.code, ts::ServiceCode::kNotFound))) {
    return Stored::kNo;
  }
  std::fprintf(stderr, "bulk_import: cannot read the batch back: %s\n",
               reason(error, answer).c_str());
  return Stored::kCannotTell;
}

// Writes one batch. "Not now" answers (429, 503, a request not sent whole) are the retry
// policy's: the library sends the batch again after a backoff. When the outcome is unknown,
// the batch is read back: stored, it is done; not stored, it is written again, at most
// kRewrites times. False (after printing why) when the batch is not known to be stored.
bool writeBatch(const std::wstring& ns, const std::wstring& table,
                const std::vector<kora::ITableRow*>& rows, const Reading& first, size_t from,
                size_t to) {
  // The progress line on a terminal is not ended yet: the first message starts a new line.
  const char* lead = ::isatty(STDERR_FILENO) ? "\n" : "";
  for (int write = 0;; ++write) {
    kora::ErrorCode error;
    ts::ServiceAnswer answer;
    if (ts::addRows(ns, table, rows, 1, error, answer)) return true;
    // After an unknown outcome, "exists" may be the earlier write's rows: read them back.
    const bool unknown = outcomeUnknown(answer) ||
                         (write > 0 && ts::isCode(answer.code, ts::ServiceCode::kAlreadyExists));
    if (!unknown) {
      std::fprintf(stderr, "%sbulk_import: the batch of rows %zu-%zu was not written: %s\n", lead,
                   from, to, reason(error, answer).c_str());
      return false;
    }
    std::fprintf(stderr,
                 "%sbulk_import: the outcome of the batch of rows %zu-%zu is unknown (%s); "
                 "reading it back\n",
                 lead, from, to, reason(error, answer).c_str());
    lead = "";
    switch (batchStored(ns, table, first)) {
      case Stored::kYes:
        std::fprintf(stderr, "bulk_import: the batch was stored\n");
        return true;
      case Stored::kCannotTell:
        std::fprintf(stderr, "bulk_import: rows %zu-%zu may or may not be stored\n", from, to);
        return false;
      case Stored::kNo:
        break;
    }
    if (write == kRewrites) {
      std::fprintf(stderr, "bulk_import: the batch was not stored; given up after %d writes\n",
                   write + 1);
      return false;
    }
    std::fprintf(stderr, "bulk_import: the batch was not stored; writing it again\n");
  }
}

int main(int argc, char** argv) {
  const size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const size_t batchSize = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 500;
  if (total == 0 || batchSize == 0) {
    std::fprintf(stderr, "usage: bulk_import [ROWS [BATCH]], both above 0\n");
    return 2;
  }

  ExampleService service;
  if (const int code = service.start("bulk_import", L"examples")) return code;

  // Writes the service could not carry out now (429, 503, a request not sent whole) are
  // sent again by the library after a backoff, as the retry policy allows: 4 attempts a call
  // unless tablestore.retry.max_attempts is configured.
  kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
  if (config->GetConfigValue(L"tablestore.retry.max_attempts").empty()) {
    config->SetConfigValue(L"tablestore.retry.max_attempts", L"4");
  }

  const std::wstring ns = L"examples";
  const std::wstring table = L"readings";
  kora::ErrorCode error;
  ts::ServiceAnswer answer;
  if (!ts::createNamespace(ns, error, answer) &&
      !ts::isCode(answer.code, ts::ServiceCode::kAlreadyExists)) {
    std::fprintf(stderr, "bulk_import: cannot create the namespace: %s\n",
                 reason(error, answer).c_str());
    return 1;
  }
  if (!ts::deleteTable(ns, table, error, answer) &&
      !ts::isCode(answer.code, ts::ServiceCode::kNotFound)) {
    std::fprintf(stderr, "bulk_import: cannot delete the table of an earlier run: %s\n",
                 reason(error, answer).c_str());
    return 1;
  }
  if (!ts::createTable(ns, table, error, answer)) {
    std::fprintf(stderr, "bulk_import: cannot create the table: %s\n",
                 reason(error, answer).c_str());
    return 1;
  }

  // Ten sensors, one partition each; the readings of a batch go to one request.
  const bool terminal = ::isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  std::vector<Reading> batch;
  std::vector<kora::ITableRow*> pointers;
  for (size_t done = 0; done < total;) {
    const size_t count = std::min(batchSize, total - done);
    batch.assign(count, Reading());
    pointers.clear();
    for (size_t i = 0; i < count; ++i) {
      const size_t n = done + i;
      Reading& reading = batch[i];
      char rowKey[32];
      std::snprintf(rowKey, sizeof rowKey, "%010zu", n);
      reading.setPartitionKey(L"sensor-" + std::to_wstring(n % 10));
      reading.setRowKey(kora::utils::fromUtf8(rowKey));
      reading.sequence = static_cast<int64_t>(n);
      reading.celsius = 15.0 + static_cast<double>(n % 200) / 10.0;
      reading.alarm = reading.celsius > 33.0;
      pointers.push_back(&reading);
    }
    if (!writeBatch(ns, table, pointers, batch.front(), done, done + count - 1)) return 1;
    done += count;
    std::fprintf(stderr, "%simported %zu of %zu rows (%3zu%%)%s", terminal ? "\r" : "", done, total,
                 done * 100 / total, terminal ? "" : "\n");
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (terminal) std::fprintf(stderr, "\n");
  std::printf("Imported %zu rows in batches of %zu in %.2f s (%.0f rows/s).\n", total, batchSize,
              seconds, seconds > 0 ? static_cast<double>(total) / seconds : 0.0);
  return 0;
}
