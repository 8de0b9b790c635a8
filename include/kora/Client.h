/// Client objects: the table service operations with settings of their own, for applications
/// that talk to more than one service or owner, or want to hear of every call.
///
///   namespace ts = kora::HttpClient::TableStore;
///   ts::ClientOptions options;
///   options.baseUrl = L"https://tables.example.com";
///   options.owner = L"tenant-42";
///   options.retry.maxAttempts = 4;
///   ts::Client client(options);
///   kora::ErrorCode error;
///   ts::ServiceAnswer answer;
///   if (!client.createTable(L"shop", L"items", error, answer)) { ... }
///
/// A Client's operations have the names, parameters, three overloads, results and meaning of
/// the free functions of kora/TableStore.h, and run the same code, with two differences: the
/// service's address, the owner id, the time-out, the retry policy, the certificate
/// authorities, the answer limit and the proxy come from the client's options instead of the
/// host configuration and application (read once, when the client is made), and a listener in
/// the options is told of every attempt and call (kora/CallListener.h). The log and the
/// ErrorCode are used as the free functions use them.
///
/// A Client keeps its connections for its lifetime. Copies share them and the options: a copy
/// is cheap, and one client may serve any number of threads at once. Making a client sends
/// nothing and never throws; options it cannot use (an empty or malformed base URL, an
/// unusable certificate file) fail every call through the standard-exception path, with the
/// message saying why.
/// \file
#ifndef KORA_CLIENT_H_
#define KORA_CLIENT_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kora/CallListener.h"
#include "kora/ErrorCode.h"
#include "kora/Export.h"
#include "kora/RetryPolicy.h"
#include "kora/RowScanFilter.h"
#include "kora/TableRow.h"
#include "kora/TableStore.h"

namespace kora {
namespace HttpClient {
namespace TableStore {

struct KORA_TABLESTORE_API ClientOptions {
  std::wstring baseUrl;                      ///< as "tablestore"
  std::wstring owner;                        ///< the owner id of the data this client keeps
  std::chrono::milliseconds timeout{30000};  ///< as "tablestore.timeout_ms"
  RetryPolicy retry;                         ///< as "tablestore.retry.*"
  std::string caFile;                        ///< as "tablestore.ca_file"
  int maxAnswerMib = 256;                    ///< as "tablestore.max_answer_mib"
  std::string proxy;                         ///< as "tablestore.proxy"; empty: the environment's
  std::shared_ptr<CallListener> listener;    ///< told of every attempt and call; may be empty

  /// What the free functions use now: every setting from the host configuration, and the
  /// owner id from the host application. Throws std::invalid_argument, naming the key, for a
  /// value that is not a number in its range.
  static ClientOptions fromConfiguration();
};

class KORA_TABLESTORE_API Client {
 public:
  explicit Client(ClientOptions options);

  /// The options the client was made with.
  const ClientOptions& options() const;

  bool createNamespace(const std::wstring& namespaceName, ErrorCode& error,
                       ServiceAnswer& answer) const;
  bool createNamespace(const std::wstring& namespaceName, ErrorCode& error) const;
  bool createNamespace(const std::wstring& namespaceName) const;

  bool existNamespace(const std::wstring& namespaceName, ErrorCode& error,
                      ServiceAnswer& answer) const;
  bool existNamespace(const std::wstring& namespaceName, ErrorCode& error) const;
  bool existNamespace(const std::wstring& namespaceName) const;

  bool deleteNamespace(const std::wstring& namespaceName, ErrorCode& error,
                       ServiceAnswer& answer) const;
  bool deleteNamespace(const std::wstring& namespaceName, ErrorCode& error) const;
  bool deleteNamespace(const std::wstring& namespaceName) const;

  std::vector<std::wstring> listTables(const std::wstring& namespaceName, ErrorCode& error,
                                       ServiceAnswer& answer) const;
  std::vector<std::wstring> listTables(const std::wstring& namespaceName, ErrorCode& error) const;
  std::vector<std::wstring> listTables(const std::wstring& namespaceName) const;

  bool createTable(const std::wstring& namespaceName, const std::wstring& tableName,
                   ErrorCode& error, ServiceAnswer& answer) const;
  bool createTable(const std::wstring& namespaceName, const std::wstring& tableName,
                   ErrorCode& error) const;
  bool createTable(const std::wstring& namespaceName, const std::wstring& tableName) const;

  bool existTable(const std::wstring& namespaceName, const std::wstring& tableName,
                  ErrorCode& error, ServiceAnswer& answer) const;
  bool existTable(const std::wstring& namespaceName, const std::wstring& tableName,
                  ErrorCode& error) const;
  bool existTable(const std::wstring& namespaceName, const std::wstring& tableName) const;

