/// Client objects: the table service operations with settings of their own, results that
/// say what became of each call, and asynchronous calls.
///
///   namespace ts = kora::HttpClient::TableStore;
///   ts::ClientOptions options;
///   options.baseUrl = L"https://tables.example.com";
///   options.owner = L"tenant-42";
///   options.retry.maxAttempts = 4;
///   ts::Client client(options);
///   ts::Result<void> made = client.createTable(L"shop", L"items");
///   if (!made) std::wcerr << made.message() << L"\n";
///   client.getRowAsync(L"shop", L"items", L"p", L"r", factory)
///       .then([](ts::Result<std::shared_ptr<kora::ITableRow>> read) { ... });
///
/// Every operation returns a Result (kora/Result.h): Result<void> for the writes and the
/// create and delete calls, Result<bool> for the two exist calls, the table names for
/// listTables, the row for getRow (an empty pointer, Done, when the service has none), the
/// page's rows for scanRows and the number of rows visited for scanAllRows. An operation
/// sends what the free function of the same name in kora/TableStore.h sends, with the same
/// retries and log entries, and its Result's error() is the ErrorCode that function would
/// have assigned (a new one for every call). The service's address, the owner id, the
/// time-out, the retry policy, the certificate authorities, the answer limit and the proxy
/// come from the client's options instead of the host configuration and application (read
/// once, when the client is made), and a listener in the options is told of every attempt
/// and call (kora/CallListener.h).
///
/// Synchronous calls are carried out on the calling thread (no hop to another thread); a
/// retry's wait blocks it. An `...Async` form of every operation returns at once a task of
/// the same Result; its requests are carried out by the client's I/O threads
/// (ClientOptions::ioThreads) over at most ClientOptions::maxConnections kept connections,
/// calls beyond waiting in order, and its retry waits are timers. Everything an asynchronous
/// call needs is taken before it returns: the rows of a write are encoded, names and the
/// scan filter read, the factory and visitor copied; the caller's objects need not outlive
/// it. The call's application code (the row factory, the rows' deserialize, the listener,
/// scanAllRowsAsync's visitor) runs on the client's own delivery thread, one call at a
/// time, never on an I/O thread; it should be quick, and must not wait for another
/// asynchronous call of the same client (which that thread would carry). The task's
/// continuations run on cpprestsdk's thread pool, never on an I/O thread: one that blocks
/// delays no other call.
/// The cancellation token ends the call promptly: NotSent when nothing was sent whole (the
/// message says "cancelled"), Unknown when a request was (a read's outcome does no harm).
///
/// A Client keeps its connections and threads for its lifetime. Copies share them and the
/// options: a copy is cheap, and one client may serve any number of threads at once.
/// Destroying the last copy ends the calls still in flight promptly, with a message saying
/// that the client was closed (NotSent, or Unknown for a request sent whole), and waits for
/// its threads. Making a client sends nothing and never throws; options it cannot use (an
/// empty or malformed base URL, an unusable certificate file, an option out of range) fail
/// every call, NotSent, with the message saying why.
/// \file
#ifndef KORA_CLIENT_H_
#define KORA_CLIENT_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>
#include "kora/CallListener.h"

#include "kora/ErrorCode.h"
#include "kora/Export.h"
#include "kora/KoraWebService.h"
#include "kora/Result.h"
#include "kora/RetryPolicy.h"
#include "kora/RowScanFilter.h"
#include "kora/TableRow.h"
#include "kora/TableStore.h"

namespace kora {
namespace HttpClient {
namespace TableStore {

struct KORA_TABLESTORE_API ClientOptions {
  std::wstring baseUrl;  ///< as "tablestore"
  std::wstring owner;    ///< the owner id of the data this client keeps
  /// The time-out, the certificate authorities, the answer limit and the proxy of every
  /// exchange, as "tablestore.timeout_ms", "tablestore.ca_file", "tablestore.max_answer_mib"
  /// and "tablestore.proxy" (kora/KoraWebService.h says what each means).
  KoraWebService::TransportOptions transport;
  RetryPolicy retry;                       ///< as "tablestore.retry.*"
  std::shared_ptr<CallListener> listener;  ///< told of every attempt and call; may be empty
  int ioThreads = 1;                       ///< the I/O threads serving all async calls, 1-64
  int maxConnections = 16;                 ///< kept connections of the async calls, 1-4096
  /// Async calls waiting for a connection at most; past it a call ends at once, NotSent,
  /// with a message naming "maxPendingCalls".
  std::size_t maxPendingCalls = 10000;

  /// What the free functions use now: the base URL and the retry policy from the host
  /// configuration, the transport's options from TransportOptions::fromConfiguration(),
  /// and the owner id from the host application. Throws std::invalid_argument, naming the
  /// key, for a value that is not a number in its range.
  static ClientOptions fromConfiguration();
};

class KORA_TABLESTORE_API Client {
 public:
  explicit Client(ClientOptions options);

  /// The options the client was made with.
  const ClientOptions& options() const;

  using Token = pplx::cancellation_token;
  using Rows = std::vector<std::shared_ptr<ITableRow>>;

  Result<void> createNamespace(const std::wstring& namespaceName) const;
  pplx::task<Result<void>> createNamespaceAsync(const std::wstring& namespaceName,
                                                Token token = Token::none()) const;

