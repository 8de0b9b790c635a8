// The benchmarks' request handler, set up with their namespace and tables.
#include "support/BenchHandler.h"

#include <stdexcept>

namespace lts_bench {

std::unique_ptr<kora::local::RequestHandler> openRequestHandler(
    const std::vector<std::string>& tables, const std::string& path) {
  kora::local::StorageOptions options;
  options.databasePath = path;
  std::string error;
  std::unique_ptr<kora::local::RequestHandler> handler =
      kora::local::RequestHandler::Open(options, &error);
  if (!handler) throw std::runtime_error("the request handler could not be set up: " + error);
  // Each creation goes through this check, so the first refusal ends the set-up with an exception
  // that names the target.
  auto ok = [&](const std::string& target) {
    if (handler->handle("POST", target, "").code != kora::local::ServiceCode::kOk)
      throw std::runtime_error("the request handler refused POST " + target);
  };
  // The namespace is created before the tables, whose targets lie under it. Table names enter the
  // target without percent-encoding, so they must already be fit for a URL path.
  ok("/thirdtable/namespace/bench?owner=bench-owner");
  for (const std::string& table : tables)
    ok("/thirdtable/table/bench/" + table + "?owner=bench-owner");
  return handler;
}

}  // namespace lts_bench
