// A loaded machine on demand: child processes that spin on every CPU of the machine for
// the length of a benchmark program, so that its figures can be taken under load as well
// as without. Their time is their own, never counted by the benchmark.
//
//   lts_bench::BackgroundLoad load(lts_bench::BackgroundLoad::fromEnvironment());
//
// fromEnvironment() reads LTS_BENCH_LOAD (a count of spinning processes, 0 when unset).
// Lifetime: the children are killed and waited for by the destructor, and each ends by
// itself after `seconds` (SIGALRM) should the program die first. loadAverage() is the
// machine's load over the last minute, as the programs print it.
#ifndef LTS_BENCH_SUPPORT_BACKGROUNDLOAD_H_
#define LTS_BENCH_SUPPORT_BACKGROUNDLOAD_H_

#include <vector>

namespace lts_bench {

class BackgroundLoad {
 public:
  explicit BackgroundLoad(int processes, unsigned seconds = 900);
  ~BackgroundLoad();
  BackgroundLoad(const BackgroundLoad&) = delete;
  BackgroundLoad& operator=(const BackgroundLoad&) = delete;

  static int fromEnvironment();
  int processes() const { return static_cast<int>(children_.size()); }

 private:
  std::vector<int> children_;
};

// The machine's load average over the last minute (/proc/loadavg), 0 when unreadable.
double loadAverage();

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_BACKGROUNDLOAD_H_
