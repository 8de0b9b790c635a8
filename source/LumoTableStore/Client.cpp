// Client objects (kora/Client.h): the operations of TableStore.cpp with the settings of one
// client, and the call listener's defaults.
#include "kora/Client.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "Operations.h"
#include "RetryPolicy.h"
#include "kora/Application.h"
#include "kora/ConfigManager.h"
#include "kora/KoraWebService.h"
#include "kora/StringUtils.h"

namespace kora {
namespace HttpClient {
namespace TableStore {

// Binds one set of ClientOptions to the table operations: the constructor turns the options into a
// State, and each operation method passes that State on to its namesake in namespace operation,
// which does the work. Options that cannot be used do not make the constructor fail; the exception
// is stored and comes out when an operation asks for the transport. Overloads without an ErrorCode
// go through the ones that take it, and those pass a null pointer in place of the answer. The
// listener's default callbacks do nothing.
CallListener::~CallListener() = default;
void CallListener::onAttempt(const AttemptRecord& /*attempt*/) {}
void CallListener::onCall(const CallRecord& /*call*/) {}

// Gathers the settings from three sources: the configuration manager for the URL, the application
// for the owner, and the transport and retry helpers for the rest. Nothing is validated here; that
// waits until a State is built from the options.
ClientOptions ClientOptions::fromConfiguration() {
  ClientOptions options;
  options.baseUrl = LumoConfigManager::Get()->GetConfigValue(L"tablestore");
  std::wstring ownerName;
  // GetOwnerInfo fills two outputs; only the first is kept, and ownerName just gives the second
  // somewhere to go.
  IApplication::Get()->GetOwnerInfo(options.owner, ownerName);
  // The four transport fields are copied one by one here and copied back in State's constructor,
  // so a further transport setting has to be added in both places to reach the HTTP client.
  const KoraWebService::TransportOptions transport =
      KoraWebService::TransportOptions::fromConfiguration();
  options.timeout = transport.timeout;
  options.caFile = transport.caFile;
  options.maxAnswerMib = transport.maxAnswerMib;
  options.proxy = transport.proxy;
  options.retry = internal::configuredRetryPolicy(/*durationsToo=*/true);
  return options;
}

// What the operations read of a client: made once, read by any number of threads.
class Client::State final : public operation::CallSettings {
 public:
  // The body reads options_ and not the parameter, which has been moved from by then. The try
  // block surrounds all the checks and the creation of the transport, so whichever step fails
  // first decides the stored exception.
  explicit State(ClientOptions options) : options_(std::move(options)) {
    try {
      // fromConfiguration does not check the URL it reads, so an empty one gets as far as this
      // test, which gives it a message that names the option.
      if (options_.baseUrl.empty()) {
        throw std::invalid_argument(
            "the client's options name no table service (ClientOptions::baseUrl is empty)");
      }
      // Runs before the transport is created, so a retry policy rejected here leaves no HTTP
      // client behind.
      internal::requireUsable(options_.retry);
      KoraWebService::TransportOptions transport;
      transport.timeout = options_.timeout;
      transport.caFile = options_.caFile;
      transport.maxAnswerMib = options_.maxAnswerMib;
      transport.proxy = options_.proxy;
      // The one HTTP client is made here and reused by the operations. If this throws, transport_
      // stays empty and unusable_ is set instead.
      transport_ = KoraWebService::CreateClient(options_.baseUrl, transport);
    } catch (...) {
      // Every call fails with it, through the frame's exception path.
      unusable_ = std::current_exception();
    }
  }

  // The reference points into this State and is valid only as long as the State lives.
  const ClientOptions& options() const { return options_; }

  // The stored exception is tested first, because transport_ is empty whenever it is set.
  // Rethrowing leaves unusable_ in place, so later calls fail the same way. The returned
  // shared_ptr keeps the HTTP client alive for a caller that still holds it after the State is
  // gone.
  std::shared_ptr<web::http::client::http_client> transport() const override {
    if (unusable_) std::rethrow_exception(unusable_);
    return transport_;
  }
  std::wstring ownerId() const override { return options_.owner; }
  RetryPolicy retryPolicy() const override { return options_.retry; }
  // A borrowed pointer: options_ keeps the ownership, so it must not be deleted or kept beyond the
  // State. It is null when the options hold no listener.
  CallListener* listener() const override { return options_.listener.get(); }

