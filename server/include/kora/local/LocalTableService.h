// The local table service, embeddable: an HTTP server on a port of this machine that
// speaks the table protocol of the LumoTableStore client and keeps its data in SQLite.
//
//   kora::local::ServiceOptions options;           // ephemeral port, in-memory database
//   kora::local::LocalTableService service(options);
//   std::string error;
//   if (!service.start(&error)) { ... }
//   int port = service.port();                      // the port actually bound
//   ...
//   service.stop();                                 // or let the destructor do it
#ifndef KORA_LOCAL_LOCALTABLESERVICE_H_
#define KORA_LOCAL_LOCALTABLESERVICE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kora/local/Export.h"

namespace kora {
namespace local {

// What the service reports about each request it answered.
struct RequestLogEntry {
  std::string method;
  std::string path;  // the request path as sent, without the query
  int httpStatus = 0;
  int code = 0;  // the envelope's "code"
  std::chrono::microseconds duration{0};
};

struct ServiceOptions {
  // TCP port to listen on; 0 picks a free ephemeral port (read it back with port()).
  int port = 0;
  // Address to bind. The default serves this machine only.
  std::string bindAddress = "127.0.0.1";
  // SQLite database file, created when absent; empty keeps the data in memory until
  // the service object is destroyed.
  std::string databasePath;
  // Request bodies longer than this are refused (HTTP 413) without being kept.
  std::size_t maxBodyBytes = std::size_t{128} << 20;
  // The request bodies that all connections together hold at once, from their first
  // byte until their request has run, counted as their bytes arrive (a declared
  // Content-Length reserves nothing). A body whose next bytes would go beyond it is
  // answered 503 (code 10500, with Retry-After) and its connection closed; smaller ones
  // are still served meanwhile. Below maxBodyBytes it is also the largest body that can
  // be served: a longer declared length is refused at once.
  std::size_t maxBodyBytesInFlight = std::size_t{512} << 20;
  // The answers that the service holds at once: every answer made and not yet written to
  // its client, and the rows (or table names) of the getRow, scanRows and listTables
  // answers being made (each counted three times over, for the rows, the JSON text and
  // the answer copied out of it). While they are at the bound, a getRow, scanRows or
  // listTables is answered 503 (code 10500, with Retry-After) before it reads; one whose
  // rows or names would go beyond it stops reading them and is answered the same. Other
  // requests are served meanwhile: their answers are small, since a refusal quotes at
  // most a short prefix of what it refuses.
  std::size_t maxAnswerBytes = std::size_t{512} << 20;
  // Threads that run requests (and so SQLite); 0 picks max(4, hardware threads). The
  // connections themselves are served by one more thread, which only reads and writes
  // sockets: an open connection holds no thread while it waits or sends.
  int workerThreads = 0;
  // Connections open at once. Beyond it the connection idle longest is closed to make
  // room; when none is idle, the connection reading a request that has received nothing
  // for longest, if that is a tenth of stallTimeout or more; otherwise the newcomer is
  // answered 503 (code 10500) and closed. The process's descriptor limit, less 64,
  // bounds it too.
  int maxConnections = 4096;
  // A kept connection that sends nothing for this long is closed.
  std::chrono::milliseconds idleTimeout{5000};
  // A request head must arrive whole within this time from its first byte; otherwise it
  // is answered 408 and the connection closed.
  std::chrono::milliseconds requestHeadTimeout{10000};
  // A request body that sends nothing for this long is answered 408 and its connection
  // closed; an answer that the client does not read for as long closes it too.
  std::chrono::milliseconds stallTimeout{10000};
  // The most bytes (of UTF-8) of a namespace, table, partition or row key, and of a
  // column name: a request that sends a longer one is refused (400, code 10400, naming
  // the member).
  std::size_t maxNameBytes = 1024;
  // The longest a request may run on its worker: past it, its database work stops within
  // a few thousand SQLite steps, its transaction is rolled back and it is answered 503
  // (code 10500, with Retry-After) saying so. Zero or less: no bound.
  std::chrono::milliseconds maxRequestTime{30000};
  // start() first runs SQLite's integrity check of the database file (it reads the whole
  // file and checks every index against its table) and counts every partition's rows
  // against the count kept for it, and fails, naming the file, when it finds the file
  // damaged.
  bool checkDatabase = false;
  // The least rate of a request body: once bodyGraceTime has passed since the end of its
  // head, a body must have brought minBodyBytesPerSecond for every second since then,
  // or it is answered 408 and its connection closed; so a body of N bytes has
  // bodyGraceTime + N / minBodyBytesPerSecond to arrive. 0 asks for no rate.
  std::size_t minBodyBytesPerSecond = std::size_t{64} << 10;
  std::chrono::milliseconds bodyGraceTime{10000};
  // PEM files of the service's certificate (the chain, the service's own first) and of
  // its private key. Both set: the service speaks HTTPS only (TLS 1.2 or later); both
  // empty: plain HTTP. start() fails when a file cannot be read or the key does not
  // belong to the certificate.
  std::string tlsCertificateFile;
  std::string tlsKeyFile;
  // Serves the console, a web page at /console/ on the service's port that shows the
  // data, the last requests and the staged faults, and changes them (see
  // docs/local-service.md). Off by default here; tablestore-local turns it on when bound
  // to loopback.
  bool console = false;
  // Called once per request whose head was read, on a worker thread, possibly from
  // several at once; empty logs nothing.
  std::function<void(const RequestLogEntry&)> requestLogger;
};

// A failure the service stages on purpose, so that a test can see what its application
// does when the service fails: the next `count` requests that `match` fail this way.
struct Fault {
  enum class Kind {
    // Answers httpStatus with the envelope {code, message} instead of carrying the
    // request out. Nothing of the request is kept.
    kAnswer,
    // Carries the request out and answers it normally, only `delay` late.
    kDelay,
    // Closes the connection as soon as the request head is read, before the body is
    // read: the request is not carried out and gets no answer.
    kDropBeforeBody,
    // Carries the request out, then closes the connection without answering: the
    // request's changes are kept, but the client never hears of them.
    kDropAfterApplied,
  };
  Kind kind = Kind::kAnswer;
  // Which requests: empty for any; an operation name of the library ("createNamespace",
  // "addRows", "scanRows", ...); or a method and a path, where a segment in braces
  // matches any one segment ("POST /thirdtable/table/{ns}/{table}/row/batch"), and
  // percent-escapes are decoded in the match and the request alike. A request that fits
  // no operation is matched only by the empty text or by its path.
  std::string match;
  // How many requests it fails; each request takes the first staged fault it matches.
  int count = 1;
  // kAnswer: the answer given; injectFault refuses a status outside 100 to 599.
  int httpStatus = 503;
  int code = 10500;
  std::string message = "the service failed on purpose";
  // kAnswer: the answer's Retry-After, in seconds; none by default, so that a client
  // waits as its own retry policy says. injectFault refuses one below zero.
  std::optional<std::chrono::seconds> retryAfter;
  // Every kind waits this long before it acts (kDelay: before the request runs).
  std::chrono::milliseconds delay{0};
};

// Reads a fault from its text form, as tablestore-local's --fault takes it: the kind
// (answer, delay, drop-before-body, drop-after-applied), then settings separated by
// commas, each NAME=VALUE: match=..., count=N, status=N, code=N, delay-ms=N,
// retry-after=N (seconds), and message=... last, which takes the rest of the text.
//   "answer,match=addRows,count=2,status=503,retry-after=3"
//   "drop-after-applied,match=POST /thirdtable/table/{ns}/{table}/row/batch"
// False with *error set (when not null), naming the part it cannot read; what it reads
// is then checked by injectFault as any fault is.
KORA_LOCAL_API bool ParseFault(std::string_view text, Fault* fault, std::string* error = nullptr);

class KORA_LOCAL_API LocalTableService {
 public:
  explicit LocalTableService(ServiceOptions options);
  // Stops the service if it runs.
  ~LocalTableService();
  LocalTableService(const LocalTableService&) = delete;
  LocalTableService& operator=(const LocalTableService&) = delete;