  /// Done with false when the service has no such namespace.
  Result<bool> existNamespace(const std::wstring& namespaceName) const;
  pplx::task<Result<bool>> existNamespaceAsync(const std::wstring& namespaceName,
                                               Token token = Token::none()) const;

  Result<void> deleteNamespace(const std::wstring& namespaceName) const;
  pplx::task<Result<void>> deleteNamespaceAsync(const std::wstring& namespaceName,
                                                Token token = Token::none()) const;

  Result<std::vector<std::wstring>> listTables(const std::wstring& namespaceName) const;
  pplx::task<Result<std::vector<std::wstring>>> listTablesAsync(const std::wstring& namespaceName,
                                                                Token token = Token::none()) const;

  Result<void> createTable(const std::wstring& namespaceName, const std::wstring& tableName) const;
  pplx::task<Result<void>> createTableAsync(const std::wstring& namespaceName,
                                            const std::wstring& tableName,
                                            Token token = Token::none()) const;

  /// Done with false when the service has no such table.
  Result<bool> existTable(const std::wstring& namespaceName, const std::wstring& tableName) const;
  pplx::task<Result<bool>> existTableAsync(const std::wstring& namespaceName,
                                           const std::wstring& tableName,
                                           Token token = Token::none()) const;

  Result<void> deleteTable(const std::wstring& namespaceName, const std::wstring& tableName) const;
  pplx::task<Result<void>> deleteTableAsync(const std::wstring& namespaceName,
                                            const std::wstring& tableName,
                                            Token token = Token::none()) const;

  /// A null row or an empty key anywhere in `rows` ends the call at once, NotSent.
  Result<void> addRows(const std::wstring& namespaceName, const std::wstring& tableName,
                       const std::vector<ITableRow*>& rows, int schemaVersion) const;
  pplx::task<Result<void>> addRowsAsync(const std::wstring& namespaceName,
                                        const std::wstring& tableName,
                                        const std::vector<ITableRow*>& rows, int schemaVersion,
                                        Token token = Token::none()) const;

  Result<void> updateRows(const std::wstring& namespaceName, const std::wstring& tableName,
                          const std::vector<ITableRow*>& rows) const;
  pplx::task<Result<void>> updateRowsAsync(const std::wstring& namespaceName,
                                           const std::wstring& tableName,
                                           const std::vector<ITableRow*>& rows,
                                           Token token = Token::none()) const;

  Result<void> deleteRows(const std::wstring& namespaceName, const std::wstring& tableName,
                          const std::wstring& partitionKey,
                          const std::vector<std::wstring>& rowKeys) const;
  pplx::task<Result<void>> deleteRowsAsync(const std::wstring& namespaceName,
                                           const std::wstring& tableName,
                                           const std::wstring& partitionKey,
                                           const std::vector<std::wstring>& rowKeys,
                                           Token token = Token::none()) const;

  /// The row, or an empty pointer (Done) when the service has none.
  Result<std::shared_ptr<ITableRow>> getRow(const std::wstring& namespaceName,
                                            const std::wstring& tableName,
                                            const std::wstring& partitionKey,
                                            const std::wstring& rowKey,
                                            const RowFactory& factory) const;
  pplx::task<Result<std::shared_ptr<ITableRow>>> getRowAsync(const std::wstring& namespaceName,
                                                             const std::wstring& tableName,
                                                             const std::wstring& partitionKey,
                                                             const std::wstring& rowKey,
                                                             const RowFactory& factory,
                                                             Token token = Token::none()) const;

  /// One page, all or nothing; an empty page is Done with no rows (also when the service's
  /// answer holds no rows array).
  Result<Rows> scanRows(const std::wstring& namespaceName, const std::wstring& tableName,
                        IRowScanFilter* filter, const RowFactory& factory) const;
  pplx::task<Result<Rows>> scanRowsAsync(const std::wstring& namespaceName,
                                         const std::wstring& tableName, IRowScanFilter* filter,
                                         const RowFactory& factory,
                                         Token token = Token::none()) const;

  /// Every row of the filter's partition that passes it, page after page, to `visit` (as
  /// the free function scanAllRows): Done with the number of rows visited, when a page held
  /// fewer rows than the page size or `visit` returned false. A page that fails ends the
  /// walk with that page's Result; the rows of earlier pages have been visited. The
  /// asynchronous form reads the filter once, before it returns, and leaves it untouched;
  /// it calls `visit` one page at a time, in order, never two at once.
  Result<std::size_t> scanAllRows(const std::wstring& namespaceName, const std::wstring& tableName,
                                  IRowScanFilter* filter, const RowFactory& factory,
                                  const RowVisitor& visit) const;
  pplx::task<Result<std::size_t>> scanAllRowsAsync(
      const std::wstring& namespaceName, const std::wstring& tableName, IRowScanFilter* filter,
      const RowFactory& factory, const RowVisitor& visit, Token token = Token::none()) const;

  /// Internal: what the operations read of the client, and what the copies of one client
  /// share (closing the client when the last goes).
  class State;
  class Owner;

 private:
  std::shared_ptr<const Owner> owner_;
};

}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora

#endif  // KORA_CLIENT_H_
