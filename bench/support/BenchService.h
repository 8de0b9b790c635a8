// The table service a call benchmark talks to, with the data it needs, and the host
// configuration pointing the library at it.
//
// Unless the environment says LTS_BENCH_SERVICE=local, it is the HTTP floor server
// (FloorServerProcess: fixed answers from a process of its own, pinned apart from the
// benchmark where the machine allows), whose answers carry row 0 of the benchmark data.
// With LTS_BENCH_SERVICE=local, and the local table service built into the program
// (LTS_BENCH_LOCAL_SERVICE), it is that service on an ephemeral port with an in-memory
// database, in the benchmark's process, holding the namespace kNamespace, the table
// kTable and row 0 (created through the library).
//
// Construct it before the program starts any thread. The constructor sets the configuration values
// "tablestore" (the service's address) and "tablestore.owner" (kOwner) in the built-in
// configuration, and throws std::runtime_error when the service cannot start or be filled.
#ifndef LTS_BENCH_SUPPORT_BENCHSERVICE_H_
#define LTS_BENCH_SUPPORT_BENCHSERVICE_H_

#include <memory>
#include <string>

namespace lts_bench {

extern const wchar_t* const kNamespace;
extern const wchar_t* const kTable;

class BenchService {
 public:
  BenchService();
  ~BenchService();
  BenchService(const BenchService&) = delete;
  BenchService& operator=(const BenchService&) = delete;

  std::string baseUrl() const { return baseUrl_; }
  // "local service" or "floor server".
  const char* kind() const;
  // How the floor server and the benchmark were pinned; empty for the local service.
  std::string placement() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string baseUrl_;
};

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_BENCHSERVICE_H_
