// The HTTP floor server (the program bench_floor_server, beside the benchmark's own
// executable) started as a process of its own for the length of a benchmark program.
//
//   lts_bench::FloorServerProcess floor;    // started; throws std::runtime_error if not
//   floor.baseUrl()                         // "http://127.0.0.1:PORT"
//   floor.placement()                       // how server and benchmark were pinned
//
// Unless LTS_BENCH_PIN=0, and when the benchmark may run on at least twice the server's
// threads plus two CPUs, the server is pinned to the last `threads` of those CPUs and the
// calling process to the rest (sched_setaffinity), so that client and server never share
// a core; threads the process starts afterwards inherit that. Construct it before the
// benchmark starts any thread of its own.
//
// Lifetime: the server ends when this object is destroyed (its standard input is closed,
// then it is killed and waited for), when the benchmark's process ends (the pipe closes
// with it), or after `seconds`, whichever comes first: no server outlives its benchmark by
// more than that.
#ifndef LTS_BENCH_SUPPORT_FLOORSERVERPROCESS_H_
#define LTS_BENCH_SUPPORT_FLOORSERVERPROCESS_H_

#include <string>

namespace lts_bench {

class FloorServerProcess {
 public:
  // `threads` 0: LTS_BENCH_FLOOR_THREADS when set, else half of the CPUs this process may
  // use less one (2 to 16), so that the raw floor's clients, not the server, are what caps
  // the floor's calls per second.
  explicit FloorServerProcess(int threads = 0, int seconds = 900);
  ~FloorServerProcess();
  FloorServerProcess(const FloorServerProcess&) = delete;
  FloorServerProcess& operator=(const FloorServerProcess&) = delete;

  int port() const { return port_; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& placement() const { return placement_; }

 private:
  int pid_ = -1;
  int port_ = 0;
  int lifeline_ = -1;
  std::string placement_;
};

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_FLOORSERVERPROCESS_H_
