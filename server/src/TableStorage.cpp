// The operations on namespaces, tables and rows, each in one SQLite transaction.
#include "TableStorage.h"

#include <algorithm>
#include <limits>
#include <random>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "AnswerBudget.h"
#include "Text.h"

namespace kora {
namespace local {

using internal::ColumnView;
using internal::Database;
using internal::DatabaseError;
using internal::Statement;
using internal::Transaction;

namespace {

using internal::quoted;

std::string rowName(std::string_view partition, std::string_view rowKey) {
  return "row " + quoted(rowKey) + " of partition " + quoted(partition);
}

// The key index of the table led a read or write of the row `partition`, `rowKey` to a
// row that has other keys: the file is damaged, and the request is refused (its
// transaction rolled back) rather than serve or change another row.
Outcome misdirected(std::string_view ns, std::string_view table, std::string_view partition,
                    std::string_view rowKey) {
  return fail(ServiceCode::kInternalError,
              "table " + quoted(table) + " of namespace " + quoted(ns) +
                  " is damaged: its key index leads " + rowName(partition, rowKey) +
                  " to a row with other keys; nothing was read or changed (tablestore-local "
                  "--check names the damage)");
}

// A row read for an answer, as the bound on answers held counts it.
std::size_t rowBytes(const StoredRow& row) {
  return row.partition.size() + row.rowKey.size() + row.etag.size() + row.record.size();
}

// The answers held at once would go beyond their bound (the HTTP server answers 503).
Outcome answersFull() {
  return fail(ServiceCode::kInternalError, "the service holds as many answers as it takes");
}

Outcome internalError(const DatabaseError& error) {
  return fail(ServiceCode::kInternalError, error.what());
}

// Finds the namespace and checks that `owner` owns it.
Outcome ownedNamespace(Database* db, std::string_view name, std::string_view owner,
                       std::int64_t* id) {
  Statement s = db->prepare("SELECT id, owner FROM namespaces WHERE name = ?1");
  s.bindText(1, name);
  if (!s.step()) {
    return fail(ServiceCode::kNotFound, "namespace " + quoted(name) + " does not exist");
  }
  if (s.columnText(1) != owner) {
    return fail(ServiceCode::kOwnerRefused,
                "namespace " + quoted(name) + " belongs to another owner");
  }
  *id = s.columnInt64(0);
  return Outcome();
}

// Finds the table in a namespace that `owner` owns, and its version.
Outcome ownedTable(Database* db, std::string_view ns, std::string_view table,
                   std::string_view owner, std::int64_t* id, std::int64_t* version) {
  std::int64_t namespaceId;
  Outcome outcome = ownedNamespace(db, ns, owner, &namespaceId);
  if (!outcome.ok()) return outcome;
  Statement s = db->prepare("SELECT id, version FROM tables WHERE namespace_id = ?1 AND name = ?2");
  s.bindInt64(1, namespaceId);
  s.bindText(2, table);
  if (!s.step()) {
    return fail(ServiceCode::kNotFound,
                "table " + quoted(table) + " does not exist in namespace " + quoted(ns));
  }
  *id = s.columnInt64(0);
  *version = s.columnInt64(1);
  return Outcome();
}

std::uint64_t randomPrefix() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Each row that a search of the key index reaches is checked against the keys searched
// for: table ?1, partition ?2 and a row key. SQLite reads the columns that an index holds
// from the index, so the check reads the row itself, `r`, by the id the index gave; it is
// 1 when the keys hold, 0 when not, and null when the index names no row.
//
// One row by its keys (?3 the row key): the index `k` joined to `r`, which takes the
// place of the read of the row that the statement makes anyway. Its id, ETag, record and
// the check; the second form reads the id and the check only.
#define KORA_LOCAL_REACHED " FROM rows AS k LEFT JOIN rows AS r ON r.id = k.id"
#define KORA_LOCAL_KEYS_HOLD " r.table_id = ?1 AND r.partition_key = ?2 AND r.row_key = ?3"
const char kSelectRow[] = "SELECT r.id, r.etag, r.record," KORA_LOCAL_KEYS_HOLD KORA_LOCAL_REACHED
                          " WHERE k.table_id = ?1 AND k.partition_key = ?2 AND k.row_key = ?3";
const char kSelectRowId[] = "SELECT k.id," KORA_LOCAL_KEYS_HOLD KORA_LOCAL_REACHED
                            " WHERE k.table_id = ?1 AND k.partition_key = ?2 AND k.row_key = ?3";
constexpr int kSelectRowKeysHold = 3;
constexpr int kSelectRowIdKeysHold = 1;

// A page of a scan: ?1 table, ?2 partition, ?3 the row key after which it starts (the
// forms "After"), ?4 the filter (the forms "Filtered"), ?5 the page size, ?6 the rows
// to pass over first. Without a filter the rows passed over are read from the index
// alone: the check of a row's keys (kPageKeysHold, against the index's row key) is a
// result column, computed for the rows of the page only.
#define KORA_LOCAL_PAGE_ROW                                                                  \
  "SELECT row_key, etag, record,"                                                            \
  " (SELECT r.table_id = ?1 AND r.partition_key = ?2 AND r.row_key = rows.row_key FROM rows" \
  " AS r WHERE r.id = rows.id) FROM rows"
const char kPageFromStart[] = KORA_LOCAL_PAGE_ROW
    " WHERE table_id = ?1 AND partition_key = ?2"
    " ORDER BY row_key LIMIT ?5 OFFSET ?6";
const char kPageAfter[] = KORA_LOCAL_PAGE_ROW
    " WHERE table_id = ?1 AND partition_key = ?2 AND row_key > ?3"
    " ORDER BY row_key LIMIT ?5 OFFSET ?6";
const char kFilteredPageFromStart[] = KORA_LOCAL_PAGE_ROW
    " WHERE table_id = ?1 AND partition_key = ?2 AND rowPasses(record, ?4)"
    " ORDER BY row_key LIMIT ?5 OFFSET ?6";
const char kFilteredPageAfter[] = KORA_LOCAL_PAGE_ROW
    " WHERE table_id = ?1 AND partition_key = ?2 AND row_key > ?3 AND rowPasses(record, ?4)"
    " ORDER BY row_key LIMIT ?5 OFFSET ?6";
constexpr int kPageKeysHold = 3;

#undef KORA_LOCAL_PAGE_ROW
#undef KORA_LOCAL_REACHED
#undef KORA_LOCAL_KEYS_HOLD
// The rows of a partition that pass, from the start or after a row key; without a
// filter, from the index alone.
const char kCountFromStart[] =
    "SELECT count(*) FROM rows WHERE table_id = ?1 AND partition_key = ?2";
const char kCountAfter[] =
    "SELECT count(*) FROM rows WHERE table_id = ?1 AND partition_key = ?2 AND row_key > ?3";
const char kFilteredCountFromStart[] =
    "SELECT count(*) FROM rows"
    " WHERE table_id = ?1 AND partition_key = ?2 AND rowPasses(record, ?4)";
const char kFilteredCountAfter[] =
    "SELECT count(*) FROM rows"
    " WHERE table_id = ?1 AND partition_key = ?2 AND row_key > ?3 AND rowPasses(record, ?4)";

// How often the closer of idle readers looks, at most.
constexpr std::chrono::milliseconds kIdleCheck{1000};

}  // namespace

// A connection to read from: a pooled reader of a file database, or the writer (under
// its lock) for a memory database, which exists on one connection only. At most
// maxReaders_ readers are open; a read waits for one when all are in use.
class TableStorage::ReadLease {
 public:
  explicit ReadLease(TableStorage* storage) : storage_(storage) {
    if (storage_->path_.empty()) {
      writerLock_ = std::unique_lock<sync::Mutex>(storage_->writerMutex_);
      db_ = storage_->writer_.get();
      return;
    }
    {
      sync::MutexLock lock(storage_->readersMutex_);
      while (storage_->idleReaders_.empty() && storage_->openReaders_ >= storage_->maxReaders_) {
        storage_->readerFreed_.wait(storage_->readersMutex_);
      }
      if (!storage_->idleReaders_.empty()) {
        reader_ = std::move(storage_->idleReaders_.back().db);
        storage_->idleReaders_.pop_back();
      } else {
        ++storage_->openReaders_;
      }
    }
    if (!reader_) {
      std::string error;
      reader_ = Database::Open(storage_->path_, &error);
      if (!reader_) {
        {
          sync::MutexLock lock(storage_->readersMutex_);
          --storage_->openReaders_;
        }
        storage_->readerFreed_.signal();
        throw DatabaseError(error);
      }
    }
    db_ = reader_.get();
  }

