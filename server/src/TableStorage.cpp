// The operations on namespaces, tables and rows, each in one SQLite transaction.
#include "TableStorage.h"

#include <algorithm>
#include <limits>
#include <map>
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
  // Counts the characters held, not the strings' own overhead. The partition is counted for each
  // row because each StoredRow keeps its own copy of it.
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

// A page of a scan: ?1 table, ?2 partition, ?3 the row key from which it starts (the forms
// "From"), ?4 the filter (the forms "Filtered"), ?5 the page size, ?6 the rows to pass
// over first. Without a filter the rows passed over are read from the index alone: the
// check of a row's keys (kPageKeysHold, against the index's row key) is a result column,
// computed for the rows of the page only.
#define KORA_LOCAL_PAGE_ROW                                                                  \
  "SELECT row_key, etag, record,"                                                            \
  " (SELECT r.table_id = ?1 AND r.partition_key = ?2 AND r.row_key = rows.row_key FROM rows" \
  " AS r WHERE r.id = rows.id) FROM rows"
const char kPageFromStart[] = KORA_LOCAL_PAGE_ROW
    " WHERE table_id = ?1 AND partition_key = ?2"
    " ORDER BY row_key LIMIT ?5 OFFSET ?6";
const char kPageFrom[] = KORA_LOCAL_PAGE_ROW
    " WHERE table_id = ?1 AND partition_key = ?2 AND row_key >= ?3"
    " ORDER BY row_key LIMIT ?5 OFFSET ?6";
const char kFilteredPageFromStart[] = KORA_LOCAL_PAGE_ROW
    " WHERE table_id = ?1 AND partition_key = ?2 AND rowPasses(record, ?4)"
    " ORDER BY row_key LIMIT ?5 OFFSET ?6";
const char kFilteredPageFrom[] = KORA_LOCAL_PAGE_ROW
    " WHERE table_id = ?1 AND partition_key = ?2 AND row_key >= ?3 AND rowPasses(record, ?4)"
    " ORDER BY row_key LIMIT ?5 OFFSET ?6";
constexpr int kPageKeysHold = 3;

#undef KORA_LOCAL_PAGE_ROW
#undef KORA_LOCAL_REACHED
#undef KORA_LOCAL_KEYS_HOLD
// The key of the row that passes ?6 rows back from the last one before ?3, walking back.
const char kKeyBefore[] =
    "SELECT row_key FROM rows WHERE table_id = ?1 AND partition_key = ?2 AND row_key < ?3"
    " ORDER BY row_key DESC LIMIT 1 OFFSET ?6";
const char kFilteredKeyBefore[] =
    "SELECT row_key FROM rows"
    " WHERE table_id = ?1 AND partition_key = ?2 AND row_key < ?3 AND rowPasses(record, ?4)"
    " ORDER BY row_key DESC LIMIT 1 OFFSET ?6";
// The rows of a partition that pass the filter: all, beyond a row key, or from one on.
const char kFilteredCountFromStart[] =
    "SELECT count(*) FROM rows"
    " WHERE table_id = ?1 AND partition_key = ?2 AND rowPasses(record, ?4)";
const char kFilteredCountAfter[] =
    "SELECT count(*) FROM rows"
    " WHERE table_id = ?1 AND partition_key = ?2 AND row_key > ?3 AND rowPasses(record, ?4)";
const char kFilteredCountFrom[] =
    "SELECT count(*) FROM rows"
    " WHERE table_id = ?1 AND partition_key = ?2 AND row_key >= ?3 AND rowPasses(record, ?4)";
// A partition's rows and version.
const char kPartition[] =
    "SELECT rows, version FROM partitions WHERE table_id = ?1 AND partition_key = ?2";

// What a write did to the rows of each partition it wrote to: kept in the partitions table
// in the write's transaction, and told to the page cache once the write has committed.
// The partition and row keys it is told are views that must outlive it.
class PartitionLedger {
 public:
  void added(std::string_view partition, std::string_view rowKey) {
    Partition& entry = partitions_[partition];
    ++entry.delta;
    entry.changes.push_back(internal::RowChange{rowKey, +1});
  }
  void removed(std::string_view partition, std::string_view rowKey) {
    Partition& entry = partitions_[partition];
    --entry.delta;
    entry.changes.push_back(internal::RowChange{rowKey, -1});
  }
  // A row of the partition changed, but not which rows it holds.
  void touched(std::string_view partition) { partitions_[partition]; }

