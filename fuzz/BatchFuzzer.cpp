// Fuzz target: a row batch body through the local service's two batch readers, the plain
// one for the form clients send and the general one, which must agree on every body:
// the same refusal with the same message, or the same batch.
//
// Input: the first byte chooses the form (even: addRows, with "rows" and "schemaVersion";
// odd: updateRows, with "condition"); the rest is the body. Names and keys may hold at
// most kMaxNameBytes bytes, few enough for the fuzzer to meet the bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "RowBatchReader.h"

namespace {

using kora::local::Outcome;
using kora::local::RowWrite;
using kora::local::internal::BatchReading;
using kora::local::internal::ColumnView;
using kora::local::internal::RowBatch;

constexpr std::size_t kMaxNameBytes = 16;

[[noreturn]] void disagree(const char* what, const std::string& body) {
  std::fprintf(stderr, "batch fuzzer: the readers disagree on %s for the body %s\n", what,
               body.c_str());
  std::abort();
}

bool sameColumns(const RowWrite& a, const RowWrite& b) {
  if (a.columns.size() != b.columns.size()) return false;
  for (std::size_t i = 0; i < a.columns.size(); ++i) {
    const ColumnView& x = a.columns[i];
    const ColumnView& y = b.columns[i];
    if (x.name != y.name || x.type != y.type || x.value != y.value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool updates = (data[0] & 1) != 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* rowsMember = updates ? "condition" : "rows";
  RowBatch any;
  RowBatch general;
  const Outcome a =
      readRowBatch(body, rowsMember, !updates, kMaxNameBytes, &any, BatchReading::kAnyForm);
  const Outcome b =
      readRowBatch(body, rowsMember, !updates, kMaxNameBytes, &general, BatchReading::kGeneralOnly);
  if (a.code != b.code || a.message != b.message) disagree("the outcome", body);
  if (!a.ok()) return 0;
  if (any.owner != general.owner) disagree("the owner", body);
  if (!updates && any.schemaVersion != general.schemaVersion) disagree("the schema version", body);
  if (any.rows.size() != general.rows.size()) disagree("the number of rows", body);
  for (std::size_t i = 0; i < any.rows.size(); ++i) {
    const RowWrite& x = any.rows[i];
    const RowWrite& y = general.rows[i];
    if (x.partition != y.partition || x.rowKey != y.rowKey || x.etag != y.etag ||
        x.force != y.force) {
      disagree("a row's keys, ETag or force", body);
    }
    if (!sameColumns(x, y)) disagree("a row's columns", body);
  }
  return 0;
}
