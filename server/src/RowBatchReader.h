// Reads the body of a row write batch (addRows: "owner", "rows", "schemaVersion";
// updateRows: "condition", "owner") in one pass, without building a JSON document: a
// batch of 10,000 rows is most of what the service ever parses, and a document of it
// would cost more than storing the rows.
#ifndef KORA_LOCAL_ROWBATCHREADER_H_
#define KORA_LOCAL_ROWBATCHREADER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Outcome.h"
#include "TableStorage.h"

namespace kora {
namespace local {
namespace internal {

// The most rows one batch may hold.
constexpr std::size_t kMaxBatchRows = 10000;

struct RowBatch {
  std::string buffer;  // the body, parsed in place: every view below points into it
  std::string_view owner;
  std::int64_t schemaVersion = 0;
  std::vector<RowWrite> rows;                 // each row's columns normalized
  std::vector<internal::ColumnView> columns;  // the columns of all rows, row after row
};

// Parses `body` (kept in `batch->buffer`) as one JSON object, with nothing after it,
// whose member `rowsMember` is an array of at most kMaxBatchRows row objects
// {"partition", "rowKey", "etag", optional "force", "fields": [{"name", "type",
// "value"}]} and whose "owner" is a string; with `wantSchemaVersion`, "schemaVersion"
// must be an integer. Members not named here are ignored; one named here that appears
// twice in its object is refused. Partition and row keys must not be empty nor hold CR,
// LF or NUL, they and column names must hold at most `maxNameBytes` bytes, type numbers
// must be 0 to 3, no column may be named "partition", "rowKey" or "etag", no row may hold
// two columns of one name, and no value may be a number its column's type cannot hold
// (holdsItsType() in ColumnValue.h). Refuses as a bad request, with a message naming the
// offending member, malformed JSON or a missing, mistyped, repeated or invalid member. Nesting
// depth does not matter: the parser does not recurse.
//
// A body in the form clients send (each member once, strings without escapes, integers of
// at most 18 digits) is read by a plain reader of its own; any other body by the general
// reader, from the start. Both apply the one set of rules in BatchRules.h and keep the
// same batch for every body the plain reader takes; `reading` = kGeneralOnly skips the
// plain reader, so that a check can compare them.
enum class BatchReading { kAnyForm, kGeneralOnly };
Outcome readRowBatch(std::string body, const char* rowsMember, bool wantSchemaVersion,
                     std::size_t maxNameBytes, RowBatch* batch,
                     BatchReading reading = BatchReading::kAnyForm);

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_ROWBATCHREADER_H_
