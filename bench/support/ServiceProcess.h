// The local table service's own program, tablestore-local, started as a process of its
// own for the length of a benchmark, so that the library's calls to it cross a real
// process boundary and the service runs with the settings of its program. The program is
// the one built beside the benchmark, or the one the environment variable
// LTS_BENCH_SERVICE_PROGRAM names.
//
//   lts_bench::ServiceProcess service("");          // in memory; throws std::runtime_error
//   lts_bench::ServiceProcess onDisk("/tmp/x.db");  // on that database file
//   service.baseUrl()                               // "http://127.0.0.1:PORT"
//
// Lifetime: the service is stopped (SIGTERM, then SIGKILL if it lingers) and waited for
// when this object is destroyed, and it is sent SIGKILL when the benchmark's process ends
// first: no service outlives its benchmark.
#ifndef LTS_BENCH_SUPPORT_SERVICEPROCESS_H_
#define LTS_BENCH_SUPPORT_SERVICEPROCESS_H_

#include <string>

namespace lts_bench {

class ServiceProcess {
 public:
  // `databasePath` empty: the data in memory (--memory); else that file (--db).
  explicit ServiceProcess(const std::string& databasePath);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_SERVICEPROCESS_H_
