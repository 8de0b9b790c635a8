// One SQLite connection of the service, with its prepared statements cached, the
// schema in place and the row-filter function registered. A connection is used by one
// thread at a time; the owner (TableStorage) arranges that.
#ifndef KORA_LOCAL_DATABASE_H_
#define KORA_LOCAL_DATABASE_H_

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace kora {
namespace local {
namespace internal {

class RowFilter;

// Thrown by Database and Statement when SQLite reports an error; the storage layer
// turns it into an internal-error answer after rolling back.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A cached prepared statement in use. Binds are by position (1-based); texts and blobs
// are bound without copying, so they must outlive the statement's use. Resets the
// statement and clears its bindings when the use ends.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bindText(int index, std::string_view text);
  void bindBlob(int index, std::string_view bytes);
  void bindInt64(int index, std::int64_t value);
  // Binds a filter for rowPasses(record, ?) in the SQL; the filter must outlive the use.
  void bindFilter(int index, const RowFilter* filter);

  // Advances: true when a row is available, false when done. Throws DatabaseError,
  // with the SQLite error code available through lastCode().
  bool step();
  // Makes the statement ready to run again, keeping its bindings.
  void reset();

  // The extended result code of the last failing step.
  int lastCode() const { return lastCode_; }
  // Like step(), but a constraint violation returns false with lastCode() set instead
  // of throwing.
  bool stepAllowingConstraint(bool* constraintFailed);

  std::string_view columnText(int index) const;
  std::string_view columnBlob(int index) const;
  std::int64_t columnInt64(int index) const;

 private:
  sqlite3_stmt* statement_;
  int lastCode_ = 0;
};

class Database {
 public:
  // Opens the connection. `path` empty: a private in-memory database. Creates the
  // schema in a new database; refuses a file that is no database, holds another schema
  // or, with `integrityCheck`, is found damaged by SQLite's integrity check or holds a
  // partition whose kept count of rows is wrong (before anything is written to it). Returns nullptr
  // and sets *error on failure, naming the file.
  static std::unique_ptr<Database> Open(const std::string& path, std::string* error,
                                        bool integrityCheck = false);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The statement for `sql`, prepared on first use and cached by the address of `sql`,
  // which must therefore be a string with static storage.
  Statement prepare(const char* sql);

  // Runs SQL that yields no rows. Throws DatabaseError.
  void execute(const char* sql);

  // The rows that the last INSERT, UPDATE or DELETE finished on this connection changed.
  int changes() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  bool setUp(bool inMemory, bool integrityCheck, std::string* error);
  // What SQLite's integrity check finds wrong: the pages and, unlike its quick check,
  // whether every index holds exactly the entries of its table's rows. Empty when
  // nothing. Throws DatabaseError.
  std::string damage();
  // The partitions whose kept count of rows is not the number of rows they hold (schema 3
  // on): their table, their key's first bytes and both numbers. Empty when none. Throws
  // DatabaseError.
  std::string miscountedPartitions();
  // What went wrong in `error` as a reason for refusing the file.
  std::string reason(const DatabaseError& error) const;

  sqlite3* db_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// A transaction on one connection: BEGIN IMMEDIATE (writers) or BEGIN (readers, for a
// consistent view across statements). Rolls back unless commit() succeeded.
class Transaction {
 public:
  Transaction(Database* db, bool write);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();

 private:
  Database* db_;
  bool open_ = true;
};

}  // namespace internal
}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_DATABASE_H_
