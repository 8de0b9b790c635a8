// The request handling of the local table service, free of any HTTP machinery: one
// request (method, target, body) in, one answer (status, code, JSON envelope) out. The
// HTTP server calls it for every request; a fuzzer or a test may call it directly with
// arbitrary bytes.
#ifndef KORA_LOCAL_REQUESTHANDLER_H_
#define KORA_LOCAL_REQUESTHANDLER_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kora/local/Export.h"
#include "kora/local/ServiceCode.h"

namespace kora {
namespace local {

class TableStorage;

// One answer. `body` is always a JSON object {"code": N, "data": ..., "message": "..."}
// in UTF-8, to be sent as application/json with `httpStatus`.
struct Response {
  int httpStatus = 200;
  ServiceCode code = ServiceCode::kOk;
  std::string body;
};

struct StorageOptions {
  // Path of the SQLite database file, created when absent. Empty: a private in-memory
  // database that lives as long as the handler.
  std::string databasePath;
  // A request body longer than this is refused with kTooLarge.
  std::size_t maxBodyBytes = std::size_t{128} << 20;
  // The most bytes (of UTF-8) of a namespace, table, partition or row key, and of a
  // column name (of a row or a filter): a request that sends a longer one is refused
  // with kBadRequest, naming the member.
  std::size_t maxNameBytes = 1024;
  // The connections that read a file database beside its one writer: at most this many
  // at once (a read waits for one to be free), each closed once it has been idle this
  // long, so that the memory of a burst of reads returns after it.
  int maxReaders = 8;
  std::chrono::milliseconds readerIdleTime{10000};
  // The longest a request may run, from when handle() starts it: past it, the request's
  // database work stops at its next check (within a few thousand steps of SQLite), its
  // transaction is rolled back and it is answered 503 (code kInternalError) saying so.
  // Zero or less: no bound.
  std::chrono::milliseconds maxRequestTime{30000};
  // Open() first runs SQLite's integrity check of a file database (it reads the whole
  // file, and checks every index against its table) and refuses, naming the file, one
  // that it finds damaged.
  bool integrityCheck = false;
};

class KORA_LOCAL_API RequestHandler {
 public:
  // Opens (or creates) the database. Returns nullptr and sets *error (when not null),
  // naming the file, if the database cannot be opened, is not one of this service or,
  // with StorageOptions::integrityCheck, is damaged.
  static std::unique_ptr<RequestHandler> Open(const StorageOptions& options, std::string* error);

  ~RequestHandler();
  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  // Handles one request. `target` is the request target as sent (percent-encoded path
  // and optional query); `body` the raw request body, taken by value so that a caller
  // done with it can move it in (a row batch is parsed in place). Never throws and accepts any
  // bytes: malformed input gives a bad-request answer, a database failure an internal
  // error, a request past StorageOptions::maxRequestTime a 503, and none of them changes
  // stored data. Safe to call from many threads at once.
  Response handle(std::string_view method, std::string_view target, std::string body);

  // The reads of the service's console beside the protocol, which has none such: the
  // namespaces that `owner` owns, and up to 100 partition keys of a table that follow
  // `after` (empty: from the first); each in the protocol's envelope with "data" the
  // sorted array of names, refused as the protocol's reads are (an empty owner is a bad
  // request, another owner's namespace 10403, a missing one 10404). Any thread.
  Response listNamespaces(std::string_view owner);
  Response listPartitions(std::string_view ns, std::string_view table, std::string_view owner,
                          std::string_view after);

  // Removes every namespace, table and row, in one transaction; a request handled
  // meanwhile is carried out whole before it or after it. False with *error set (when
  // not null) when the database fails; nothing is removed then. Safe to call from any
  // thread, also while requests are handled.
  bool clear(std::string* error = nullptr);

  std::size_t maxBodyBytes() const { return maxBodyBytes_; }

 private:
  RequestHandler(std::unique_ptr<TableStorage> storage, const StorageOptions& options);

  std::unique_ptr<TableStorage> storage_;
  std::size_t maxBodyBytes_;
  std::size_t maxNameBytes_;
  std::chrono::milliseconds maxRequestTime_;
};

// The envelope of an answer that carries no data ("data": null), for refusals made
// outside the handler, such as the HTTP layer's own 413 or 404.
KORA_LOCAL_API Response ErrorResponse(int httpStatus, ServiceCode code, std::string_view message);

}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_REQUESTHANDLER_H_
