// Fuzz target: one answer, read by a reading operation of a Client and by the same operation
// of the free functions, both through the real transport and a scripted loopback server. A
// Client reads its answers with its own parser, the free functions with the dependency's
// extract_json: both must say the same of every answer, its outcome, HTTP status, code and
// value (rows, names, whether it exists). Their messages may word a parser's complaint
// differently and are not compared.
//
// Input: byte 0 picks the operation (bits 0-1) and the answer's Content-Type (bits 2-3);
// byte 1 picks the answer's status (bits 0-1: 200, 200, 404, 503); the remaining bytes are
// the answer body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzHost.h"
#include "FuzzRow.h"
#include "kora/LumoTableStore.h"
#include "support/ScriptedServer.h"

namespace {

namespace ts = kora::HttpClient::TableStore;

const char* const kContentTypes[] = {"application/json", "application/json; charset=utf-8",
                                     "text/plain", ""};
const int kStatuses[] = {200, 200, 404, 503};

struct Running {
  kora::test::ScriptedServer server;
  std::unique_ptr<ts::Client> client;
};

Running& running() {
  // Left running until the process ends: the fuzzer never returns from its loop.
  static Running* const started = [] {
    auto* made = new Running;
    kora::fuzz::setUpHostOnce(made->server.wideBaseUrl());
    ts::ClientOptions options;
    options.baseUrl = made->server.wideBaseUrl();
    options.owner = L"fuzz-owner";
    made->client = std::make_unique<ts::Client>(options);
    return made;
  }();
  return *started;
}

// What a call said of its answer, in a form both readers can be compared in.
struct Said {
  ts::CallOutcome outcome = ts::CallOutcome::NotSent;
  int httpStatus = 0;
  std::optional<int64_t> code;
  std::wstring value;  // the value of a Done call, written out
};

std::wstring describe(const std::shared_ptr<kora::ITableRow>& row) {
  if (!row) return L"(no row)";
  auto& read = static_cast<kora::fuzz::FuzzRow&>(*row);
  if (read.deserializeCalls != 1) kora::fuzz::fail("a row was not decoded once");
  std::wstring text =
      L"[" + row->getPartitionKey() + L"|" + row->getRowKey() + L"|" + row->getETag() + L"]";
  for (const auto& column : read.columns) {
    text += L" " + column->getColumnName() + L":" +
            std::to_wstring(static_cast<int>(column->getValueType())) + L"=" + column->getValue();
  }
  return text;
}

std::wstring describe(const std::vector<std::shared_ptr<kora::ITableRow>>& rows) {
  std::wstring text = std::to_wstring(rows.size()) + L" rows";
  for (const auto& row : rows) text += L"\n" + describe(row);
  return text;
}

std::wstring describe(const std::vector<std::wstring>& names) {
  std::wstring text = std::to_wstring(names.size()) + L" names";
  for (const auto& name : names) text += L"\n" + name;
  return text;
}

std::wstring describe(bool exists) { return exists ? L"true" : L"false"; }

template <class R>
Said saidBy(const ts::Result<R>& result) {
  Said said;
  said.outcome = result.outcome();
  said.httpStatus = result.answer().httpStatus;
  said.code = result.answer().code;
  if (result.ok()) said.value = describe(result.value());
  if (result.answer().outcome != result.outcome()) {
    kora::fuzz::fail("a Client's result and its answer disagree on the outcome");
  }
  return said;
}

template <class T>
Said saidBy(const ts::ServiceAnswer& answer, const kora::ErrorCode& error, const T& value) {
  kora::fuzz::requireFrameError(error);
  Said said;
  said.outcome = answer.outcome;
  said.httpStatus = answer.httpStatus;
  said.code = answer.code;
  if (answer.outcome == ts::CallOutcome::Done) said.value = describe(value);
  return said;
}

std::shared_ptr<kora::IRowScanFilter> partitionFilter() {
  auto filter = kora::IRowScanFilter::create();
  filter->setPartitionKey(L"p");
  return filter;
}

Said byClient(const ts::Client& client, unsigned which) {
  switch (which % 4) {
    case 0:
      return saidBy(client.getRow(L"ns", L"table", L"p", L"r", kora::fuzz::FuzzRow::make));
    case 1: {
      auto filter = partitionFilter();
      return saidBy(client.scanRows(L"ns", L"table", filter.get(), kora::fuzz::FuzzRow::make));
    }
    case 2:
      return saidBy(client.listTables(L"ns"));
    default:
      return saidBy(client.existNamespace(L"ns"));
  }
}

Said byFreeFunction(unsigned which) {
  kora::ErrorCode error;
  ts::ServiceAnswer answer;
  switch (which % 4) {
    case 0: {
      const auto row =
          ts::getRow(L"ns", L"table", L"p", L"r", kora::fuzz::FuzzRow::make, error, answer);
      return saidBy(answer, error, row);
    }
    case 1: {
      auto filter = partitionFilter();
      const auto rows =
          ts::scanRows(L"ns", L"table", filter.get(), kora::fuzz::FuzzRow::make, error, answer);
      return saidBy(answer, error, rows);
    }
    case 2: {
      const auto names = ts::listTables(L"ns", error, answer);
      return saidBy(answer, error, names);
    }
    default: {
      const bool exists = ts::existNamespace(L"ns", error, answer);
      return saidBy(answer, error, exists);
    }
  }
}

[[noreturn]] void disagree(const Said& client, const Said& free, const char* what) {
  std::fprintf(stderr,
               "a Client and the free functions disagree on the %s of one answer:\n"
               "  Client: outcome %s, status %d, code %lld, value %ls\n"
               "  free function: outcome %s, status %d, code %lld, value %ls\n",
               what, ts::toString(client.outcome), client.httpStatus,
               static_cast<long long>(client.code.value_or(-1)), client.value.c_str(),
               ts::toString(free.outcome), free.httpStatus,
               static_cast<long long>(free.code.value_or(-1)), free.value.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Running& state = running();
  if (size < 2) return 0;
  kora::test::ScriptedAnswer answer;
  answer.contentType = kContentTypes[(data[0] >> 2) & 3];
  answer.status = kStatuses[data[1] & 3];
  answer.body.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  state.server.setDefaultAnswer(std::move(answer));
  const unsigned which = data[0] & 3;
  const Said client = byClient(*state.client, which);
  const Said free = byFreeFunction(which);
  if (client.outcome != free.outcome) disagree(client, free, "outcome");
  if (client.httpStatus != free.httpStatus) disagree(client, free, "HTTP status");
  if (client.code != free.code) disagree(client, free, "code");
  if (client.value != free.value) disagree(client, free, "value");
  return 0;
}