  bool deleteTable(const std::wstring& namespaceName, const std::wstring& tableName,
                   ErrorCode& error, ServiceAnswer& answer) const;
  bool deleteTable(const std::wstring& namespaceName, const std::wstring& tableName,
                   ErrorCode& error) const;
  bool deleteTable(const std::wstring& namespaceName, const std::wstring& tableName) const;

  bool addRows(const std::wstring& namespaceName, const std::wstring& tableName,
               const std::vector<ITableRow*>& rows, int schemaVersion, ErrorCode& error,
               ServiceAnswer& answer) const;
  bool addRows(const std::wstring& namespaceName, const std::wstring& tableName,
               const std::vector<ITableRow*>& rows, int schemaVersion, ErrorCode& error) const;
  bool addRows(const std::wstring& namespaceName, const std::wstring& tableName,
               const std::vector<ITableRow*>& rows, int schemaVersion) const;

  bool updateRows(const std::wstring& namespaceName, const std::wstring& tableName,
                  const std::vector<ITableRow*>& rows, ErrorCode& error,
                  ServiceAnswer& answer) const;
  bool updateRows(const std::wstring& namespaceName, const std::wstring& tableName,
                  const std::vector<ITableRow*>& rows, ErrorCode& error) const;
  bool updateRows(const std::wstring& namespaceName, const std::wstring& tableName,
                  const std::vector<ITableRow*>& rows) const;

  bool deleteRows(const std::wstring& namespaceName, const std::wstring& tableName,
                  const std::wstring& partitionKey, const std::vector<std::wstring>& rowKeys,
                  ErrorCode& error, ServiceAnswer& answer) const;
  bool deleteRows(const std::wstring& namespaceName, const std::wstring& tableName,
                  const std::wstring& partitionKey, const std::vector<std::wstring>& rowKeys,
                  ErrorCode& error) const;
  bool deleteRows(const std::wstring& namespaceName, const std::wstring& tableName,
                  const std::wstring& partitionKey, const std::vector<std::wstring>& rowKeys) const;

  std::shared_ptr<ITableRow> getRow(const std::wstring& namespaceName,
                                    const std::wstring& tableName, const std::wstring& partitionKey,
                                    const std::wstring& rowKey, const RowFactory& factory,
                                    ErrorCode& error, ServiceAnswer& answer) const;
  std::shared_ptr<ITableRow> getRow(const std::wstring& namespaceName,
                                    const std::wstring& tableName, const std::wstring& partitionKey,
                                    const std::wstring& rowKey, const RowFactory& factory,
                                    ErrorCode& error) const;
  std::shared_ptr<ITableRow> getRow(const std::wstring& namespaceName,
                                    const std::wstring& tableName, const std::wstring& partitionKey,
                                    const std::wstring& rowKey, const RowFactory& factory) const;

  std::vector<std::shared_ptr<ITableRow>> scanRows(const std::wstring& namespaceName,
                                                   const std::wstring& tableName,
                                                   IRowScanFilter* filter,
                                                   const RowFactory& factory, ErrorCode& error,
                                                   ServiceAnswer& answer) const;
  std::vector<std::shared_ptr<ITableRow>> scanRows(const std::wstring& namespaceName,
                                                   const std::wstring& tableName,
                                                   IRowScanFilter* filter,
                                                   const RowFactory& factory,
                                                   ErrorCode& error) const;
  std::vector<std::shared_ptr<ITableRow>> scanRows(const std::wstring& namespaceName,
                                                   const std::wstring& tableName,
                                                   IRowScanFilter* filter,
                                                   const RowFactory& factory) const;

  bool scanAllRows(const std::wstring& namespaceName, const std::wstring& tableName,
                   IRowScanFilter* filter, const RowFactory& factory, const RowVisitor& visit,
                   ErrorCode& error, ServiceAnswer& answer) const;
  bool scanAllRows(const std::wstring& namespaceName, const std::wstring& tableName,
                   IRowScanFilter* filter, const RowFactory& factory, const RowVisitor& visit,
                   ErrorCode& error) const;
  bool scanAllRows(const std::wstring& namespaceName, const std::wstring& tableName,
                   IRowScanFilter* filter, const RowFactory& factory,
                   const RowVisitor& visit) const;

  /// Internal: what the operations read of the client.
  class State;

 private:
  std::shared_ptr<const State> state_;
};

}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora

#endif  // KORA_CLIENT_H_