  ~ReadLease() {
    if (!reader_) return;
    {
      sync::MutexLock lock(storage_->readersMutex_);
      storage_->idleReaders_.push_back(
          IdleReader{std::move(reader_), std::chrono::steady_clock::now()});
    }
    storage_->readerFreed_.signal();
  }

  Database* db() const { return db_; }

 private:
  TableStorage* storage_;
  // Held for a memory database's read; a std::unique_lock, which the analysis does not
  // follow, as the lease holds it or not by the kind of database.
  std::unique_lock<sync::Mutex> writerLock_;
  std::unique_ptr<Database> reader_;
  Database* db_ = nullptr;
};

std::unique_ptr<TableStorage> TableStorage::Open(const StorageOptions& options,
                                                 std::string* error) {
  std::unique_ptr<Database> writer =
      Database::Open(options.databasePath, error, options.integrityCheck);
  if (!writer) return nullptr;
  std::int64_t lastVersion = 0;
  try {
    Statement s = writer->prepare("SELECT coalesce(max(version), 0) FROM tables");
    s.step();
    lastVersion = s.columnInt64(0);
  } catch (const DatabaseError& e) {
    *error = e.what();
    return nullptr;
  }
  return std::unique_ptr<TableStorage>(new TableStorage(options, std::move(writer), lastVersion));
}

TableStorage::TableStorage(const StorageOptions& options, std::unique_ptr<Database> writer,
                           std::int64_t lastVersion)
    : path_(options.databasePath),
      maxReaders_(options.maxReaders < 1 ? 1 : options.maxReaders),
      readerIdleTime_(options.readerIdleTime),
      writer_(std::move(writer)),
      lastVersion_(lastVersion),
      etagPrefix_(randomPrefix()) {
  if (!path_.empty()) idleCloser_ = std::thread([this] { closeIdleReaders(); });
}

TableStorage::~TableStorage() {
  {
    sync::MutexLock lock(readersMutex_);
    stopping_ = true;
  }
  closing_.signalAll();
  if (idleCloser_.joinable()) idleCloser_.join();
}

void TableStorage::closeIdleReaders() {
  const std::chrono::milliseconds check = std::min(kIdleCheck, readerIdleTime_);
  sync::MutexLock lock(readersMutex_);
  while (!stopping_) {
    const auto until = std::chrono::steady_clock::now() + check;
    while (!stopping_ && closing_.waitUntil(readersMutex_, until)) {
    }
    const auto now = std::chrono::steady_clock::now();
    // The least recently used come first.
    std::size_t idle = 0;
    while (idle < idleReaders_.size() && now - idleReaders_[idle].since >= readerIdleTime_) ++idle;
    if (idle == 0) continue;
    std::vector<IdleReader> closed(std::make_move_iterator(idleReaders_.begin()),
                                   std::make_move_iterator(idleReaders_.begin() + idle));
    idleReaders_.erase(idleReaders_.begin(), idleReaders_.begin() + idle);
    openReaders_ -= static_cast<int>(idle);
    readersMutex_.unlock();
    readerFreed_.signalAll();
    closed.clear();
#if defined(__GLIBC__)
    // The connections' page caches were many small blocks: give the pages back.
    malloc_trim(0);
#endif
    readersMutex_.lock();
  }
}

int TableStorage::openReaders() const {
  sync::MutexLock lock(readersMutex_);
  return openReaders_;
}

std::string_view TableStorage::newEtag(EtagText& text) {
  // The prefix in 16 hex digits, '-', and the serial in hex without leading zeros.
  static const char kDigits[] = "0123456789abcdef";
  char* out = text.data();
  for (int shift = 60; shift >= 0; shift -= 4) *out++ = kDigits[(etagPrefix_ >> shift) & 0xF];
  *out++ = '-';
  std::uint64_t serial = ++etagCounter_;
  char reversed[16];
  int digits = 0;
  do {
    reversed[digits++] = kDigits[serial & 0xF];
    serial >>= 4;
  } while (serial != 0);
  while (digits > 0) *out++ = reversed[--digits];
  return std::string_view(text.data(), static_cast<std::size_t>(out - text.data()));
}

template <typename Body>
Outcome TableStorage::write(Body&& body) {
  try {
    sync::MutexLock lock(writerMutex_);
    Transaction transaction(writer_.get(), true);
    Outcome outcome = body(writer_.get());
    if (outcome.ok()) transaction.commit();
    return outcome;
  } catch (const DatabaseError& e) {
    return internalError(e);
  }
}

template <typename Body>
Outcome TableStorage::read(Body&& body) {
  try {
    ReadLease lease(this);
    Transaction transaction(lease.db(), false);
    return body(lease.db());
  } catch (const DatabaseError& e) {
    return internalError(e);
  }
}

template <typename Body>
Outcome TableStorage::writeTable(std::string_view ns, std::string_view table,
                                 std::string_view owner, Body&& body) {
  std::int64_t tableId = 0;
  Outcome outcome = write([&](Database* db) LTS_REQUIRES(writerMutex_) {
    std::int64_t version;
    Outcome found = ownedTable(db, ns, table, owner, &tableId, &version);
    if (!found.ok()) return found;
    Outcome written = body(db, tableId);
    if (!written.ok()) return written;
    // Whatever readers remember of the table stops holding with this commit.
    Statement s = db->prepare("UPDATE tables SET version = ?2 WHERE id = ?1");
    s.bindInt64(1, tableId);
    s.bindInt64(2, ++lastVersion_);
    s.step();
    return written;
  });
  if (outcome.ok()) pages_.forget(tableId);
  return outcome;
}

template <typename Body>
Outcome TableStorage::readTable(std::string_view ns, std::string_view table, std::string_view owner,
                                Body&& body) {
  return read([&](Database* db) {
    std::int64_t tableId;
    std::int64_t version;
    Outcome outcome = ownedTable(db, ns, table, owner, &tableId, &version);
    return outcome.ok() ? body(db, tableId, version) : outcome;
  });
}

Outcome TableStorage::clear() {
  Outcome outcome = write([&](Database* db) LTS_REQUIRES(writerMutex_) {
    // Without a WHERE clause SQLite drops each table's pages whole rather than row by row.
    for (const char* sql : {"DELETE FROM rows", "DELETE FROM tables", "DELETE FROM namespaces"}) {
      Statement s = db->prepare(sql);
      s.step();
    }
    return Outcome();
  });
  if (outcome.ok()) pages_.forget(0);
  return outcome;
}

Outcome TableStorage::createNamespace(std::string_view name, std::string_view owner) {
  return write([&](Database* db) LTS_REQUIRES(writerMutex_) {
    Statement s = db->prepare("INSERT INTO namespaces(name, owner) VALUES(?1, ?2)");
    s.bindText(1, name);
    s.bindText(2, owner);
    bool exists;
    s.stepAllowingConstraint(&exists);
    if (exists) {
      return fail(ServiceCode::kAlreadyExists, "namespace " + quoted(name) + " exists already");
    }
    return Outcome();
  });
}

Outcome TableStorage::deleteNamespace(std::string_view name, std::string_view owner) {
  Outcome outcome = write([&](Database* db) LTS_REQUIRES(writerMutex_) {
    std::int64_t id;
    Outcome outcome = ownedNamespace(db, name, owner, &id);
    if (!outcome.ok()) return outcome;
    static const char* const kDeletes[] = {
        "DELETE FROM rows WHERE table_id IN (SELECT id FROM tables WHERE namespace_id = ?1)",
        "DELETE FROM tables WHERE namespace_id = ?1",
        "DELETE FROM namespaces WHERE id = ?1",
    };
    for (const char* sql : kDeletes) {
      Statement s = db->prepare(sql);
      s.bindInt64(1, id);
      s.step();
    }
    return Outcome();
  });
  if (outcome.ok()) pages_.forget(0);
  return outcome;
}

Outcome TableStorage::existNamespace(std::string_view name, bool* exists) {
  return read([&](Database* db) {
    Statement s = db->prepare("SELECT 1 FROM namespaces WHERE name = ?1");
    s.bindText(1, name);
    *exists = s.step();
    return Outcome();
  });
}

Outcome TableStorage::listTables(std::string_view name, std::string_view owner,
                                 std::vector<std::string>* tables) {
  return read([&](Database* db) {
    std::int64_t id;
    Outcome outcome = ownedNamespace(db, name, owner, &id);
    if (!outcome.ok()) return outcome;
    Statement s = db->prepare("SELECT name FROM tables WHERE namespace_id = ?1 ORDER BY name");
    s.bindInt64(1, id);
    tables->clear();
    while (s.step()) {
      tables->emplace_back(s.columnText(0));
      if (!internal::AnswerBudgetScope::takeForRows(tables->back().size())) return answersFull();
    }
    return Outcome();
  });
}

Outcome TableStorage::createTable(std::string_view ns, std::string_view table,
                                  std::string_view owner) {
  return write([&](Database* db) LTS_REQUIRES(writerMutex_) {
    std::int64_t namespaceId;
    Outcome outcome = ownedNamespace(db, ns, owner, &namespaceId);
    if (!outcome.ok()) return outcome;
    Statement s = db->prepare("INSERT INTO tables(namespace_id, name, version) VALUES(?1, ?2, ?3)");
    s.bindInt64(1, namespaceId);
    s.bindText(2, table);
    s.bindInt64(3, ++lastVersion_);
    bool exists;
    s.stepAllowingConstraint(&exists);
    if (exists) {
      return fail(ServiceCode::kAlreadyExists,
                  "table " + quoted(table) + " exists already in namespace " + quoted(ns));
    }
    return Outcome();
  });
}

Outcome TableStorage::deleteTable(std::string_view ns, std::string_view table,
                                  std::string_view owner) {
  return writeTable(ns, table, owner, [&](Database* db, std::int64_t tableId) {
    for (const char* sql :
         {"DELETE FROM rows WHERE table_id = ?1", "DELETE FROM tables WHERE id = ?1"}) {
      Statement s = db->prepare(sql);
      s.bindInt64(1, tableId);
      s.step();
    }
    return Outcome();
  });
}

Outcome TableStorage::existTable(std::string_view ns, std::string_view table, bool* exists) {
  return read([&](Database* db) {
    Statement s = db->prepare(
        "SELECT 1 FROM tables t JOIN namespaces n ON n.id = t.namespace_id"
        " WHERE n.name = ?1 AND t.name = ?2");
    s.bindText(1, ns);
    s.bindText(2, table);
    *exists = s.step();
    return Outcome();
  });
}

Outcome TableStorage::addRows(std::string_view ns, std::string_view table, std::string_view owner,
                              const std::vector<RowWrite>& rows) {
  return writeTable(ns, table, owner, [&](Database* db, std::int64_t tableId) {
    std::string record;
    Statement insert = db->prepare(
        "INSERT INTO rows(table_id, partition_key, row_key, etag, record)"
        " VALUES(?1, ?2, ?3, ?4, ?5)");
    Statement replace = db->prepare(
        "INSERT INTO rows(table_id, partition_key, row_key, etag, record)"
        " VALUES(?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT(table_id, partition_key, row_key)"
        " DO UPDATE SET etag = excluded.etag, record = excluded.record"
        // The row that the key index found must have the keys: else nothing changes.
        " WHERE rows.table_id = excluded.table_id AND rows.partition_key = excluded.partition_key"
        " AND rows.row_key = excluded.row_key");
    for (const RowWrite& row : rows) {
      internal::encodeRecord(row.columns, &record);
      EtagText etagText;
      const std::string_view etag = newEtag(etagText);
      Statement& s = row.force ? replace : insert;
      s.bindInt64(1, tableId);
      s.bindText(2, row.partition);
      s.bindText(3, row.rowKey);
      s.bindText(4, etag);
      s.bindBlob(5, record);
      bool exists;
      s.stepAllowingConstraint(&exists);
      s.reset();
      // A forced row is always written, as a new row or over the stored one.
      if (row.force && db->changes() == 0) {
        return misdirected(ns, table, row.partition, row.rowKey);
      }
      if (exists) {
        Statement found = db->prepare(kSelectRowId);
        found.bindInt64(1, tableId);
        found.bindText(2, row.partition);
        found.bindText(3, row.rowKey);
        if (found.step() && found.columnInt64(kSelectRowIdKeysHold) != 1) {
          return misdirected(ns, table, row.partition, row.rowKey);
        }
        return fail(ServiceCode::kAlreadyExists,
                    rowName(row.partition, row.rowKey) + " exists already; nothing was added");
      }
    }
    return Outcome();
  });
}

Outcome TableStorage::updateRows(std::string_view ns, std::string_view table,
                                 std::string_view owner, const std::vector<RowWrite>& rows) {
  return writeTable(ns, table, owner, [&](Database* db, std::int64_t tableId) {
    std::string stored;
    std::string record;
    std::vector<ColumnView> base;
    std::vector<ColumnView> merged;
    for (const RowWrite& row : rows) {
      std::int64_t rowId;
      {
        Statement s = db->prepare(kSelectRow);
        s.bindInt64(1, tableId);
        s.bindText(2, row.partition);
        s.bindText(3, row.rowKey);
        if (!s.step()) {
          return fail(ServiceCode::kNotFound,
                      rowName(row.partition, row.rowKey) + " does not exist; nothing was updated");
        }
        if (s.columnInt64(kSelectRowKeysHold) != 1) {
          return misdirected(ns, table, row.partition, row.rowKey);
        }
        if (!row.force && !row.etag.empty() && row.etag != s.columnText(1)) {
          return fail(ServiceCode::kEtagMismatch,
                      rowName(row.partition, row.rowKey) +
                          " has changed since its ETag was read; nothing was updated");
        }
        rowId = s.columnInt64(0);
        stored.assign(s.columnBlob(2));
      }
      if (!internal::decodeRecord(stored, &base)) {
        return fail(ServiceCode::kInternalError,
                    "stored " + rowName(row.partition, row.rowKey) + " is damaged");
      }
      internal::mergeColumns(base, row.columns, &merged);
      internal::encodeRecord(merged, &record);
      EtagText etagText;
      const std::string_view etag = newEtag(etagText);
      Statement s = db->prepare("UPDATE rows SET etag = ?2, record = ?3 WHERE id = ?1");
      s.bindInt64(1, rowId);
      s.bindText(2, etag);
      s.bindBlob(3, record);
      s.step();
    }
    return Outcome();
  });
}

Outcome TableStorage::deleteRows(std::string_view ns, std::string_view table,
                                 std::string_view owner, std::string_view partition,
                                 const std::vector<std::string_view>& rowKeys) {
  return writeTable(ns, table, owner, [&](Database* db, std::int64_t tableId) {
    for (std::string_view rowKey : rowKeys) {
      std::int64_t rowId;
      {
        Statement s = db->prepare(kSelectRowId);
        s.bindInt64(1, tableId);
        s.bindText(2, partition);
        s.bindText(3, rowKey);
        if (!s.step()) continue;
        if (s.columnInt64(kSelectRowIdKeysHold) != 1) {
          return misdirected(ns, table, partition, rowKey);
        }
        rowId = s.columnInt64(0);
      }
      Statement s = db->prepare("DELETE FROM rows WHERE id = ?1");
      s.bindInt64(1, rowId);
      s.step();
    }
    return Outcome();
  });
}

Outcome TableStorage::getRows(std::string_view ns, std::string_view table, std::string_view owner,
                              std::string_view partition,
                              const std::vector<std::string_view>& rowKeys,
                              std::vector<StoredRow>* rows) {
  return readTable(ns, table, owner, [&](Database* db, std::int64_t tableId, std::int64_t) {
    rows->clear();
    for (std::string_view rowKey : rowKeys) {
      Statement s = db->prepare(kSelectRow);
      s.bindInt64(1, tableId);
      s.bindText(2, partition);
      s.bindText(3, rowKey);
      if (!s.step()) continue;
      if (s.columnInt64(kSelectRowKeysHold) != 1) return misdirected(ns, table, partition, rowKey);
      rows->push_back(StoredRow{std::string(partition), std::string(rowKey),
                                std::string(s.columnText(1)), std::string(s.columnBlob(2))});
      if (!internal::AnswerBudgetScope::takeForRows(rowBytes(rows->back()))) return answersFull();
    }
    return Outcome();
  });
}

Outcome TableStorage::scanRows(std::string_view ns, std::string_view table, std::string_view owner,
                               const ScanRequest& request, std::vector<StoredRow>* rows,
                               std::int64_t* total) {
  const bool filtered = request.filter != nullptr && !request.filter->empty();
  const std::string filterSignature = filtered ? request.filter->signature() : std::string();
  return readTable(ns, table, owner, [&](Database* db, std::int64_t tableId, std::int64_t version) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const internal::PageKey key{tableId, version, request.partition, filterSignature,
                                request.pageSize};
    // Start after the nearest page before this one whose end is remembered.
    const internal::PageStart start = pages_.find(key, request.page);
    const std::int64_t pagesBetween = request.page - 1 - start.afterPage;
    const std::int64_t skip =
        pagesBetween > kMax / request.pageSize ? kMax : pagesBetween * request.pageSize;
    const bool after = start.afterPage > 0;
    auto bind = [&](Statement& s) {
      s.bindInt64(1, tableId);
      s.bindText(2, request.partition);
      if (after) s.bindText(3, start.afterKey);
      if (filtered) s.bindFilter(4, request.filter);
    };
    rows->clear();
    {
      Statement s = db->prepare(filtered ? (after ? kFilteredPageAfter : kFilteredPageFromStart)
                                         : (after ? kPageAfter : kPageFromStart));
      bind(s);
      s.bindInt64(5, request.pageSize);
      s.bindInt64(6, skip);
      while (s.step()) {
        if (s.columnInt64(kPageKeysHold) != 1) {
          return misdirected(ns, table, request.partition, s.columnText(0));
        }
        rows->push_back(StoredRow{std::string(request.partition), std::string(s.columnText(0)),
                                  std::string(s.columnText(1)), std::string(s.columnBlob(2))});
        if (!internal::AnswerBudgetScope::takeForRows(rowBytes(rows->back()))) {
          return answersFull();
        }
      }
    }
    const std::int64_t before = start.afterPage * request.pageSize;  // rows before the start
    const auto got = static_cast<std::int64_t>(rows->size());
    const bool full = got == request.pageSize;
    if (start.total >= 0) {
      *total = start.total;
    } else if (got > 0 && !full) {
      *total = before + skip + got;  // the page ended with the rows
    } else {
      // Count what lies beyond the page, or beyond the start when the page is empty.
      Statement s =
          db->prepare(full ? (filtered ? kFilteredCountAfter : kCountAfter)
                           : (filtered ? (after ? kFilteredCountAfter : kFilteredCountFromStart)
                                       : (after ? kCountAfter : kCountFromStart)));
      s.bindInt64(1, tableId);
      s.bindText(2, request.partition);
      if (full) {
        s.bindText(3, rows->back().rowKey);
      } else if (after) {
        s.bindText(3, start.afterKey);
      }
      if (filtered) s.bindFilter(4, request.filter);
      s.step();
      *total = before + (full ? skip + got : 0) + s.columnInt64(0);
    }
    pages_.remember(key, *total, full ? request.page : 0,
                    full ? std::string_view(rows->back().rowKey) : std::string_view());
    return Outcome();
  });
}

Outcome TableStorage::listNamespaces(std::string_view owner, std::vector<std::string>* names) {
  return read([&](Database* db) {
    Statement s = db->prepare("SELECT name FROM namespaces WHERE owner = ?1 ORDER BY name");
    s.bindText(1, owner);
    names->clear();
    while (s.step()) names->emplace_back(s.columnText(0));
    return Outcome();
  });
}

Outcome TableStorage::listPartitions(std::string_view ns, std::string_view table,
                                     std::string_view owner, std::string_view after, int limit,
                                     std::vector<std::string>* partitions) {
  return readTable(ns, table, owner, [&](Database* db, std::int64_t tableId, std::int64_t) {
    // One step into the key index per partition, however many rows each holds.
    Statement s = db->prepare(
        "SELECT partition_key FROM rows WHERE table_id = ?1 AND partition_key > ?2"
        " ORDER BY partition_key LIMIT 1");
    partitions->clear();
    std::string last(after);
    while (static_cast<int>(partitions->size()) < limit) {
      s.reset();
      s.bindInt64(1, tableId);
      s.bindText(2, last);
      if (!s.step()) break;
      last = std::string(s.columnText(0));
      partitions->push_back(last);
    }
    return Outcome();
  });
}

}  // namespace local
}  // namespace kora