  // Gives each partition written `version` and its new count of rows (a partition left
  // without rows has no entry). Throws DatabaseError.
  void store(Database* db, std::int64_t tableId, std::int64_t version) {
    for (auto& [partition, entry] : partitions_) {
      std::int64_t rows = 0;
      {
        Statement s = db->prepare(kPartition);
        s.bindInt64(1, tableId);
        s.bindText(2, partition);
        if (s.step()) {
          rows = s.columnInt64(0);
          entry.from = s.columnInt64(1);
        }
      }
      rows += entry.delta;
      if (rows < 0) {
        throw DatabaseError("the row count of partition " + quoted(partition) +
                            " does not match its rows");
      }
      if (rows == 0) {
        Statement s =
            db->prepare("DELETE FROM partitions WHERE table_id = ?1 AND partition_key = ?2");
        s.bindInt64(1, tableId);
        s.bindText(2, partition);
        s.step();
        continue;
      }
      Statement s = db->prepare(
          "INSERT INTO partitions(table_id, partition_key, rows, version) VALUES(?1, ?2, ?3, ?4)"
          " ON CONFLICT(table_id, partition_key)"
          " DO UPDATE SET rows = excluded.rows, version = excluded.version");
      s.bindInt64(1, tableId);
      s.bindText(2, partition);
      s.bindInt64(3, rows);
      s.bindInt64(4, version);
      s.step();
    }
  }

  // Once committed: what the cache remembers of the partitions moves to `version`.
  void tell(internal::PageCache& cache, std::int64_t tableId, std::int64_t version) const {
    for (const auto& [partition, entry] : partitions_) {
      cache.changed(tableId, partition, entry.from, version, entry.changes);
    }
  }

 private:
  struct Partition {
    std::int64_t delta = 0;
    std::int64_t from = 0;  // the version before the write; 0: the partition had no rows
    std::vector<internal::RowChange> changes;
  };
  std::map<std::string_view, Partition> partitions_;
};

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
    Statement s = writer->prepare(
        "SELECT max((SELECT coalesce(max(version), 0) FROM tables),"
        " (SELECT coalesce(max(version), 0) FROM partitions))");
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
  // The thread starts in the body, once all members are initialized, because it uses the mutex,
  // the condition variable and the list at once. A memory database has no pooled readers and so
  // needs no thread.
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

// The view points into `text`, which the caller must keep alive while it uses the ETag. At most 16
// + 1 + 16 = 33 characters are written, within the 40 of EtagText. A prefix of 0x2a and serial 26
// give "000000000000002a-1a".
std::string_view TableStorage::newEtag(EtagText& text) {
  // The prefix in 16 hex digits, '-', and the serial in hex without leading zeros.
  static const char kDigits[] = "0123456789abcdef";
  char* out = text.data();
  for (int shift = 60; shift >= 0; shift -= 4) *out++ = kDigits[(etagPrefix_ >> shift) & 0xF];
  *out++ = '-';
  // The increment is atomic and gives each call its own serial, the first being 1. A serial drawn
  // for a write that is later rolled back is not used again.
  std::uint64_t serial = ++etagCounter_;
  char reversed[16];
  int digits = 0;
  do {
    // The lowest digit comes out first, hence the second loop that copies them backwards: 26
    // yields 'a', then '1', and is written as "1a".
    reversed[digits++] = kDigits[serial & 0xF];
    serial >>= 4;
  } while (serial != 0);
  while (digits > 0) *out++ = reversed[--digits];
  return std::string_view(text.data(), static_cast<std::size_t>(out - text.data()));
}

template <typename Body>
Outcome TableStorage::write(Body&& body) {
  return write(std::forward<Body>(body), [] {});
}

template <typename Body, typename Committed>
Outcome TableStorage::write(Body&& body, Committed&& committed) {
  try {
    sync::MutexLock lock(writerMutex_);
    Transaction transaction(writer_.get(), true);
    Outcome outcome = body(writer_.get());
    if (outcome.ok()) {
      transaction.commit();
      committed();
    }
    return outcome;
  } catch (const DatabaseError& e) {
    return internalError(e);
  }
}

