// Internal: the twelve operations and scanAllRows as the frame runs them, with the settings of
// the call (the transport client, the owner id, the retry policy and the listener) as their
// first parameter. The free functions of kora/TableStore.h pass configured(); a Client passes
// its own state. `answer` may be null (the overloads without one).
#ifndef LTS_SOURCE_OPERATIONS_H_
#define LTS_SOURCE_OPERATIONS_H_

#include <memory>
#include <string>
#include <vector>

#include <cpprest/http_client.h>

#include "kora/CallListener.h"
#include "kora/ErrorCode.h"
#include "kora/RetryPolicy.h"
#include "kora/RowScanFilter.h"
#include "kora/TableRow.h"
#include "kora/TableStore.h"

namespace kora {
namespace HttpClient {
namespace TableStore {
namespace operation {

// What a call takes from outside itself. Each is asked for at the step of the frame where
// the host would be asked; any of them may throw, which fails the call as any exception does.
class CallSettings {
 public:
  virtual ~CallSettings() = default;
  // The transport client that carries the call's requests.
  virtual std::shared_ptr<web::http::client::http_client> transport() const = 0;
  // The owner id of the data the call touches.
  virtual std::wstring ownerId() const = 0;
  virtual RetryPolicy retryPolicy() const = 0;
  // Told of every attempt and of the call; null for none.
  virtual CallListener* listener() const = 0;
};

// The settings of the free functions: the service from the configuration's "tablestore", the
// owner id from the host application, the policy from "tablestore.retry.*", no listener; all
// read afresh on every call.
const CallSettings& configured();

bool createNamespace(const CallSettings& settings, const std::wstring& namespaceName,
                     ErrorCode& error, ServiceAnswer* answer);
bool existNamespace(const CallSettings& settings, const std::wstring& namespaceName,
                    ErrorCode& error, ServiceAnswer* answer);
bool deleteNamespace(const CallSettings& settings, const std::wstring& namespaceName,
                     ErrorCode& error, ServiceAnswer* answer);
std::vector<std::wstring> listTables(const CallSettings& settings,
                                     const std::wstring& namespaceName, ErrorCode& error,
                                     ServiceAnswer* answer);
bool createTable(const CallSettings& settings, const std::wstring& namespaceName,
                 const std::wstring& tableName, ErrorCode& error, ServiceAnswer* answer);
bool existTable(const CallSettings& settings, const std::wstring& namespaceName,
                const std::wstring& tableName, ErrorCode& error, ServiceAnswer* answer);
bool deleteTable(const CallSettings& settings, const std::wstring& namespaceName,
                 const std::wstring& tableName, ErrorCode& error, ServiceAnswer* answer);
bool addRows(const CallSettings& settings, const std::wstring& namespaceName,
             const std::wstring& tableName, const std::vector<ITableRow*>& rows, int schemaVersion,
             ErrorCode& error, ServiceAnswer* answer);
bool updateRows(const CallSettings& settings, const std::wstring& namespaceName,
                const std::wstring& tableName, const std::vector<ITableRow*>& rows,
                ErrorCode& error, ServiceAnswer* answer);
bool deleteRows(const CallSettings& settings, const std::wstring& namespaceName,
                const std::wstring& tableName, const std::wstring& partitionKey,
                const std::vector<std::wstring>& rowKeys, ErrorCode& error, ServiceAnswer* answer);
std::shared_ptr<ITableRow> getRow(const CallSettings& settings, const std::wstring& namespaceName,
                                  const std::wstring& tableName, const std::wstring& partitionKey,
                                  const std::wstring& rowKey, const RowFactory& factory,
                                  ErrorCode& error, ServiceAnswer* answer);
// `accepted`, when not null, is set to whether the service's answer was accepted (an empty
// result is then an empty page, not a failure).
std::vector<std::shared_ptr<ITableRow>> scanRows(const CallSettings& settings,
                                                 const std::wstring& namespaceName,
                                                 const std::wstring& tableName,
                                                 IRowScanFilter* filter, const RowFactory& factory,
                                                 ErrorCode& error, ServiceAnswer* answer,
                                                 bool* accepted = nullptr);
bool scanAllRows(const CallSettings& settings, const std::wstring& namespaceName,
                 const std::wstring& tableName, IRowScanFilter* filter, const RowFactory& factory,
                 const RowVisitor& visit, ErrorCode& error, ServiceAnswer* answer);

}  // namespace operation
}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora

#endif  // LTS_SOURCE_OPERATIONS_H_
