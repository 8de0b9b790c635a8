// SQLite connection, statement cache, schema and transactions of the service.
#include "Database.h"

#include <sqlite3.h>

#include <vector>

#include "Cancellation.h"
#include "RowFilter.h"
#include "RowRecord.h"

namespace kora {
namespace local {
namespace internal {
namespace {

// "LTS1": marks a database file as this service's.
constexpr int kApplicationId = 0x4C545331;
// 1: rows in one WITHOUT ROWID table keyed by (table, partition, row key).
// 2: rows in a rowid table beside a unique index of their keys; tables carry a version.
// 3: each partition's row count and version kept beside its rows.
constexpr int kSchemaVersion = 3;
constexpr const char* kFilterPointerType = "kora_local_row_filter";
// How many virtual machine steps a statement takes between looks at its request's
// cancellation: a look costs a thread-local read (and, under a time bound, a read of the
// monotonic clock), ten thousand steps far more.
constexpr int kStepsBetweenCancellationChecks = 10000;

// The rows of each partition that has any, kept by every write in its transaction, so that
// a scan knows a partition's size without counting it; and the partition's version, which
// changes with every write to its rows to a number no partition of the table had before
// while the service runs: a reader sees in it, within its own snapshot, whether what it
// remembers of the partition's pages still holds.
const char kPartitionsTable[] =
    "CREATE TABLE partitions("
    " table_id INTEGER NOT NULL,"
    " partition_key TEXT NOT NULL,"
    " rows INTEGER NOT NULL,"
    " version INTEGER NOT NULL,"
    " PRIMARY KEY(table_id, partition_key)) WITHOUT ROWID";

// The layout of a new database.
const char* const kSchema[] = {
    "CREATE TABLE namespaces("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE,"
    " owner TEXT NOT NULL)",
    // `version` changes with every write to the table's rows, to a number no table of
    // this database had before while the service runs: a reader sees in it, within its
    // own snapshot, whether what it remembers of the table still holds.
    "CREATE TABLE tables("
    " id INTEGER PRIMARY KEY,"
    " namespace_id INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " version INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(namespace_id, name))",
    // One record per row. The records live in the rowid table, the keys in the index,
    // which serves the lookups by key and the partition scans in row-key order: a
    // search through the index never reads a record, however large the records are.
    "CREATE TABLE rows("
    " id INTEGER PRIMARY KEY,"
    " table_id INTEGER NOT NULL,"
    " partition_key TEXT NOT NULL,"
    " row_key TEXT NOT NULL,"
    " etag TEXT NOT NULL,"
    " record BLOB NOT NULL)",
    "CREATE UNIQUE INDEX rows_by_key ON rows(table_id, partition_key, row_key)",
    kPartitionsTable,
};

// From schema 1 to 2, in the transaction that opens the file: every row is copied, in
// key order, into the new layout.
const char* const kMigrationFrom1[] = {
    "ALTER TABLE tables ADD COLUMN version INTEGER NOT NULL DEFAULT 0",
    "CREATE TABLE rows_by_rowid("
    " id INTEGER PRIMARY KEY,"
    " table_id INTEGER NOT NULL,"
    " partition_key TEXT NOT NULL,"
    " row_key TEXT NOT NULL,"
    " etag TEXT NOT NULL,"
    " record BLOB NOT NULL)",
    "INSERT INTO rows_by_rowid(table_id, partition_key, row_key, etag, record)"
    " SELECT table_id, partition_key, row_key, etag, record FROM rows"
    " ORDER BY table_id, partition_key, row_key",
    "DROP TABLE rows",
    "ALTER TABLE rows_by_rowid RENAME TO rows",
    "CREATE UNIQUE INDEX rows_by_key ON rows(table_id, partition_key, row_key)",
};

// From schema 2 to 3, in the transaction that opens the file: every partition counted once.
const char* const kMigrationFrom2[] = {
    kPartitionsTable,
    "INSERT INTO partitions(table_id, partition_key, rows, version)"
    " SELECT table_id, partition_key, count(*), 1 FROM rows GROUP BY table_id, partition_key",
};

// rowPasses(record, filter): 1 when the row record passes the bound filter (or no
// filter is bound), 0 when not; an error for a record that does not decode.
void rowPassesFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto* filter =
      static_cast<const RowFilter*>(sqlite3_value_pointer(arguments[1], kFilterPointerType));
  if (filter == nullptr || filter->empty()) {
    sqlite3_result_int(context, 1);
    return;
  }
  const auto* bytes = static_cast<const char*>(sqlite3_value_blob(arguments[0]));
  const int size = sqlite3_value_bytes(arguments[0]);
  try {
    thread_local std::vector<ColumnView> columns;
    if (bytes == nullptr || !decodeRecord(std::string_view(bytes, size), &columns)) {
      sqlite3_result_error(context, "stored row record is damaged", -1);
      return;
    }
    sqlite3_result_int(context, filter->passes(columns) ? 1 : 0);
  } catch (...) {
    sqlite3_result_error_nomem(context);
  }
}

std::string errorText(sqlite3* db, const char* what) {
  return std::string(what) + ": " + sqlite3_errmsg(db);
}

}  // namespace

Statement::~Statement() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

void Statement::reset() { sqlite3_reset(statement_); }

void Statement::bindText(int index, std::string_view text) {
  // A non-null pointer even for the empty text, so that it binds '' and not NULL.
  sqlite3_bind_text64(statement_, index, text.empty() ? "" : text.data(), text.size(),
                      SQLITE_STATIC, SQLITE_UTF8);
}

void Statement::bindBlob(int index, std::string_view bytes) {
  sqlite3_bind_blob64(statement_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                      SQLITE_STATIC);
}

void Statement::bindInt64(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
}

void Statement::bindFilter(int index, const RowFilter* filter) {
  sqlite3_bind_pointer(statement_, index, const_cast<RowFilter*>(filter), kFilterPointerType,
                       nullptr);
}

bool Statement::step() {
  bool constraintFailed = false;
  const bool row = stepAllowingConstraint(&constraintFailed);
  if (constraintFailed) {
    throw DatabaseError(errorText(sqlite3_db_handle(statement_), "constraint failed"));
  }
  return row;
}

bool Statement::stepAllowingConstraint(bool* constraintFailed) {
  *constraintFailed = false;
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  lastCode_ = sqlite3_extended_errcode(sqlite3_db_handle(statement_));
  if ((rc & 0xFF) == SQLITE_CONSTRAINT) {
    *constraintFailed = true;
    return false;
  }
  throw DatabaseError(errorText(sqlite3_db_handle(statement_), "database step failed"));
}

std::string_view Statement::columnText(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  const int size = sqlite3_column_bytes(statement_, index);
  return text == nullptr ? std::string_view() : std::string_view(text, size);
}

std::string_view Statement::columnBlob(int index) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, index));
  const int size = sqlite3_column_bytes(statement_, index);
  return bytes == nullptr ? std::string_view() : std::string_view(bytes, size);
}

