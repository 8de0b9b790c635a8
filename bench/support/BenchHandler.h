// The local service's request handler as the benchmarks that skip HTTP use it: opened on
// its own database and holding the namespace the benchmarks write to.
#ifndef LTS_BENCH_SUPPORT_BENCHHANDLER_H_
#define LTS_BENCH_SUPPORT_BENCHHANDLER_H_

#include <memory>
#include <string>
#include <vector>

#include "kora/local/RequestHandler.h"

namespace lts_bench {

// A request handler with the namespace "bench" of "bench-owner" and `tables` in it; on an
// in-memory database unless `path` names a file. Throws std::runtime_error, saying why,
// when the handler cannot be opened or refuses one of the creations.
std::unique_ptr<kora::local::RequestHandler> openRequestHandler(
    const std::vector<std::string>& tables, const std::string& path = "");

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_BENCHHANDLER_H_
