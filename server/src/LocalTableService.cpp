// The local table service: the request handler on its database, served over HTTP by the
// event-driven HttpServer.
#include "kora/local/LocalTableService.h"

#include "HttpServer.h"
#include "HttpSettings.h"
#include "console/ConsoleSite.h"
#include "kora/local/RequestHandler.h"

namespace kora {
namespace local {

// Ties a request handler on a database to the HTTP server that feeds it, and passes resets and
// injected faults on to the two. start() builds the parts in a local Impl and hands it to impl_
// only once the server has started, so a non-null impl_ means a started service and a failed start
// leaves nothing behind. The other calls test impl_ first: without it the queries give 0, stop()
// and clearFaults() do nothing, and the rest report an error. After stop() the service can be
// started again from the same options.
class LocalTableService::Impl {
 public:
  // Declared first and so destroyed last: the console and the server are both built on *handler.
  std::unique_ptr<RequestHandler> handler;
  // Declared before the server, so that it outlives it.
  std::unique_ptr<internal::ConsoleSite> console;
  std::unique_ptr<internal::HttpServer> server;
};

LocalTableService::LocalTableService(ServiceOptions options) : options_(std::move(options)) {}

LocalTableService::~LocalTableService() { stop(); }

int LocalTableService::port() const { return impl_ ? impl_->server->port() : 0; }

bool LocalTableService::start(std::string* error) {
  std::string message;
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  if (impl_) return fail("the service runs already");
  auto impl = std::make_unique<Impl>();
  StorageOptions storage;
  storage.databasePath = options_.databasePath;
  storage.maxBodyBytes = options_.maxBodyBytes;
  storage.maxNameBytes = options_.maxNameBytes;
  storage.maxRequestTime = options_.maxRequestTime;
  storage.integrityCheck = options_.checkDatabase;
  impl->handler = RequestHandler::Open(storage, &message);
  if (!impl->handler) return fail(message);

  impl->server = std::make_unique<internal::HttpServer>(internal::httpSettingsFor(options_),
                                                        *impl->handler, options_.requestLogger);
  if (options_.console) {
    const bool loopback =
        internal::isLoopbackHost(options_.bindAddress) || options_.bindAddress == "::1";
    // The console takes the server's fault list, so the server must exist by now; it is handed
    // over before the server starts.
    impl->console = std::make_unique<internal::ConsoleSite>(
        *impl->handler, impl->server->faults(), loopback, !options_.tlsCertificateFile.empty());
    impl->server->serveConsole(impl->console.get());
  }
  if (!impl->server->start(&message)) return fail(message);
  impl_ = std::move(impl);
  return true;
}

bool LocalTableService::reset(std::string* error) {
  if (!impl_) {
    if (error != nullptr) *error = "the service does not run";
    return false;
  }
  // The faults go first, so they are gone even when clearing the storage fails below.
  impl_->server->faults().clear();
  std::string message;
  if (!impl_->handler->clear(&message)) {
    if (error != nullptr) *error = std::move(message);
    return false;
  }
  return true;
}

bool LocalTableService::injectFault(const Fault& fault, std::string* error) {
  if (!impl_) {
    if (error != nullptr) *error = "the service does not run";
    return false;
  }
  return impl_->server->faults().add(fault, error);
}

void LocalTableService::clearFaults() {
  if (impl_) impl_->server->faults().clear();
}

int LocalTableService::pendingFaults() const {
  return impl_ ? impl_->server->faults().pending() : 0;
}

void LocalTableService::stop() {
  if (!impl_) return;
  // The server is stopped while the handler and the console still exist; only then does the reset
  // destroy them.
  impl_->server->stop();
  impl_.reset();
}

}  // namespace local
}  // namespace kora