std::int64_t Statement::columnInt64(int index) const {
  return sqlite3_column_int64(statement_, index);
}

std::unique_ptr<Database> Database::Open(const std::string& path, std::string* error,
                                         bool integrityCheck) {
  const bool inMemory = path.empty();
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(inMemory ? ":memory:" : path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    *error = "cannot open database " + path + ": " +
             (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<Database> database(new Database(db));
  if (!database->setUp(inMemory, integrityCheck, error)) {
    if (!inMemory) *error = "cannot open database " + path + ": " + *error;
    return nullptr;
  }
  return database;
}

int Database::changes() const { return sqlite3_changes(db_); }

std::string Database::reason(const DatabaseError& error) const {
  // SQLite's own words ("file is not a database"), without the step that met them.
  return sqlite3_errcode(db_) != SQLITE_OK ? sqlite3_errmsg(db_) : error.what();
}

std::string Database::damage() {
  // The first few findings say enough; the check reports up to 100.
  constexpr int kFindingsTold = 3;
  Statement s = prepare("PRAGMA integrity_check");
  std::string found;
  int findings = 0;
  while (s.step()) {
    const std::string_view finding = s.columnText(0);
    if (findings == 0 && finding == "ok") return std::string();
    if (findings++ < kFindingsTold) {
      if (!found.empty()) found += "; ";
      // A finding may start with a line naming the schema ("*** in database main ***").
      for (const char c : finding) found += c == '\n' ? ' ' : c;
    }
  }
  if (findings > kFindingsTold) {
    found += "; and " + std::to_string(findings - kFindingsTold) + " more";
  }
  return found;
}

std::string Database::miscountedPartitions() {
  constexpr int kFindingsTold = 3;
  constexpr std::size_t kKeyBytesTold = 64;
  // Both ways: a count whose partition holds another number of rows (none included), and
  // rows whose partition has no count.
  Statement s = prepare(
      "SELECT p.table_id, p.partition_key, p.rows, coalesce(c.n, 0) FROM partitions p"
      " LEFT JOIN (SELECT table_id, partition_key, count(*) AS n FROM rows"
      " GROUP BY table_id, partition_key) c"
      " ON c.table_id = p.table_id AND c.partition_key = p.partition_key"
      " WHERE coalesce(c.n, 0) != p.rows"
      " UNION ALL"
      " SELECT r.table_id, r.partition_key, 0, count(*) FROM rows r"
      " WHERE NOT EXISTS (SELECT 1 FROM partitions q"
      " WHERE q.table_id = r.table_id AND q.partition_key = r.partition_key)"
      " GROUP BY r.table_id, r.partition_key");
  std::string found;
  int findings = 0;
  while (s.step()) {
    if (findings++ >= kFindingsTold) continue;
    std::string key(s.columnText(1).substr(0, kKeyBytesTold));
    for (char& c : key) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    if (!found.empty()) found += "; ";
    found += "table " + std::to_string(s.columnInt64(0)) + " partition \"" + key + "\" counts " +
             std::to_string(s.columnInt64(2)) + " rows and holds " +
             std::to_string(s.columnInt64(3));
  }
  if (findings > kFindingsTold) {
    found += "; and " + std::to_string(findings - kFindingsTold) + " more";
  }
  return found;
}

bool Database::setUp(bool inMemory, bool integrityCheck, std::string* error) {
  try {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 5000);
    // A request given up (its client has gone, or it has run past its time bound) stops
    // within a few thousand steps of its statement (SQLITE_INTERRUPT, which fails the
    // request and rolls its transaction back).
    sqlite3_progress_handler(
        db_, kStepsBetweenCancellationChecks,
        [](void*) -> int { return CancellationScope::cancelled() ? 1 : 0; }, nullptr);
    if (sqlite3_create_function_v2(db_, "rowPasses", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   rowPassesFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw DatabaseError(errorText(db_, "cannot register the row filter"));
    }
    std::int64_t applicationId;
    std::int64_t version;
    std::int64_t objects;
    {
      Statement s = prepare("PRAGMA application_id");
      s.step();
      applicationId = s.columnInt64(0);
    }
    {
      Statement s = prepare("PRAGMA user_version");
      s.step();
      version = s.columnInt64(0);
    }
    {
      Statement s = prepare("SELECT count(*) FROM sqlite_master");
      s.step();
      objects = s.columnInt64(0);
    }
    if (applicationId == kApplicationId) {
      if (version < 1 || version > kSchemaVersion) {
        *error = "the database was written by another version of the service (schema " +
                 std::to_string(version) + "); this one reads schemas 1 to " +
                 std::to_string(kSchemaVersion);
        return false;
      }
    } else if (applicationId != 0 || objects != 0) {
      *error = "the file is an SQLite database of some other program";
      return false;
    }
    if (integrityCheck && !inMemory) {
      std::string found;
      try {
        found = damage();
      } catch (const DatabaseError& e) {
        found = reason(e);
      }
      if (!found.empty()) {
        *error = "the file is damaged (SQLite's integrity check: " + found + ")";
        return false;
      }
      // A wrong count gives scans wrong totals and pages: the file is damaged as surely.
      if (version >= 3) {
        try {
          found = miscountedPartitions();
        } catch (const DatabaseError& e) {
          found = reason(e);
        }
        if (!found.empty()) {
          *error = "the file is damaged (partition counts: " + found + ")";
          return false;
        }
      }
    }
    if (!inMemory) {
      Statement s = prepare("PRAGMA journal_mode=WAL");
      if (!s.step() || s.columnText(0) != "wal") {
        *error = "the database cannot use write-ahead logging";
        return false;
      }
    }
    // In WAL mode NORMAL keeps the database intact on a crash; the last commits before
    // a power cut may be lost.
    execute("PRAGMA synchronous=NORMAL");
    execute("PRAGMA cache_size=-32768");
    if (applicationId == 0) {
      Transaction transaction(this, true);
      for (const char* sql : kSchema) execute(sql);
      execute("PRAGMA application_id=1280594737");  // kApplicationId
      execute("PRAGMA user_version=3");             // kSchemaVersion
      transaction.commit();
    } else if (version < kSchemaVersion) {
      // All or nothing: a failure leaves the file as it was, at its schema.
      Transaction transaction(this, true);
      {
        Statement s = prepare("PRAGMA user_version");
        s.step();
        version = s.columnInt64(0);
      }
      // Unless another connection migrated it meanwhile.
      if (version == 1) {
        for (const char* sql : kMigrationFrom1) execute(sql);
      }
      if (version == 1 || version == 2) {
        for (const char* sql : kMigrationFrom2) execute(sql);
        execute("PRAGMA user_version=3");  // kSchemaVersion
      }
      transaction.commit();
    }
  } catch (const DatabaseError& e) {
    *error = reason(e);
    return false;
  }
  return true;
}

Database::~Database() {
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  sqlite3_close(db_);
}

Statement Database::prepare(const char* sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      throw DatabaseError(errorText(db_, "cannot prepare a statement"));
    }
    it = statements_.emplace(sql, statement).first;
  }
  return Statement(it->second);
}

void Database::execute(const char* sql) {
  Statement statement = prepare(sql);
  while (statement.step()) {
  }
}

Transaction::Transaction(Database* db, bool write) : db_(db) {
  db_->execute(write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    db_->execute("ROLLBACK");
  } catch (const DatabaseError&) {
    // SQLite may have rolled back already (for example after a full disk).
  }
}

void Transaction::commit() {
  db_->execute("COMMIT");
  open_ = false;
}

}  // namespace internal
}  // namespace local
}  // namespace kora