  // Opens the database, binds the address and starts serving on background threads.
  // Returns once the service accepts connections. Returns false and sets *error (when
  // not null) if the database cannot be opened, the address cannot be bound, or the
  // service runs already. A stopped service may be started again; a file database then
  // shows what was stored before.
  bool start(std::string* error = nullptr);

  // The port the service listens on, or 0 when it does not run.
  int port() const;

  // Empties the running service: every namespace, table and row is gone, and so is every
  // staged fault, as if it had just started on an empty database. Connected clients
  // stay connected; a request that runs meanwhile is carried out before the reset or
  // after it, whole. False with *error set when the service does not run or the database
  // fails. Safe to call from any thread while the service runs.
  bool reset(std::string* error = nullptr);

  // Stages `fault` for the requests to come. False with *error set when the service does
  // not run or `fault.match` names no operation and is no "METHOD /path". Safe to call
  // from any thread while the service runs, also while requests run.
  bool injectFault(const Fault& fault, std::string* error = nullptr);
  // Drops every staged fault that has not acted yet.
  void clearFaults();
  // How many more requests the staged faults will fail.
  int pendingFaults() const;

  // Stops accepting, closes every connection (idle ones at once), waits for the
  // requests that run on worker threads and closes the database.
  // Idempotent; safe to call when the service never started. Call it from one thread at
  // a time, not from a request logger.
  void stop();

 private:
  class Impl;
  ServiceOptions options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace local
}  // namespace kora

#endif  // KORA_LOCAL_LOCALTABLESERVICE_H_
