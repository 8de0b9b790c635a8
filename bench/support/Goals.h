// Runs a benchmark program's registered benchmarks and then prints its goals: each one a
// ratio of two benchmarks of the same run, or one benchmark's counter against a fixed
// figure, with whether the run met it. The goals are printed, never enforced: the exit
// status says only whether every benchmark ran without error.
//
//   int main(int argc, char** argv) {
//       return lts_bench::runBenchmarks(argc, argv, {
//           lts_bench::Goal::ratio("one call, library / floor", "Call/library/real_time",
//                                  "Call/floor/real_time", 1.10)});
//   }
//
// With --benchmark_repetitions a goal's figure is taken for every repetition (the n-th of
// the subject against the n-th of the floor) and printed as their median and spread
// (min-max); "met" means that every repetition met it. Run with random interleaving, and
// without --benchmark_report_aggregates_only, which keeps the repetitions from the table.
#ifndef LTS_BENCH_SUPPORT_GOALS_H_
#define LTS_BENCH_SUPPORT_GOALS_H_

#include <string>
#include <vector>

namespace lts_bench {

struct Goal {
  std::string title;
  std::string subject;  // a benchmark name as printed (without the aggregate suffix)
  std::string floor;    // the benchmark it is divided by; empty for a fixed figure
  // Time per iteration of the subject is divided by this (e.g. rows per iteration) before
  // the comparison; the same for the floor.
  double subjectScale = 1;
  double floorScale = 1;
  std::string counter;  // empty: real time per iteration; else this counter's value
  bool atMost = true;   // the figure must be at most `limit` (else at least)
  double limit = 1;
  // A figure without a goal; with `difference`, subject time - floor time in microseconds.
  bool noGoal = false;
  bool difference = false;
  // For a growth goal, the benchmarks the subject and the floor are first divided by
  // (each scaled by baseScale): (subject / subjectBase) / (floor / floorBase).
  std::string subjectBase;
  std::string floorBase;
  double baseScale = 1;

  // subject time / floor time, at most `limit`.
  static Goal ratio(std::string title, std::string subject, std::string floor, double limit);
  // (subject time / subjectScale) / (floor time / floorScale), at most `limit`.
  static Goal scaledRatio(std::string title, std::string subject, double subjectScale,
                          std::string floor, double floorScale, double limit);
  // How much longer per item the subject grows than the floor: (subject per item /
  // subjectBase per item) / (floor per item / floorBase per item), at most `limit`. The
  // subjects are scaled by `scale` items, the bases by `baseScale`.
  static Goal growth(std::string title, std::string subject, std::string subjectBase,
                     std::string floor, std::string floorBase, double scale, double baseScale,
                     double limit);
  // subject time - floor time in microseconds, printed without a goal.
  static Goal differenceOf(std::string title, std::string subject, std::string floor);
  // subject time - floor time in microseconds, at most `limit`.
  static Goal differenceAtMost(std::string title, std::string subject, std::string floor,
                               double limit);
  // subject time / floor time, printed without a goal (a comparison, not a floor).
  static Goal comparison(std::string title, std::string subject, std::string floor);
  // The subject's counter, at least `limit`.
  static Goal counterAtLeast(std::string title, std::string subject, std::string counter,
                             double limit);
  // subject counter / floor counter, at least `limit`.
  static Goal counterRatioAtLeast(std::string title, std::string subject, std::string floor,
                                  std::string counter, double limit);
};

// Initialises Google Benchmark from the command line, runs the selected benchmarks with
// the console reporter, and prints the goals whose benchmarks ran. Returns 0, or 1 when a
// benchmark reported an error or the command line was not understood.
int runBenchmarks(int argc, char** argv, const std::vector<Goal>& goals);

}  // namespace lts_bench

#endif  // LTS_BENCH_SUPPORT_GOALS_H_
