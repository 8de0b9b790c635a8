// The operations on namespaces, tables and rows, each in one SQLite transaction.
#include "TableStorage.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <random>
#include <utility>

namespace kora {
namespace local {

using internal::ColumnView;
using internal::Database;
using internal::DatabaseError;
using internal::Statement;
using internal::Transaction;

namespace {

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('\'');
  quoted.append(text);
  quoted.push_back('\'');
  return quoted;
}

std::string RowName(std::string_view partition, std::string_view rowKey) {
  return "row " + Quoted(rowKey) + " of partition " + Quoted(partition);
}

Outcome Fail(ServiceCode code, std::string message) { return Outcome{code, std::move(message)}; }

Outcome Internal(const DatabaseError& error) {
  return Fail(ServiceCode::kInternalError, error.what());
}

// Finds the namespace and checks that `owner` owns it.
Outcome OwnedNamespace(Database* db, std::string_view name, std::string_view owner,
                       std::int64_t* id) {
  Statement s = db->prepare("SELECT id, owner FROM namespaces WHERE name = ?1");
  s.bindText(1, name);
  if (!s.step()) {
    return Fail(ServiceCode::kNotFound, "namespace " + Quoted(name) + " does not exist");
  }
  if (s.columnText(1) != owner) {
    return Fail(ServiceCode::kOwnerRefused,
                "namespace " + Quoted(name) + " belongs to another owner");
  }
  *id = s.columnInt64(0);
  return Outcome();
}

// Finds the table in a namespace that `owner` owns.
Outcome OwnedTable(Database* db, std::string_view ns, std::string_view table,
                   std::string_view owner, std::int64_t* id) {
  std::int64_t namespaceId;
  Outcome outcome = OwnedNamespace(db, ns, owner, &namespaceId);
  if (!outcome.ok()) return outcome;
  Statement s = db->prepare("SELECT id FROM tables WHERE namespace_id = ?1 AND name = ?2");
  s.bindInt64(1, namespaceId);
  s.bindText(2, table);
  if (!s.step()) {
    return Fail(ServiceCode::kNotFound,
                "table " + Quoted(table) + " does not exist in namespace " + Quoted(ns));
  }
  *id = s.columnInt64(0);
  return Outcome();
}

std::uint64_t RandomPrefix() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

const char kSelectRow[] =
    "SELECT etag, record FROM rows"
    " WHERE table_id = ?1 AND partition_key = ?2 AND row_key = ?3";

}  // namespace

// A connection to read from: a pooled reader of a file database, or the writer (under
// its lock) for a memory database, which exists on one connection only.
class TableStorage::ReadLease {
 public:
  explicit ReadLease(TableStorage* storage) : storage_(storage) {
    if (storage_->path_.empty()) {
      writerLock_ = std::unique_lock<std::mutex>(storage_->writerMutex_);
      db_ = storage_->writer_.get();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(storage_->readersMutex_);
      if (!storage_->idleReaders_.empty()) {
        reader_ = std::move(storage_->idleReaders_.back());
        storage_->idleReaders_.pop_back();
      }
    }
    if (!reader_) {
      std::string error;
      reader_ = Database::Open(storage_->path_, &error);
      if (!reader_) throw DatabaseError(error);
    }
    db_ = reader_.get();
  }

  ~ReadLease() {
    if (!reader_) return;
    std::lock_guard<std::mutex> lock(storage_->readersMutex_);
    storage_->idleReaders_.push_back(std::move(reader_));
  }

  Database* db() const { return db_; }