template <typename Body>
Outcome TableStorage::read(Body&& body) {
  try {
    // The lease must be declared before the transaction, so that the transaction ends before the
    // connection goes back to the pool, where another thread may take it at once. All statements
    // of `body` see one state of the database.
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
  std::int64_t version = 0;
  PartitionLedger ledger;
  return write(
      [&](Database* db) LTS_REQUIRES(writerMutex_) {
        Outcome found = ownedTable(db, ns, table, owner, &tableId, &version);
        if (!found.ok()) return found;
        Outcome written = body(db, tableId, ledger);
        if (!written.ok()) return written;
        // Above the table's own version too, which another service on the same file may
        // have given it: a partition's version never comes round again.
        version = std::max(lastVersion_, version) + 1;
        lastVersion_ = version;
        Statement s = db->prepare("UPDATE tables SET version = ?2 WHERE id = ?1");
        s.bindInt64(1, tableId);
        s.bindInt64(2, version);
        s.step();
        ledger.store(db, tableId, version);
        return written;
      },
      [&] { ledger.tell(pages_, tableId, version); });
}

// The version is read in the same transaction as the rows that `body` reads, so the two belong
// together even while a writer commits a newer version.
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
    for (const char* sql : {"DELETE FROM rows", "DELETE FROM partitions", "DELETE FROM tables",
                            "DELETE FROM namespaces"}) {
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
        ("DELETE FROM partitions"
         " WHERE table_id IN (SELECT id FROM tables WHERE namespace_id = ?1)"),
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

// Asks for no owner, so any caller may learn that a name is taken. A missing namespace is a
// success with *exists false; after a database failure *exists must not be relied on.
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
  std::int64_t deleted = 0;
  Outcome outcome =
      writeTable(ns, table, owner, [&](Database* db, std::int64_t tableId, PartitionLedger&) {
        for (const char* sql :
             {"DELETE FROM rows WHERE table_id = ?1", "DELETE FROM partitions WHERE table_id = ?1",
              "DELETE FROM tables WHERE id = ?1"}) {
          Statement s = db->prepare(sql);
          s.bindInt64(1, tableId);
          s.step();
        }
        deleted = tableId;
        return Outcome();
      });
  if (outcome.ok()) pages_.forget(deleted);
  return outcome;
}

// The join gives no row when either the namespace or the table is missing, and both cases answer
// false with success.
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
  return writeTable(
      ns, table, owner, [&](Database* db, std::int64_t tableId, PartitionLedger& ledger) {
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
          auto bind = [&](Statement& s) {
            s.bindInt64(1, tableId);
            s.bindText(2, row.partition);
            s.bindText(3, row.rowKey);
            s.bindText(4, etag);
            s.bindBlob(5, record);
          };
          bind(insert);
          bool exists;
          insert.stepAllowingConstraint(&exists);
          insert.reset();
          if (!exists) {
            ledger.added(row.partition, row.rowKey);
            continue;
          }
          if (row.force) {
            // A forced row is written over the stored one, always.
            bind(replace);
            bool failed;
            replace.stepAllowingConstraint(&failed);
            replace.reset();
            if (failed || db->changes() == 0) {
              return misdirected(ns, table, row.partition, row.rowKey);
            }
            ledger.touched(row.partition);
            continue;
          }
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
        return Outcome();
      });
}

Outcome TableStorage::updateRows(std::string_view ns, std::string_view table,
                                 std::string_view owner, const std::vector<RowWrite>& rows) {
  return writeTable(
      ns, table, owner, [&](Database* db, std::int64_t tableId, PartitionLedger& ledger) {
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
              return fail(ServiceCode::kNotFound, rowName(row.partition, row.rowKey) +
                                                      " does not exist; nothing was updated");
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
          ledger.touched(row.partition);
        }
        return Outcome();
      });
}