 private:
  // Const, and the other members are written only in the constructor, which is why the getters
  // read them without a lock. A member that changes later would need one.
  const ClientOptions options_;
  std::shared_ptr<web::http::client::http_client> transport_;
  // Set only when the constructor's try block threw; null means that transport_ was assigned.
  std::exception_ptr unusable_;
};

// The options are moved along into the State, so a caller that passes a temporary pays for no
// extra copy of the strings.
Client::Client(ClientOptions options) : state_(std::make_shared<State>(std::move(options))) {}

// Returns the options as they were given, even when the State found them unusable; the reference
// must not outlive the State.
const ClientOptions& Client::options() const { return state_->options(); }

// Each operation three times: with an answer, with an ErrorCode only, and with neither.

bool Client::createNamespace(const std::wstring& ns, ErrorCode& error,
                             ServiceAnswer& answer) const {
  // The address of a reference is never null, so a non-null pointer tells the operation that the
  // caller wants the answer.
  return operation::createNamespace(*state_, ns, error, &answer);
}
bool Client::createNamespace(const std::wstring& ns, ErrorCode& error) const {
  // The null pointer stands for "no answer wanted"; it is the only difference from the overload
  // above.
  return operation::createNamespace(*state_, ns, error, nullptr);
}
bool Client::createNamespace(const std::wstring& ns) const {
  ErrorCode error;
  // Two arguments select the ErrorCode overload, so this does not call itself. The local error is
  // dropped on return.
  return createNamespace(ns, error);
}

bool Client::existNamespace(const std::wstring& ns, ErrorCode& error, ServiceAnswer& answer) const {
  return operation::existNamespace(*state_, ns, error, &answer);
}
bool Client::existNamespace(const std::wstring& ns, ErrorCode& error) const {
  return operation::existNamespace(*state_, ns, error, nullptr);
}
bool Client::existNamespace(const std::wstring& ns) const {
  ErrorCode error;
  // Only the bool gets back to the caller; what the operation wrote to error is lost. Callers that
  // need the reason use an overload with an ErrorCode.
  return existNamespace(ns, error);
}

bool Client::deleteNamespace(const std::wstring& ns, ErrorCode& error,
                             ServiceAnswer& answer) const {
  return operation::deleteNamespace(*state_, ns, error, &answer);
}
bool Client::deleteNamespace(const std::wstring& ns, ErrorCode& error) const {
  return operation::deleteNamespace(*state_, ns, error, nullptr);
}
bool Client::deleteNamespace(const std::wstring& ns) const {
  ErrorCode error;
  return deleteNamespace(ns, error);
}

std::vector<std::wstring> Client::listTables(const std::wstring& ns, ErrorCode& error,
                                             ServiceAnswer& answer) const {
  return operation::listTables(*state_, ns, error, &answer);
}
std::vector<std::wstring> Client::listTables(const std::wstring& ns, ErrorCode& error) const {
  return operation::listTables(*state_, ns, error, nullptr);
}
std::vector<std::wstring> Client::listTables(const std::wstring& ns) const {
  ErrorCode error;
  // The list is all that comes back, so an empty one arrives without the ErrorCode that went with
  // it.
  return listTables(ns, error);
}

bool Client::createTable(const std::wstring& ns, const std::wstring& table, ErrorCode& error,
                         ServiceAnswer& answer) const {
  return operation::createTable(*state_, ns, table, error, &answer);
}
bool Client::createTable(const std::wstring& ns, const std::wstring& table,
                         ErrorCode& error) const {
  return operation::createTable(*state_, ns, table, error, nullptr);
}
bool Client::createTable(const std::wstring& ns, const std::wstring& table) const {
  ErrorCode error;
  return createTable(ns, table, error);
}

bool Client::existTable(const std::wstring& ns, const std::wstring& table, ErrorCode& error,
                        ServiceAnswer& answer) const {
  // State goes in as a CallSettings, the base class through which the operations read the owner,
  // retry policy, listener and transport.
  return operation::existTable(*state_, ns, table, error, &answer);
}
bool Client::existTable(const std::wstring& ns, const std::wstring& table, ErrorCode& error) const {
  return operation::existTable(*state_, ns, table, error, nullptr);
}
bool Client::existTable(const std::wstring& ns, const std::wstring& table) const {
  ErrorCode error;
  return existTable(ns, table, error);
}

bool Client::deleteTable(const std::wstring& ns, const std::wstring& table, ErrorCode& error,
                         ServiceAnswer& answer) const {
  return operation::deleteTable(*state_, ns, table, error, &answer);
}
bool Client::deleteTable(const std::wstring& ns, const std::wstring& table,
                         ErrorCode& error) const {
  return operation::deleteTable(*state_, ns, table, error, nullptr);
}
bool Client::deleteTable(const std::wstring& ns, const std::wstring& table) const {
  ErrorCode error;
  return deleteTable(ns, table, error);
}

bool Client::addRows(const std::wstring& ns, const std::wstring& table,
                     const std::vector<ITableRow*>& rows, int schemaVersion, ErrorCode& error,
                     ServiceAnswer& answer) const {
  // The rows are passed on as raw pointers and are neither copied, checked nor deleted here; they
  // remain the caller's and must stay valid until the call returns.
  return operation::addRows(*state_, ns, table, rows, schemaVersion, error, &answer);
}
bool Client::addRows(const std::wstring& ns, const std::wstring& table,
                     const std::vector<ITableRow*>& rows, int schemaVersion,
                     ErrorCode& error) const {
  return operation::addRows(*state_, ns, table, rows, schemaVersion, error, nullptr);
}
bool Client::addRows(const std::wstring& ns, const std::wstring& table,
                     const std::vector<ITableRow*>& rows, int schemaVersion) const {
  ErrorCode error;
  return addRows(ns, table, rows, schemaVersion, error);
}

bool Client::updateRows(const std::wstring& ns, const std::wstring& table,
                        const std::vector<ITableRow*>& rows, ErrorCode& error,
                        ServiceAnswer& answer) const {
  // Unlike addRows, this takes no schema version, so none is passed on.
  return operation::updateRows(*state_, ns, table, rows, error, &answer);
}
bool Client::updateRows(const std::wstring& ns, const std::wstring& table,
                        const std::vector<ITableRow*>& rows, ErrorCode& error) const {
  return operation::updateRows(*state_, ns, table, rows, error, nullptr);
}
bool Client::updateRows(const std::wstring& ns, const std::wstring& table,
                        const std::vector<ITableRow*>& rows) const {
  ErrorCode error;
  return updateRows(ns, table, rows, error);
}

bool Client::deleteRows(const std::wstring& ns, const std::wstring& table,
                        const std::wstring& partitionKey, const std::vector<std::wstring>& rowKeys,
                        ErrorCode& error, ServiceAnswer& answer) const {
  // One partition key goes with the whole list of row keys; rows of different partitions need
  // separate calls.
  return operation::deleteRows(*state_, ns, table, partitionKey, rowKeys, error, &answer);
}
bool Client::deleteRows(const std::wstring& ns, const std::wstring& table,
                        const std::wstring& partitionKey, const std::vector<std::wstring>& rowKeys,
                        ErrorCode& error) const {
  return operation::deleteRows(*state_, ns, table, partitionKey, rowKeys, error, nullptr);
}
bool Client::deleteRows(const std::wstring& ns, const std::wstring& table,
                        const std::wstring& partitionKey,
                        const std::vector<std::wstring>& rowKeys) const {
  ErrorCode error;
  return deleteRows(ns, table, partitionKey, rowKeys, error);
}

std::shared_ptr<ITableRow> Client::getRow(const std::wstring& ns, const std::wstring& table,
                                          const std::wstring& partitionKey,
                                          const std::wstring& rowKey, const RowFactory& factory,
                                          ErrorCode& error, ServiceAnswer& answer) const {
  // The factory goes through by reference, as do the keys, so the caller's objects must live until
  // the call returns.
  return operation::getRow(*state_, ns, table, partitionKey, rowKey, factory, error, &answer);
}
std::shared_ptr<ITableRow> Client::getRow(const std::wstring& ns, const std::wstring& table,
                                          const std::wstring& partitionKey,
                                          const std::wstring& rowKey, const RowFactory& factory,
                                          ErrorCode& error) const {
  return operation::getRow(*state_, ns, table, partitionKey, rowKey, factory, error, nullptr);
}
std::shared_ptr<ITableRow> Client::getRow(const std::wstring& ns, const std::wstring& table,
                                          const std::wstring& partitionKey,
                                          const std::wstring& rowKey,
                                          const RowFactory& factory) const {
  ErrorCode error;
  return getRow(ns, table, partitionKey, rowKey, factory, error);
}

std::vector<std::shared_ptr<ITableRow>> Client::scanRows(
    const std::wstring& ns, const std::wstring& table, IRowScanFilter* filter,
    const RowFactory& factory, ErrorCode& error, ServiceAnswer& answer) const {
  // The filter is handed on as a raw pointer, unchecked; ownership stays with the caller.
  return operation::scanRows(*state_, ns, table, filter, factory, error, &answer);
}
std::vector<std::shared_ptr<ITableRow>> Client::scanRows(const std::wstring& ns,
                                                         const std::wstring& table,
                                                         IRowScanFilter* filter,
                                                         const RowFactory& factory,
                                                         ErrorCode& error) const {
  return operation::scanRows(*state_, ns, table, filter, factory, error, nullptr);
}
std::vector<std::shared_ptr<ITableRow>> Client::scanRows(const std::wstring& ns,
                                                         const std::wstring& table,
                                                         IRowScanFilter* filter,
                                                         const RowFactory& factory) const {
  ErrorCode error;
  return scanRows(ns, table, filter, factory, error);
}

bool Client::scanAllRows(const std::wstring& ns, const std::wstring& table, IRowScanFilter* filter,
                         const RowFactory& factory, const RowVisitor& visit, ErrorCode& error,
                         ServiceAnswer& answer) const {
  // Returns a bool where scanRows returns the rows; the visitor is passed down next to the
  // factory.
  return operation::scanAllRows(*state_, ns, table, filter, factory, visit, error, &answer);
}
bool Client::scanAllRows(const std::wstring& ns, const std::wstring& table, IRowScanFilter* filter,
                         const RowFactory& factory, const RowVisitor& visit,
                         ErrorCode& error) const {
  return operation::scanAllRows(*state_, ns, table, filter, factory, visit, error, nullptr);
}
bool Client::scanAllRows(const std::wstring& ns, const std::wstring& table, IRowScanFilter* filter,
                         const RowFactory& factory, const RowVisitor& visit) const {
  ErrorCode error;
  // Even without an ErrorCode parameter the visitor is still passed on; only the error details are
  // dropped.
  return scanAllRows(ns, table, filter, factory, visit, error);
}

}  // namespace TableStore
}  // namespace HttpClient
}  // namespace kora