 private:
  TableStorage* storage_;
  std::unique_lock<std::mutex> writerLock_;
  std::unique_ptr<Database> reader_;
  Database* db_ = nullptr;
};

std::unique_ptr<TableStorage> TableStorage::Open(const std::string& path, std::string* error) {
  std::unique_ptr<Database> writer = Database::Open(path, error);
  if (!writer) return nullptr;
  return std::unique_ptr<TableStorage>(new TableStorage(path, std::move(writer)));
}

TableStorage::TableStorage(std::string path, std::unique_ptr<Database> writer)
    : path_(std::move(path)), writer_(std::move(writer)), etagPrefix_(RandomPrefix()) {}

TableStorage::~TableStorage() = default;

std::string TableStorage::newEtag() {
  char text[40];
  const std::uint64_t serial = ++etagCounter_;
  std::snprintf(text, sizeof text, "%016" PRIx64 "-%" PRIx64, etagPrefix_, serial);
  return text;
}

template <typename Body>
Outcome TableStorage::write(Body&& body) {
  try {
    std::lock_guard<std::mutex> lock(writerMutex_);
    Transaction transaction(writer_.get(), true);
    Outcome outcome = body(writer_.get());
    if (outcome.ok()) transaction.commit();
    return outcome;
  } catch (const DatabaseError& e) {
    return Internal(e);
  }
}

template <typename Body>
Outcome TableStorage::read(Body&& body) {
  try {
    ReadLease lease(this);
    Transaction transaction(lease.db(), false);
    return body(lease.db());
  } catch (const DatabaseError& e) {
    return Internal(e);
  }
}

template <typename Body>
Outcome TableStorage::writeTable(std::string_view ns, std::string_view table,
                                 std::string_view owner, Body&& body) {
  return write([&](Database* db) {
    std::int64_t tableId;
    Outcome outcome = OwnedTable(db, ns, table, owner, &tableId);
    return outcome.ok() ? body(db, tableId) : outcome;
  });
}

template <typename Body>
Outcome TableStorage::readTable(std::string_view ns, std::string_view table, std::string_view owner,
                                Body&& body) {
  return read([&](Database* db) {
    std::int64_t tableId;
    Outcome outcome = OwnedTable(db, ns, table, owner, &tableId);
    return outcome.ok() ? body(db, tableId) : outcome;
  });
}

Outcome TableStorage::createNamespace(std::string_view name, std::string_view owner) {
  return write([&](Database* db) {
    Statement s = db->prepare("INSERT INTO namespaces(name, owner) VALUES(?1, ?2)");
    s.bindText(1, name);
    s.bindText(2, owner);
    bool exists;
    s.stepAllowingConstraint(&exists);
    if (exists) {
      return Fail(ServiceCode::kAlreadyExists, "namespace " + Quoted(name) + " exists already");
    }
    return Outcome();
  });
}

Outcome TableStorage::deleteNamespace(std::string_view name, std::string_view owner) {
  return write([&](Database* db) {
    std::int64_t id;
    Outcome outcome = OwnedNamespace(db, name, owner, &id);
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
    Outcome outcome = OwnedNamespace(db, name, owner, &id);
    if (!outcome.ok()) return outcome;
    Statement s = db->prepare("SELECT name FROM tables WHERE namespace_id = ?1 ORDER BY name");
    s.bindInt64(1, id);
    tables->clear();
    while (s.step()) tables->emplace_back(s.columnText(0));
    return Outcome();
  });
}

Outcome TableStorage::createTable(std::string_view ns, std::string_view table,
                                  std::string_view owner) {
  return write([&](Database* db) {
    std::int64_t namespaceId;
    Outcome outcome = OwnedNamespace(db, ns, owner, &namespaceId);
    if (!outcome.ok()) return outcome;
    Statement s = db->prepare("INSERT INTO tables(namespace_id, name) VALUES(?1, ?2)");
    s.bindInt64(1, namespaceId);
    s.bindText(2, table);
    bool exists;
    s.stepAllowingConstraint(&exists);
    if (exists) {
      return Fail(ServiceCode::kAlreadyExists,
                  "table " + Quoted(table) + " exists already in namespace " + Quoted(ns));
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
    for (const RowWrite& row : rows) {
      internal::EncodeRecord(row.columns, &record);
      const std::string etag = newEtag();
      Statement s =
          db->prepare(row.force ? "INSERT INTO rows(table_id, partition_key, row_key, etag, record)"
                                  " VALUES(?1, ?2, ?3, ?4, ?5)"
                                  " ON CONFLICT(table_id, partition_key, row_key)"
                                  " DO UPDATE SET etag = excluded.etag, record = excluded.record"
                                : "INSERT INTO rows(table_id, partition_key, row_key, etag, record)"
                                  " VALUES(?1, ?2, ?3, ?4, ?5)");
      s.bindInt64(1, tableId);
      s.bindText(2, row.partition);
      s.bindText(3, row.rowKey);
      s.bindText(4, etag);
      s.bindBlob(5, record);
      bool exists;
      s.stepAllowingConstraint(&exists);
      if (exists) {
        return Fail(ServiceCode::kAlreadyExists,
                    RowName(row.partition, row.rowKey) + " exists already; nothing was added");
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
      {
        Statement s = db->prepare(kSelectRow);
        s.bindInt64(1, tableId);
        s.bindText(2, row.partition);
        s.bindText(3, row.rowKey);
        if (!s.step()) {
          return Fail(ServiceCode::kNotFound,
                      RowName(row.partition, row.rowKey) + " does not exist; nothing was updated");
        }
        if (!row.force && !row.etag.empty() && row.etag != s.columnText(0)) {
          return Fail(ServiceCode::kEtagMismatch,
                      RowName(row.partition, row.rowKey) +
                          " has changed since its ETag was read; nothing was updated");
        }
        stored.assign(s.columnBlob(1));
      }
      if (!internal::DecodeRecord(stored, &base)) {
        return Fail(ServiceCode::kInternalError,
                    "stored " + RowName(row.partition, row.rowKey) + " is damaged");
      }
      internal::MergeColumns(base, row.columns, &merged);
      internal::EncodeRecord(merged, &record);
      const std::string etag = newEtag();
      Statement s = db->prepare(
          "UPDATE rows SET etag = ?4, record = ?5"
          " WHERE table_id = ?1 AND partition_key = ?2 AND row_key = ?3");
      s.bindInt64(1, tableId);
      s.bindText(2, row.partition);
      s.bindText(3, row.rowKey);
      s.bindText(4, etag);
      s.bindBlob(5, record);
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
      Statement s = db->prepare(
          "DELETE FROM rows WHERE table_id = ?1 AND partition_key = ?2 AND row_key = ?3");
      s.bindInt64(1, tableId);
      s.bindText(2, partition);
      s.bindText(3, rowKey);
      s.step();
    }
    return Outcome();
  });
}

Outcome TableStorage::getRows(std::string_view ns, std::string_view table, std::string_view owner,
                              std::string_view partition,
                              const std::vector<std::string_view>& rowKeys,
                              std::vector<StoredRow>* rows) {
  return readTable(ns, table, owner, [&](Database* db, std::int64_t tableId) {
    rows->clear();
    for (std::string_view rowKey : rowKeys) {
      Statement s = db->prepare(kSelectRow);
      s.bindInt64(1, tableId);
      s.bindText(2, partition);
      s.bindText(3, rowKey);
      if (!s.step()) continue;
      rows->push_back(StoredRow{std::string(partition), std::string(rowKey),
                                std::string(s.columnText(0)), std::string(s.columnBlob(1))});
    }
    return Outcome();
  });
}

Outcome TableStorage::scanRows(std::string_view ns, std::string_view table, std::string_view owner,
                               const ScanRequest& request, std::vector<StoredRow>* rows,
                               std::int64_t* total) {
  return readTable(ns, table, owner, [&](Database* db, std::int64_t tableId) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t skip =
        request.page - 1 > kMax / request.pageSize ? kMax : (request.page - 1) * request.pageSize;
    // The primary key gives the partition's rows in row-key order; rowPasses() tests
    // each record against the filter inside SQLite.
    Statement s = db->prepare(
        "SELECT row_key, etag, record FROM rows"
        " WHERE table_id = ?1 AND partition_key = ?2 AND rowPasses(record, ?3)"
        " ORDER BY row_key");
    s.bindInt64(1, tableId);
    s.bindText(2, request.partition);
    s.bindFilter(3, request.filter);
    rows->clear();
    std::int64_t passed = 0;
    while (s.step()) {
      ++passed;
      if (passed > skip && static_cast<std::int64_t>(rows->size()) < request.pageSize) {
        rows->push_back(StoredRow{std::string(request.partition), std::string(s.columnText(0)),
                                  std::string(s.columnText(1)), std::string(s.columnBlob(2))});
      }
    }
    *total = passed;
    return Outcome();
  });
}

}  // namespace local
}  // namespace kora
