// Internal: the twelve operations as the frame runs them (Frame.h). Each makes its call from
// the caller's arguments and runs its steps before sending (the rows of a write are encoded,
// the body built) before it returns, so that a driver may carry the call after the caller's
// arguments are gone; the read step keeps its own copy of the row factory. The free functions
// of kora/TableStore.h pass configured() and carry the call on the seam; a Client passes its
// own state and carries it on its channel.
#ifndef LTS_SOURCE_OPERATIONS_H_
#define LTS_SOURCE_OPERATIONS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include "Frame.h"
#include "kora/CallListener.h"
#include "kora/ErrorCode.h"
#include "kora/Result.h"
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
  // The transport client that carries the call's requests on the seam; null for a call
  // that a channel carries (its request is then made as method, target and body text).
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

// Who makes a call: its settings, and the caller's ErrorCode (null: the call's own).
struct Context {
  const CallSettings& settings;
  ErrorCode* error;
};

using Rows = std::vector<std::shared_ptr<ITableRow>>;

CallPtr<bool> createNamespace(const Context& context, const std::wstring& namespaceName);
CallPtr<bool> existNamespace(const Context& context, const std::wstring& namespaceName);
CallPtr<bool> deleteNamespace(const Context& context, const std::wstring& namespaceName);
CallPtr<std::vector<std::wstring>> listTables(const Context& context,
                                              const std::wstring& namespaceName);
CallPtr<bool> createTable(const Context& context, const std::wstring& namespaceName,
                          const std::wstring& tableName);
CallPtr<bool> existTable(const Context& context, const std::wstring& namespaceName,
                         const std::wstring& tableName);
CallPtr<bool> deleteTable(const Context& context, const std::wstring& namespaceName,
                          const std::wstring& tableName);
CallPtr<bool> addRows(const Context& context, const std::wstring& namespaceName,
                      const std::wstring& tableName, const std::vector<ITableRow*>& rows,
                      int schemaVersion);
CallPtr<bool> updateRows(const Context& context, const std::wstring& namespaceName,
                         const std::wstring& tableName, const std::vector<ITableRow*>& rows);
CallPtr<bool> deleteRows(const Context& context, const std::wstring& namespaceName,
                         const std::wstring& tableName, const std::wstring& partitionKey,
                         const std::vector<std::wstring>& rowKeys);
// The row, or an empty pointer (Done) when the service has none.
CallPtr<std::shared_ptr<ITableRow>> getRow(const Context& context,
                                           const std::wstring& namespaceName,
                                           const std::wstring& tableName,
                                           const std::wstring& partitionKey,
                                           const std::wstring& rowKey, const RowFactory& factory);
// One page. An answer with code 10000 whose "data" holds no "rows" array is a page without
// rows (Done), for scanRows and for every page of a walk alike.
CallPtr<Rows> scanRows(const Context& context, const std::wstring& namespaceName,
                       const std::wstring& tableName, IRowScanFilter* filter,
                       const RowFactory& factory);

// What a walk over a partition keeps of its filter, read once (in the order scanRows reads
// it), so that its pages need the filter no more.
struct ScanPlan {
  std::wstring partition;
  web::json::value conditions;
  int firstPage = 0;
  int pageSize = 0;
};
ScanPlan planScan(IRowScanFilter& filter);
// Page `page` of a walk.
CallPtr<Rows> scanPage(const Context& context, const std::wstring& namespaceName,
                       const std::wstring& tableName, const ScanPlan& plan, int page,
                       const RowFactory& factory);
// Whether a page of `rows` rows ends the walk.
bool lastPage(int pageSize, int page, std::size_t rows);
// A walk that cannot start (`why`: no filter, no visitor), ended through the frame.
CallPtr<std::size_t> refusedWalk(const Context& context, const std::wstring& namespaceName,
                                 const std::wstring& tableName, const std::string& why);

// What ends a walk that a service would otherwise make endless: a page that holds the rows
// of the page before, or more rows read than the largest total the pages gave.
class WalkCheck {
 public:
  // Before a page's rows are visited: why the walk must stop, or empty.
  std::string stopAt(int page, const Rows& rows, const ServiceAnswer& answer);

 private:
  std::vector<std::wstring> previousKeys_;
  int64_t rowsRead_ = 0;
  std::optional<int64_t> largestTotal_;
};

// Ends a walk that WalkCheck stopped: recorded (in the caller's ErrorCode, when there is
// one) and logged as a caught standard exception is; its outcome is unknown.
Result<std::size_t> walkFailed(ErrorCode* callerError, ServiceAnswer answer,
                               const std::string& why);

// Every row of the filter's partition that passes it, page after page, each page's call
// carried by `drive` on the calling thread; the number of rows visited. The filter is read
// for each page and left as it was found.
Result<std::size_t> scanAllRows(const Context& context, const std::wstring& namespaceName,
                                const std::wstring& tableName, IRowScanFilter* filter,
                                const RowFactory& factory, const RowVisitor& visit,
                                const SyncDriver& drive);

}  // namespace operation
}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora

#endif  // LTS_SOURCE_OPERATIONS_H_
