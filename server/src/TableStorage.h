// The service's data: namespaces with their owners, the tables in them and the rows in
// the tables, kept in SQLite. Each operation checks the owner, runs in one transaction
// and reports its outcome as a ServiceCode with a message; a write that fails leaves
// nothing of itself behind. Safe to call from many threads: writes are serialised on
// one connection, reads of a file database run on their own connections beside them.
#ifndef KORA_LOCAL_TABLESTORAGE_H_
#define KORA_LOCAL_TABLESTORAGE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Database.h"
#include "RowFilter.h"
#include "RowRecord.h"
#include "kora/local/ServiceCode.h"

namespace kora {
namespace local {

struct Outcome {
  ServiceCode code = ServiceCode::kOk;
  std::string message;

  bool ok() const { return code == ServiceCode::kOk; }
};

// One row of a write batch; the views point into the request's JSON document.
struct RowWrite {
  std::string_view partition;
  std::string_view rowKey;
  std::string_view etag;
  bool force = false;
  std::vector<internal::ColumnView> columns;  // normalized
};

// One row read back: its keys, its ETag and its stored record.
struct StoredRow {
  std::string partition;
  std::string rowKey;
  std::string etag;
  std::string record;
};

// A page of a partition scan. `page` counts from 1.
struct ScanRequest {
  std::string_view partition;
  const internal::RowFilter* filter = nullptr;
  std::int64_t page = 1;
  std::int64_t pageSize = 1;
};

class TableStorage {
 public:
  // Opens the database (`path` empty: in memory). Returns nullptr and sets *error.
  static std::unique_ptr<TableStorage> Open(const std::string& path, std::string* error);
  ~TableStorage();

  Outcome createNamespace(std::string_view name, std::string_view owner);
  Outcome deleteNamespace(std::string_view name, std::string_view owner);
  Outcome existNamespace(std::string_view name, bool* exists);
  Outcome listTables(std::string_view name, std::string_view owner,
                     std::vector<std::string>* tables);

  Outcome createTable(std::string_view ns, std::string_view table, std::string_view owner);
  Outcome deleteTable(std::string_view ns, std::string_view table, std::string_view owner);
  Outcome existTable(std::string_view ns, std::string_view table, bool* exists);

  Outcome addRows(std::string_view ns, std::string_view table, std::string_view owner,
                  const std::vector<RowWrite>& rows);
  Outcome updateRows(std::string_view ns, std::string_view table, std::string_view owner,
                     const std::vector<RowWrite>& rows);
  Outcome deleteRows(std::string_view ns, std::string_view table, std::string_view owner,
                     std::string_view partition, const std::vector<std::string_view>& rowKeys);
  // The rows among `rowKeys` that exist, in the order of `rowKeys`.
  Outcome getRows(std::string_view ns, std::string_view table, std::string_view owner,
                  std::string_view partition, const std::vector<std::string_view>& rowKeys,
                  std::vector<StoredRow>* rows);
  // The requested page of the partition's rows that pass the filter, in row-key order,
  // and the number of all rows that pass.
  Outcome scanRows(std::string_view ns, std::string_view table, std::string_view owner,
                   const ScanRequest& request, std::vector<StoredRow>* rows, std::int64_t* total);

 private:
  class ReadLease;

  TableStorage(std::string path, std::unique_ptr<internal::Database> writer);
  std::string newEtag();

  // Run `body(db)` in one transaction: a write on the writer, committed when `body`
  // returns success and rolled back otherwise, or a read on a reading connection. A
  // database failure becomes an internal-error outcome.
  template <typename Body>
  Outcome write(Body&& body);
  template <typename Body>
  Outcome read(Body&& body);
  // Likewise for `body(db, tableId)`, once the table is found in a namespace of `owner`.
  template <typename Body>
  Outcome writeTable(std::string_view ns, std::string_view table, std::string_view owner,
                     Body&& body);
  template <typename Body>
  Outcome readTable(std::string_view ns, std::string_view table, std::string_view owner,
                    Body&& body);

  const std::string path_;
  std::mutex writerMutex_;
  std::unique_ptr<internal::Database> writer_;  // also serves reads of a memory database
  std::mutex readersMutex_;
  std::vector<std::unique_ptr<internal::Database>> idleReaders_;
  const std::uint64_t etagPrefix_;
  std::atomic<std::uint64_t> etagCounter_{0};
};

}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_TABLESTORAGE_H_
