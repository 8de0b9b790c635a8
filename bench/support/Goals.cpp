// The console reporter that remembers every run, and the goal table printed after them.
#include "support/Goals.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace lts_bench {

// Builds goals, records the figures of each run while the console still prints it, and turns both
// into a table once the benchmarks have ended. The factories fill in a Goal whose fields later
// pick the calculation: difference first, then counter, otherwise a ratio of times. runBenchmarks
// hands a RecordingReporter to the library, which files figures under the run's name; printGoals
// then looks up the names of each goal, computes one figure per repetition and judges the smallest
// and the largest. A goal whose benchmarks did not run gets no row.
Goal Goal::ratio(std::string title, std::string subject, std::string floor, double limit) {
  return scaledRatio(std::move(title), std::move(subject), 1, std::move(floor), 1, limit);
}

// A subject of 3000 ns for 100 rows against a floor of 10 ns for 1 row gives 30 / 10 = 3, which is
// held against the limit. The counter stays empty and atMost stays true, so figureOf compares
// times and a smaller figure is better.
Goal Goal::scaledRatio(std::string title, std::string subject, double subjectScale,
                       std::string floor, double floorScale, double limit) {
  Goal goal;
  goal.title = std::move(title);
  goal.subject = std::move(subject);
  goal.floor = std::move(floor);
  goal.subjectScale = subjectScale;
  goal.floorScale = floorScale;
  goal.limit = limit;
  return goal;
}

Goal Goal::growth(std::string title, std::string subject, std::string subjectBase,
                  std::string floor, std::string floorBase, double scale, double baseScale,
                  double limit) {
  // One scale serves both the subject and the floor, so it cancels out of their ratio, as
  // baseScale does out of the ratio of the bases.
  Goal goal =
      scaledRatio(std::move(title), std::move(subject), scale, std::move(floor), scale, limit);
  goal.subjectBase = std::move(subjectBase);
  goal.floorBase = std::move(floorBase);
  goal.baseScale = baseScale;
  return goal;
}

Goal Goal::differenceOf(std::string title, std::string subject, std::string floor) {
  // The limit of 0 is never judged: noGoal makes printGoals write "-" for both the goal and the
  // result.
  Goal goal = ratio(std::move(title), std::move(subject), std::move(floor), 0);
  goal.difference = true;
  goal.noGoal = true;
  return goal;
}

Goal Goal::differenceAtMost(std::string title, std::string subject, std::string floor,
                            double limit) {
  Goal goal = ratio(std::move(title), std::move(subject), std::move(floor), limit);
  goal.difference = true;
  return goal;
}

Goal Goal::comparison(std::string title, std::string subject, std::string floor) {
  Goal goal = ratio(std::move(title), std::move(subject), std::move(floor), 0);
  goal.noGoal = true;
  return goal;
}

Goal Goal::counterAtLeast(std::string title, std::string subject, std::string counter,
                          double limit) {
  // The floor stays empty, so figuresOf asks for the subject alone; counterRatioAtLeast adds a
  // floor afterwards to get a quotient.
  Goal goal;
  goal.title = std::move(title);
  goal.subject = std::move(subject);
  goal.counter = std::move(counter);
  goal.atMost = false;
  goal.limit = limit;
  return goal;
}

Goal Goal::counterRatioAtLeast(std::string title, std::string subject, std::string floor,
                               std::string counter, double limit) {
  Goal goal = counterAtLeast(std::move(title), std::move(subject), std::move(counter), limit);
  goal.floor = std::move(floor);
  return goal;
}

namespace {

// One benchmark's figures: its real time per iteration in nanoseconds and its counters,
// for every repetition in the order they were run, or only the median when the run
// reported nothing but aggregates.
struct Figures {
  std::vector<double> nanoseconds;
  std::vector<std::map<std::string, double>> counters;
  // True while the only entry is an aggregate's median, which a repetition arriving later
  // replaces.
  bool median = false;
};

// Brings times to one unit, since each benchmark may report in its own: 1.5 microseconds become
// 1500. Without this a ratio of two benchmarks with different units would be off by powers of ten.
double toNanoseconds(double value, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond:
      return value;
    case benchmark::kMicrosecond:
      return value * 1e3;
    case benchmark::kMillisecond:
      return value * 1e6;
    case benchmark::kSecond:
      return value * 1e9;
  }
  return value;
}

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        // A failed run leaves no figures, but it is remembered for the exit status.
        failed_ = true;
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Other aggregates, such as the mean or the standard deviation, would otherwise be counted
      // as repetitions.
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Figures& figures = figures_[run.run_name.str()];
      // The repetitions outrank their median: the goal takes its own median of them.
      if (median && !figures.nanoseconds.empty() && !figures.median) continue;
      if (!median && figures.median) figures = Figures();
      figures.median = median;
      figures.nanoseconds.push_back(toNanoseconds(run.GetAdjustedRealTime(), run.time_unit));
      std::map<std::string, double> counters;
      for (const auto& counter : run.counters) counters[counter.first] = counter.second.value;
      // Pushed together with the time, so that index i means the same repetition in both vectors;
      // figureOf relies on it.
      figures.counters.push_back(std::move(counters));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  bool failed() const { return failed_; }
  const Figures* find(const std::string& name) const {
    auto found = figures_.find(name);
    return found == figures_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, Figures> figures_;
  bool failed_ = false;
};