Outcome TableStorage::deleteRows(std::string_view ns, std::string_view table,
                                 std::string_view owner, std::string_view partition,
                                 const std::vector<std::string_view>& rowKeys) {
  return writeTable(ns, table, owner,
                    [&](Database* db, std::int64_t tableId, PartitionLedger& ledger) {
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
                        ledger.removed(partition, rowKey);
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
  return readTable(ns, table, owner, [&](Database* db, std::int64_t tableId, std::int64_t) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    rows->clear();
    std::int64_t partitionRows = 0;
    std::int64_t version = 0;
    {
      Statement s = db->prepare(kPartition);
      s.bindInt64(1, tableId);
      s.bindText(2, request.partition);
      if (s.step()) {
        partitionRows = s.columnInt64(0);
        version = s.columnInt64(1);
      }
    }
    // The rows that pass before the page's first row.
    const std::int64_t start =
        request.page - 1 > kMax / request.pageSize ? kMax : (request.page - 1) * request.pageSize;
    const internal::PageKey key{tableId, version, request.partition, filterSignature,
                                request.pageSize};
    std::int64_t knownTotal = -1;
    internal::PageMark mark;
    if (version != 0) mark = pages_.find(key, start, &knownTotal);
    if (!filtered) knownTotal = partitionRows;
    if (partitionRows == 0 || (knownTotal >= 0 && start >= knownTotal)) {
      *total = knownTotal < 0 ? 0 : knownTotal;
      return Outcome();  // past the last row that passes
    }
    // Where the page starts: from the nearest remembered boundary, forward over the rows
    // between, or back from it to the page's first row; else from the partition's start.
    bool from = false;
    std::string fromKey;
    std::int64_t skip = start;
    if (mark.known && mark.before <= start) {
      from = true;
      fromKey = mark.key;
      skip = start - mark.before;
    } else if (mark.known) {
      Statement s = db->prepare(filtered ? kFilteredKeyBefore : kKeyBefore);
      s.bindInt64(1, tableId);
      s.bindText(2, request.partition);
      s.bindText(3, mark.key);
      if (filtered) s.bindFilter(4, request.filter);
      s.bindInt64(6, mark.before - start - 1);
      if (s.step()) {
        from = true;
        fromKey.assign(s.columnText(0));
        skip = 0;
      }
    }
    {
      Statement s = db->prepare(filtered ? (from ? kFilteredPageFrom : kFilteredPageFromStart)
                                         : (from ? kPageFrom : kPageFromStart));
      s.bindInt64(1, tableId);
      s.bindText(2, request.partition);
      if (from) s.bindText(3, fromKey);
      if (filtered) s.bindFilter(4, request.filter);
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
    const auto got = static_cast<std::int64_t>(rows->size());
    const bool full = got == request.pageSize;
    if (knownTotal >= 0) {
      *total = knownTotal;
    } else if (got > 0 && !full) {
      *total = start + got;  // the page ended with the rows
    } else {
      // Count what passes beyond the page; or, when the page is empty, beyond the
      // boundary it was looked for from, or the whole partition.
      const bool afterPage = full;
      const bool fromMark = !afterPage && from && mark.known && mark.before <= start;
      Statement s = db->prepare(afterPage  ? kFilteredCountAfter
                                : fromMark ? kFilteredCountFrom
                                           : kFilteredCountFromStart);
      s.bindInt64(1, tableId);
      s.bindText(2, request.partition);
      if (afterPage) s.bindText(3, rows->back().rowKey);
      if (fromMark) s.bindText(3, mark.key);
      s.bindFilter(4, request.filter);
      s.step();
      *total = (afterPage ? start + got : fromMark ? mark.before : 0) + s.columnInt64(0);
    }
    if (version != 0) {
      const std::int64_t filteredTotal = filtered ? *total : -1;
      if (got > 0) {
        pages_.remember(key, filteredTotal, rows->front().rowKey, start);
        if (got > 1) pages_.remember(key, filteredTotal, rows->back().rowKey, start + got - 1);
      } else if (filtered) {
        pages_.remember(key, filteredTotal, std::string_view(), -1);
      }
    }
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
    // From the partitions' own entries (one for each partition that has rows), however
    // many rows each holds.
    Statement s = db->prepare(
        "SELECT partition_key FROM partitions WHERE table_id = ?1 AND partition_key > ?2"
        " ORDER BY partition_key LIMIT ?3");
    s.bindInt64(1, tableId);
    s.bindText(2, after);
    s.bindInt64(3, limit);
    partitions->clear();
    while (s.step()) partitions->emplace_back(s.columnText(0));
    return Outcome();
  });
}

}  // namespace local
}  // namespace kora
