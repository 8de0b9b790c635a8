// The console reporter that remembers every run, and the goal table printed after them.
#include "support/Goals.h"

#include <cstdio>
#include <map>
#include <utility>

#include <benchmark/benchmark.h>

namespace lts_bench {

Goal Goal::ratio(std::string title, std::string subject, std::string floor, double limit) {
  return scaledRatio(std::move(title), std::move(subject), 1, std::move(floor), 1, limit);
}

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

Goal Goal::counterAtLeast(std::string title, std::string subject, std::string counter,
                          double limit) {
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

// One benchmark's figures: its real time per iteration in nanoseconds and its counters.
struct Figures {
  double nanoseconds = 0;
  std::map<std::string, double> counters;
  bool median = false;
};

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
        failed_ = true;
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      Figures& figures = figures_[run.run_name.str()];
      if (figures.median && !median) continue;  // the median outranks single repetitions
      figures.median = median;
      figures.nanoseconds = toNanoseconds(run.GetAdjustedRealTime(), run.time_unit);
      figures.counters.clear();
      for (const auto& counter : run.counters)
        figures.counters[counter.first] = counter.second.value;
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

// The goal's figure, or false when a benchmark it needs did not run.
bool figureOf(const Goal& goal, const RecordingReporter& reporter, double& figure) {
  const Figures* subject = reporter.find(goal.subject);
  const Figures* floor = goal.floor.empty() ? nullptr : reporter.find(goal.floor);
  if (subject == nullptr || (!goal.floor.empty() && floor == nullptr)) return false;
  if (goal.counter.empty()) {
    figure = (subject->nanoseconds / goal.subjectScale) / (floor->nanoseconds / goal.floorScale);
    return true;
  }
  auto value = subject->counters.find(goal.counter);
  if (value == subject->counters.end()) return false;
  figure = value->second;
  if (floor != nullptr) {
    auto floorValue = floor->counters.find(goal.counter);
    if (floorValue == floor->counters.end() || floorValue->second == 0) return false;
    figure /= floorValue->second;
  }
  return true;
}

void printGoals(const std::vector<Goal>& goals, const RecordingReporter& reporter) {
  bool header = false;
  for (const Goal& goal : goals) {
    double figure = 0;
    if (!figureOf(goal, reporter, figure)) continue;
    if (!header) {
      std::printf("\n%-58s %12s %12s  %s\n", "Goal", "figure", "goal", "result");
      header = true;
    }
    const bool met = goal.atMost ? figure <= goal.limit : figure >= goal.limit;
    char limit[32];
    std::snprintf(limit, sizeof limit, "%s %.4g", goal.atMost ? "<=" : ">=", goal.limit);
    std::printf("%-58s %12.4g %12s  %s\n", goal.title.c_str(), figure, limit,
                met ? "met" : "MISSED");
  }
  std::fflush(stdout);
}

}  // namespace

int runBenchmarks(int argc, char** argv, const std::vector<Goal>& goals) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printGoals(goals, reporter);
  return reporter.failed() ? 1 : 0;
}

}  // namespace lts_bench