// The goal's figure of repetition `i` of both benchmarks, or false when it lacks one.
bool figureOf(const Goal& goal, const Figures& subject, const Figures* floor,
              const Figures* subjectBase, const Figures* floorBase, size_t i, double& figure) {
  if (goal.difference) {
    // From nanoseconds to microseconds: 5000 ns against 3000 ns gives 2. The floor is dereferenced
    // unchecked, so a difference goal must name one, as both difference factories do.
    figure = (subject.nanoseconds[i] - floor->nanoseconds[i]) / 1e3;
    return true;
  }
  if (goal.counter.empty()) {
    figure =
        (subject.nanoseconds[i] / goal.subjectScale) / (floor->nanoseconds[i] / goal.floorScale);
    if (subjectBase != nullptr) {
      // With scale 100 and baseScale 10, a subject of 3000 ns and a floor of 2000 ns give 30 / 20
      // = 1.5; bases of 100 ns and 200 ns give 10 / 20 = 0.5. The figure is 1.5 / 0.5 = 3: the
      // subject's cost per item tripled while the floor's stayed at 20.
      figure /= (subjectBase->nanoseconds[i] / goal.baseScale) /
                (floorBase->nanoseconds[i] / goal.baseScale);
    }
    return true;
  }
  auto value = subject.counters[i].find(goal.counter);
  if (value == subject.counters[i].end()) return false;
  figure = value->second;
  if (floor != nullptr) {
    auto floorValue = floor->counters[i].find(goal.counter);
    // A floor counter that is absent or zero drops this repetition instead of dividing by zero.
    if (floorValue == floor->counters[i].end() || floorValue->second == 0) return false;
    figure /= floorValue->second;
  }
  return true;
}

// The goal's figure for every repetition that both benchmarks ran (the n-th repetition of
// the subject against the n-th of the floor), sorted; empty when a benchmark did not run.
std::vector<double> figuresOf(const Goal& goal, const RecordingReporter& reporter) {
  std::vector<double> figures;
  const Figures* subject = reporter.find(goal.subject);
  const Figures* floor = goal.floor.empty() ? nullptr : reporter.find(goal.floor);
  if (subject == nullptr || (!goal.floor.empty() && floor == nullptr)) return figures;
  const Figures* subjectBase = nullptr;
  const Figures* floorBase = nullptr;
  if (!goal.subjectBase.empty()) {
    subjectBase = reporter.find(goal.subjectBase);
    floorBase = reporter.find(goal.floorBase);
    if (subjectBase == nullptr || floorBase == nullptr) return figures;
  }
  size_t count = subject->nanoseconds.size();
  // Repetitions are paired by index, so the shortest list decides: 5 of the subject and 3 of the
  // floor give 3 figures.
  if (floor != nullptr) count = std::min(count, floor->nanoseconds.size());
  if (subjectBase != nullptr) {
    count = std::min({count, subjectBase->nanoseconds.size(), floorBase->nanoseconds.size()});
  }
  for (size_t i = 0; i < count; ++i) {
    double figure = 0;
    if (figureOf(goal, *subject, floor, subjectBase, floorBase, i, figure))
      figures.push_back(figure);
  }
  // printGoals reads the minimum and maximum from the ends, and medianOf reads the middle, so both
  // need this order.
  std::sort(figures.begin(), figures.end());
  return figures;
}

// Needs a sorted list with at least one entry; printGoals skips empty ones first. Five figures
// give the one at index 2, four give the mean of those at 1 and 2.
double medianOf(const std::vector<double>& sorted) {
  const size_t n = sorted.size();
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// "met" only when every repetition met the goal, "MISSED" when none did, and "unclear"
// when the spread of the repetitions straddles the goal.
void printGoals(const std::vector<Goal>& goals, const RecordingReporter& reporter) {
  bool header = false;
  for (const Goal& goal : goals) {
    const std::vector<double> figures = figuresOf(goal, reporter);
    if (figures.empty()) continue;
    // The heading waits for the first goal that has figures, so a filtered run without such goals
    // prints no empty table.
    if (!header) {
      std::printf("\n%-58s %10s %21s %10s  %s\n", "Goal", "median", "spread (min-max)", "goal",
                  "result");
      header = true;
    }
    const auto meets = [&](double figure) {
      return goal.atMost ? figure <= goal.limit : figure >= goal.limit;
    };
    // In a sorted list the two ends speak for everything between them. With a goal of at most 1.1,
    // a spread of 1.02-1.08 is met, 1.2-1.3 is missed and 1.05-1.2 is unclear.
    const bool all = meets(figures.front()) && meets(figures.back());
    const bool none = !meets(figures.front()) && !meets(figures.back());
    char limit[32];
    std::snprintf(limit, sizeof limit, "%s %.4g", goal.atMost ? "<=" : ">=", goal.limit);
    if (goal.noGoal) std::snprintf(limit, sizeof limit, "-");
    char spread[48];
    std::snprintf(spread, sizeof spread, "%.4g-%.4g (%zu)", figures.front(), figures.back(),
                  figures.size());
    std::printf("%-58s %10.4g %21s %10s  %s\n", goal.title.c_str(), medianOf(figures), spread,
                limit,
                goal.noGoal ? "-"
                : all       ? "met"
                : none      ? "MISSED"
                            : "unclear");
  }
  std::fflush(stdout);
}

}  // namespace

int runBenchmarks(int argc, char** argv, const std::vector<Goal>& goals) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so whatever is left besides the program
  // name is an error, and nothing is run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printGoals(goals, reporter);
  return reporter.failed() ? 1 : 0;
}

}  // namespace lts_bench
