// The service of the call benchmarks: the HTTP floor server, or the local table service.
#include "support/BenchService.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "kora/ConfigManager.h"
#include "kora/LumoTableStore.h"
#include "kora/StringUtils.h"
#include "support/BenchRows.h"
#include "support/FloorServerProcess.h"

#ifdef LTS_BENCH_LOCAL_SERVICE
#include "kora/local/LocalTableService.h"
#endif

namespace lts_bench {

const wchar_t* const kNamespace = L"bench";
const wchar_t* const kTable = L"rows";

namespace {

// LTS_BENCH_SERVICE=local measures against the local service, when it is built in.
bool useLocalService() {
  // The comparison is exact and case-sensitive; an unset variable or any other value selects the
  // floor server.
  const char* choice = std::getenv("LTS_BENCH_SERVICE");
  const bool local = choice != nullptr && std::string(choice) == "local";
#ifndef LTS_BENCH_LOCAL_SERVICE
  // Failing here keeps a run that asked for the local service from reporting floor server figures
  // instead.
  if (local) throw std::runtime_error("LTS_BENCH_SERVICE=local: the local service is not built");
#endif
  return local;
}

}  // namespace

// Once construction succeeds, exactly one of the services is set. kind() and placement() rely on
// this and look at `floor` alone.
struct BenchService::Impl {
  std::unique_ptr<FloorServerProcess> floor;
#ifdef LTS_BENCH_LOCAL_SERVICE
  std::unique_ptr<kora::local::LocalTableService> local;
#endif
};

const char* BenchService::kind() const { return impl_->floor ? "floor server" : "local service"; }

std::string BenchService::placement() const {
  return impl_->floor ? impl_->floor->placement() : std::string();
}

BenchService::BenchService() : impl_(new Impl) {
  const bool local = useLocalService();
  if (!local) {
    impl_->floor.reset(new FloorServerProcess);
    baseUrl_ = impl_->floor->baseUrl();
  }
#ifdef LTS_BENCH_LOCAL_SERVICE
  if (local) {
    impl_->local.reset(new kora::local::LocalTableService(kora::local::ServiceOptions{}));
    std::string startError;
    if (!impl_->local->start(&startError)) {
      throw std::runtime_error("the local table service did not start: " + startError);
    }
    // The port is read only after start() has succeeded, since an ephemeral port is not known
    // before the service listens.
    baseUrl_ = "http://127.0.0.1:" + std::to_string(impl_->local->port());
  }
#endif
  kora::LumoConfigManager* config = kora::LumoConfigManager::Get();
  // The address and owner must be set before the library calls below, which reach the service
  // through this configuration.
  config->SetConfigValue(L"tablestore", kora::utils::fromUtf8(baseUrl_));
  config->SetConfigValue(L"tablestore.owner", kOwner);
  // The floor server gives fixed answers, so there is nothing to create in it.
  if (!local) return;
  namespace ts = kora::HttpClient::TableStore;
  kora::ErrorCode error;
  std::vector<BenchRow> rows{makeRow(0)};
  // The steps depend on each other: namespace, then table, then row. The || stops at the first
  // failure, so `error` still describes that step.
  if (!ts::createNamespace(kNamespace, error) || !ts::createTable(kNamespace, kTable, error) ||
      !ts::addRows(kNamespace, kTable, pointersTo(rows), kSchemaVersion, error)) {
    throw std::runtime_error("the local table service could not be filled: " +
                             kora::utils::toUtf8(error.GetErrorMessage()));
  }
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
BenchService::~BenchService() = default;

}  // namespace lts_bench
