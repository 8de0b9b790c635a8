// The service's data: namespaces with their owners, the tables in them and the rows in
// the tables, kept in SQLite. Each operation checks the owner, runs in one transaction
// and reports its outcome as a ServiceCode with a message; a write that fails leaves
// nothing of itself behind. Safe to call from many threads: writes are serialised on
// one connection, reads of a file database run on their own connections beside them.
#ifndef KORA_LOCAL_TABLESTORAGE_H_
#define KORA_LOCAL_TABLESTORAGE_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Database.h"
#include "Outcome.h"
#include "PageCache.h"
#include "RowFilter.h"
#include "RowRecord.h"
#include "kora/local/RequestHandler.h"
#include "kora/local/ServiceCode.h"
#include "sync/Mutex.h"

namespace kora {
namespace local {

// One row of a write batch; the views point into the request's JSON document, the
// columns into the batch's.
struct RowWrite {
  std::string_view partition;
  std::string_view rowKey;
  std::string_view etag;
  bool force = false;
  internal::ColumnSpan columns;  // normalized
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
  // Opens the database (`options.databasePath` empty: in memory), migrating a file of an
  // earlier layout. Returns nullptr and sets *error.
  static std::unique_ptr<TableStorage> Open(const StorageOptions& options, std::string* error);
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
  // Removes every namespace, table and row in one transaction, as if the database had
  // just been made. A request that runs meanwhile is carried out before it or after it.
  Outcome clear();

  // What the console lists beside the protocol, which has no such reads: the names of
  // the namespaces that `owner` owns, sorted; and at most `limit` partition keys of the
  // table that follow `after` (empty: from the first), sorted by code point.
  Outcome listNamespaces(std::string_view owner, std::vector<std::string>* names);
  Outcome listPartitions(std::string_view ns, std::string_view table, std::string_view owner,
                         std::string_view after, int limit, std::vector<std::string>* partitions);

  // The rows among `rowKeys` that exist, in the order of `rowKeys`.
  Outcome getRows(std::string_view ns, std::string_view table, std::string_view owner,
                  std::string_view partition, const std::vector<std::string_view>& rowKeys,
                  std::vector<StoredRow>* rows);
  // The requested page of the partition's rows that pass the filter, in row-key order,
  // and the number of all rows that pass. Without a filter the total is the partition's
  // kept count of rows. A page next to one read before (or the same page again) costs its
  // own rows only, also after writes to the partition; a filtered total is counted once
  // per version of the partition.
  Outcome scanRows(std::string_view ns, std::string_view table, std::string_view owner,
                   const ScanRequest& request, std::vector<StoredRow>* rows, std::int64_t* total);

 private:
  class ReadLease;

  struct IdleReader {
    std::unique_ptr<internal::Database> db;
    std::chrono::steady_clock::time_point since;
  };

  TableStorage(const StorageOptions& options, std::unique_ptr<internal::Database> writer,
               std::int64_t lastVersion);
  // A new ETag, unique to this storage object: written into `text`, and viewed there.
  using EtagText = std::array<char, 40>;
  std::string_view newEtag(EtagText& text);
  // Closes the readers idle for longer than the idle time, until the storage closes.
  void closeIdleReaders();

  // Run `body(db)` in one transaction: a write on the writer, committed when `body`
  // returns success and rolled back otherwise (`committed()` runs after the commit, still
  // before any other write), or a read on a reading connection. A database failure
  // becomes an internal-error outcome. A write's body runs with writerMutex_ held and
  // says so: `[&](Database* db) LTS_REQUIRES(writerMutex_) {...}`.
  template <typename Body>
  Outcome write(Body&& body);
  template <typename Body, typename Committed>
  Outcome write(Body&& body, Committed&& committed);
  template <typename Body>
  Outcome read(Body&& body);
  // Likewise for `body(db, tableId, ledger)`, once the table is found in a namespace of
  // `owner`: the body tells the ledger which rows of which partitions it added, removed or
  // changed, and the write keeps the partitions' counts and versions and the page cache
  // in step with it.
  template <typename Body>
  Outcome writeTable(std::string_view ns, std::string_view table, std::string_view owner,
                     Body&& body);
  // For reads, `body(db, tableId, tableVersion)`.
  template <typename Body>
  Outcome readTable(std::string_view ns, std::string_view table, std::string_view owner,
                    Body&& body);

  const std::string path_;
  const int maxReaders_;
  const std::chrono::milliseconds readerIdleTime_;
  sync::Mutex writerMutex_;
  // The writing connection; it also serves reads of a memory database.
  std::unique_ptr<internal::Database> writer_ LTS_PT_GUARDED_BY(writerMutex_);
  // The last table or partition version given.
  std::int64_t lastVersion_ LTS_GUARDED_BY(writerMutex_);
  mutable sync::Mutex readersMutex_;
  sync::CondVar readerFreed_;  // a reader became idle or was closed
  sync::CondVar closing_;      // wakes the closer of idle readers
  bool stopping_ LTS_GUARDED_BY(readersMutex_) = false;
  int openReaders_ LTS_GUARDED_BY(readersMutex_) = 0;
  // The most recently used last.
  std::vector<IdleReader> idleReaders_ LTS_GUARDED_BY(readersMutex_);
  std::thread idleCloser_;
  internal::PageCache pages_;
  const std::uint64_t etagPrefix_;
  std::atomic<std::uint64_t> etagCounter_{0};
};

}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_TABLESTORAGE_H_
